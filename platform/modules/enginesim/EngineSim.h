// What the simulators of the burning libraries share: answers a test scripts for the next calls of
// an entry point, the log of the calls, the media-removal lock through the storage control, and
// whole-file reads through the file API.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "win/devices.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/storage.h"
#include "win/types.h"

namespace enginesim {

// A scripted answer that holds for every later call.
constexpr DWORD kEveryCall = 0xFFFFFFFF;

class Script {
 public:
  // The next `count` calls of `entry` answer `code` without acting; count 0 removes the script.
  void Set(const char* entry, DWORD code, DWORD count) {
    if (count == 0) answers_.erase(entry);
    else answers_[entry] = Answer{code, count};
  }
  // The scripted answer of this call of `entry`, counted down; false when there is none.
  bool Take(const char* entry, DWORD* code) {
    auto it = answers_.find(entry);
    if (it == answers_.end()) return false;
    *code = it->second.code;
    if (it->second.count != kEveryCall && --it->second.count == 0) answers_.erase(it);
    return true;
  }
  void Log(std::string line) { log_.push_back(std::move(line)); }
  // The calls so far, one line each, oldest first.
  const char* LogText() {
    text_.clear();
    for (const std::string& line : log_) text_ += line + "\n";
    return text_.c_str();
  }
  void Clear() {
    answers_.clear();
    log_.clear();
  }

 private:
  struct Answer {
    DWORD code;
    DWORD count;
  };
  std::map<std::string, Answer> answers_;
  std::vector<std::string> log_;
  std::string text_;
};

inline std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Prevents or allows the removal of the drive's medium as the storage control does it; the Win32
// error, 0 on success.
inline DWORD MediaRemoval(WCHAR letter, bool prevent) {
  WCHAR device[] = u"\\\\.\\X:";
  device[4] = letter;
  HANDLE h = CreateFileW(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  PREVENT_MEDIA_REMOVAL input{static_cast<BOOLEAN>(prevent ? TRUE : FALSE)};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_MEDIA_REMOVAL, &input, sizeof input, nullptr, 0, &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(h);
  return error;
}

// The whole content of a file named by its Windows path; false when it cannot be read.
inline bool ReadWholeFile(const std::u16string& path, std::vector<unsigned char>* out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->clear();
  bool ok = true;
  unsigned char chunk[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out->insert(out->end(), chunk, chunk + got);
  }
  CloseHandle(h);
  return ok;
}

}  // namespace enginesim
