// FCSpanner: rules from the sources, the split, the recording of its placements and the marker
// files. Sections: helpers; span; the split's events; marker files.
#include "filecopier/FCSpanner.h"

#include <deque>
#include <memory>
#include <new>
#include <unordered_map>

#include "filecopier/FCUtils.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "foundation/ZVLog.h"
#include "optical/iso/ZVIso.h"
#include "splitter/filesource.h"
#include "splitter/sizes.h"
#include "splitter/split.h"
#include "win/system.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

wstring16 WithoutWildcardSuffix(wstring16 path) {
  for (std::size_t at; (at = path.find(fctexts::kAllFilesPattern)) != wstring16::npos;) path.erase(at, 3);
  return path;
}

// A name usable as one folder below the temporary folder: a session name comes from the client,
// so it must not reach another folder through separators, a drive or dots.
wstring16 FolderNameOf(const wstring16& name) {
  wstring16 out;
  for (WCHAR c : name) out += (c < 32 || wstring16(u"\\/:*?\"<>|").find(c) != wstring16::npos) ? u'_' : c;
  while (!out.empty() && (out.back() == u'.' || out.back() == u' ')) out.back() = u'_';
  return out.empty() ? wstring16(fctexts::kPlanFolder) : out;
}

wstring16 TempFolder() {
  WCHAR buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return wstring16();
  wstring16 folder(buffer, n);
  if (folder.back() != u'\\') folder += u'\\';
  return folder;
}

// The last-write time of the splitter's date text ("%Y%m%d%H%M%S", local time) in seconds since
// 1970 UTC; false for a text that is not one, or that stands for a time before 1970.
bool SecondsOfDateText(const wstring16& text, LONGLONG& outSeconds) {
  if (text.size() != 14) return false;
  unsigned fields[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  for (int f = 0, at = 0; f < 6; at += widths[f++])
    for (int d = 0; d < widths[f]; ++d) {
      const WCHAR c = text[static_cast<std::size_t>(at + d)];
      if (c < u'0' || c > u'9') return false;
      fields[f] = fields[f] * 10 + static_cast<unsigned>(c - u'0');
    }
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(fields[0]);
  st.wMonth = static_cast<WORD>(fields[1]);
  st.wDay = static_cast<WORD>(fields[2]);
  st.wHour = static_cast<WORD>(fields[3]);
  st.wMinute = static_cast<WORD>(fields[4]);
  st.wSecond = static_cast<WORD>(fields[5]);
  FILETIME local{}, utc{};
  if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) return false;
  outSeconds = zvplatform::UnixSecondsFromFileTime(utc);
  return outSeconds > 0;
}

LONGLONG SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& a) {
  return static_cast<LONGLONG>((ULONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
}

// The sources' files as the plan reads them. A file source's folder is listed once, and the file's
// existence, size and time are read from that listing when it names the file as written (a name
// its path reaches as it is); otherwise, or when the folder cannot be listed, from the file's own
// look-up. While the splitter reads its rules and lays the files out it reads the same: it asks
// again whether each rule's source exists, and lists each rule's folder (one look-up and two
// listings for each entry of a drive's root or of a list, before). An entry read from a listing is
// only marked there: a drive root's listing answers for each of its entries without a copy of each
// path.
class KnownSources : public ISplitFileSource {
 public:
  // `listings`: the system's listings read already, used unless another source is in place.
  explicit KnownSources(ISplitFileSource* listings)
      : m_next(listings && &SplitFileSource() == &PlatformFileSource() ? *listings : SplitFileSource()),
        m_listing(&m_next == listings || &m_next == &PlatformFileSource()) {}

  // Whether the file `path` exists, with its attributes, size and last-write time.
  bool Look(const wstring16& path, SplitFileInfo& out) {
    const std::size_t cut = path.rfind(u'\\');
    if (m_listing && cut != wstring16::npos && path.size() < MAX_PATH &&
        FCUtils::ReachedAsListed(std::u16string_view(path).substr(cut + 1))) {
      Folder& folder = Listed(std::u16string_view(path).substr(0, cut));
      if (const std::size_t found = folder.Find(std::u16string_view(path).substr(cut + 1), folder.lookAt);
          found != Folder::kNone) {
        out = folder.entries[found].info;
        folder.looked[found] = true;
        return true;
      }
    }
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return false;
    out = SplitFileInfo{a.dwFileAttributes, SizeOf(a), a.ftLastWriteTime};
    m_known[path] = out;
    return true;
  }

  bool Query(const std::u16string& path, SplitFileInfo& info) override {
    if (const SplitFileInfo* looked = Looked(path)) {
      info = *looked;
      return true;
    }
    const auto found = m_known.find(path);
    if (found == m_known.end()) return m_next.Query(path, info);
    info = found->second;
    return true;
  }
  bool List(const std::u16string& pattern, std::vector<SplitDirEntry>& out) override {
    const Folder* folder = HeldFolder(pattern);
    if (!folder) return m_next.List(pattern, out);
    out = folder->entries;
    return folder->listed;
  }
  const std::vector<SplitDirEntry>* Held(const std::u16string& pattern) override {
    const Folder* folder = HeldFolder(pattern);
    return folder && folder->listed ? &folder->entries : nullptr;
  }

 private:
  struct Folder {
    static constexpr std::size_t kNone = SIZE_MAX;
    bool listed = false;
    std::vector<SplitDirEntry> entries;
    std::vector<bool> looked;  // by entry: Look read it from here
    // Where the last look-up of Look and of Query found its name: the sources come in the
    // listing's order (a drive root's entries, a sorted list), so the next name is mostly the
    // next entry; a name out of that order is found through a hash built then.
    std::size_t lookAt = kNone, queryAt = kNone;
    std::unordered_map<std::u16string_view, std::size_t> byName;

    // The entry named `name` exactly, or kNone.
    std::size_t Find(std::u16string_view name, std::size_t& at) {
      const std::size_t next = at == kNone ? 0 : at + 1;
      if (next < entries.size() && entries[next].name == name) return at = next;
      if (byName.empty() && !entries.empty()) {
        byName.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) byName.emplace(entries[i].name, i);
      }
      const auto found = byName.find(name);
      if (found == byName.end()) return kNone;
      return at = found->second;
    }
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view key) const { return std::hash<std::u16string_view>{}(key); }
  };
  Folder& Listed(std::u16string_view folderPath) {
    auto at = m_folders.find(folderPath);
    if (at != m_folders.end()) return at->second;
    Folder& folder = m_folders.try_emplace(wstring16(folderPath)).first->second;
    folder.listed = m_next.List(wstring16(folderPath) + u"\\*", folder.entries);
    folder.looked.assign(folder.entries.size(), false);
    return folder;
  }
  // The folder a pattern "folder\*" lists, when it was listed.
  const Folder* HeldFolder(std::u16string_view pattern) const {
    const std::u16string_view all = u"\\*";
    if (pattern.size() <= all.size() || pattern.substr(pattern.size() - all.size()) != all) return nullptr;
    const auto found = m_folders.find(pattern.substr(0, pattern.size() - all.size()));
    return found == m_folders.end() ? nullptr : &found->second;
  }
  // What Look read of `path` from a listing; null when it read nothing there.
  const SplitFileInfo* Looked(std::u16string_view path) {
    const std::size_t cut = path.rfind(u'\\');
    if (cut == std::u16string_view::npos) return nullptr;
    const auto at = m_folders.find(path.substr(0, cut));
    if (at == m_folders.end()) return nullptr;
    Folder& folder = at->second;
    const std::size_t found = folder.Find(path.substr(cut + 1), folder.queryAt);
    if (found == Folder::kNone || !folder.looked[found]) return nullptr;
    return &folder.entries[found].info;
  }

  ISplitFileSource& m_next;
  const bool m_listing;  // the system's file API, whose listings say what its look-ups say
  std::unordered_map<wstring16, Folder, KeyHash, std::equal_to<>> m_folders;  // by the folder's path
  std::unordered_map<wstring16, SplitFileInfo> m_known;  // what look-ups of their own found
};

// Whether a source exists; a file named without a pattern gets its size from the same look-up
// (-1 otherwise), read through `known`.
bool SourceExists(const SourceElement& e, LONGLONG& outFileSize, KnownSources& known) {
  outFileSize = -1;
  SplitFileInfo info;
  if (e.m_IsFolder || e.m_SourcePath.find_first_of(u"*?") != wstring16::npos || !known.Look(e.m_SourcePath, info))
    return FCUtils::FileExists(e.m_SourcePath);
  if (!(info.dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) outFileSize = info.llSize;
  return true;
}

// Size and last-write time of a placed entry. A file's are those the splitter listed it with, so
// the plan's sizes are the sizes it was laid out by; a folder stands for all the files below it
// (`folder`, its walk).
HRESULT Measure(const FileDesc& desc, const FCUtils::FolderSummary* folder, LONGLONG& outSize, LONGLONG& outTime) {
  const wstring16& path = desc.strFileName;
  if (folder) {
    outSize = static_cast<LONGLONG>(folder->bytes);
    return FCUtils::GetLastModifDateForPath(path, outTime);
  }
  outSize = desc.llSize;
  if (SecondsOfDateText(desc.strDate, outTime)) return S_OK;
  return FCUtils::GetLastModifDateForPath(path, outTime);
}

// Forgets the walks of one span as it ends.
class SummariesGuard {
 public:
  explicit SummariesGuard(std::map<wstring16, FCUtils::FolderSummary>& summaries) : m_summaries(summaries) {}
  ~SummariesGuard() { m_summaries.clear(); }

 private:
  std::map<wstring16, FCUtils::FolderSummary>& m_summaries;
};

// Rolls the planner's batch back when a plan leaves before its commit.
class BatchGuard {
 public:
  explicit BatchGuard(ZVSessionDBManager* db) : m_db(db) {}
  ~BatchGuard() {
    if (m_db && m_db->InBatch()) m_db->EndBatch(false);
  }

 private:
  ZVSessionDBManager* m_db;
};

}  // namespace

unsigned ComputePercent(ULONGLONG inPart, ULONGLONG inWhole) {
  if (inWhole == 0) return 0;
  return static_cast<unsigned>(static_cast<long double>(inPart) * 100.0L / static_cast<long double>(inWhole));
}

// ---- span

void FCSpanner::SummarizeSources(const std::function<bool(const wstring16&)>& inCounted, FolderListings* ioListings) {
  m_Summaries.clear();
  m_CountedFiles = 0;
  if (!m_Container) return;
  for (const SourceElement& e : m_Container->Elements()) {
    if (e.m_SourcePath.empty()) continue;
    if (!e.m_IsFolder) {
      m_CountedFiles += inCounted && inCounted(e.m_SourcePath) ? 1 : 0;
      continue;
    }
    const wstring16 folder = WithoutWildcardSuffix(e.m_SourcePath);
    const wstring16 key = FCUtils::Folded(folder);
    if (m_Summaries.count(key)) continue;
    const FCUtils::FolderSummary& summary =
        m_Summaries.emplace(key, FCUtils::SummarizeFolder(folder, inCounted, ioListings)).first->second;
    m_CountedFiles += summary.counted;
  }
}

const FCUtils::FolderSummary& FCSpanner::SummaryOf(const wstring16& inFolder) {
  const wstring16 key = FCUtils::Folded(inFolder);
  auto found = m_Summaries.find(key);
  if (found == m_Summaries.end()) found = m_Summaries.emplace(key, FCUtils::SummarizeFolder(inFolder)).first;
  return found->second;
}

HRESULT FCSpanner::span(LONGLONG inSplitSize, ULONG filling_mode, int& outMediaCount, LONGLONG inBigFileSize,
                        bool notify) {
  Log().Entering(fctexts::kSpanEntry, inSplitSize, filling_mode, inBigFileSize, notify ? 1 : 0);
  m_Notify = notify;
  std::unique_ptr<CZVSplit> splitter(new (std::nothrow) CZVSplit());
  if (!splitter || !m_Container) return Log().Exiting(static_cast<int>(E_FAIL));

  m_MissingSources.clear();
  PlanRuleVector rules;
  m_CurrentMedia = -1;
  m_TotalFiles = 0;
  m_Failure = S_OK;
  m_FilesOnMediumZero = false;
  SummariesGuard forget(m_Summaries);
  if (m_Container->IsEmpty()) {
    outMediaCount = 0;
    return Log().Exiting(static_cast<int>(S_OK));
  }

  rules.reserve(m_Container->Elements().size());
  // A rule names its element's texts, kept by the container until the setup below has read them;
  // a source without its pattern is kept here.
  std::deque<wstring16> ruleSources;
  KnownSources known(m_Listings);
  for (m_Container->Begin(); m_Container->IsNotAtEnd(); m_Container->MoveNext()) {
    const SourceElement& e = m_Container->Current();
    if (e.m_SourcePath.empty()) continue;
    // A file's size comes with the look-up that finds it: one per file element (a drive root has
    // one per entry).
    LONGLONG fileSize = -1;
    if (!SourceExists(e, fileSize, known)) {
      Log().Error(fctexts::kSourceMissing, e.m_SourcePath);
      m_MissingSources.push_back(e.m_SourcePath);
      continue;
    }
    // A rule's fields hold MAX_PATH - 1 characters: a longer path cut to fit names another
    // folder, whose files the copy would then take for this one's.
    std::u16string_view ruleSource = e.m_SourcePath;
    if (e.m_SourcePath.find(fctexts::kAllFilesPattern) != wstring16::npos)
      ruleSource = ruleSources.emplace_back(WithoutWildcardSuffix(e.m_SourcePath));
    for (const std::u16string_view path : {ruleSource, std::u16string_view(e.m_DestinationPath)}) {
      if (path.size() < MAX_PATH) continue;
      Log().Error(fctexts::kSourcePathTooLong, wstring16(path));
      outMediaCount = -1;
      return Log().Exiting(static_cast<int>(ERROR_PATH_TOO_LONG_FOR_SOURCE));
    }
    // A folder that cannot be listed would be left out of the split, and the copy complete
    // without it: the plan fails, and the client hears which folder, as for a file it cannot copy.
    // An estimate only fails: Check names the folder among what no medium can hold. A measure needs
    // no walk of its own: the split's listing of the folders is all it reads.
    const FCUtils::FolderSummary* folder = e.m_IsFolder && !m_Measuring ? &SummaryOf(wstring16(ruleSource)) : nullptr;
    if (folder && folder->error) {
      Log().Error(fctexts::kListFolderFailed, folder->unlistable, folder->error);
      bool retry = false;
      bool skip = false;
      if (m_Observer && m_Notify) m_Observer->CopyError(folder->unlistable, folder->error, retry, skip);
      outMediaCount = -1;
      return Log().Exiting(static_cast<int>(HRESULT_FROM_WIN32(folder->error)));
    }
    ZVPlanRule& rule = rules.emplace_back();
    rule.AllTogether = 0;
    rule.Action = 1;
    rule.RuleID = static_cast<LONG>(rules.size());
    rule.SourcePath = ruleSource;
    rule.TargetPath = e.m_DestinationPath;
    rule.Location = static_cast<LONG>(e.m_PlacementFlag & 0xFFFFFFFF);
    rule.LocationNotForced = static_cast<LONG>(static_cast<ULONGLONG>(e.m_PlacementFlag) >> 32);
    m_TotalFiles += folder ? static_cast<ULONGLONG>(folder->files) : 1;
    if (m_Measuring) continue;
    // The split leaves out, with a warning only, a file that no medium can hold whole: the copy
    // would then report success without it.
    const wstring16& largest = folder ? folder->largestPath : e.m_SourcePath;
    const LONGLONG size = folder ? folder->largest : fileSize >= 0 ? fileSize : FCUtils::GetFileSize(e.m_SourcePath);
    if (inSplitSize > 0 && size >= 0 &&
        !m_Units.FitsAlone(m_Units.Round(size), SplitBytes(static_cast<DWORD>(inSplitSize & 0xFFFFFFFF)))) {
      Log().Error(fctexts::kSourceLargerThanMedium, inSplitSize, largest, size);
      outMediaCount = -1;
      return Log().Exiting(static_cast<int>(ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM));
    }
    // An image holds a file of 4 GiB or more only in parts, which the image builder does not make.
    if (m_Units.kind == MediumKind::Image && size >= 0 && static_cast<ULONGLONG>(size) >= zviso::kMaxInputFileSize) {
      Log().Error(fctexts::kSourceTooLargeForImage, largest, size);
      outMediaCount = -1;
      return Log().Exiting(static_cast<int>(zviso::ZVISO_E_FILE_TOO_LARGE));
    }
  }
  // A source that is gone would be missing from the copy while the copy reports success.
  if (!m_MissingSources.empty()) {
    outMediaCount = -1;
    return Log().Exiting(static_cast<int>(ERROR_SOURCE_MISSING));
  }
  Log().Info(fctexts::kFilesNumber, static_cast<int>(m_TotalFiles));
  m_PlacedFiles = 0;

  Log().Step(fctexts::kStepSplitBigFiles);
  if (FAILED(splitter->SetSplitBigFile(FALSE, 0, nullptr))) return Log().Exiting(static_cast<int>(E_FAIL));
  // The marker files go on each medium after the layout, in a folder of their own.
  MediumUnits units = m_Units;
  if (m_AskMediaFiles && m_Database) units.reserve += units.FolderOfEmptyFiles();
  splitter->SetMediumUnits(units);
  const wstring16 temp = TempFolder();
  Log().Step(fctexts::kStepSetupSplit);
  // The splitter's listings of this span are gone once its estimate ends, before `known` is.
  ScopedSplitFileSource sources(known);
  if (temp.empty() ||
      !splitter->SetupSplit(fctexts::kVolumeId, rules, nullptr, 0, static_cast<DWORD>(inSplitSize & 0xFFFFFFFF),
                            m_FirstMediumReserveMB, filling_mode, temp.c_str(), &FCSpanner::OnSplitEvent, this))
    return Log().Exiting(static_cast<int>(E_FAIL));
  // The catalog holds the rules now: their list goes before the layout takes its memory.
  PlanRuleVector().swap(rules);
  std::deque<wstring16>().swap(ruleSources);

  // The plan is one transaction: a failure anywhere leaves no part of it in the database.
  if (m_Database && FAILED(m_Database->BeginBatch())) return Log().Exiting(static_cast<int>(E_FAIL));
  BatchGuard batch(m_Database);
  Log().Step(fctexts::kStepEstimateSplit);
  const LONG count = splitter->EstimateSplit();
  m_LastMediumUsed = splitter->LastMediumUsed();
  outMediaCount = static_cast<int>(count);
  Log().Info(fctexts::kOutMediaCount, static_cast<int>(count));
  if (FAILED(m_Failure)) {
    outMediaCount = -1;
    return Log().Exiting(static_cast<int>(m_Failure));
  }
  if (count < 1) {
    outMediaCount = -1;
    return Log().Exiting(static_cast<int>(ERROR_PREPARE_SPAN_RETURN0));
  }
  if (m_Database) {
    // The splitter numbers the last medium 0 while it lays the media out.
    if (m_FilesOnMediumZero && FAILED(m_Database->RenumberMedia(static_cast<int>(count)))) {
      outMediaCount = -1;
      return Log().Exiting(static_cast<int>(E_FAIL));
    }
    const HRESULT hr = RecordMarkersAndCommit(static_cast<int>(count));
    if (FAILED(hr)) {
      outMediaCount = -1;
      return Log().Exiting(static_cast<int>(hr));
    }
  }
  return Log().Exiting(static_cast<int>(S_OK));
}

HRESULT FCSpanner::MeasureOnOneMedium(LONGLONG& outBytes) {
  // The most MB a split size holds, far beyond any medium: everything goes on the first.
  constexpr LONGLONG kUnbounded = 0x7FFFFFFF;
  outBytes = 0;
  m_LastMediumUsed = 0;
  int count = 0;
  m_Measuring = true;
  const HRESULT hr = span(kUnbounded, 0, count, kUnbounded, false);
  m_Measuring = false;
  if (FAILED(hr)) return hr;
  if (count == 1) outBytes = m_LastMediumUsed;
  return count <= 1 ? S_OK : E_FAIL;
}

HRESULT FCSpanner::Fail(HRESULT hr) {
  if (SUCCEEDED(m_Failure)) m_Failure = hr;
  return m_Failure;
}

// ---- the split's events

LONG FCSpanner::OnSplitEvent(DWORD dwEvent, FileDesc* pFileDesc, DWORD dwValue, LPVOID lpUserParam) {
  auto* self = static_cast<FCSpanner*>(lpUserParam);
  return self ? self->OnEvent(dwEvent, pFileDesc, dwValue) : 0;
}

LONG FCSpanner::OnEvent(DWORD dwEvent, const FileDesc* pFileDesc, DWORD dwValue) {
  switch (dwEvent) {
    case SPLITCB_BEGIN:
      if (Notifying()) {
        m_Observer->SpanStarted();
        m_Observer->SpanProgress(0);
      }
      break;
    case SPLITCB_NEW_MEDIA:
      m_CurrentMedia = static_cast<int>(dwValue);
      if (m_Database && FAILED(m_Database->AddMedia(m_CurrentMedia))) Fail(E_FAIL);
      if (Notifying()) m_Observer->ProgressInfo(PROGRESS_SPAN, 0, 0, 0);
      break;
    case SPLITCB_FILE:
      if (m_Measuring) return 0;
      if (FAILED(m_Failure)) return m_Failure;
      if (!pFileDesc) return Fail(E_POINTER);
      return OnFilePlaced(*pFileDesc);
    case SPLITCB_END:
      if (Notifying()) {
        m_Observer->SpanProgress(100);
        m_Observer->SpanFinished();
      }
      break;
    default:
      break;
  }
  // A failure stops the split at its next question instead of planning on for nothing.
  return FAILED(m_Failure) ? SPLITCB_ABORT : 0;
}

LONG FCSpanner::OnFilePlaced(const FileDesc& desc) {
  // One record for every placed file: its paths are copied into the buffers the last one grew.
  FileRecord& record = m_Placed;
  record.SourcePath.assign(desc.strFileName);
  record.DestinationPath.assign(desc.strTargetPath);
  LONGLONG flag = ZVLOC_ANY;
  bool putAtStart = false;
  if (const SourceElement* holder = m_Container->Holder(record.SourcePath)) {
    flag = holder->m_PlacementFlag;
    putAtStart = holder->m_PutAtStartOfMedia;
  } else {
    Log().Warning(fctexts::kNoFlagForPath, record.SourcePath);
    Log().Warning(fctexts::kNoPutAtStartForPath, record.SourcePath);
  }
  record.UserData = flag + (putAtStart ? kPutAtStartUserData : 0);

  const FCUtils::FolderSummary* folder =
      (desc.dwAttributes & kFolderAttribute) != 0 ? &SummaryOf(record.SourcePath) : nullptr;
  m_PlacedFiles += folder ? static_cast<ULONGLONG>(folder->files) : 1;
  if (Notifying()) {
    const unsigned percent = ComputePercent(m_PlacedFiles, m_TotalFiles);
    if (percent <= 100) {
      m_Observer->ProgressInfo(PROGRESS_SPAN, static_cast<int>(percent), 0, 0);
      m_Observer->SpanProgress(static_cast<int>(percent));
    }
  }
  const HRESULT measured = Measure(desc, folder, record.Size, record.LastModif);
  if (FAILED(measured)) {
    Log().Error(fctexts::kLastModifFailed, record.SourcePath, static_cast<int>(measured));
    return Fail(measured);
  }
  record.MediaIndex = m_CurrentMedia;
  if (m_Database && FAILED(m_Database->AddFile(record))) return Fail(E_FAIL);
  // A folder's own date does not change when a file in it is rewritten: its files are kept too.
  if (m_Database && folder && FAILED(m_Database->AddFolderFiles(folder->states))) return Fail(E_FAIL);
  if (m_CurrentMedia == 0) m_FilesOnMediumZero = true;
  return 0;
}

// ---- marker files

namespace {
bool Listed(const std::vector<wstring16>& files, const wstring16& file) {
  for (const wstring16& f : files)
    if (f == file) return true;
  return false;
}
// Deletes the files of `files` that `keep` does not list, then their folder unless it is `keepFolder`.
void DeleteMarkers(const std::vector<wstring16>& files, const wstring16& folder, const std::vector<wstring16>& keep,
                   const wstring16& keepFolder) {
  for (const wstring16& f : files)
    if (!Listed(keep, f)) DeleteFileW(f.c_str());
  if (!folder.empty() && !zvplatform::EqualsNoCase(folder, keepFolder)) RemoveDirectoryW(folder.c_str());
}
}  // namespace

// The new plan's markers replace the previous plan's once the plan is committed; a plan that
// fails takes its own markers away and leaves the previous ones as they were.
HRESULT FCSpanner::RecordMarkersAndCommit(int inCount) {
  std::vector<wstring16> previous = std::move(m_CreatedFiles);
  const wstring16 previousFolder = m_MarkerFolder;
  m_CreatedFiles.clear();
  m_MarkerFolder.clear();
  HRESULT hr = m_AskMediaFiles ? CreateMarkerFiles(inCount) : S_OK;
  if (SUCCEEDED(hr)) hr = m_Database->EndBatch(true);
  if (FAILED(hr)) {
    DeleteMarkers(m_CreatedFiles, m_MarkerFolder, previous, previousFolder);
    m_CreatedFiles = std::move(previous);
    m_MarkerFolder = previousFolder;
    return hr;
  }
  DeleteMarkers(previous, previousFolder, m_CreatedFiles, m_MarkerFolder);
  return S_OK;
}

wstring16 FCSpanner::SessionFolder(const ZVSessionDBManager& inDatabase) {
  const wstring16& file = inDatabase.GetFileName();
  const std::size_t slash = file.find_last_of(u"\\/");
  if (slash == wstring16::npos) return wstring16();
  return file.substr(0, slash + 1) + FolderNameOf(inDatabase.GetCurrentSessionName()) + u"\\";
}

HRESULT FCSpanner::CreateMarkerFiles(int inCount) {
  m_MarkerFolder = SessionFolder(*m_Database);
  if (m_MarkerFolder.empty()) return E_FAIL;
  if (!CreateDirectoryW(m_MarkerFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Log().Error(fctexts::kCreateFileFailed, m_MarkerFolder);
    return E_FAIL;
  }
  for (int i = 1; i <= inCount; ++i) {
    if (i < inCount) {
      const HRESULT hr = CreateMarkerFile(zvplatform::Format(fctexts::kAskCDFile, m_MarkerFolder, i), i);
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = CreateMarkerFile(zvplatform::Format(fctexts::kCDFile, m_MarkerFolder, i - 1), i);
    if (FAILED(hr)) return hr;
    if (i == 1 && !m_MediaLabel.empty()) {
      hr = CreateMarkerFile(m_MarkerFolder + FolderNameOf(m_MediaLabel), 1);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT FCSpanner::CreateMarkerFile(const wstring16& inName, int inMedium) {
  if (inName.size() >= MAX_PATH) {
    Log().Error(fctexts::kCreateFileFailed, inName);
    return ERROR_PATH_TOO_LONG_FOR_SOURCE;
  }
  HANDLE h = CreateFileW(inName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Log().Error(fctexts::kCreateFileFailed, inName);
    return E_FAIL;
  }
  CloseHandle(h);
  m_CreatedFiles.push_back(inName);
  FileRecord record;
  record.SetSourcePath(inName);
  record.SetDestinationPath(fctexts::kPreloadFolder);
  record.Size = FCUtils::GetFileSize(inName);
  const HRESULT hr = FCUtils::GetLastModifDateForPath(inName, record.LastModif);
  if (FAILED(hr)) {
    Log().Error(fctexts::kLastModifFailed, inName, static_cast<int>(hr));
    return hr;
  }
  record.UserData = 0;
  record.MediaIndex = inMedium;
  return SUCCEEDED(m_Database->AddFile(record)) ? S_OK : E_FAIL;
}

void FCSpanner::DeleteCreatedFiles() {
  for (const wstring16& file : m_CreatedFiles) DeleteFileW(file.c_str());
  if (!m_MarkerFolder.empty()) RemoveDirectoryW(m_MarkerFolder.c_str());
}

}  // namespace zvfilecopier
