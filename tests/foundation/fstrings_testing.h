// Helpers of the string, file, INI and log tests: a fresh machine with a C: drive, and whole-file
// reads and writes through the platform's file API.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace fstest {

// UTF-16LE bytes of a text, with the byte-order mark FF FE unless told otherwise.
inline std::string Utf16Le(std::u16string_view text, bool bom = true) {
  std::string bytes;
  if (bom) bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The text of UTF-16LE bytes after their byte-order mark (which must be there).
inline std::u16string FromUtf16Le(const std::string& bytes) {
  EXPECT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "byte-order mark";
  std::u16string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

inline bool WriteBytes(const std::u16string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(h);
  return ok;
}

inline std::optional<std::string> ReadBytes(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(h);
  return bytes;
}

inline bool FileExists(const std::u16string& path) { return PathFileExistsW(path.c_str()) != FALSE; }

// A fresh machine in its own folder with drive C: and the folders the tests use.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Machine.Drive(u'C').Directory(u"C:\\work").Build();
  }
  zvtesting::MachineBuilder m_Machine;
};

}  // namespace fstest
