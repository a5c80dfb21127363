// A volume image held in memory as the raw readers see an opened volume: bytes, the NTFS controls answered
// by the platform's view of the image, and a mounted view that holds every path unless told otherwise.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "disks/filearray.h"
#include "win/errors.h"
#include "win/fsctl.h"
#include "win/text.h"

namespace zvtesting {

class MemoryVolume final : public zvlib::IZVRawVolume {
 public:
  explicit MemoryVolume(std::vector<BYTE> bytes)
      : m_Bytes(std::move(bytes)),
        m_View(m_Bytes),
        m_Ntfs([this](ULONGLONG offset, void* buffer, DWORD n) { return ReadBytes(offset, buffer, n); }, m_Bytes.size()) {}
  // Over bytes the caller keeps (no copy).
  explicit MemoryVolume(std::span<const BYTE> bytes)
      : m_View(bytes),
        m_Ntfs([this](ULONGLONG offset, void* buffer, DWORD n) { return ReadBytes(offset, buffer, n); }, bytes.size()) {}

  static std::vector<BYTE> LoadFile(const std::string& path) {
    // In one read of the whole size: images are up to gigabytes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<BYTE> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  }

  BOOL Read(ULONGLONG offset, LPVOID buffer, DWORD bytes) override {
    ++reads;
    if (failReadAt >= offset && failReadAt - offset < bytes) {
      SetLastError(ERROR_CRC);
      return FALSE;
    }
    return ReadBytes(offset, buffer, bytes) ? TRUE : FALSE;
  }
  BOOL Control(DWORD code, LPCVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    ++controls;
    if (failControlAt != 0 && (failOnce ? controls == failControlAt : controls >= failControlAt)) {
      SetLastError(ERROR_IO_DEVICE);
      return FALSE;
    }
    const DWORD e = m_Ntfs.Control(code, in, inSize, out, outSize, returned);
    SetLastError(e);
    return e == 0;
  }
  BOOL MountedPathExists(LPCWSTR path) override {
    return missing.count(zvplatform::ToLower(std::u16string(path))) == 0 ? TRUE : FALSE;
  }

  std::vector<BYTE>& Bytes() { return m_Bytes; }  // owned bytes only

  std::set<std::u16string> missing;  // lower-cased full paths absent from the mounted view
  unsigned failControlAt = 0;  // 1-based: this control fails, and every later one unless failOnce
  bool failOnce = false;
  unsigned controls = 0;
  unsigned reads = 0;
  ULONGLONG failReadAt = ~0ull;  // every read that covers this byte fails

 private:
  bool ReadBytes(ULONGLONG offset, void* buffer, DWORD bytes) const {
    if (offset > m_View.size() || bytes > m_View.size() - offset) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    std::memcpy(buffer, m_View.data() + offset, bytes);
    return true;
  }
  std::vector<BYTE> m_Bytes;
  std::span<const BYTE> m_View;
  zvplatform::NtfsVolumeView m_Ntfs;
};

}  // namespace zvtesting
