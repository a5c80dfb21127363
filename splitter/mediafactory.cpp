// Media layout: the first medium, the last, then the media between, each filled in a fixed order
// (classes placed whole, one all-together group, then ordered first-fit passes over the lists).
//
// Sections: working lists; events; the layout; one medium of each kind; the fills.
#include "splitter/mediafactory.h"

#include <algorithm>
#include <new>

#include "splitter/sizes.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

namespace {
const WCHAR* Text(LPCTSTR p) { return p ? p : u""; }

std::vector<LONGLONG> CostsOf(const FileDescVector& v, const MediumUnits& units) {
  std::vector<LONGLONG> costs;
  costs.reserve(v.size());
  for (const FileDescEntry* d : v) costs.push_back(CostOf(units, d->size, d->occupied));
  return costs;
}

std::u16string_view LastPart(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  const std::size_t cut = path.rfind(u'\\');
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

std::u16string_view Parent(std::u16string_view path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  const std::size_t cut = path.rfind(u'\\');
  return cut == std::u16string_view::npos ? std::u16string_view() : path.substr(0, cut);
}

FileDescVector Values(const ZVFileDescMap& map) {
  FileDescVector v;
  v.reserve(map.Count());
  for (std::size_t i = 0; i < map.Count(); ++i) v.push_back(&map.At(i));
  return v;
}
}  // namespace

// ---- working lists

void FileDescList::Assign(const ZVFileDescMap& map, FileDescVector entries, const MediumUnits& units) {
  m_map = &map;
  m_entries = std::move(entries);
  m_fit.Assign(CostsOf(m_entries, units));
}

const FileDescEntry* FileDescList::FirstLeft() const {
  std::size_t i = m_fit.FirstFit(0, FitIndex::kGone - 1);
  return i == FitIndex::npos ? nullptr : m_entries[i];
}

// ---- singleton and events

CZVMediaFactory* CZVMediaFactory::GetInstance() {
  splitlog::Entering(u"CZVMediaFactory::GetInstance()");
  static CZVMediaFactory* s_instance = nullptr;
  if (!s_instance) {
    s_instance = new (std::nothrow) CZVMediaFactory();
    if (!s_instance) splitlog::Error(texts::kFactoryCreateFailed);
  }
  splitlog::Exiting(0);
  return s_instance;
}

CZVMediaFactory::CZVMediaFactory() {
  splitlog::Entering(u"CZVMediaFactory::CZVMediaFactory()");
  splitlog::Exiting(0);
}

CZVMediaFactory::~CZVMediaFactory() {
  splitlog::Entering(u"CZVMediaFactory::~CZVMediaFactory()");
  splitlog::Exiting(0);
}

bool CZVMediaFactory::AbortRequested(DWORD dwEvent) {
  return m_lpCB && m_lpCB(dwEvent, nullptr, 0, m_lpUserParam) == SPLITCB_ABORT;
}

void CZVMediaFactory::NewMedia(DWORD dwValue, LONGLONG llReserved) {
  m_fill.Start(m_units, m_llCapacity, llReserved);
  m_llMediaUsed = m_fill.Used();
  m_dwMediaFileCount = 0;
  if (m_lpCB) m_lpCB(SPLITCB_NEW_MEDIA, nullptr, dwValue, m_lpUserParam);
}

// ---- the layout

LONG CZVMediaFactory::CreateMediaFiles(LPCTSTR strOutputDir, LPCTSTR strDispFlag, DWORD dwType, DWORD dwSplitSize,
                                       DWORD dwFirstMediaFreeSpaceSize, int iGroupCount, ZVFileDescMap mpFileDescInAll,
                                       ZVFileDescMap mpFileDescInAny, ZVFileDescMap mpFileDescInFirst,
                                       ZVFileDescMap mpFileDescInLast, ZVFileDescMap mpFileDescNotFirst,
                                       ZVFileDescMap mpFileDescNotLast) {
  splitlog::Entering(texts::kCreateMediaFilesEntry, Text(strOutputDir), Text(strDispFlag), dwType, dwSplitSize,
                     dwFirstMediaFreeSpaceSize, iGroupCount);
  if (!strOutputDir || !strDispFlag) {
    if (!strOutputDir) splitlog::Error(texts::kOutputDirNull);
    if (!strDispFlag) splitlog::Error(texts::kDispFlagNull);
    return splitlog::Exiting(LONG{0});
  }
  if (AbortRequested(SPLITCB_BEGIN)) {
    splitlog::Error(texts::kCreateMediaFilesAbort);
    return splitlog::Exiting(LONG{E_ABORT});
  }
  m_llCapacity = SplitBytes(dwSplitSize);
  if (mpFileDescInAll.empty() && mpFileDescInAny.empty() && mpFileDescInFirst.empty() && mpFileDescInLast.empty() &&
      mpFileDescNotFirst.empty() && mpFileDescNotLast.empty())
    return splitlog::Exiting(LONG{0});

  // An entry that is also a First, Last or All entry is placed through that class only.
  for (ZVFileDescMap* other : {&mpFileDescInFirst, &mpFileDescInLast, &mpFileDescInAll}) {
    other->Seal();
    if (!mpFileDescInAny.empty())
      for (std::size_t i = 0; i < other->Count(); ++i) mpFileDescInAny.erase(other->KeyOf(other->At(i)));
  }
  // The working lists below point into the maps: no map changes from here on.
  for (ZVFileDescMap* map : {&mpFileDescInAny, &mpFileDescNotFirst, &mpFileDescNotLast}) map->Seal();

  // Groups, greatest first (the lower number first among equals); groups without entries place
  // nothing and are dropped. The remaining Any entries are the free list.
  Groups groups;
  groups.map = &mpFileDescInAny;
  GroupFileDescVector byNumber(static_cast<std::size_t>(std::max(iGroupCount, 0)));
  for (std::size_t g = 0; g < byNumber.size(); ++g) byNumber[g].iGroupID = static_cast<INT>(g);
  FileDescVector freeEntries;
  for (std::size_t i = 0; i < mpFileDescInAny.Count(); ++i) {
    const FileDescEntry& d = mpFileDescInAny.At(i);
    if (InGroup(d.group, iGroupCount)) {
      GroupFileDesc& g = byNumber[static_cast<std::size_t>(d.group)];
      g.llGroupSize += CostOf(m_units, d.size, d.occupied);
      g.vtFiles.push_back(&d);
    } else {
      freeEntries.push_back(&d);
    }
  }
  for (GroupFileDesc& g : byNumber)
    if (!g.vtFiles.empty()) groups.records.push_back(std::move(g));
  std::stable_sort(groups.records.begin(), groups.records.end(),
                   [](const GroupFileDesc& a, const GroupFileDesc& b) { return a.llGroupSize > b.llGroupSize; });
  std::vector<LONGLONG> groupSizes;
  for (const GroupFileDesc& g : groups.records) groupSizes.push_back(g.llGroupSize);
  groups.fit.Assign(groupSizes);

  FileDescList freeList, notFirst, notLast;
  freeList.Assign(mpFileDescInAny, std::move(freeEntries), m_units);
  notFirst.Assign(mpFileDescNotFirst, Values(mpFileDescNotFirst), m_units);
  notLast.Assign(mpFileDescNotLast, Values(mpFileDescNotLast), m_units);

  auto listsLeft = [&] { return !freeList.Empty() || !notFirst.Empty() || !notLast.Empty() || !groups.fit.Empty(); };
  auto left = [&] {
    return freeList.Fit().Present() + notFirst.Fit().Present() + notLast.Fit().Present() + groups.fit.Present();
  };
  // The entry (or group) that no medium between can take: the layout fails naming it.
  auto stuck = [&] {
    std::u16string path;
    LONGLONG llStuck = 0;
    std::size_t g = groups.fit.FirstFit(0, FitIndex::kGone - 1);
    if (g != FitIndex::npos) {
      path = mpFileDescInAny.PathOf(*groups.records[g].vtFiles.front());
      llStuck = groups.records[g].llGroupSize;
    } else {
      for (const FileDescList* l : {&notFirst, &notLast, &freeList}) {
        const FileDescEntry* first = l->FirstLeft();
        if (!first) continue;
        path = l->Map().PathOf(*first);
        llStuck = CostOf(m_units, first->size, first->occupied);
        break;
      }
    }
    SetLastError(ERROR_SUCCESS);
    splitlog::Error(texts::kFitsNoMedium, path.c_str(), ToMB(llStuck), dwSplitSize,
                    ToMB(m_llCapacity - RoomBeside(mpFileDescInAll)));
  };

  LONG lCount = 0;
  HRESULT hr = S_OK;
  NewMedia(1, static_cast<LONGLONG>(dwFirstMediaFreeSpaceSize) * kBytesPerMB);
  hr = MakeFirstMedia(dwSplitSize, mpFileDescInFirst, mpFileDescInAll, freeList, notLast, groups);
  lCount = 1;

  // One medium is enough only when it took everything; whatever it left (entries the reserved
  // space or the fit test kept out, Last and NotFirst entries) goes on further media.
  if (SUCCEEDED(hr) && (listsLeft() || !mpFileDescInLast.empty())) {
    NewMedia(0, 0);
    hr = MakeLastMedia(dwSplitSize, mpFileDescInLast, mpFileDescInAll, freeList, notFirst, groups);
    lCount = 2;
    const LONGLONG llRoom = RoomBeside(mpFileDescInAll);
    while (SUCCEEDED(hr) && listsLeft()) {
      // A medium between holds the All entries and then at least the smallest entry left; when even
      // that cannot go on it, or a medium took nothing (the folders the entries need leave no
      // room), no further medium would take anything: fail instead of adding media.
      LONGLONG llSmallest = std::min({freeList.Fit().Smallest(), notFirst.Fit().Smallest(),
                                      notLast.Fit().Smallest(), groups.fit.Smallest()});
      if (llSmallest > m_units.Limit(llRoom)) {
        stuck();
        hr = E_FAIL;
        break;
      }
      const std::size_t before = left();
      NewMedia(static_cast<DWORD>(lCount), 0);
      hr = MakeMedia(dwSplitSize, mpFileDescInAll, freeList, notFirst, notLast, groups);
      ++lCount;
      if (SUCCEEDED(hr) && left() == before) {
        stuck();
        hr = E_FAIL;
      }
    }
  }
  if (FAILED(hr)) return splitlog::Exiting(LONG{0});
  if (AbortRequested(SPLITCB_END)) {
    splitlog::Error(texts::kCreateMediaFilesAbort);
    return splitlog::Exiting(LONG{0});
  }
  return splitlog::Exiting(lCount);
}

// ---- one medium of each kind

HRESULT CZVMediaFactory::AddMapToMedia(ZVFileDescMap& map) {
  map.Seal();
  for (std::size_t i = 0; i < map.Count(); ++i) {
    HRESULT hr = AddFileToMedia(map, map.At(i));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CZVMediaFactory::MakeFirstMedia(DWORD dwSplitSize, ZVFileDescMap& mpFileDescInFirst,
                                        ZVFileDescMap& mpFileDescInAll, FileDescList& vtFileDesc,
                                        FileDescList& vtFileDescNotLast, Groups& vtGroupDesc) {
  splitlog::Entering(texts::kMakeFirstMediaEntry, dwSplitSize);
  if (AbortRequested(SPLITCB_POLL)) {
    splitlog::Error(texts::kMakeMediaAbort);
    return splitlog::Exiting(E_ABORT);
  }
  HRESULT hr = AddMapToMedia(mpFileDescInFirst);
  if (SUCCEEDED(hr)) hr = AddMapToMedia(mpFileDescInAll);
  if (SUCCEEDED(hr)) hr = FillMediaWithGroupFiles(dwSplitSize, vtGroupDesc);
  if (SUCCEEDED(hr)) hr = FillMediaWithOtherFiles(dwSplitSize, vtFileDescNotLast);
  if (SUCCEEDED(hr)) hr = FillMediaWithOtherFiles(dwSplitSize, vtFileDesc);
  return splitlog::Exiting(hr);
}

HRESULT CZVMediaFactory::MakeLastMedia(DWORD dwSplitSize, ZVFileDescMap& mpFileDescInLast,
                                       ZVFileDescMap& mpFileDescInAll, FileDescList& vtFileDesc,
                                       FileDescList& vtFileDescNotFirst, Groups& vtGroupDesc) {
  splitlog::Entering(texts::kMakeLastMediaEntry, dwSplitSize);
  if (AbortRequested(SPLITCB_POLL)) {
    splitlog::Error(texts::kMakeMediaAbort);
    return splitlog::Exiting(E_ABORT);
  }
  HRESULT hr = AddMapToMedia(mpFileDescInLast);
  if (SUCCEEDED(hr)) hr = AddMapToMedia(mpFileDescInAll);
  if (SUCCEEDED(hr)) hr = FillMediaWithGroupFiles(dwSplitSize, vtGroupDesc);
  if (SUCCEEDED(hr)) hr = FillMediaWithOtherFiles(dwSplitSize, vtFileDescNotFirst);
  if (SUCCEEDED(hr))
    hr = m_dwOutputMethod == 2 ? FillMediaBackward(dwSplitSize, vtFileDesc)
                               : FillMediaWithOtherFiles(dwSplitSize, vtFileDesc);
  return splitlog::Exiting(hr);
}

HRESULT CZVMediaFactory::MakeMedia(DWORD dwSplitSize, ZVFileDescMap& mpFileDescInAll, FileDescList& vtFileDesc,
                                   FileDescList& vtFileDescNotFirst, FileDescList& vtFileDescNotLast,
                                   Groups& vtGroupDesc) {
  splitlog::Entering(texts::kMakeMediaEntry, dwSplitSize);
  if (AbortRequested(SPLITCB_POLL)) {
    splitlog::Error(texts::kMakeMediaAbort);
    return splitlog::Exiting(E_ABORT);
  }
  HRESULT hr = AddMapToMedia(mpFileDescInAll);
  if (SUCCEEDED(hr)) hr = FillMediaWithGroupFiles(dwSplitSize, vtGroupDesc);
  if (SUCCEEDED(hr)) hr = FillMediaWithOtherFiles(dwSplitSize, vtFileDescNotFirst);
  if (SUCCEEDED(hr)) hr = FillMediaWithOtherFiles(dwSplitSize, vtFileDescNotLast);
  if (SUCCEEDED(hr)) hr = FillMediaWithOtherFiles(dwSplitSize, vtFileDesc);
  return splitlog::Exiting(hr);
}

// ---- the fills

// The greatest group that fits goes on the medium whole; a medium takes at most one group.
HRESULT CZVMediaFactory::FillMediaWithGroupFiles(DWORD dwSplitSize, Groups& vtGroupDesc) {
  splitlog::Entering(texts::kFillGroupEntry, dwSplitSize);
  if (vtGroupDesc.fit.Empty()) return splitlog::Exiting(S_OK);
  if (AbortRequested(SPLITCB_POLL)) {
    splitlog::Error(texts::kFillGroupAbort);
    return splitlog::Exiting(E_ABORT);
  }
  // The first group whose entries the medium holds with the folders they need.
  for (std::size_t from = 0;;) {
    const std::size_t g = vtGroupDesc.fit.FirstFit(from, m_units.Limit(m_fill.Room()));
    if (g == FitIndex::npos) return splitlog::Exiting(S_OK);
    m_fill.Mark();
    for (const FileDescEntry* d : vtGroupDesc.records[g].vtFiles) {
      vtGroupDesc.map->Describe(*d, m_placed);
      m_fill.Add(PlacementOf(*d));
    }
    const bool holds = m_fill.Holds();
    m_fill.Rollback();
    if (!holds) {
      from = g + 1;
      continue;
    }
    vtGroupDesc.fit.Remove(g);
    for (const FileDescEntry* d : vtGroupDesc.records[g].vtFiles) {
      HRESULT hr = AddFileToMedia(*vtGroupDesc.map, *d);
      if (FAILED(hr)) return splitlog::Exiting(hr);
    }
    return splitlog::Exiting(S_OK);
  }
}

// One ordered first-fit pass. The room only shrinks as entries are placed, so an entry passed over
// never fits later on the same medium: resuming after the placed entry places exactly what a scan
// restarting from the front would. An entry whose own records and folders leave the medium too
// full is passed over as well.
HRESULT CZVMediaFactory::FillMediaWithOtherFiles(DWORD dwSplitSize, FileDescList& vtFileDesc) {
  splitlog::Entering(texts::kFillOtherEntry, dwSplitSize);
  std::size_t from = 0;
  while (!vtFileDesc.Empty()) {
    if (AbortRequested(SPLITCB_POLL)) {
      splitlog::Error(texts::kFillOtherAbort);
      return splitlog::Exiting(E_ABORT);
    }
    std::size_t i = vtFileDesc.Fit().FirstFit(from, m_units.Limit(m_fill.Room()));
    if (i == FitIndex::npos) break;
    from = i + 1;
    if (!Holds(vtFileDesc.Map(), vtFileDesc.At(i))) continue;
    vtFileDesc.Remove(i);
    HRESULT hr = AddDescribed(vtFileDesc.Map(), vtFileDesc.At(i));
    if (FAILED(hr)) return splitlog::Exiting(hr);
  }
  return splitlog::Exiting(S_OK);
}

// The same pass from the end of the list.
HRESULT CZVMediaFactory::FillMediaBackward(DWORD dwSplitSize, FileDescList& vtFileDesc) {
  splitlog::Entering(texts::kFillOtherEntry, dwSplitSize);
  std::size_t upto = vtFileDesc.Count();
  while (!vtFileDesc.Empty() && upto > 0) {
    if (AbortRequested(SPLITCB_POLL)) {
      splitlog::Error(texts::kFillOtherAbort);
      return splitlog::Exiting(E_ABORT);
    }
    std::size_t i = vtFileDesc.Fit().LastFit(upto - 1, m_units.Limit(m_fill.Room()));
    if (i == FitIndex::npos) break;
    upto = i;
    if (!Holds(vtFileDesc.Map(), vtFileDesc.At(i))) continue;
    vtFileDesc.Remove(i);
    HRESULT hr = AddDescribed(vtFileDesc.Map(), vtFileDesc.At(i));
    if (FAILED(hr)) return splitlog::Exiting(hr);
  }
  return splitlog::Exiting(S_OK);
}

// A receiver that could not record the entry (any reply but 0) fails the split: the plan would
// otherwise miss the entry without anyone knowing.
HRESULT CZVMediaFactory::AddFileToMedia(const ZVFileDescMap& map, const FileDescEntry& entry) {
  map.Describe(entry, m_placed);
  return AddDescribed(map, entry);
}

HRESULT CZVMediaFactory::AddDescribed(const ZVFileDescMap& map, const FileDescEntry& entry) {
  if (m_lpCB) {
    LONG reply = m_lpCB(SPLITCB_FILE, &m_placed, 0, m_lpUserParam);
    if (reply != 0) {
      splitlog::Error(texts::kFileRefused, map.PathOf(entry).c_str(), reply);
      return E_FAIL;
    }
  }
  m_fill.Add(PlacementOf(entry));
  m_llMediaUsed = m_fill.Used();
  if (!(entry.attributes & kFolderAttribute)) ++m_dwMediaFileCount;
  return S_OK;
}

bool CZVMediaFactory::Holds(const ZVFileDescMap& map, const FileDescEntry& entry) {
  map.Describe(entry, m_placed);
  return m_fill.HoldsWith(PlacementOf(entry));
}

// A file's record goes into its target folder; a folder entry's into the parent of the folder it
// becomes. m_placed describes the entry.
MediumFill::Placement CZVMediaFactory::PlacementOf(const FileDescEntry& entry) const {
  MediumFill::Placement p;
  p.cost = CostOf(m_units, entry.size, entry.occupied);
  if (m_units.kind == MediumKind::Bytes) return p;
  const std::u16string_view target = m_placed.strTargetPath;
  p.isFolder = (entry.attributes & kFolderAttribute) != 0;
  if (p.isFolder) {
    p.isoPath = entry.isoPath;
    p.jolietPath = entry.jolietPath;
    p.folder = Parent(target);
    p.name = LastPart(target);
  } else {
    p.folder = target;
    p.name = LastPart(m_placed.strFileName);
  }
  return p;
}

LONGLONG CZVMediaFactory::RoomBeside(const ZVFileDescMap& all) {
  MediumFill fill;
  fill.Start(m_units, m_llCapacity, 0);
  FileDesc desc;
  for (std::size_t i = 0; i < all.Count(); ++i) {
    all.Describe(all.At(i), desc);
    std::swap(desc, m_placed);
    fill.Add(PlacementOf(all.At(i)));
    std::swap(desc, m_placed);
  }
  return fill.Room();
}

}  // namespace zvfilecopier
