// Texts of the failure codes a client run meets. Each names what the user can look at or do.
#include "client/failures.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "client/console.h"
#include "filecopier/FCUtils.h"
#include "filecopier/fcresults.h"
#include "foundation/ZVIni.h"
#include "foundation/ZVLog.h"
#include "sim/burner.h"
#include "win/clock.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/modules.h"
#include "win/text.h"

namespace zvclient {

namespace {

using namespace zvfilecopier;

// What a code means; the subject, when known, follows it after a colon.
struct Text {
  // The code compared with an HRESULT in Meaning's table search; kTexts holds more than one entry
  // for some codes, and only the first match is ever returned.
  HRESULT code;
  const char* meaning;
};

// Builds an archiver code by setting the low bits into the 0x80040000 base, so kArchiver(0x193) is
// 0x80040193.
constexpr HRESULT kArchiver(DWORD low) { return static_cast<HRESULT>(0x80040000u | low); }

// Where the program seems to lie on the machine (the log's settings file lies beside it), and the
// base of the log's files.
constexpr char16_t kProgramPath[] = u"C:\\Program Files\\ZRV\\zvclient.exe";
// The settings file StartLog writes when it is missing; its "path" value is kLogBase, which ties
// the log's files to kLogFolder.
constexpr char16_t kLogSettings[] = u"C:\\Program Files\\ZRV\\ZV_LOG.INI";
constexpr char16_t kLogFolder[] = u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\Logs";
constexpr char16_t kLogBase[] = u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\Logs\\zvclient";
// A log that a failure names gets a second name here, out of reach of the log's own deletion of old
// files (the archiver keeps only its newest one): it stays while the newest kKeptLogs files do.
constexpr char16_t kKeptLogFolder[] = u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV\\Logs\\kept";
// A run names at most two: its own log and the burning module's.
constexpr std::size_t kKeptLogs = 20;
// Errors and warnings.
constexpr int kLogLevel = 3;
// Files of earlier runs kept beside the one in use (copies may run at once).
constexpr DWORD kLogKeepCount = 10;

// " (the log <file> says more)", or what is true without a log.
// The name a source of the client goes on the medium by: its last component.
std::u16string NameOnMedium(std::u16string path) {
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  // find_last_of gives npos on a bare name, and npos + 1 is 0, so the whole text is kept.
  // "C:\Data\" loses its trailing backslash and gives "Data"; a root "C:\" stays three long and
  // gives "".
  return path.substr(path.find_last_of(u"\\:") + 1);
}

// Declared ahead because Kept prunes the folder after each new link.
void PruneKeptLogs();

// When this run began: a module's log written before is another run's.
FILETIME& RunStarted() {
  // Zero until StartLog records the start; shared by StartLog, which sets it, and StartedSince,
  // which compares against it.
  static FILETIME started{};
  return started;
}

// True only when the file's attributes can be read and its last write is at or after the recorded
// start.
bool StartedSince(const std::string& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(zvplatform::Utf8ToUtf16(file).c_str(), GetFileExInfoStandard, &data) &&
         CompareFileTime(&data.ftLastWriteTime, &RunStarted()) >= 0;
}

// The kept name of the log `file` names (made on the first call), or `file` when it cannot be made.
std::string Kept(const std::string& file) {
  if (file.empty()) return file;
  const std::u16string path = zvplatform::Utf8ToUtf16(file);
  // Keeps the final "\name" of the log's path, backslash included, and puts it under the kept
  // folder.
  const std::u16string kept = std::u16string(kKeptLogFolder) + path.substr(path.find_last_of(u'\\'));
  CreateDirectoryW(kKeptLogFolder, nullptr);
  // A kept name that already exists is reused, so a second call for the same log neither links
  // again nor prunes.
  if (GetFileAttributesW(kept.c_str()) != INVALID_FILE_ATTRIBUTES) return zvplatform::Utf16ToUtf8(kept);
  // A hard link shares the file's data, so the log stays reachable here after the log's own
  // deletion removes its first name; when linking fails the caller gets the original path.
  if (!CreateHardLinkW(kept.c_str(), path.c_str(), nullptr)) return file;
  // The folder holds the newest kKeptLogs at every moment, not only as a run starts.
  PruneKeptLogs();
  return zvplatform::Utf16ToUtf8(kept);
}

// Whether the log `file` (UTF-16, as the log writes it) holds an error line: a log of nothing but its
// header says nothing of a failure.
bool HoldsError(const std::string& file) {
  if (file.empty()) return false;
  // Opened with write sharing so a log the writer still holds open can be read.
  HANDLE h = CreateFileW(zvplatform::Utf8ToUtf16(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::u16string text;
  char16_t chunk[4096];
  DWORD read = 0;
  // The loop ends at end of file (read is 0) or on a read error; each chunk adds read / 2 UTF-16
  // units.
  while (ReadFile(h, chunk, sizeof chunk, &read, nullptr) && read >= sizeof(char16_t))
    text.append(chunk, read / sizeof(char16_t));
  CloseHandle(h);
  // A log is counted as holding an error only when it contains the text "Error: ".
  return text.find(u"Error: ") != std::u16string::npos;
}

// The kept logs beyond the newest kKeptLogs go, oldest first by their names' times.
void PruneKeptLogs() {
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((std::u16string(kKeptLogFolder) + u"\\*.log").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return;
  std::vector<std::u16string> names;
  do {
    // Folders are skipped; only file names enter the list.
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(fd.cFileName);
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  // Names sort ascending, and the first ones are deleted, so the order of names decides which logs
  // go.
  std::sort(names.begin(), names.end());
  // Written as i + kKeptLogs < size so that fewer than kKeptLogs names cannot underflow the
  // unsigned count: with 23 names, i runs 0 to 2 and three files go; with 5, none do.
  for (std::size_t i = 0; i + kKeptLogs < names.size(); ++i)
    DeleteFileW((std::u16string(kKeptLogFolder) + u"\\" + names[i]).c_str());
}

// Builds the parenthesis that Meaning and DiscTooSmallSubject append, naming the log that most
// likely holds the reason.
std::string LogHint() {
  // The log that holds the reason: the run's own, else the burning module's of this run.
  std::string file = LogFile();
  // The own log is kept unless it lacks an error line and the module's log has one and was written
  // during this run; otherwise the own log is named even without an error.
  if (!HoldsError(file))
    if (const std::string burn = BurnLogFile(); !burn.empty() && HoldsError(burn) && StartedSince(burn)) file = burn;
  // Naming a log here gives it a second name in the kept folder, so the path shown to the user is
  // the kept one.
  file = Kept(file);
  // An empty name, from no log at all, gives " (no log was kept)".
  return file.empty() ? " (no log was kept)" : " (the log " + file + OnHost(zvplatform::Utf8ToUtf16(file)) + " says more)";
}

// Searched in order by Meaning; a code listed twice only ever shows its first text.
constexpr Text kTexts[] = {
    {ERROR_LOAD_CONFIG_XML, "the copy engine's configuration cannot be read"},
    {ERROR_INIT_DBMANAGER, "the session database cannot be opened"},
    {ERROR_INIT_DEVICEMANAGER,
     "the devices cannot be listed: the edition's settings file names a burning engine this machine cannot load, or "
     "the disks cannot be read"},
    {ERROR_INIT_PWR_DISABLE_SLEEP_MODE, "the machine's sleep mode cannot be held off during the copy"},
    {ERROR_NO_POWER_MANAGER, "the machine's power settings cannot be reached"},
    {ERROR_INVALID_OBSERVER, "the copy engine was given no observer"},
    {ERROR_SETBOOTABLE_TARGET_NULL, "no target is selected to be made bootable"},
    {ERROR_USB_WRITE_SECTOR, "a sector of the USB disk cannot be written"},
    {ERROR_USB_READ_SECTOR, "a sector of the USB disk cannot be read"},
    {ERROR_USB_SET_ACTIVE_AFTER_CONVERSION, "the USB disk's partition cannot be made active after its conversion"},
    {ERROR_FILE_CONTAINER_CLEAR_FAILED, "the sources of an earlier copy cannot be cleared"},
    {ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE, "the medium size cannot be written into the session database"},
    {ERROR_TARGET_LOST_AFTER_ENGINE_SWITCH, "the writer is gone after the switch to another burning engine"},
    {ERROR_IMAGE_COPY_WITHOUT_OBSERVER, "a copy through disc images needs an observer"},
    {ERROR_OPTICAL_TARGET_NOT_FOUND, "the CD/DVD writer is not on this machine"},
    {ERROR_NO_TMP_FOLDER_FINDER, "the copy engine has no way to find a temporary folder"},
    {ERROR_USB_RECOVERY_LABEL, "the USB disk cannot be labelled \"RECOVERY\""},
    {ERROR_DISK_TEST, "the disks of the machine cannot be read"},
    {ERROR_USB_OPEN_DISK, "the USB disk cannot be opened"},
    {ERROR_USB_ENUMERATE_DISK, "the partitions of the USB disk cannot be read"},
    {ERROR_USB_PARTITION_NOT_FOUND, "the new partition of the USB disk cannot be found"},
    {ERROR_USB_MOUNT, "the USB disk's partition cannot be given a drive letter"},
    {ERROR_USB_SET_ACTIVE, "the USB disk's partition cannot be made active"},
    {ERROR_USB_CONVERSION_ON_XP, "this version of Windows cannot convert the USB disk"},
    {ERROR_USB_NO_SECTOR_BUFFER, "no memory for the USB disk's sectors"},
    {ERROR_RESUME_SESSION_DAMAGED,
     "the session's rows in the session database are damaged: it cannot go on (nothing was written)"},
    {ERROR_CHECK_TARGET_ACCESS, "the target cannot be written"},
    {ERROR_CHECK_OPEN_FILES_CHECK,
     "an entry of the sources cannot go on a medium (it cannot be read, or a disc cannot record its time)"},
    {ERROR_CHECK_TOTAL_SOURCE_SIZE, "the size of the sources cannot be read"},
    {ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET, "the sources do not fit on the target"},
    {ERROR_TARGET_NULL, "there is no target: none is selected yet, or it is gone"},
    {ERROR_START_WITHOUT_TARGET, "no target is selected"},
    {ERROR_START_GET_MEDIA_CONTENT_FAILED, "the files of the next medium cannot be read from the session database"},
    {ERROR_BOOT_IMAGE_MISSING, "the boot image is missing"},
    {ERROR_SETBOOTABLE_TARGET_NOTBOOTABLE, "the target cannot be made bootable"},
    {ERROR_RESUME_SESSION_NOT_FOUND, "the session is not in the database"},
    {ERROR_RESUME_TOTAL_MEDIA_COUNT_ZERO, "the session has no media left: it cannot go on"},
    {ERROR_RESUME_NO_MORE_FILE_TO_COPY, "the session has no file left to copy"},
    {ERROR_RESUME_SESSION_DAMAGED, "the session database is damaged: the session cannot be read"},
    {ERROR_SESSION_DATABASE_BUSY, "the session database is in use by another program"},
    {ERROR_TARGET_IN_USE, "the target is in use by another copy: nothing was written to it; try again once that copy ends"},
    {ERROR_LEFT_OFF_COPY_STAYS, "a file left off the media could not be taken off the medium, where it stays unlike its source"},
    {ERROR_BEGIN_DB_SESSION, "the session cannot be recorded in the session database"},
    {ERROR_PREPARE_MEDIA_REFUSED, "the disc in the writer does not do"},
    {ERROR_PREPARE_SPAN_RETURN0, "no medium could be planned for the sources"},
    {ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM, "a file is larger than a medium, which takes a file only whole"},
    {kFileTooLargeForADisc, "a file is of 4 GiB or more, and a disc's file system holds files only under 4 GiB"},
    {ERROR_USB_CONVERSION_DECLINED, "the USB disk was not converted"},
    {ERROR_NO_TEMP_FOLDER, "no drive has room for the temporary folder of the copy"},
    {ERROR_LOAD_FAILOVER_ENGINE, "the failover burning engine cannot be loaded"},
    {CANCELED_BY_USER, "the copy was stopped"},
    {ERROR_PATH_TOO_LONG_FOR_SOURCE, "the path is too long for the media"},
    {ERROR_SOURCE_MISSING, "the source is not on this machine"},
    {ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED, "a source file changed since the copy was planned"},
    {ERROR_RESUME_FAILED_TO_RELOAD_SOURCE, "the sources of the session cannot be read back"},
    {ERROR_TARGET_NOT_OPTICAL, "the target is not a CD/DVD writer"},
    {ERROR_RESUME_MEDIA_SIZE, "the medium size of the session cannot be read"},
    {ERROR_USB_WIPE, "the USB disk cannot be wiped"},
    {ERROR_USB_CREATE_PARTITION, "no partition can be made on the USB disk"},
    {ERROR_FORMAT_VOLUME, "the volume cannot be formatted"},
    {ERROR_CONVERT_TO_NTFS, "the volume cannot be converted to NTFS"},
    {kArchiver(0x193), "the device cannot be described"},
    {kArchiver(0x197), "the edition's one-touch copy needs a CD/DVD writer or a USB disk as its target"},
    {kArchiver(0x19C), "the target of the edition's one-touch copy cannot be described"},
    {kArchiver(0x19F), "the archiver has no observer to tell of the devices"},
    {kArchiver(0x1A6), "the edition does not know this version of Windows"},
    {kArchiver(0x1AA), "the archiver has no edition (Initialize needs one)"},
    {kArchiver(0x1AD), "the edition has no settings"},
    {kArchiver(0x1B2), "the exported boot configuration cannot be added to the copy"},
    {kArchiver(0x1B3), "the boot manager cannot be added to the copy"},
    {kArchiver(0x195), "the recovery files folder does not exist"},
    {kArchiver(0x19A), "the edition's settings file is missing"},
    {kArchiver(0x1A2), "no drive has room for the temporary copy of the sources"},
    {kArchiver(0x1A5), "the edition's settings file cannot be read, or holds a value the edition cannot use"},
    {kArchiver(0x1A7), "the source list cannot be read: it is missing or is not an XML file"},
    {kArchiver(0x1A8), "the source list has no \"Factory\" element"},
    {kArchiver(0x1B8), "an entry of the source list goes outside the media (a TargetPath with \"..\", a drive, a "
                       "share or a device name): nothing of the list is copied"},
    {kArchiver(0x1BA), "sources of the list are not on this machine: nothing of the list is copied"},
    {kArchiver(0x1B9), "the source list refers to an XML entity, whose text is not read: write the text out"},
    {kArchiver(0x1AB), "the edition's product is not installed on this machine"},
    {kArchiver(0x1AC), "this edition has no recovery partition manager"},
    {kArchiver(0x1AE), "the edition's exclusion list is missing"},
    {kArchiver(0x1AF), "the edition's exclusion list cannot be read"},
    {kArchiver(0x194), "the recovery partition cannot be listed"},
    {kArchiver(0x1B0), "the backup table cannot be written"},
    {kArchiver(0x1B1), "the boot configuration store cannot be exported"},
    {kNameADiscRefuses,
     "a name holds a character that a disc cannot hold (one of * / : ; ? \\ or a control character) or ends in a dot "
     "or a blank"},
    {kNamesOnOneNameOfADisc,
     "two entries land on one name on the medium and one would be lost (two sources of one name, names differing only "
     "in case, or a file and a folder)"},
    {ERROR_SOURCE_INSIDE_ANOTHER,
     "a source lies inside another that puts it elsewhere than its own place on the media, and a file is copied to "
     "one place only"},
    {kTimeADiscRefuses, "a last-write time lies outside the years a disc can record (1900 to 2155)"},
    {kTargetEntryOfOtherKind,
     "the target holds an entry of the other kind where the copy puts a source (a folder where a file goes, or a file "
     "where a folder goes), which the copy does not replace: move or remove it"},
    {E_ACCESSDENIED, "the archiver refused the call in its present state"},
    {E_OUTOFMEMORY, "the machine ran out of memory"},
    {E_INVALIDARG, "the archiver refused a value"},
    {CO_E_ERRORINDLL, "the COM server module is damaged"},
};


}  // namespace

std::string Hex(HRESULT hr) {
  char buffer[16];
  // "0x" plus eight hex digits and the terminator fit in the 16-byte buffer.
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
  return buffer;
}

// Tries three sources in turn: the table, then E_FAIL with the log hint, then the system's text
// for a Win32 code; anything else is called unknown, also with the log hint.
std::string Meaning(HRESULT hr, const std::string& subject) {
  for (const Text& t : kTexts)
    if (t.code == hr) return subject.empty() ? t.meaning : std::string(t.meaning) + ": " + subject;
  if (hr == E_FAIL) {
    // For E_FAIL the log hint comes before the subject: "the operation failed (the log … says
    // more): subject".
    const std::string failed = "the operation failed" + LogHint();
    return subject.empty() ? failed : failed + ": " + subject;
  }
  // A system error carried in an HRESULT: the system's own text of it.
  const DWORD u = static_cast<DWORD>(hr);
  // A code whose high word is 0x8007 carries a Win32 error in its low word; 0x80070005 asks
  // SystemMessage for 5.
  if ((u & 0xFFFF0000u) == 0x80070000u) {
    std::string text = zvplatform::Utf16ToUtf8(zvplatform::SystemMessage(u & 0xFFFFu));
    while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // An empty system text falls through to the unknown-error sentence.
    if (!text.empty()) return subject.empty() ? text : text + ": " + subject;
  }
  const std::string unknown = "an error that zvclient does not know" + LogHint();
  return subject.empty() ? unknown : unknown + ": " + subject;
}

std::string DiscTooSmallSubject(const std::string& drive, long long roomMB, long long neededMB) {
  // The log hint sits after both figures, e.g. "F: holds 5 MB, the medium needs 6 MB (the log …
  // says more)".
  return drive + " holds " + std::to_string(roomMB) + " MB, the medium needs " + std::to_string(neededMB) + " MB" +
         LogHint();
}

// Returns no value for codes not about the sources, "" when the source cannot be told, and
// otherwise the shown path of the first source a finder picks.
std::optional<std::string> SourceSubject(HRESULT hr, const std::vector<std::u16string>& sources) {
  // Two sources go on the medium under one name ("A and B").
  if (hr == kNamesOnOneNameOfADisc)
    for (std::size_t i = 0; i < sources.size(); ++i)
      for (std::size_t j = i + 1; j < sources.size(); ++j)
        if (!zvplatform::EqualsNoCase(sources[i], sources[j]) &&
            zvplatform::EqualsNoCase(NameOnMedium(sources[i]), NameOnMedium(sources[j])))
          return zvplatform::Utf16ToUtf8(zvfilecopier::FCUtils::ShownPath(sources[i]) + u" and " +
                                         zvfilecopier::FCUtils::ShownPath(sources[j]));
  // A captureless lambda converts to this function pointer, so each branch can pick its own test
  // of a single source.
  std::u16string (*find)(const std::u16string&) = nullptr;
  if (hr == ERROR_CHECK_OPEN_FILES_CHECK) {
    find = [](const std::u16string& s) {
      const std::u16string unreadable = FirstUnreadable(s);
      return unreadable.empty() ? FirstNameADiscRefuses(s) : unreadable;
    };
  } else if (hr == kNameADiscRefuses || hr == kNameTooLongForADisc || hr == kNamesOnOneNameOfADisc ||
             hr == kTimeADiscRefuses) {
    // Also reached by the two-names code when no pair of sources collides by last component.
    find = FirstNameADiscRefuses;
  } else if (hr == ERROR_SOURCE_MISSING) {
    find = [](const std::u16string& s) {
      // A source whose attributes cannot be read counts as missing.
      return GetFileAttributesW(s.c_str()) == INVALID_FILE_ATTRIBUTES ? s : std::u16string();
    };
  } else if (hr == ERROR_PATH_TOO_LONG_FOR_SOURCE || hr == ERROR_PREPARE_SPAN_RETURN0) {
    // A plan without media: a path too long for the media is one cause the client can see.
    find = [](const std::u16string& s) { return s.size() >= MAX_PATH ? s : std::u16string(); };
  } else if (hr != ERROR_CHECK_TOTAL_SOURCE_SIZE && hr != ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED &&
             hr != ERROR_RESUME_FAILED_TO_RELOAD_SOURCE) {
    // The three codes excluded here leave find null and give "": about the sources, with no single
    // source to name.
    return std::nullopt;
  }
  if (find)
    for (const std::u16string& source : sources)
      if (const std::u16string found = find(source); !found.empty())
        return zvplatform::Utf16ToUtf8(zvfilecopier::FCUtils::ShownPath(found));
  return std::string();
}

std::string ChangedSourceSubject(const std::u16string& source) {
  const std::string shown = zvplatform::Utf16ToUtf8(zvfilecopier::FCUtils::ShownPath(source));
  // Checked now, not when the copy was planned, so "gone" means absent at the time the message is
  // built.
  return GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES ? shown + ": gone since the copy was planned"
                                                                      : shown;
}

std::string LargerThanMediumSubject(const std::vector<std::u16string>& sources, long long mediumMB) {
  std::u16string largest;
  unsigned long long most = 0;
  for (const std::u16string& source : sources) {
    unsigned long long bytes = 0;
    const std::u16string file = LargestFile(source, &bytes);
    // Strictly greater, so of two equally large files the first source's is kept; sources where
    // LargestFile finds nothing are skipped.
    if (!file.empty() && (largest.empty() || bytes > most)) {
      largest = file;
      most = bytes;
    }
  }
  // "" when no source yields a file, leaving the sentence without a subject.
  if (largest.empty()) return std::string();
  return zvplatform::Utf16ToUtf8(largest) + ", " + std::to_string(most) + " bytes, for a medium of " +
         std::to_string(mediumMB) + " MB";
}

void StartLog(bool own) {
  zvplatform::SetProgramPath(kProgramPath);
  // The parent folder is made first, since CreateDirectoryW makes only the last component;
  // failures, including an existing folder, are ignored.
  CreateDirectoryW(u"C:\\Documents and Settings\\All Users\\Application Data\\ZRV", nullptr);
  CreateDirectoryW(kLogFolder, nullptr);
  // An existing settings file is never rewritten; when one cannot be written, the function returns
  // before recording the start or opening the log, so RunStarted stays zero and StartedSince holds
  // for every file.
  if (GetFileAttributesW(kLogSettings) == INVALID_FILE_ATTRIBUTES) {
    zvlib::CZVIni ini;
    if (!ini.AddSection(u"log") || !ini.AddValue(u"log", u"path", kLogBase) ||
        !ini.AddValue(u"log", u"loglevel", zvplatform::Format(u"%d", kLogLevel).c_str()) || !ini.Save(kLogSettings))
      return;
  }
  // Recorded before the own log is opened, so this run's own and module logs are written at or
  // after it.
  GetSystemTimeAsFileTime(&RunStarted());
  // Pruned at each start as well as after each new kept link.
  PruneKeptLogs();
  // Without `own` the log is left for the COM server's archiver to open.
  if (!own) return;
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  // Set before Open so the count of earlier files kept applies to this opening.
  log.m_KeepCount = kLogKeepCount;
  log.Open(TRUE, FALSE);
}

namespace {

// The newest file of the program's log but `other`, or "".
std::string NewestLog(const std::u16string& other) {
  WIN32_FIND_DATAW fd;
  // Matches every file of the log's base name; the find data holds only the file name, so the full
  // path is rebuilt from kLogFolder.
  HANDLE f = FindFirstFileW((std::u16string(kLogBase) + u".*.log").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return "";
  std::u16string newest;
  FILETIME newestTime{};
  do {
    const std::u16string path = std::u16string(kLogFolder) + u"\\" + fd.cFileName;
    // With >= a later-listed file of equal write time replaces the earlier one.
    if (path != other && (newest.empty() || CompareFileTime(&fd.ftLastWriteTime, &newestTime) >= 0)) {
      newest = path;
      newestTime = fd.ftLastWriteTime;
    }
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  // "" when no file other than `other` matches.
  return zvplatform::Utf16ToUtf8(newest);
}

std::u16string OwnLog() {
  const zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  // Empty when this process has not opened its log, as under COM or after StartLog(false).
  return log.IsOpen() ? std::u16string(log.GetCurrentFile().GetString()) : std::u16string();
}

}  // namespace

std::string LogFile() {
  const std::u16string own = OwnLog();
  // Through COM the archiver writes the log: its newest file.
  return own.empty() ? NewestLog(u"") : zvplatform::Utf16ToUtf8(own);
}

// With no own log open, this is the same file LogFile returns.
std::string BurnLogFile() { return NewestLog(OwnLog()); }

std::string BurnLogHint() {
  // As with LogHint, naming the module's log links it into the kept folder.
  const std::string file = Kept(BurnLogFile());
  return file.empty() ? " (no log was kept of libburn's reason)"
                      : " (libburn's reason is in the log " + file + OnHost(zvplatform::Utf8ToUtf16(file)) + ")";
}

std::string OnHost(const std::u16string& windowsPath) {
  std::string host;
  // HostFileOfPath fills `host` only on success; on failure nothing is appended.
  return zvplatform::HostFileOfPath(windowsPath, &host) ? ", on the host " + host : std::string();
}

void PrintFailure(const std::string& what, HRESULT hr, const std::string& subject) {
  // Meaning supplies the sentence and subject, Hex the code, e.g. "Initialize failed: …
  // (0x80040193)".
  Complain("%s failed: %s (%s)", what.c_str(), Meaning(hr, subject).c_str(), Hex(hr).c_str());
}

std::string UnusableBurnerLines(const std::function<bool(char16_t)>& listed) {
  std::string lines;
  for (const zvsim::BurnerBinding& burner : zvsim::ListBurners()) {
    // A drive without a problem of the machine's own is skipped when `listed` says it has a
    // writer; one with such a problem is always listed.
    if (burner.problem.empty() && listed(burner.letter)) continue;
    // The machine's own reason is whole; libburn's is in the module's log.
    const std::string reason = burner.problem.empty() ? zvsim::BurnerProblem(burner.letter) : burner.problem;
    lines += "  " + std::string(1, static_cast<char>(burner.letter)) + ": (" + burner.address + ") cannot be used" +
             (reason.empty() ? "" : ": " + reason) + (burner.problem.empty() ? BurnLogHint() : "") + "\n";
  }
  // "" when every drive is listed and has no problem; each line ends in a line break, ready for
  // fputs.
  return lines;
}

}  // namespace zvclient
