// The media factory: lays a validated catalog out over media (first, last, then the media between)
// and reports every new medium and every placed entry through the split callback.
#pragma once

#include <string>
#include <vector>

#include "splitter/filedescmap.h"
#include "splitter/fitlist.h"
#include "splitter/mediumunits.h"
#include "splitter/records.h"

namespace zvfilecopier {

// Catalog map: lower-case source path -> description; walks visit keys in code-unit order.
using ZVFileDescMap = CZVFileDescMap;
using ZVFileDescMapIter = ZVFileDescMap::iterator;
using FileDescEntry = CZVFileDescMap::Entry;
// The layout's working lists point into the sealed maps it was handed, which outlive them.
using FileDescVector = std::vector<const FileDescEntry*>;

// A working list of the layout: entries of one map in key order, and which of them are still to place.
class FileDescList {
 public:
  // The fit queries go by what each entry takes on a medium of `units`.
  void Assign(const ZVFileDescMap& map, FileDescVector entries, const MediumUnits& units);
  bool Empty() const { return m_fit.Empty(); }
  std::size_t Count() const { return m_entries.size(); }
  const FileDescEntry& At(std::size_t i) const { return *m_entries[i]; }
  const ZVFileDescMap& Map() const { return *m_map; }
  const FitIndex& Fit() const { return m_fit; }
  void Remove(std::size_t i) { m_fit.Remove(i); }
  // First entry not yet placed (for reports), or null.
  const FileDescEntry* FirstLeft() const;

 private:
  const ZVFileDescMap* m_map = nullptr;
  FileDescVector m_entries;
  FitIndex m_fit;
};

// An all-together group: its entries (of the Any map) in key order and what they take together.
struct GroupFileDesc {
  FileDescVector vtFiles;
  LONGLONG llGroupSize = 0;
  INT iGroupID = -1;
};
using GroupFileDescVector = std::vector<GroupFileDesc>;

// Whether an Any entry belongs to one of the split's groups; any other number makes it a free entry.
constexpr bool InGroup(INT iGroupID, int iGroupCount) { return iGroupID >= 0 && iGroupID < iGroupCount; }

class CZVMediaFactory {
 public:
  static CZVMediaFactory* GetInstance();
  virtual ~CZVMediaFactory();

  // The media count; 0 after a failure or an abort during the layout; E_ABORT after an abort at
  // its start. The maps are the layout's own (the caller moves its copies in).
  LONG CreateMediaFiles(LPCTSTR strOutputDir, LPCTSTR strDispFlag, DWORD dwType, DWORD dwSplitSize,
                        DWORD dwFirstMediaFreeSpaceSize, int iGroupCount, ZVFileDescMap mpFileDescInAll,
                        ZVFileDescMap mpFileDescInAny, ZVFileDescMap mpFileDescInFirst,
                        ZVFileDescMap mpFileDescInLast, ZVFileDescMap mpFileDescNotFirst,
                        ZVFileDescMap mpFileDescNotLast);

  SPLITCB m_lpCB = nullptr;
  LPVOID m_lpUserParam = nullptr;
  MediumUnits m_units;  // what entries take on the media (set by the catalog)
  LONGLONG m_llMediaUsed = 0;
  DWORD m_dwMediaFileCount = 0;
  LONGLONG m_llTotalSize = 0;
  DWORD m_dwOutputMethod = 0;
  INT m_iMediaCount = 0;

 private:
  CZVMediaFactory();

  // The groups of one layout, greatest first, with first-fit over their sizes.
  struct Groups {
    const ZVFileDescMap* map = nullptr;  // the Any map the entries belong to
    GroupFileDescVector records;
    FitIndex fit;
  };

  HRESULT MakeFirstMedia(DWORD dwSplitSize, ZVFileDescMap& mpFileDescInFirst, ZVFileDescMap& mpFileDescInAll,
                         FileDescList& vtFileDesc, FileDescList& vtFileDescNotLast, Groups& vtGroupDesc);
  HRESULT MakeLastMedia(DWORD dwSplitSize, ZVFileDescMap& mpFileDescInLast, ZVFileDescMap& mpFileDescInAll,
                        FileDescList& vtFileDesc, FileDescList& vtFileDescNotFirst, Groups& vtGroupDesc);
  HRESULT MakeMedia(DWORD dwSplitSize, ZVFileDescMap& mpFileDescInAll, FileDescList& vtFileDesc,
                    FileDescList& vtFileDescNotFirst, FileDescList& vtFileDescNotLast, Groups& vtGroupDesc);
  HRESULT FillMediaWithGroupFiles(DWORD dwSplitSize, Groups& vtGroupDesc);
  HRESULT FillMediaWithOtherFiles(DWORD dwSplitSize, FileDescList& vtFileDesc);
  HRESULT FillMediaBackward(DWORD dwSplitSize, FileDescList& vtFileDesc);
  // The entry is handed to the callback as a FileDesc built for the call.
  HRESULT AddFileToMedia(const ZVFileDescMap& map, const FileDescEntry& entry);
  // Places the entry Describe last described in m_placed.
  HRESULT AddDescribed(const ZVFileDescMap& map, const FileDescEntry& entry);
  // Describes the entry into m_placed; true when the medium holds it beside what it holds.
  bool Holds(const ZVFileDescMap& map, const FileDescEntry& entry);
  MediumFill::Placement PlacementOf(const FileDescEntry& entry) const;
  // Free room of a medium between, beside the All entries.
  LONGLONG RoomBeside(const ZVFileDescMap& all);
  HRESULT AddMapToMedia(ZVFileDescMap& map);
  // 1 asks to abort; only BEGIN, POLL and END are asked.
  bool AbortRequested(DWORD dwEvent);
  void NewMedia(DWORD dwValue, LONGLONG llReserved);

  FileDesc m_placed;  // the callback's record, reused
  LONGLONG m_llCapacity = 0;  // bytes of a medium
  MediumFill m_fill;          // the medium being filled
};

}  // namespace zvfilecopier
