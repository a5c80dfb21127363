// One split: the rule application, the sizes by class of media, the refusals of a split that
// cannot fit, and the hand-over of the catalog to the media factory.
#include <unordered_map>

#include "splitter/bigfile.h"
#include "splitter/catalog.h"
#include "splitter/sizes.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

namespace {
int MBOf(LONGLONG bytes) { return static_cast<int>(ToMB(bytes)); }
}  // namespace

// What an entry takes on the split's media.
LONGLONG CZVFileDescCatalog::Cost(const FileDescEntry& d) const { return CostOf(m_units, d.size, d.occupied); }

LONG CZVFileDescCatalog::SplitIntoMedias(LPCTSTR strDispFlag, DWORD dwType, DWORD dwSplitSize,
                                         DWORD dwFirstMediaFreeSpaceSize, DWORD dwOutputMethod, LPCTSTR strOutputDir,
                                         SPLITCB lpCB, LPVOID lpUserParam) {
  const WCHAR* disp = strDispFlag ? strDispFlag : u"";
  const WCHAR* out = strOutputDir ? strOutputDir : u"";
  splitlog::Entering(texts::kSplitIntoMediasEntry, disp, dwType, dwSplitSize, dwFirstMediaFreeSpaceSize,
                     dwOutputMethod, out);
  m_dwSplitSize = dwSplitSize;
  m_lpCB = lpCB;
  m_lpUserParam = lpUserParam;
  m_pMediaFactory->m_lpCB = lpCB;
  m_pMediaFactory->m_lpUserParam = lpUserParam;

  LONG result = 0;
  if (FAILED(ValidateSplitSize(dwSplitSize, dwFirstMediaFreeSpaceSize, dwOutputMethod))) {
    splitlog::Error(texts::kSplitIntoMediasFailed, disp, dwType, dwSplitSize, dwFirstMediaFreeSpaceSize, dwOutputMethod,
                    out);
  } else {
    // The catalog is emptied right after: the layout takes its maps instead of copies.
    result = m_pMediaFactory->CreateMediaFiles(
        strOutputDir, strDispFlag, dwType, dwSplitSize, dwFirstMediaFreeSpaceSize, m_pRulesFactory->GetGroupIDCount(),
        std::move(m_mpFileDescInAll), std::move(m_mpFileDescInAny), std::move(m_mpFileDescInFirst),
        std::move(m_mpFileDescInLast), std::move(m_mpFileDescNotFirst), std::move(m_mpFileDescNotLast));
  }
  ResetFileCatalog();
  return splitlog::Exiting(result);
}

HRESULT CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize, DWORD dwFirstMediaFreeSpaceSize,
                                              DWORD dwOutputMethod) {
  splitlog::Entering(texts::kValidateEntry, dwSplitSize, dwFirstMediaFreeSpaceSize, dwOutputMethod);
  m_bWimTooBig = 0;
  m_dwSplitSize = dwSplitSize;
  ForgetListings();  // listings of this split only
  ApplyRules(dwOutputMethod, dwSplitSize);
  if (m_bWimTooBig) {
    splitlog::Error(texts::kValidateWimTooBig, dwSplitSize);
    return splitlog::Exiting(E_FAIL);
  }
  LONGLONG big = 0, first = 0, last = 0, group = 0, all = 0;
  m_pMediaFactory->m_llTotalSize = CheckSize(dwSplitSize, big, first, last, group, all);
  if (AbortRequested()) {
    splitlog::Error(texts::kValidateAbort);
    return splitlog::Exiting(E_ABORT);
  }
  splitlog::Info(texts::kValidateSizes, dwSplitSize, MBOf(big), MBOf(first), MBOf(last), MBOf(group), MBOf(all));
  splitlog::Info(texts::kValidateBiggest, MBOf(big), m_strBiggestFile);

  // The biggest entry that must go on a medium of its own choosing beside the All entries (what
  // the layout takes as a free entry), and the biggest file beside them: an All file stands
  // beside the other entries, not beside itself.
  const INT groups = m_pRulesFactory->m_iGroupIDCount;
  const FileDescEntry* bigEntry = nullptr;
  const ZVFileDescMap* bigMap = nullptr;
  LONGLONG bigBesideAll = 0;
  for (ZVFileDescMap* map : {&m_mpFileDescInAny, &m_mpFileDescInFirst, &m_mpFileDescNotFirst, &m_mpFileDescInLast,
                             &m_mpFileDescNotLast}) {
    map->Seal();
    for (std::size_t i = 0; i < map->Count(); ++i) {
      const FileDescEntry& d = map->At(i);
      const bool any = map == &m_mpFileDescInAny;
      if (any && m_mpFileDescInAll.ContainsKeyOf(*map, d)) continue;
      const CZVFolderCache::Listing* l =
          d.attributes & kFolderAttribute ? Folders().Measured(map->PathOf(d)) : nullptr;
      bigBesideAll = std::max(bigBesideAll, l ? m_units.Round(l->biggest) : Cost(d));
      const bool free = any ? !InGroup(d.group, groups) && !m_mpFileDescInFirst.ContainsKeyOf(*map, d) &&
                                  !m_mpFileDescInLast.ContainsKeyOf(*map, d)
                            : map == &m_mpFileDescNotFirst || map == &m_mpFileDescNotLast;
      if (free && (!bigEntry || Cost(d) > Cost(*bigEntry))) {
        bigEntry = &d;
        bigMap = map;
      }
    }
  }
  // The catalog is complete: the layout needs no listings, and a million of them weigh.
  ForgetListings();

  // The classes that go whole onto one medium (First, Last, one group) each fit beside the All
  // entries, which every medium carries once.
  const bool bigFiles = CZVSplitBigFile::GetInstance()->IsSplitBigFile();
  HRESULT hr = S_OK;
  // A refusal has no system cause: the last listing's "no more files" must not show as one.
  SetLastError(ERROR_SUCCESS);
  if (!bigFiles && !FitsAlone(m_units.Round(big), dwSplitSize)) {
    splitlog::Error(texts::kFailed1, dwSplitSize, MBOf(big));
  } else if (!FitsAlone(first, dwSplitSize)) {
    splitlog::Error(texts::kFailed2, dwSplitSize, MBOf(first));
  } else if (!FitsAlone(all + first, dwSplitSize)) {
    splitlog::Error(texts::kFailed3, dwSplitSize);
    splitlog::Variable(u"iSizeAll", ToMB(all));
    splitlog::Variable(u"iSizeFirst", ToMB(first));
    splitlog::Variable(u"dwSplitSize", dwSplitSize);
  } else if (!FitsAlone(all + bigBesideAll, dwSplitSize)) {
    splitlog::Error(texts::kFailed4, dwSplitSize);
  } else if (!FitsAlone(all + first + SplitBytes(dwFirstMediaFreeSpaceSize), dwSplitSize)) {
    splitlog::Error(texts::kFailed5, dwSplitSize, MBOf(all + first) + static_cast<int>(dwFirstMediaFreeSpaceSize));
  } else if (!FitsAlone(last, dwSplitSize)) {
    splitlog::Error(texts::kFailed6, dwSplitSize, MBOf(last));
  } else if (!FitsAlone(all + last, dwSplitSize)) {
    splitlog::Error(texts::kFailed7, dwSplitSize);
  } else if (!FitsAlone(group, dwSplitSize)) {
    splitlog::Error(texts::kFailed8, dwSplitSize, MBOf(group));
  } else if (!FitsAlone(all + group, dwSplitSize)) {
    splitlog::Error(texts::kFailed9, dwSplitSize);
  } else if (bigEntry && !FitsAlone(all + Cost(*bigEntry), dwSplitSize)) {
    splitlog::Error(texts::kFailed10, dwSplitSize, bigMap->PathOf(*bigEntry), MBOf(Cost(*bigEntry)));
  } else {
    return splitlog::Exiting(S_OK);
  }
  hr = E_FAIL;
  return splitlog::Exiting(hr);
}

// Sizes by class, each counted once: First and NotFirst, Last and NotLast, the greatest group,
// and the All entries apart (every medium carries them besides its class).
LONGLONG CZVFileDescCatalog::CheckSize(DWORD dwSplitSize, LONGLONG& iSizeBigFile, LONGLONG& iSizeFirst,
                                       LONGLONG& iSizeLast, LONGLONG& iSizeGroup, LONGLONG& iSizeAll) {
  splitlog::Entering(texts::kCheckSizeEntry, dwSplitSize);
  iSizeBigFile = iSizeFirst = iSizeLast = iSizeGroup = iSizeAll = 0;
  LONGLONG total = 0;
  ZVFileDescMap* order[] = {&m_mpFileDescInAll,   &m_mpFileDescInAny,  &m_mpFileDescInFirst,
                            &m_mpFileDescNotFirst, &m_mpFileDescInLast, &m_mpFileDescNotLast};
  // With big-file splitting on, a file too big for a medium stands as its parts from here on.
  if (CZVSplitBigFile* bigFiles = CZVSplitBigFile::GetInstance(); bigFiles && bigFiles->IsSplitBigFile())
    for (ZVFileDescMap* map : order) bigFiles->SplitBigEntries(*map, dwSplitSize);
  for (ZVFileDescMap* map : order) {
    map->Seal();
    for (std::size_t i = 0; i < map->Count(); ++i) {
      const FileDescEntry& d = map->At(i);
      if (d.attributes & kFolderAttribute) {
        const CZVFolderCache::Listing* l = Folders().Measured(map->PathOf(d));
        if (l && l->biggest > iSizeBigFile) {
          iSizeBigFile = l->biggest;
          m_strBiggestFile = l->biggestName;
        }
      } else if (d.size > iSizeBigFile) {
        iSizeBigFile = d.size;
        m_strBiggestFile = map->PathOf(d);
      }
      if (map == &m_mpFileDescInAll) iSizeAll += Cost(d);
      if (map == &m_mpFileDescInFirst || map == &m_mpFileDescNotFirst) iSizeFirst += Cost(d);
      if (map == &m_mpFileDescInLast || map == &m_mpFileDescNotLast) iSizeLast += Cost(d);
      total += Cost(d);
    }
  }
  // Groups as the layout will see them: an Any entry that is also First, Last or All goes there.
  const INT groups = m_pRulesFactory->GetGroupIDCount();
  std::unordered_map<INT, LONGLONG> sums;
  const ZVFileDescMap& any = m_mpFileDescInAny;
  for (std::size_t i = 0; i < any.Count(); ++i) {
    const FileDescEntry& d = any.At(i);
    if (InGroup(d.group, groups) && !m_mpFileDescInFirst.ContainsKeyOf(any, d) &&
        !m_mpFileDescInLast.ContainsKeyOf(any, d) && !m_mpFileDescInAll.ContainsKeyOf(any, d))
      sums[d.group] += Cost(d);
  }
  for (const auto& [g, sum] : sums) iSizeGroup = std::max(iSizeGroup, sum);
  return splitlog::Exiting(total);
}

}  // namespace zvfilecopier
