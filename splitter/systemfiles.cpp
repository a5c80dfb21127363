// The splitter's files as the system's file API shows them: listings through FindFirstFileW,
// attributes through GetFileAttributesExW, and the temporary folder of the rules file.
#include <vector>

#include "win/files.h"
#include "win/system.h"
#include "splitter/filesource.h"
#include "splitter/systemfiles.h"

namespace zvfilecopier {
namespace {

LONGLONG SizeOf(DWORD high, DWORD low) { return static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low); }

class CZVPlatformFileSource : public ISplitFileSource {
 public:
  bool Query(const std::u16string& path, SplitFileInfo& info) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    info.dwAttributes = data.dwFileAttributes;
    info.llSize = SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    info.ftLastWrite = data.ftLastWriteTime;
    return true;
  }

  bool List(const std::u16string& pattern, std::vector<SplitDirEntry>& out) override {
    // The entries of the last listing are written over: their names keep their buffers.
    std::size_t n = 0;
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
      out.clear();
      return false;
    }
    do {
      const std::u16string_view name(fd.cFileName);
      if (name == u"." || name == u"..") continue;
      if (n == out.size()) out.emplace_back();
      SplitDirEntry& e = out[n++];
      e.name.assign(name);
      e.info = SplitFileInfo{fd.dwFileAttributes, SizeOf(fd.nFileSizeHigh, fd.nFileSizeLow), fd.ftLastWriteTime};
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    out.resize(n);
    return true;
  }
};

}  // namespace

ISplitFileSource& PlatformFileSource() {
  static CZVPlatformFileSource s_source;
  return s_source;
}

bool PathExists(const std::u16string& path) { return PathFileExistsW(path.c_str()) != FALSE; }

std::u16string TempFolder() {
  WCHAR buffer[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return n == 0 || n > MAX_PATH ? std::u16string() : std::u16string(buffer, n);
}

void DeleteRulesFile(const std::u16string& path) { DeleteFileW(path.c_str()); }

}  // namespace zvfilecopier
