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

std::vector<LONGLONG> SizesOf(const FileDescVector& v) {
  std::vector<LONGLONG> sizes;
  sizes.reserve(v.size());
  for (const FileDescEntry* d : v) sizes.push_back(d->size);
  return sizes;
}

FileDescVector Values(const ZVFileDescMap& map) {
  FileDescVector v;
  v.reserve(map.Count());
  for (std::size_t i = 0; i < map.Count(); ++i) v.push_back(&map.At(i));
  return v;
}
}  // namespace

// ---- working lists

void FileDescList::Assign(const ZVFileDescMap& map, FileDescVector entries) {
  m_map = &map;
  m_entries = std::move(entries);
  m_fit.Assign(SizesOf(m_entries));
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
  m_llMediaUsed = llReserved;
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
      g.llGroupSize += d.size;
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
  freeList.Assign(mpFileDescInAny, std::move(freeEntries));
  notFirst.Assign(mpFileDescNotFirst, Values(mpFileDescNotFirst));
  notLast.Assign(mpFileDescNotLast, Values(mpFileDescNotLast));

  LONGLONG llAllSize = 0;
  for (std::size_t i = 0; i < mpFileDescInAll.Count(); ++i) llAllSize += mpFileDescInAll.At(i).size;

  auto listsLeft = [&] { return !freeList.Empty() || !notFirst.Empty() || !notLast.Empty() || !groups.fit.Empty(); };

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
    while (SUCCEEDED(hr) && listsLeft()) {
      // A medium between holds the All entries and then at least the smallest entry left; when even
      // that cannot go on it, no further medium would take anything: fail instead of adding media.
      LONGLONG llRoom = SplitBytes(dwSplitSize) - llAllSize;
      LONGLONG llSmallest = std::min({freeList.Fit().Smallest(), notFirst.Fit().Smallest(),
                                      notLast.Fit().Smallest(), groups.fit.Smallest()});
      if (llSmallest > FitLimit(llRoom)) {
        std::u16string stuck;
        LONGLONG llStuck = 0;
        std::size_t g = groups.fit.FirstFit(0, FitIndex::kGone - 1);
        if (g != FitIndex::npos) {
          stuck = mpFileDescInAny.PathOf(*groups.records[g].vtFiles.front());
          llStuck = groups.records[g].llGroupSize;
        } else {
          for (const FileDescList* l : {&notFirst, &notLast, &freeList}) {
            const FileDescEntry* left = l->FirstLeft();
            if (!left) continue;
            stuck = l->Map().PathOf(*left);
            llStuck = left->size;
            break;
          }
        }
        SetLastError(ERROR_SUCCESS);
        splitlog::Error(texts::kFitsNoMedium, stuck.c_str(), ToMB(llStuck), dwSplitSize, ToMB(llAllSize));
        hr = E_FAIL;
        break;
      }
      NewMedia(static_cast<DWORD>(lCount), 0);
      hr = MakeMedia(dwSplitSize, mpFileDescInAll, freeList, notFirst, notLast, groups);
      ++lCount;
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
  std::size_t g = vtGroupDesc.fit.FirstFit(0, FitLimit(SplitBytes(dwSplitSize) - m_llMediaUsed));
  if (g == FitIndex::npos) return splitlog::Exiting(S_OK);
  vtGroupDesc.fit.Remove(g);
  for (const FileDescEntry* d : vtGroupDesc.records[g].vtFiles) {
    HRESULT hr = AddFileToMedia(*vtGroupDesc.map, *d);
    if (FAILED(hr)) return splitlog::Exiting(hr);
  }
  return splitlog::Exiting(S_OK);
}

// One ordered first-fit pass. The room only shrinks as entries are placed, so an entry passed over
// never fits later on the same medium: resuming after the placed entry places exactly what a scan
// restarting from the front would.
HRESULT CZVMediaFactory::FillMediaWithOtherFiles(DWORD dwSplitSize, FileDescList& vtFileDesc) {
  splitlog::Entering(texts::kFillOtherEntry, dwSplitSize);
  std::size_t from = 0;
  while (!vtFileDesc.Empty()) {
    if (AbortRequested(SPLITCB_POLL)) {
      splitlog::Error(texts::kFillOtherAbort);
      return splitlog::Exiting(E_ABORT);
    }
    std::size_t i = vtFileDesc.Fit().FirstFit(from, FitLimit(SplitBytes(dwSplitSize) - m_llMediaUsed));
    if (i == FitIndex::npos) break;
    vtFileDesc.Remove(i);
    HRESULT hr = AddFileToMedia(vtFileDesc.Map(), vtFileDesc.At(i));
    if (FAILED(hr)) return splitlog::Exiting(hr);
    from = i + 1;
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
    std::size_t i = vtFileDesc.Fit().LastFit(upto - 1, FitLimit(SplitBytes(dwSplitSize) - m_llMediaUsed));
    if (i == FitIndex::npos) break;
    vtFileDesc.Remove(i);
    HRESULT hr = AddFileToMedia(vtFileDesc.Map(), vtFileDesc.At(i));
    if (FAILED(hr)) return splitlog::Exiting(hr);
    upto = i;
  }
  return splitlog::Exiting(S_OK);
}

// A receiver that could not record the entry (any reply but 0) fails the split: the plan would
// otherwise miss the entry without anyone knowing.
HRESULT CZVMediaFactory::AddFileToMedia(const ZVFileDescMap& map, const FileDescEntry& entry) {
  if (m_lpCB) {
    map.Describe(entry, m_placed);
    LONG reply = m_lpCB(SPLITCB_FILE, &m_placed, 0, m_lpUserParam);
    if (reply != 0) {
      splitlog::Error(texts::kFileRefused, map.PathOf(entry).c_str(), reply);
      return E_FAIL;
    }
  }
  m_llMediaUsed += entry.size;
  if (!(entry.attributes & kFolderAttribute)) ++m_dwMediaFileCount;
  return S_OK;
}

}  // namespace zvfilecopier
