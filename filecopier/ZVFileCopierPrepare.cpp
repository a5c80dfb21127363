// ZVFileCopier: before anything is written: the integrity check, the media plan of Prepare, the
// estimate of the media count and the size of the sources.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filecopier/FCUtils.h"
#include "filecopier/FolderListings.h"
#include "filecopier/OwnFiles.h"
#include "filecopier/SourcePlaces.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/fcresults.h"
#include "filecopier/fctexts.h"
#include "filecopier/mediakinds.h"
#include "filecopier/targets/ZVDevice.h"
#include "foundation/ZVLog.h"
#include "optical/iso/ZVIso.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/reason.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

HRESULT Exit(HRESULT hr) { return static_cast<HRESULT>(Log().Exiting(static_cast<int>(hr))); }

constexpr ULONGLONG kBytesPerMB = 1048576;
constexpr LONGLONG kSpaceMarginMB = 2;
// Names of the seconds after the copy's own that a new session may take when others hold them.
constexpr LONGLONG kMostSessionNameTries = 60;
// The copy mode in which a disk target takes an ISO image of each medium.
constexpr int kCopyModeImageOnly = 3;

ULONG PlannerFillingMode(int inFillingMode) { return inFillingMode == 0 || inFillingMode == 1 ? inFillingMode : 2; }

// What files take on the target's media: a disc, or a disk target's image file, holds an image;
// a disk volume whole clusters; a share the bytes as they are.
MediumUnits UnitsOf(ZVITarget& inTarget, int inCopyMode) {
  MediumUnits units;
  if (inTarget.IsOpticalDrive() || inCopyMode == kCopyModeImageOnly) {
    units.kind = MediumKind::Image;
    units.bootable = inTarget.IsBootable();
  } else if (const DWORD cluster = inTarget.GetClusterBytes()) {
    units.kind = MediumKind::Clusters;
    units.cluster = cluster;
  }
  return units;
}

// The most one entry of the backup table takes: the element and its attributes, and a path of
// MAX_PATH characters of up to three UTF-8 bytes each; and the declaration and root element.
constexpr ULONGLONG kBackupTableEntryBytes = 64 + 3 * MAX_PATH;
constexpr ULONGLONG kBackupTableFrameBytes = 128;

bool IsIndexFile(const wstring16& inPath) {
  const std::size_t dot = inPath.rfind(u'.');
  if (dot == wstring16::npos || inPath.find_first_of(u"\\/", dot) != wstring16::npos) return false;
  const wstring16 ext = inPath.substr(dot + 1);
  return ext == fctexts::kInpLower || ext == fctexts::kInpUpper;
}

}  // namespace

bool ZVFileCopier::ForDisc() {
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  return m_Config.CopyModeEnum == kCopyModeImageOnly || (target && target->IsOpticalDrive());
}

HRESULT ZVFileCopier::ValidateMedia() {
  Log().Entering(fctexts::kValidateMediaEntry);
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  if (!target) {
    Log().Error(fctexts::kValidateMediaNoTarget);
    return Exit(ERROR_TARGET_NULL);
  }
  return Exit(target->Validate());
}

HRESULT ZVFileCopier::CheckFilesAreOpenable() {
  Log().Entering(fctexts::kCheckFilesAreOpenableEntry);
  if (m_FileContainer.IsEmpty()) {
    Log().Error(fctexts::kNoFileFound);
    return Exit(E_FAIL);
  }
  for (const SourceElement& e : m_FileContainer.Elements()) {
    HANDLE h = CreateFileW(e.m_SourcePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Log().Error(fctexts::kCannotOpenFile, e.m_SourcePath);
      m_FailedSource = e.m_SourcePath;
      return Exit(E_FAIL);
    }
    CloseHandle(h);
  }
  return Exit(S_OK);
}

namespace {

// What a file of the host that Windows has no kind for is, by its reparse tag; null for any other.
const WCHAR* HostOnlyKind(const WIN32_FIND_DATAW& inData) {
  if (!(inData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return nullptr;
  switch (inData.dwReserved0) {
    case IO_REPARSE_TAG_LX_FIFO: return fctexts::kUnfitFifo;
    case IO_REPARSE_TAG_AF_UNIX: return fctexts::kUnfitSocket;
    case IO_REPARSE_TAG_LX_CHR: return fctexts::kUnfitCharDevice;
    case IO_REPARSE_TAG_LX_BLK: return fctexts::kUnfitBlockDevice;
    default: return nullptr;
  }
}

// A name with an unpaired surrogate (shown otherwise than it is written): no medium's file system,
// nor another computer, holds it.
bool HasUnpairedSurrogate(const wstring16& inName) { return FCUtils::ShownPath(inName) != inName; }

// Why Windows cannot hold a name that a host folder may: nothing when it can. NUL, CON, AUX, PRN,
// COM1-COM9 and LPT1-LPT9 open the device in every folder, whatever extension follows and with
// blanks before it ("aux.txt", "nul .c"); a last dot or blank is taken off, so the name is another
// (or the folder's own); the characters name streams, wildcards and redirections.
const WCHAR* WhyWindowsRefuses(std::u16string_view inName) {
  for (const WCHAR c : inName)
    if (c < 0x20 || std::u16string_view(u"<>:\"|?*\\/").find(c) != std::u16string_view::npos)
      return fctexts::kUnfitNameCharacter;
  if (!inName.empty() && (inName.back() == u'.' || inName.back() == u' ')) return fctexts::kUnfitNameEnd;
  std::u16string_view base = inName.substr(0, inName.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (const std::u16string_view device : {u"NUL", u"CON", u"AUX", u"PRN"})
    if (zvplatform::EqualsNoCase(base, device)) return fctexts::kUnfitDeviceName;
  if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9' &&
      (zvplatform::EqualsNoCase(base.substr(0, 3), u"COM") || zvplatform::EqualsNoCase(base.substr(0, 3), u"LPT")))
    return fctexts::kUnfitDeviceName;
  return nullptr;
}

}  // namespace

namespace {

// Why the file cannot be read, or nothing when it opens for reading. A link that cannot be opened
// leads to nothing the copy can reach.
wstring16 WhyUnreadable(const wstring16& inPath, bool inLink) {
  // The literal form reaches a name that ends in a dot or a blank, as the copy does.
  const wstring16 literal = inPath.size() > 2 && inPath[1] == u':' ? u"\\\\?\\" + inPath : inPath;
  HANDLE h = CreateFileW(literal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return {};
  }
  // A file another program holds now is no lasting fault: the copy names it when it meets it and
  // asks whether to retry, skip or stop.
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return {};
  if (error == ERROR_CANT_RESOLVE_FILENAME) return fctexts::kUnfitLinkLoop;
  if (inLink) return fctexts::kUnfitLinkNowhere;
  return zvplatform::Format(fctexts::kUnfitUnreadable, zvplatform::SystemReason(error));
}

// Why a folder (or a link to one) cannot be listed, by the listing's error.
wstring16 WhyUnlistable(DWORD inError, bool inLink) {
  if (inLink && inError == ERROR_CANT_RESOLVE_FILENAME) return fctexts::kUnfitLinkIntoItself;
  if (inLink && inError == ERROR_PATH_NOT_FOUND) return fctexts::kUnfitLinkNowhere;
  return zvplatform::Format(fctexts::kUnfitUnlistable, zvplatform::SystemReason(inError));
}

// What a disc cannot hold of an entry, in the image builder's words without the path they end
// with: its name when it lands under it (`inName`: too long for the Joliet directory, or with a
// ';' that Windows allows), else its last-write time when it keeps one (`inTime`); nothing when
// the disc holds both. (The tree's names as a whole, and the sources' own, are judged after this.)
wstring16 WhyNotOnDisc(const wstring16& inPath, const WIN32_FIND_DATAW& inData, bool inName, bool inTime) {
  zvlib::CZVString message;
  const zvlib::CZVString shown(inPath);
  const bool refused = (inName && FAILED(zviso::CheckJolietName(inData.cFileName, shown, message))) ||
                       (inTime && FAILED(zviso::CheckRecordableTime(inData.ftLastWriteTime, shown, message)));
  if (!refused) return {};
  wstring16 why = message.GetString();
  const std::size_t end = why.rfind(u": " + inPath);
  if (end != wstring16::npos) why.resize(end);
  if (!why.empty()) why[0] = zvplatform::ToLower(why[0]);
  return why;
}

// An entry being judged: a file to be opened yet has no reason.
struct JudgedSource {
  ZVFileCopier::UnfitSource source;
  bool link = false;
};

// Opens the files a walk finds (each has no reason yet) while the walk goes on, on a few threads
// once they are many: each open waits on the file system, and one after another they cost more
// than the tree's listing. A few files are opened after the walk, on its own thread, in its order.
class Opener {
 public:
  Opener() = default;
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;
  ~Opener() { Finish(); }

  // `ioJudged` stays where it is until Finish.
  void Add(JudgedSource& ioJudged) {
    std::size_t queued = 0;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_files.push_back(&ioJudged);
      queued = m_files.size();
    }
    m_ready.notify_one();
    if (m_helpers.size() + 1 < m_mostThreads && queued > (m_helpers.size() + 1) * kFilesPerThread) {
      try {
        m_helpers.emplace_back([this] { Work(true); });
      } catch (const std::system_error&) {
        m_mostThreads = m_helpers.size() + 1;  // the walk's thread does the rest
      }
    }
  }

  // Opens what no helper took, on the calling thread, and waits for the helpers.
  void Finish() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_ready.notify_all();
    Work(false);
    for (std::thread& helper : m_helpers) helper.join();
    m_helpers.clear();
  }

 private:
  static constexpr std::size_t kFilesPerThread = 512;
  static constexpr unsigned kMostThreads = 4;

  // Opens the queued files in turn; a helper waits for more until the walk is done.
  void Work(bool inHelper) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_next < m_files.size()) {
        JudgedSource& judged = *m_files[m_next++];
        lock.unlock();
        judged.source.why = WhyUnreadable(judged.source.path, judged.link);
        lock.lock();
      } else if (m_done || !inHelper) {
        return;
      } else {
        m_ready.wait(lock);
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::vector<JudgedSource*> m_files;  // in the walk's order
  std::size_t m_next = 0;              // the first file no thread took yet
  bool m_done = false;
  std::size_t m_mostThreads = std::min<std::size_t>(kMostThreads, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> m_helpers;
};

// What a walk of the sources finds: `forDisc` judges times as a disc records them too. With an
// opener, each file is opened as it is found.
struct Judging {
  explicit Judging(FolderListings& inListings) : listings(inListings) {}
  FolderListings& listings;
  Opener* opener = nullptr;
  bool forDisc = false;
  std::deque<JudgedSource> found;  // in the walk's order; an entry stays where it is
  std::vector<wstring16> clashes;  // each two names of one folder that differ only in case ("A and B")
};

// Why Windows cannot hold the entry `inPath` by its name; nothing when it can.
wstring16 WhyNameRefused(const wstring16& inPath) {
  const std::size_t cut = inPath.find_last_of(u'\\');
  const WCHAR* why = WhyWindowsRefuses(std::u16string_view(inPath).substr(cut == wstring16::npos ? 0 : cut + 1));
  return why ? why : wstring16();
}

// Judges the entry and what is below it, in the walk's order. `inTop`: a source itself, whose
// name and path are the user's (`inNamed`: judged all the same, as an entry of a source that
// stands by its entries).
void JudgeSource(const wstring16& inPath, const WIN32_FIND_DATAW& inData, bool inTop, bool inNamed,
                 Judging& ioJudging) {
  const bool folder = (inData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (inData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && inData.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
  auto unfit = [&](const wstring16& why) { ioJudging.found.push_back({{inPath, why}, link}); };
  if (HasUnpairedSurrogate(inData.cFileName)) return unfit(fctexts::kUnfitName);
  if (inNamed)
    if (wstring16 why = WhyNameRefused(inPath); !why.empty()) return unfit(why);
  if (const WCHAR* kind = HostOnlyKind(inData)) return unfit(kind);
  // A folder source goes on the disc as its destination, without its time; an entry of the
  // sources under its own name.
  if (ioJudging.forDisc)
    if (wstring16 why = WhyNotOnDisc(inPath, inData, inNamed, !(inTop && folder)); !why.empty()) return unfit(why);
  if (!folder) {
    unfit({});
    if (ioJudging.opener) ioJudging.opener->Add(ioJudging.found.back());
    return;
  }
  // A folder whose name ends in a dot or a blank cannot be listed by its path: the copy and the
  // disc's names judge it.
  const std::u16string_view name = inData.cFileName;
  if (!name.empty() && (name.back() == u'.' || name.back() == u' ')) return;
  // A link to a folder is that folder on every target: judged as it is listed.
  const FolderListings::Listing& listing = ioJudging.listings.List(inPath + u"\\*");
  if (listing.openError) {
    if (listing.openError != ERROR_FILE_NOT_FOUND) unfit(WhyUnlistable(listing.openError, link));
    return;
  }
  // The listing puts names that differ only in case next to each other.
  std::u16string_view previous;
  WIN32_FIND_DATAW d;
  for (std::size_t i = 0; i < listing.Count(); ++i) {
    const std::u16string_view entry = listing.Name(i);
    if (zvplatform::EqualsNoCase(entry, previous))
      ioJudging.clashes.push_back(inPath + u"\\" + wstring16(previous) + u" and " + inPath + u"\\" + wstring16(entry));
    previous = entry;
    listing.Get(i, d);
    JudgeSource(inPath + u"\\" + wstring16(entry), d, false, true, ioJudging);
  }
}

// Every clash of `inClashes` in one text: "A and B; C and D".
wstring16 JoinedClashes(const std::vector<wstring16>& inClashes) {
  wstring16 joined;
  for (const wstring16& clash : inClashes) joined += (joined.empty() ? u"" : u"; ") + clash;
  return joined;
}

}  // namespace

namespace {

// Where an element lands on the medium: a folder at its destination, a file in it by its name.
wstring16 PlaceOnMedium(const SourceElement& inElement) {
  if (inElement.m_IsFolder) return inElement.m_DestinationPath;
  const wstring16 name = inElement.m_SourcePath.substr(inElement.m_SourcePath.find_last_of(u'\\') + 1);
  const wstring16& folder = inElement.m_DestinationPath;
  return (folder.empty() || folder.back() == u'\\' ? folder : folder + u'\\') + name;
}

wstring16 Folded(const wstring16& inText) {
  wstring16 folded(inText.size(), u'\0');
  zvplatform::FoldCaseInto(inText, folded.data());
  return folded;
}

// The names the sources fill on the medium, keyed case-folded: which entry of the computer lands
// on each, and whether two would land on one.
class MediumNames {
 public:
  // What lands on a name: an entry of a source, or a folder the plan makes on the way to a source's
  // place (`source` is then that source's path).
  struct Entry {
    wstring16 source;
    wstring16 name;  // the medium path as written; "" for the medium's root
    const SourceElement* element = nullptr;
    bool folder = false;
    bool onTheWay = false;
    bool listed = false;  // its entries are in too
  };

  // Puts `inEntry` on its name. Every two entries that cannot share a name ("A and B": a file and
  // anything else, two entries of the sources whose names differ only in case, two folders of
  // sources that no author sent to one place) is kept, with the name, and the later left out.
  // Folders that share a name merge, and the entries of each are put in turn, so that only where
  // sources meet is a folder listed.
  void Add(const Entry& inEntry) {
    const auto [at, added] = m_Names.emplace(Folded(inEntry.name), inEntry);
    if (added) return;
    Entry& there = at->second;
    if (!Merge(there, inEntry)) {
      m_Clashes.push_back({there.source + u" and " + inEntry.source, there.name});
      return;
    }
    if (!there.listed && !there.onTheWay) {
      there.listed = true;
      AddBelow(Entry(there));
    }
    if (!inEntry.onTheWay) AddBelow(inEntry);
  }

  // The entries of the folder `inFolder` (listed now), each on its name below the folder's.
  void AddBelow(const Entry& inFolder) {
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW((inFolder.source + u"\\*").c_str(), &d);
    if (find == INVALID_HANDLE_VALUE) return;  // the unfit walk names a folder that cannot be listed
    do {
      const wstring16 name = d.cFileName;
      if (name == u"." || name == u"..") continue;
      Entry entry;
      entry.source = inFolder.source + u"\\" + name;
      entry.name = inFolder.name + u"\\" + name;
      entry.element = inFolder.element;
      entry.folder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      Add(entry);
    } while (FindNextFileW(find, &d));
    FindClose(find);
  }

  // Each two entries that cannot share a name, with the medium's name they meet on, in the order met.
  struct Clash {
    wstring16 entries;  // "A and B"
    wstring16 name;
  };
  const std::vector<Clash>& Clashes() const { return m_Clashes; }

 private:
  // A folder the plan makes on the way holds whatever else comes there (its name is no entry of the
  // sources). Two folders of the sources merge, each name as written, where their author meant it:
  // one list sends both there, or one was sent into a folder not of its own name. Two sources that
  // each come under their own name (as the folders a person names) keep their places apart.
  static bool Merge(const Entry& inThere, const Entry& inNew) {
    if (!inThere.folder || !inNew.folder) return false;
    if (inThere.onTheWay || inNew.onTheWay) return true;
    const SourceElement& a = *inThere.element;
    const SourceElement& b = *inNew.element;
    return inThere.name == inNew.name &&
           ((a.m_SourceList != 0 && a.m_SourceList == b.m_SourceList) || SentElsewhere(a) || SentElsewhere(b));
  }
  static bool SentElsewhere(const SourceElement& inFolder) {
    const auto name = [](const wstring16& path) { return path.substr(path.find_last_of(u"\\:") + 1); };
    return !zvplatform::EqualsNoCase(name(inFolder.m_DestinationPath), name(inFolder.m_SourcePath));
  }

  std::map<wstring16, Entry> m_Names;
  std::vector<Clash> m_Clashes;
};

}  // namespace

HRESULT ZVFileCopier::CheckSourcePlaces() {
  Log().Entering(fctexts::kCheckSourcePlacesEntry);
  // Each source by the path it resolves to, so that a source spelled otherwise ("\\?\", "..", a
  // link) is still known as itself; a source that cannot be opened stands by its path.
  struct Source {
    const SourceElement* element;
    wstring16 resolved;
    wstring16 place;
  };
  std::vector<Source> sources;
  for (const SourceElement& e : m_FileContainer.Elements()) {
    if (e.m_SourcePath.empty() || e.m_SourcePath.find_first_of(u"*?") != wstring16::npos) continue;
    wstring16 resolved = FCUtils::ResolvedPath(e.m_SourcePath);
    sources.push_back({&e, resolved.empty() ? e.m_SourcePath : std::move(resolved), PlaceOnMedium(e)});
  }
  // A holder sorts before what it holds. A source given twice, or inside another that puts it at
  // its own place, is copied once with it; put elsewhere it would need a second place for the same
  // files, which the plan does not keep.
  std::stable_sort(sources.begin(), sources.end(),
                   [](const Source& a, const Source& b) { return a.resolved < b.resolved; });
  std::map<wstring16, const Source*> held;  // the sources kept, by resolved path
  std::vector<const Source*> kept;
  for (const Source& s : sources) {
    wstring16 rest;
    const Source* const* found = HolderOf(held, s.resolved, rest);
    const Source* holder = found ? *found : nullptr;
    // The entries of one source (a drive root, a folder with an entry left off) are that source's:
    // a link among them is copied as what it names, under its own name.
    const DWORD entryOf = s.element->m_EntryOf;
    if (!holder || (entryOf != 0 && holder->element->m_EntryOf == entryOf)) {
      held.emplace(s.resolved, &s);
      kept.push_back(&s);
      continue;
    }
    if (Folded(MediumPathBelow(holder->place, rest)) == Folded(s.place)) continue;
    m_FailedSource = FCUtils::ShownPath(holder->element->m_SourcePath + u" to " + holder->place + u" and " +
                                        s.element->m_SourcePath + u" to " + s.place);
    SetLastError(ERROR_BAD_PATHNAME);
    Log().Error(fctexts::kSourceInsideAnother, m_FailedSource);
    return Exit(ERROR_SOURCE_INSIDE_ANOTHER);
  }
  // Every source on its place, after the folders on the way to it, in the order they were added.
  std::sort(kept.begin(), kept.end(), [](const Source* a, const Source* b) { return a->element < b->element; });
  MediumNames names;
  for (const Source* s : kept) {
    for (std::size_t cut = s->place.find(u'\\', 1); cut != wstring16::npos; cut = s->place.find(u'\\', cut + 1))
      names.Add({s->element->m_SourcePath, s->place.substr(0, cut), s->element, true, true});
    MediumNames::Entry top{s->element->m_SourcePath, s->place, s->element, s->element->m_IsFolder};
    // A folder at the root of the medium puts its entries there beside every other source's.
    if (top.folder && (top.name.empty() || top.name == u"\\")) {
      top.name.clear();
      names.AddBelow(top);
    } else {
      names.Add(top);
    }
  }
  // Every such two at once, as the names of one folder that differ only in case are.
  if (names.Clashes().empty()) return Exit(S_OK);
  std::vector<wstring16> clashes;
  for (const MediumNames::Clash& c : names.Clashes()) {
    clashes.push_back(c.entries);
    SetLastError(ERROR_ALREADY_EXISTS);
    Log().Error(fctexts::kSourcesOnOnePlace, FCUtils::ShownPath(c.entries), FCUtils::ShownPath(c.name));
  }
  m_FailedSource = FCUtils::ShownPath(JoinedClashes(clashes));
  return Exit(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
}

void ZVFileCopier::LeaveOffOwnImages(const wstring16& inFolder) {
  const OwnFiles own({}, m_VolumeName, m_Config.TargetCopyText);
  std::vector<wstring16> images;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW((inFolder + u"\\*").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const wstring16 path = inFolder + u"\\" + d.cFileName;
    LONGLONG flag = 0;
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && own.IsOwnImage(path) &&
        SUCCEEDED(m_FileContainer.GetFlagForPath(flag, path)))
      images.push_back(path);
  } while (FindNextFileW(find, &d));
  FindClose(find);
  for (const wstring16& image : images)
    if (m_FileContainer.RemoveSource(image)) Log().Info(fctexts::kOwnImageLeftOff, image);
}

namespace {

// Every entry at or below the sources, judged as a medium takes it; a file is opened by the
// judging's opener, when it has one.
void WalkSources(const ZVFileContainer& inSources, Judging& judging) {
  for (const SourceElement& e : inSources.Elements()) {
    if (e.m_SourcePath.empty() || e.m_SourcePath.find_first_of(u"*?") != wstring16::npos) continue;
    // An entry of a source that stands by its entries (a drive's root, a folder with an entry left
    // off) is judged as one further down: by its name too, which Windows may not reach it by.
    const bool entry = e.m_EntryOf != 0;
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(e.m_SourcePath.c_str(), &d);
    if (find == INVALID_HANDLE_VALUE) {
      if (wstring16 why = entry ? WhyNameRefused(e.m_SourcePath) : wstring16(); !why.empty())
        judging.found.push_back({{e.m_SourcePath, why}, false});
      continue;  // a missing source is the plan's to name
    }
    FindClose(find);
    JudgeSource(e.m_SourcePath, d, true, entry, judging);
  }
}

}  // namespace

HRESULT ZVFileCopier::RefuseCaseClashes(const wstring16& inClashes) {
  if (inClashes.empty()) return S_OK;
  m_FailedSource = inClashes;
  SetLastError(ERROR_ALREADY_EXISTS);
  Log().Error(fctexts::kNamesDifferOnlyInCase, inClashes);
  return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
}

namespace {

// A folder source with an entry left off stands by its other entries, each a source of its own,
// down the folders on the way to that entry; a source's path has fewer than MAX_PATH characters.
// The entries that leaving off `inUnfit` would make sources, and whose paths are too long for it,
// are left off with them.
std::vector<ZVFileCopier::UnfitSource> TooLongOnceAlone(const ZVFileContainer& inSources,
                                                       const std::vector<ZVFileCopier::UnfitSource>& inUnfit) {
  std::set<wstring16> unfit, folders;
  for (const ZVFileCopier::UnfitSource& u : inUnfit) unfit.insert(u.path);
  for (const ZVFileCopier::UnfitSource& u : inUnfit)
    for (const SourceElement& e : inSources.Elements()) {
      const wstring16& top = e.m_SourcePath;
      if (!e.m_IsFolder || u.path.size() <= top.size() + 1 || u.path.compare(0, top.size(), top) != 0 ||
          u.path[top.size()] != u'\\')
        continue;
      for (std::size_t cut = top.size(); cut != wstring16::npos && cut < u.path.size(); cut = u.path.find(u'\\', cut + 1))
        folders.insert(u.path.substr(0, cut));
      break;
    }
  std::vector<ZVFileCopier::UnfitSource> found;
  for (const wstring16& folder : folders) {
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &d);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const wstring16 path = folder + u"\\" + d.cFileName;
      if (path.size() >= MAX_PATH && !unfit.count(path) && !folders.count(path))
        found.push_back({path, zvplatform::Format(fctexts::kUnfitPathTooLongAlone, static_cast<int>(path.size()),
                                                  MAX_PATH - 1)});
    } while (FindNextFileW(find, &d));
    FindClose(find);
  }
  return found;
}

}  // namespace

HRESULT ZVFileCopier::FindUnfitSources(wstring16& outClash) {
  Log().Entering(fctexts::kFindUnfitSourcesEntry);
  FolderListings own;
  Judging judging(m_CheckListings ? *m_CheckListings : own);
  judging.forDisc = ForDisc();
  {
    Opener opener;
    judging.opener = &opener;
    WalkSources(m_FileContainer, judging);
    opener.Finish();
  }
  m_UnfitSources.clear();
  for (JudgedSource& j : judging.found)
    if (!j.source.why.empty()) m_UnfitSources.push_back(std::move(j.source));
  for (UnfitSource& u : TooLongOnceAlone(m_FileContainer, m_UnfitSources)) m_UnfitSources.push_back(std::move(u));
  for (const UnfitSource& u : m_UnfitSources) Log().Error(fctexts::kUnfitSource, FCUtils::ShownPath(u.path), u.why);
  outClash = FCUtils::ShownPath(JoinedClashes(judging.clashes));
  return Exit(m_UnfitSources.empty() ? S_OK : E_FAIL);
}

HRESULT ZVFileCopier::CheckPlaces(bool inForDisc) {
  m_FailedSource.clear();
  if (const HRESULT hr = CheckSourcePlaces(); FAILED(hr)) return hr;
  if (const HRESULT hr = CheckTargetEntries(); FAILED(hr)) return hr;
  // Names of one folder that differ only in case, as the check refuses them.
  FolderListings listings;
  Judging judging(listings);
  judging.forDisc = inForDisc;
  WalkSources(m_FileContainer, judging);
  if (const HRESULT hr = RefuseCaseClashes(FCUtils::ShownPath(JoinedClashes(judging.clashes))); FAILED(hr)) return hr;
  return inForDisc ? CheckNamesForDisc() : S_OK;
}

HRESULT ZVFileCopier::EstimateMediaCountWithout(const std::vector<wstring16>& inLeftOff, LONGLONG inMediaSize,
                                                DWORD& outMediaCount) {
  const ZVFileContainer sources = m_FileContainer;
  for (const wstring16& source : inLeftOff) m_FileContainer.RemoveSource(source);
  const HRESULT hr = EstimateMediaCount(inMediaSize, outMediaCount);
  m_FileContainer = sources;
  return hr;
}

ULONG ZVFileCopier::SkipSources(const std::vector<wstring16>& inSources) {
  ULONG skipped = 0;
  for (const wstring16& source : inSources)
    if (m_FileContainer.RemoveSource(source)) {
      Log().Info(fctexts::kSourceSkipped, FCUtils::ShownPath(source));
      ++skipped;
    }
  return skipped;
}

HRESULT ZVFileCopier::CheckNamesForDisc() {
  Log().Entering(fctexts::kCheckNamesForDiscEntry);
  // The tree the image builder would make of the sources, judged as it judges it.
  zviso::IsoPathList pairs;
  for (const SourceElement& e : m_FileContainer.Elements())
    if (!e.m_SourcePath.empty()) pairs.emplace_back(zvlib::CZVString(e.m_SourcePath), zvlib::CZVString(e.m_DestinationPath));
  zvlib::CZVString message, subject;
  const HRESULT hr = zviso::CheckPairsForDisc(pairs, message, subject);
  if (FAILED(hr)) {
    SetLastError(HRESULT_CODE(hr));  // the log line's code: the refusal's, not the walk's
    Log().Error(u"%s", message);
    m_FailedSource = subject.GetString();
  }
  return Exit(hr);
}

HRESULT ZVFileCopier::GetSourceTotalSize(DWORD& outSizeMB) {
  Log().Entering(fctexts::kGetSourceTotalSizeEntry);
  ULONGLONG total = 0;
  for (const SourceElement& e : m_FileContainer.Elements()) {
    if (e.m_SourcePath.empty()) continue;
    LONGLONG size = 0;
    try {
      size = e.m_IsFolder ? FCUtils::GetFolderSize(e.m_SourcePath, m_CheckListings) : FCUtils::GetFileSize(e.m_SourcePath);
    } catch (const std::exception&) {
      size = 0;
    }
    if (size == -1) {
      Log().Error(fctexts::kNoSizeFor, e.m_SourcePath);
      continue;
    }
    total += static_cast<ULONGLONG>(size);
  }
  outSizeMB = static_cast<DWORD>(total / kBytesPerMB);
  return Exit(S_OK);
}

HRESULT ZVFileCopier::QuerySourceTotalSize(UINT64& outSizeMB) {
  DWORD size = 0;
  const HRESULT hr = GetSourceTotalSize(size);
  outSizeMB = SUCCEEDED(hr) ? size : 0;
  if (FAILED(hr)) Log().Error(fctexts::kErrorCode, static_cast<DWORD>(hr));
  return hr;
}

HRESULT ZVFileCopier::DoCheckCopyIntegrity() {
  Log().Entering(fctexts::kDoCheckCopyIntegrityEntry);
  // The check judges one moment of the sources and the target: each folder is listed once for all
  // its steps.
  FolderListings listings;
  m_CheckListings = &listings;
  m_CheckedReplacedBytes = -1;
  const struct Forget {
    FolderListings*& listings;
    ~Forget() { listings = nullptr; }
  } forget{m_CheckListings};
  PostObserverMessage(FC_EVENT_CHECK, FC_SUBTYPE_START);
  m_FailedSource.clear();
  if (!m_Observer) {
    Log().Error(fctexts::kInvalidObserver);
    return Exit(ERROR_INVALID_OBSERVER);
  }
  if (m_TargetDevice && m_TargetDevice->m_Info.m_Type == DEVICE_TYPE_OPTICAL_DEVICE) {
    // An engine switch re-creates the devices: the target is dropped before and bound to what
    // the device manager answers (null when its drive is gone).
    ZVDevice* current = m_TargetDevice;
    const DWORD loaded = current->m_Info.m_LoadedMediaType;
    m_TargetDevice = nullptr;
    ZVDevice* device = current;
    const HRESULT hr = m_DeviceManager ? m_DeviceManager->SelectEngineForMedia(device, loaded, current) : E_FAIL;
    m_TargetDevice = device;
    SelectTargetDriveOfFinder();
    if (FAILED(hr) || !device) return Exit(ERROR_OPTICAL_TARGET_NOT_FOUND);
  }
  if (const HRESULT held = HoldTarget(); FAILED(held)) return Exit(held);
  Log().Step(fctexts::kStepCheckAccess);
  if (m_TargetDevice && FAILED(m_TargetDevice->CheckAccess())) {
    Log().Error(fctexts::kCheckTargetAccessFailed);
    return Exit(ERROR_CHECK_TARGET_ACCESS);
  }
  if (m_Config.DoFilesCheck) {
    if (FAILED(CheckFilesAreOpenable())) {
      Log().Error(fctexts::kCheckOpenFilesFailed);
      return Exit(ERROR_CHECK_OPEN_FILES_CHECK);
    }
    Log().Info(fctexts::kCheckFilesAreOpenableOK);
  }
  if (const HRESULT hr = CheckSourcePlaces(); FAILED(hr)) return Exit(hr);
  if (const HRESULT hr = CheckTargetEntries(); FAILED(hr)) return Exit(hr);
  // What a host tree holds and no medium can (a FIFO, a file that cannot be read...) is named
  // now, whatever the files check says, never dropped on the way.
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  const bool forDisc = ForDisc();
  wstring16 clash;
  const HRESULT unfit = FindUnfitSources(clash);
  // Names of one folder that differ only in case are one name on every medium: one file would
  // overwrite the other. Every such pair is named at once.
  if (target)
    if (const HRESULT hr = RefuseCaseClashes(clash); FAILED(hr)) return Exit(hr);
  if (FAILED(unfit)) {
    Log().Error(fctexts::kCheckOpenFilesFailed);
    return Exit(ERROR_CHECK_OPEN_FILES_CHECK);
  }
  if (!target) {
    Log().Error(fctexts::kCheckTargetNull);
    return Exit(ERROR_TARGET_NULL);
  }
  // The image builder refuses a name the disc cannot hold: found now, before any medium is used.
  if (forDisc) {
    const HRESULT hr = CheckNamesForDisc();
    if (FAILED(hr)) return Exit(hr);
  }
  Log().Step(fctexts::kStepGetSourceTotalSize);
  DWORD total = 0;
  if (FAILED(GetSourceTotalSize(total))) {
    Log().Error(fctexts::kCheckTotalSourceSize);
    Log().Error(fctexts::kSourceSize, total);
    return Exit(ERROR_CHECK_TOTAL_SOURCE_SIZE);
  }
  Log().Info(fctexts::kSourceFilesSize, total);
  if (!m_TmpFolderFinder) return Exit(ERROR_NO_TMP_FOLDER_FINDER);
  wstring16 tmpFolder;
  m_TmpFolderFinder->FindTmpFolder(total, tmpFolder);
  if (tmpFolder.empty()) return Exit(ERROR_NO_TEMP_FOLDER);
  if (forDisc) LeaveOffOwnImages(m_Config.TargetCopyText.empty() ? tmpFolder : m_Config.TargetCopyText);
  target->m_MediaSizeMB = total;
  const HRESULT space = MeasureTargetSpace();
  if (space == ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET) {
    Log().Error(fctexts::kCheckSourceBiggerThanTarget);
    return Exit(ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET);
  }
  return Exit(S_OK);
}

HRESULT ZVFileCopier::MeasureTargetSpace() {
  m_TargetSpace = TargetSpace();
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  if (!target) return ERROR_TARGET_NULL;
  if (target->HasUnlimitedSpace()) return S_FALSE;
  Log().Info(fctexts::kTargetAvailableSpace, target->GetAvailableSpace());
  // The sources as the plan lays them out on the target: a file of one byte takes a cluster, and
  // a copy that fits by bytes may not fit the volume. A plan that cannot be made (a source gone)
  // is Prepare's to name; meanwhile the sources count by their bytes.
  const MediumUnits units = UnitsOf(*target, m_Config.CopyModeEnum);
  FCSpanner measure;
  measure.SetContainer(&m_FileContainer);
  measure.SetMediumUnits(units);
  measure.SetListings(m_CheckListings);
  LONGLONG bytes = 0;
  if (FAILED(measure.MeasureOnOneMedium(bytes))) {
    DWORD total = 0;
    GetSourceTotalSize(total);
    bytes = static_cast<LONGLONG>(total) * static_cast<LONGLONG>(kBytesPerMB);
  }
  // Judged in bytes: whole megabytes on both sides could refuse a copy that fits, and name a need
  // and a room that look alike.
  m_TargetSpace.sourcesBytes = bytes;
  m_TargetSpace.marginBytes = kSpaceMarginMB * static_cast<LONGLONG>(kBytesPerMB);
  if (m_Config.CopyIsDestructive) {
    m_TargetSpace.roomBytes = m_TargetDevice->m_Info.m_Capacity * static_cast<LONGLONG>(kBytesPerMB);
  } else {
    // A copy that replaces its files (the same backup again) reuses their room as it goes.
    const LONGLONG replaced = units.kind == MediumKind::Image ? 0 : ReplacedBytes(units);
    m_TargetSpace.roomBytes = target->GetAvailableBytes() + replaced;
  }
  return m_TargetSpace.roomBytes >= bytes + m_TargetSpace.marginBytes ? S_OK : ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET;
}

ZVFileCopier::TargetSpace::Figures ZVFileCopier::TargetSpace::InMegabytes() const {
  // At seven decimals one byte shows.
  constexpr int kMostDecimals = 7;
  const auto mb = [](LONGLONG inBytes, int inDecimals) {
    return zvplatform::Format(u"%.*f", inDecimals, static_cast<double>(inBytes) / static_cast<double>(kBytesPerMB));
  };
  // The room is never said larger than it is: its last decimal is cut, not rounded.
  const auto roomMB = [&](int inDecimals) {
    const double scale = std::pow(10.0, inDecimals);
    const double cut = std::floor(static_cast<double>(roomBytes) / static_cast<double>(kBytesPerMB) * scale) / scale;
    return zvplatform::Format(u"%.*f", inDecimals, cut);
  };
  const LONGLONG needed = sourcesBytes + marginBytes;
  int decimals = 0;
  while (decimals < kMostDecimals && needed != roomBytes && mb(needed, decimals) == roomMB(decimals)) ++decimals;
  return {mb(needed, decimals), mb(sourcesBytes, decimals), mb(marginBytes, 0), roomMB(decimals)};
}

namespace {

// Where the target's files are: a share's path, else the drive; empty for neither.
wstring16 TargetRoot(const ZVDeviceInfo& inInfo) {
  if (inInfo.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) return inInfo.m_NetworkPath;
  return inInfo.m_DeviceLetter ? wstring16{inInfo.m_DeviceLetter, u':'} : wstring16();
}

// What the target holds where an entry of the sources goes, and that entry.
struct HeldEntry {
  const wstring16& source;
  const WIN32_FILE_ATTRIBUTE_DATA& sourceData;
  const wstring16& held;
  const WIN32_FIND_DATAW& heldData;
  bool SourceIsFolder() const { return (sourceData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool HeldIsFolder() const { return (heldData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

LONGLONG SizeOf(DWORD inHigh, DWORD inLow) { return static_cast<LONGLONG>((static_cast<ULONGLONG>(inHigh) << 32) | inLow); }

// The entries of the source folder by their case-folded names, as its listing gives them (a
// repeated backup's target holds every one: one listing, not a look-up a file). False when the
// folder cannot be listed.
using SourceListing = std::unordered_map<wstring16, std::vector<std::pair<wstring16, WIN32_FILE_ATTRIBUTE_DATA>>>;
bool ListSource(const wstring16& inFolder, SourceListing& outEntries, FolderListings& ioListings) {
  const FolderListings::Listing& listing = ioListings.List(inFolder + u"\\*");
  if (listing.openError) return false;
  WIN32_FIND_DATAW d;
  for (std::size_t i = 0; i < listing.Count(); ++i) {
    listing.Get(i, d);
    outEntries[Folded(d.cFileName)].emplace_back(
        d.cFileName, WIN32_FILE_ATTRIBUTE_DATA{d.dwFileAttributes, d.ftCreationTime, d.ftLastAccessTime,
                                               d.ftLastWriteTime, d.nFileSizeHigh, d.nFileSizeLow});
  }
  return listing.endError == ERROR_NO_MORE_FILES;
}

// The source's entry of the name `inName` (the one of that very case first), as the folder's name
// look-up finds it.
bool SourceEntry(const SourceListing& inEntries, const wstring16& inName, WIN32_FILE_ATTRIBUTE_DATA& outData) {
  const auto named = inEntries.find(Folded(inName));
  if (named == inEntries.end()) return false;
  outData = named->second.front().second;
  for (const auto& [name, data] : named->second)
    if (name == inName) outData = data;
  return true;
}

// `visit` for each entry below the target's folder `held` that an entry below the source folder
// `source` lands on, down the folders both hold, until it answers false (as this then does).
template <class F>
bool VisitHeldBelow(const wstring16& source, const wstring16& held, FolderListings& listings, F& visit) {
  const FolderListings::Listing& heldListing = listings.List(held + u"\\*");
  if (heldListing.openError) return true;
  SourceListing entries;
  const bool listed = ListSource(source, entries, listings);
  bool going = true;
  WIN32_FIND_DATAW d;
  // The folders both hold below, which the visit enters next in turn, are listed together first.
  if (listed) {
    std::vector<wstring16> below;
    WIN32_FILE_ATTRIBUTE_DATA s;
    for (std::size_t i = 0; i < heldListing.Count(); ++i) {
      heldListing.Get(i, d);
      if ((d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY ||
          !SourceEntry(entries, d.cFileName, s) || !(s.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        continue;
      below.push_back(held + u"\\" + d.cFileName + u"\\*");
      below.push_back(source + u"\\" + d.cFileName + u"\\*");
    }
    listings.ListAhead(below);
  }
  for (std::size_t i = 0; going && i < heldListing.Count(); ++i) {
    heldListing.Get(i, d);
    const wstring16 from = source + u"\\" + d.cFileName;
    const wstring16 to = held + u"\\" + d.cFileName;
    WIN32_FILE_ATTRIBUTE_DATA s;
    const bool found = listed ? SourceEntry(entries, d.cFileName, s) : GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &s);
    if (!found || (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const HeldEntry entry{from, s, to, d};
    going = visit(entry) && (!entry.SourceIsFolder() || !entry.HeldIsFolder() || VisitHeldBelow(from, to, listings, visit));
  }
  return going;
}

// `visit` for each entry the target at `root` holds where an entry of the sources lands, until it
// answers false.
template <class F>
void VisitHeld(const ZVFileContainer& inSources, const wstring16& root, FolderListings& listings, F&& visit) {
  if (root.empty()) return;
  for (const SourceElement& e : inSources.Elements()) {
    if (e.m_SourcePath.empty()) continue;
    wstring16 source = e.m_SourcePath;
    if (source.size() >= 4 && source.compare(source.size() - 4, 4, u"\\*.*") == 0) source.resize(source.size() - 4);
    if (source.find_first_of(u"*?") != wstring16::npos) continue;
    wstring16 destination = root + e.m_DestinationPath;
    while (!destination.empty() && destination.back() == u'\\') destination.pop_back();
    if (!e.m_IsFolder) {
      const std::size_t cut = source.find_last_of(u"\\:");
      destination += u"\\" + source.substr(cut == wstring16::npos ? 0 : cut + 1);
    }
    WIN32_FILE_ATTRIBUTE_DATA s;
    if (!GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &s)) continue;
    // The root of the target is a folder whatever the copy puts into it.
    if (destination.size() <= root.size()) {
      if (!VisitHeldBelow(source, destination, listings, visit)) return;
      continue;
    }
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW(destination.c_str(), &d);
    if (find == INVALID_HANDLE_VALUE) continue;
    FindClose(find);
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const HeldEntry entry{source, s, destination, d};
    if (!visit(entry)) return;
    if (entry.SourceIsFolder() && entry.HeldIsFolder() && !VisitHeldBelow(source, destination, listings, visit)) return;
  }
}

// A file the copy replaces frees its room for its new copy, but only once that copy is whole: while
// the new copy is written under its work name, the earlier one still holds its room. The copy is
// at its fullest as the largest of them is replaced, so that one's room is not counted free.
class ReplacedRoom {
 public:
  explicit ReplacedRoom(const MediumUnits& inUnits) : m_units(inUnits) {}
  void Add(const HeldEntry& e) {
    if (e.SourceIsFolder() || e.HeldIsFolder()) return;
    const LONGLONG reused = std::min(m_units.Round(SizeOf(e.heldData.nFileSizeHigh, e.heldData.nFileSizeLow)),
                                     m_units.Round(SizeOf(e.sourceData.nFileSizeHigh, e.sourceData.nFileSizeLow)));
    m_bytes += reused;
    m_largest = std::max(m_largest, reused);
  }
  LONGLONG Bytes() const { return m_bytes - m_largest; }

 private:
  const MediumUnits m_units;
  LONGLONG m_bytes = 0;
  LONGLONG m_largest = 0;
};

}  // namespace

LONGLONG ZVFileCopier::ReplacedBytes(const MediumUnits& inUnits) {
  if (!m_TargetDevice) return 0;
  if (m_CheckListings && m_CheckedReplacedBytes >= 0) return m_CheckedReplacedBytes;
  ReplacedRoom room(inUnits);
  FolderListings own;
  VisitHeld(m_FileContainer, TargetRoot(m_TargetDevice->m_Info), m_CheckListings ? *m_CheckListings : own,
            [&](const HeldEntry& e) {
              room.Add(e);
              return true;
            });
  return room.Bytes();
}

HRESULT ZVFileCopier::CheckTargetEntries() {
  Log().Entering(fctexts::kCheckTargetEntriesEntry);
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  // A destructive copy writes onto an emptied volume.
  if (!target || target->IsOpticalDrive() || m_Config.CopyModeEnum == kCopyModeImageOnly || m_Config.CopyIsDestructive)
    return Exit(S_OK);
  wstring16 clash;
  // The same look counts the room the replaced files give back, which the check measures next.
  ReplacedRoom room(m_CheckListings ? UnitsOf(*target, m_Config.CopyModeEnum) : MediumUnits());
  FolderListings own;
  VisitHeld(m_FileContainer, TargetRoot(m_TargetDevice->m_Info), m_CheckListings ? *m_CheckListings : own,
            [&](const HeldEntry& e) {
              if (e.SourceIsFolder() == e.HeldIsFolder()) {
                room.Add(e);
                return true;
              }
              clash = zvplatform::Format(e.HeldIsFolder() ? fctexts::kHeldFolderForFile : fctexts::kHeldFileForFolder,
                                         FCUtils::ShownPath(e.held), FCUtils::ShownPath(e.source));
              return false;
            });
  if (clash.empty()) {
    if (m_CheckListings) m_CheckedReplacedBytes = room.Bytes();
    return Exit(S_OK);
  }
  m_FailedSource = clash;
  SetLastError(ERROR_DIRECTORY);
  Log().Error(fctexts::kTargetEntryOfOtherKind, clash);
  return Exit(HRESULT_FROM_WIN32(ERROR_DIRECTORY));
}

// The backup table of the index files is planned onto the first medium after the plan is made:
// its room is kept free there beforehand, whenever the sources hold index files.
// The sources are walked once here for the plan that follows, which reads the same walks.
DWORD ZVFileCopier::BackupTableReserveMB(FolderListings* ioListings) {
  m_Spanner.SummarizeSources(IsIndexFile, ioListings);
  const ULONGLONG count = m_Spanner.CountedFiles();
  if (count == 0) return 0;
  const ULONGLONG bytes = kBackupTableFrameBytes + count * kBackupTableEntryBytes;
  return static_cast<DWORD>((bytes + kBytesPerMB - 1) / kBytesPerMB);
}

bool ZVFileCopier::AskDiscForSourcesOnly(ZVITarget& inTarget) {
  const LONGLONG room = m_TargetDevice ? m_TargetDevice->m_Info.m_Capacity : 0;
  if (room <= 0 || room >= inTarget.m_PlannedMediumMB) return false;
  FCSpanner measure;
  measure.SetContainer(&m_FileContainer);
  measure.SetMediumUnits(UnitsOf(inTarget, m_Config.CopyModeEnum));
  LONGLONG bytes = 0;
  if (FAILED(measure.MeasureOnOneMedium(bytes))) return false;
  constexpr auto kMB = static_cast<LONGLONG>(kBytesPerMB);
  const LONGLONG needed = (bytes + kMB - 1) / kMB + static_cast<LONGLONG>(BackupTableReserveMB());
  if (needed >= inTarget.m_PlannedMediumMB) return false;
  inTarget.m_PlannedMediumMB = needed;
  return true;
}

HRESULT ZVFileCopier::DoPrepare() {
  Log().Entering(fctexts::kDoPrepareEntry);
  if (const HRESULT held = HoldTarget(); FAILED(held)) return Exit(held);
  const LONGLONG created = _time64(nullptr);
  m_SessionCreated = created;
  m_SessionResumed = false;
  const wstring16 prefix = (m_SessionPrefix.empty() ? wstring16(fctexts::kEmptySessionPrefix) : m_SessionPrefix) + u"_";
  wstring16 name = prefix + zvplatform::Format(u"%I64d", created);
  Log().Step(fctexts::kStepBeginSession, name, created);
  // A session of another copy that began in the same second (two copies sharing the database) keeps
  // its name and its rows: this one takes the next second's name that is free.
  m_DBSessionManager.ClearFailure();
  HRESULT begun = m_DBSessionManager.BeginNewSession(name, created, 0, m_SessionType, 0);
  for (LONGLONG later = created + 1; begun == S_FALSE && later <= created + kMostSessionNameTries; ++later) {
    name = prefix + zvplatform::Format(u"%I64d", later);
    Log().Step(fctexts::kStepBeginSession, name, created);
    begun = m_DBSessionManager.BeginNewSession(name, created, 0, m_SessionType, 0);
  }
  if (begun != S_OK) {
    Log().Error(fctexts::kBeginSessionFailed);
    PostObserverMessage(FC_EVENT_BEGIN_DB_SESSION, FC_SUBTYPE_ERROR);
    return Exit(m_DBSessionManager.Failure() == ERROR_SESSION_DATABASE_BUSY ? ERROR_SESSION_DATABASE_BUSY
                                                                             : ERROR_BEGIN_DB_SESSION);
  }
  // The first medium of this copy is judged afresh, not against a medium of an earlier copy.
  // A size set by the configuration is the plan's before it is made: the disc must hold it.
  if (ZVITarget* previous = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr) {
    previous->ClearValidatedMedia();
    previous->m_PlannedMediumMB = static_cast<LONGLONG>(m_Config.CustomMediaSize);
  }
  Log().Step(fctexts::kStepValidateMedia);
  HRESULT validated = ValidateMedia();
  ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  const bool sourcesOnly = FAILED(validated) && target && AskDiscForSourcesOnly(*target);
  if (sourcesOnly) validated = ValidateMedia();
  if (FAILED(validated)) {
    Log().Error(fctexts::kValidateMediaFailed);
    return Exit(ERROR_PREPARE_MEDIA_REFUSED);
  }
  target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr;
  if (!target) {
    Log().Error(fctexts::kTargetNull);
    return Exit(ERROR_TARGET_NULL);
  }
  LONGLONG size = target->GetCapacity();
  if (m_Config.CustomMediaSize != 0) size = m_Config.CustomMediaSize;
  // A disc taken for the sources alone holds them whole: its one medium is planned for its room.
  if (sourcesOnly) size = std::min(size, target->GetCapacity());
  if (FAILED(m_DBSessionManager.SetSessionMediaSize(name, static_cast<ULONGLONG>(size)))) {
    Log().Error(fctexts::kFailedToUpdateSessionMediaSize);
    return Exit(ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE);
  }
  if (m_Config.SpanOnDemand != 0) {
    m_MediaCount = -1;
    return Exit(E_NOTIMPL);
  }
  Log().Step(fctexts::kStepPrepareTarget);
  const HRESULT prepared = target->Prepare();
  if (FAILED(prepared)) {
    Log().Error(fctexts::kPrepareFailed);
    return Exit(prepared);
  }
  m_MediaSize = size;
  m_Spanner.SetAskMediaFiles(m_Config.AddAskMediaFiles);
  // The plan reads one listing of each folder: the walk that counts the index files makes it, and
  // the layout reads it.
  FolderListings listings;
  m_Spanner.SetListings(&listings);
  const struct Forget {
    FCSpanner& spanner;
    ~Forget() { spanner.SetListings(nullptr); }
  } forget{m_Spanner};
  m_Spanner.SetFirstMediumReserve(BackupTableReserveMB(&listings));
  wstring16 label;
  switch (m_TargetDevice->m_Info.m_Type) {
    case DEVICE_REMOVABLE_USB_DEVICE: label = fctexts::kUsbMediaLabel; break;
    case DEVICE_TYPE_OPTICAL_DEVICE: {
      label = m_TargetDevice->m_Info.m_LoadedMediaText;
      if (m_MediaSize == -1) {
        wstring16 kindLabel;
        DWORD flag = 0;
        LONGLONG kindSize = 0;
        GetMediaSizeForType(kindSize, kindLabel, flag, &m_Config, m_TargetDevice->m_Info.m_LoadedMediaType);
        m_MediaSize = kindSize;
      }
      break;
    }
    default: break;
  }
  target->m_PlannedMediumMB = m_MediaSize;
  m_Spanner.SetMediaLabel(label);
  m_Spanner.SetMediumUnits(UnitsOf(*target, m_Config.CopyModeEnum));
  Log().Step(fctexts::kStepSpan);
  PostObserverMessage(FC_EVENT_SPANNING, FC_SUBTYPE_START);
  const HRESULT hr = m_Spanner.span(m_MediaSize, PlannerFillingMode(m_Config.FillingMode), m_MediaCount, m_MediaSize,
                                    true);
  if (m_MediaCount < 1) {
    // A file that no medium holds is a cause the caller can act on: it hears that, not the plan's.
    if (hr == ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM) return Exit(hr);
    Log().Error(fctexts::kPrepareSpanReturn0);
    return Exit(ERROR_PREPARE_SPAN_RETURN0);
  }
  PostObserverMessage(FC_EVENT_SPANNING, SUCCEEDED(hr) ? FC_SUBTYPE_END : FC_SUBTYPE_ERROR);
  return Exit(hr);
}

HRESULT ZVFileCopier::DoEstimateMediaCount(LONGLONG inMediaSize, DWORD& outMediaCount) {
  Log().Entering(fctexts::kDoEstimateMediaCountEntry, inMediaSize);
  if (inMediaSize == -1 && !m_TargetDevice) {
    Log().Error(fctexts::kEstimateWithoutTarget);
    return Exit(E_FAIL);
  }
  FCSpanner planner;
  planner.SetContainer(&m_FileContainer);
  planner.SetObserver(m_Observer);
  LONGLONG size = inMediaSize;
  if (size == -1) {
    Log().Step(fctexts::kStepRefreshInfo);
    m_TargetDevice->RefreshInfo();
    ZVITarget* target = m_TargetDevice->GetTargetInterface();
    if (!target) {
      Log().Error(fctexts::kTargetInterfaceNull);
      return Exit(E_FAIL);
    }
    size = m_Config.CopyIsDestructive ? target->GetCapacity() : target->GetAvailableSpace();
    // As Check counts it: the room of the files the copy replaces is free for it, as far as their
    // new files take it over.
    if (!m_Config.CopyIsDestructive && !target->HasUnlimitedSpace()) {
      const MediumUnits units = UnitsOf(*target, m_Config.CopyModeEnum);
      if (units.kind != MediumKind::Image) size += ReplacedBytes(units) / static_cast<LONGLONG>(kBytesPerMB);
    }
  }
  planner.SetAskMediaFiles(m_Config.AddAskMediaFiles);
  if (ZVITarget* target = m_TargetDevice ? m_TargetDevice->GetTargetInterface() : nullptr)
    planner.SetMediumUnits(UnitsOf(*target, m_Config.CopyModeEnum));
  const ULONG filling = PlannerFillingMode(m_Config.FillingMode);
  Log().Info(fctexts::kEstimateMediaSize, inMediaSize);
  Log().Step(fctexts::kStepEstimateSplitSizes, size, filling, 0, size);
  int count = 0;
  const HRESULT hr = planner.span(size, filling, count, size, false);
  if (FAILED(hr)) {
    outMediaCount = 0xFFFFFFFF;
    return Exit(hr);
  }
  PostObserverMessage(FC_EVENT_SPANNING, FC_SUBTYPE_END);
  outMediaCount = static_cast<DWORD>(count);
  Log().Info(fctexts::kOutMediaCountIs, count);
  return Exit(S_OK);
}

HRESULT ZVFileCopier::DoGetMediaCount(int& outMediaCount) {
  Log().Entering(fctexts::kDoGetMediaCountEntry);
  outMediaCount = m_MediaCount;
  Log().Info(fctexts::kOutMediaCountIs, m_MediaCount);
  return Exit(S_OK);
}

}  // namespace zvfilecopier
