// The big-file splitter: cuts a file larger than a medium into numbered parts written beside the
// list of split files (the source is only read), records each cut in that list, and joins the parts
// back into their files on a drive.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ZVIni.h"
#include "foundation/ZVPathString.h"
#include "splitter/mediafactory.h"

namespace zvfilecopier {

// One value of the list's section "Files": "<source path less its first character>|<stamp>|<parts>".
struct SplitListEntry {
  std::u16string path;   // ":\dir\file" for a source on a drive
  std::u16string stamp;  // 14 digits, day month year hour minute second (UTC)
  int parts = 0;
};

// Reads a list value: exactly three fields, a stamp of 14 digits and a part count of 1 or more
// (the stamp and the count become part of file names, so nothing else is taken).
bool ParseSplitListValue(std::u16string_view value, SplitListEntry& out);
// True when a stored path names a file below the root of whichever drive recovers it: ":\" and
// then names that are neither empty, "." nor "..", with no drive or stream colon of their own.
bool IsRecoverablePath(std::u16string_view path);

class CZVSplitBigFile {
 public:
  // Parts are copied through one buffer in chunks of at most this many bytes.
  static constexpr DWORD kChunkBytes = 100000000;
  // A medium keeps this many MB free beside a part.
  static constexpr DWORD kReservedMB = 20;

  static CZVSplitBigFile* GetInstance();
  virtual ~CZVSplitBigFile() = default;

  // On: a new, empty list file at `lpszSplitFileList` and parts of (dwSplitSize - 20) MB; a split
  // size of 20 MB or less is refused with E_INVALIDARG. Off: only the switch changes.
  HRESULT SetSplitBigFile(BOOL bSplit, DWORD dwSplitSize, LPCTSTR lpszSplitFileList);
  BOOL IsSplitBigFile() const { return m_bSplit; }
  // Replaces the file entry at `iter` by entries for its parts (cutting its source unless this
  // list cut it already) and moves `iter` to the entry that followed it. On failure nothing of the
  // cut is left (no part file, no entry, no list line) and `iter` stays.
  HRESULT SplitFile(ZVFileDescMap& mapFileDesc, ZVFileDescMapIter& iter);
  // Cuts every file entry of `map` that does not fit on a medium of `dwSplitSize` MB.
  void SplitBigEntries(ZVFileDescMap& map, DWORD dwSplitSize);
  // Joins every file of a list on the drive `chDriveLetter`: each under a temporary name beside
  // its target, renamed over it only when every part joined; the parts are deleted only then.
  // S_OK when every file was recovered, E_FAIL when any was not.
  HRESULT RecoverFiles(LPCTSTR strSplitListFile, WCHAR chDriveLetter);

  BOOL m_bSplit = FALSE;
  zvlib::CZVPathString m_strSplitFileList;
  DWORD m_dwPartSizeMB = 0;
  zvlib::CZVIni m_Ini;
  INT m_iFileCount = 0;

 private:
  CZVSplitBigFile() = default;
  LONGLONG PartBytes() const;
  // Writes the parts of `source` into a folder of their own beside the list; fills `parts`.
  // On failure removes whatever it wrote.
  HRESULT CutSource(const std::u16string& source, std::u16string& stamp, std::vector<std::u16string>& parts);
  // m_Ini rebuilt from the committed entries, then saved to the list file.
  BOOL SaveList();

  // The list's entries in order (key, value): m_Ini always holds exactly these.
  std::vector<std::pair<std::u16string, std::u16string>> m_entries;
  // Parts of the sources cut for this list, by catalog key: a source standing in several maps is
  // cut once, and a part is never cut again.
  std::map<std::u16string, std::vector<std::u16string>> m_cuts;
  std::set<std::u16string> m_partKeys;
};

}  // namespace zvfilecopier
