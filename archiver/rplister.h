// The recovery-partition listers: the paths a copy takes from a recovery partition, its root one
// level deep and the known folders of each Windows generation one level deeper, less what the
// exclusion entries take out.
#pragma once

#include <set>
#include <vector>

#include "win/types.h"

namespace zvlib {
class CZVFileArray;
}

namespace ZrvGenericArchiver::rplister {

// Paths ordered unit by unit with A-Z folded onto a-z: paths that differ only in case are one entry.
struct RPPathLess {
  bool operator()(const wstring16& a, const wstring16& b) const;
};
using RPPathSet = std::set<wstring16, RPPathLess>;

constexpr HRESULT kListRootFailed = static_cast<HRESULT>(0x80040194);
constexpr HRESULT kExclusionListFailed = static_cast<HRESULT>(0x800401AF);
constexpr int kReadListOk = 0;
constexpr int kReadListFailed = 10;

class RPLister {
 public:
  RPLister() = default;
  RPLister(const RPLister&) = delete;
  RPLister& operator=(const RPLister&) = delete;
  virtual ~RPLister();

  // Adds the listing of `inRoot` (a drive path or a folder) to `ioResult`; the lister appends its
  // own exclusion entries to `ioExclusions`.
  virtual HRESULT list(const wstring16& inRoot, RPPathSet& ioResult, const wstring16& inExclusionFile,
                       std::vector<wstring16>& ioExclusions) = 0;
  virtual HRESULT listRecoveryPartitionGenericFileArray(const wstring16& inRoot, RPPathSet& ioResult,
                                                        const wstring16& inExclusionFile,
                                                        const std::vector<wstring16>& inFolders,
                                                        const std::vector<wstring16>& inExclusions);

  // Reads the "FullPath" texts of an exclusion list file; kReadListFailed when it does not load or
  // has no "Root".
  static int ReadFileListXml(const wstring16& inPath, RPPathSet& outEntries);
  // The direct children of a folder of the file list, NTFS metadata of a volume root left out.
  static void AddFolderChildren(const wstring16& inFolder, RPPathSet& ioResult, zvlib::CZVFileArray& inList);
  static HRESULT ExcludeFiles(const RPPathSet& inEntries, RPPathSet& ioResult, const wstring16& inRoot);
  static HRESULT ExcludeEntry(const wstring16& inRoot, RPPathSet& ioRemoved, RPPathSet& ioResult,
                              const wstring16& inEntry);

  // Reads a root into a file list: a drive path ("X:" or "X:\") raw, a folder by its walk. The base
  // is the folder whose children are the root's; kListRootFailed when nothing could be read.
  static HRESULT ReadRoot(const wstring16& inRoot, zvlib::CZVFileArray& outList, wstring16& outBase);
  // The path an exclusion entry names below the root: `inRest` must begin with a backslash and
  // hold no "." or ".." component, and no link may stand on its way (a link is never followed).
  // Empty, with a warning, when the entry would leave the root; one that is not written in
  // `inForm` (the rest does not begin with a backslash) is refused with a warning that shows it.
  static wstring16 ResolveBelowRoot(const wstring16& inRoot, const wstring16& inRest, const wstring16& inEntry,
                                    const WCHAR* inForm);
};

// Windows XP partitions.
class RPListerXP : public RPLister {
 public:
  HRESULT list(const wstring16& inRoot, RPPathSet& ioResult, const wstring16& inExclusionFile,
               std::vector<wstring16>& ioExclusions) override;
};

// Windows Vista and Windows 7 partitions.
class RPListerWinSeven : public RPLister {
 public:
  HRESULT list(const wstring16& inRoot, RPPathSet& ioResult, const wstring16& inExclusionFile,
               std::vector<wstring16>& ioExclusions) override;
  // Fills the system-reserved partition's volume name and drive path; true when both are known.
  virtual bool LocateSystemPartition();

  wstring16 m_SystemVolumeName;
  wstring16 m_SystemDrivePath;
};

// Text helpers of the listing, shared with the ORL manager's own walk.
wstring16 WithoutTrailingBackslashes(const wstring16& inPath);
bool StartsWithNoCase(const wstring16& inText, const wstring16& inPrefix);

}  // namespace ZrvGenericArchiver::rplister
