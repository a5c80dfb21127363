// CZVLog. Sections: construction and settings, the file (open, close, rotation, old files), single
// writes, lines and call trace, stream forms.
//
// Every public operation holds the log's recursive lock for its whole length, so a line's text and
// its line end are never split by another thread, and a rotation inside a write re-enters safely.
#include "foundation/ZVLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/ZVIni.h"
#include "foundation/ZVTime.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/modules.h"
#include "win/text.h"

namespace zvlib {

namespace {
constexpr const WCHAR* kSettingsFile = u"ZV_LOG.INI";
constexpr const WCHAR* kSection = u"log";
constexpr const WCHAR* kSeparator =
    u"________________________________________________________________________________\r\n";
constexpr const WCHAR* kLineEnd = u"\r\n";
constexpr const WCHAR* kTimeFormat = u"%Y-%m-%d %H:%M:%S";
constexpr const WCHAR* kDateLineFormat = u"%A %Y-%m-%d  at %H:%M:%S";
constexpr const WCHAR* kFileTimeFormat = u".%Y%m%d%H%M%S";
constexpr std::size_t kFileTimeDigits = 14;
constexpr ULONGLONG kMiB = 1ull << 20;
constexpr BYTE kUnicodeMark[2] = {0xFF, 0xFE};
// Names tried when files of the next open counts exist already.
constexpr DWORD kNameAttempts = 1000;

// Folder of a path with its trailing backslash; empty when the path has none.
CZVString FolderOf(const CZVString& path) {
  const auto slash = path.rfind(u'\\');
  return slash == CZVString::npos ? CZVString() : path.Left(slash + 1);
}

CZVString ModulePath(HMODULE module) {
  CZVString path;
  WCHAR* buffer = path.GetBuffer();
  if (buffer && GetModuleFileNameW(module, buffer, MAX_PATH) == 0) buffer[0] = 0;
  path.ReleaseBuffer();
  return path;
}

// The file of this library's own module: the default base path of the log.
CZVString OwnModulePath() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&OwnModulePath), &self))
    self = nullptr;
  return ModulePath(self);
}

bool IsDigits(std::u16string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](WCHAR c) { return c >= u'0' && c <= u'9'; });
}

// Age of a log file of ours: the time in its name, then its open count.
struct LogFileAge {
  wstring16 time;
  ULONGLONG count = 0;
  bool operator<(const LogFileAge& other) const {
    return time != other.time ? time < other.time : count < other.count;
  }
};

// Whether `name` is one of the names Open generates for `base`, "<base>.<14 digits>_<n>.log", and
// its age. Nothing else is ever deleted, whatever wildcard characters the configured name holds.
std::optional<LogFileAge> GeneratedLogAge(std::u16string_view name, std::u16string_view base) {
  constexpr std::u16string_view kExtension = u".log";
  if (name.size() <= base.size() || !zvplatform::EqualsNoCase(name.substr(0, base.size()), base)) return {};
  std::u16string_view rest = name.substr(base.size());
  if (rest.size() < kExtension.size() ||
      !zvplatform::EqualsNoCase(rest.substr(rest.size() - kExtension.size()), kExtension))
    return {};
  rest.remove_suffix(kExtension.size());
  if (rest.size() < 1 + kFileTimeDigits + 2 || rest[0] != u'.' || rest[1 + kFileTimeDigits] != u'_') return {};
  const std::u16string_view time = rest.substr(1, kFileTimeDigits);
  const std::u16string_view count = rest.substr(2 + kFileTimeDigits);
  if (!IsDigits(time) || !IsDigits(count) || count.size() > 10) return {};
  LogFileAge age{wstring16(time)};
  for (WCHAR c : count) age.count = age.count * 10 + (c - u'0');
  return age;
}

// The header or footer: separator, `dateLine` with the local time, `details`, separator.
CZVString Framed(const WCHAR* dateLine, LONGLONG time, const CZVString& details) {
  CZVString text(kSeparator);
  text.AppendFormat(dateLine, FormatTime(kDateLineFormat, time));
  return text + details + kSeparator;
}

bool SameDate(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}
}  // namespace

class CZVLog::Lock {
 public:
  explicit Lock(const CZVLog& log) : m_Section(log.m_Lock) { EnterCriticalSection(&m_Section); }
  ~Lock() { LeaveCriticalSection(&m_Section); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CRITICAL_SECTION& m_Section;
};

// ---- construction and settings

// The logs of the process, so that the views of those still open at exit are cut back to their
// last line: a process that ends without closing its log (the archiver never closes its own) would
// otherwise leave the room reserved ahead as zeros after the last line. Never destroyed, for the
// same reason as the instance below.
namespace {
std::mutex& LiveLogsLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}
std::vector<CZVLog*>& LiveLogs() {
  static auto* const logs = new std::vector<CZVLog*>();
  return *logs;
}
}  // namespace

void CZVLog::EndViewsAtExit() {
  std::lock_guard registry(LiveLogsLock());
  for (CZVLog* log : LiveLogs()) {
    Lock lock(*log);
    log->m_View.End();  // lines logged after this are written, no longer copied into a view
  }
}

CZVLog::CZVLog() {
  InitializeCriticalSection(&m_Lock);
  std::lock_guard registry(LiveLogsLock());
  LiveLogs().push_back(this);
}

CZVLog::~CZVLog() {
  {
    std::lock_guard registry(LiveLogsLock());
    std::erase(LiveLogs(), this);
  }
  DeleteCriticalSection(&m_Lock);
}

// Built once and never destroyed: lines logged by other objects' destructors at exit, and the
// handle of a log left open, must not meet a log (or a handle table) already torn down.
CZVLog* CZVLog::GetInstance() {
  static CZVLog* const log = new CZVLog();
  return log;
}

void CZVLog::SetLogFile(const CZVString& path) {
  Lock lock(*this);
  m_BasePath = path;
}

CZVLog::SettingsRead CZVLog::ReadSettings() {
  const CZVString program = ModulePath(nullptr);
  if (program.IsEmpty()) {
    m_Error.Set(GetLastError() ? GetLastError() : ERROR_INVALID_DATA);
    return SettingsRead::Unreadable;
  }
  const CZVString iniPath = FolderOf(program) + kSettingsFile;
  CZVIni ini;
  if (!ini.Load(iniPath.GetString())) {
    // No file means no log; a file that is there but cannot be read says nothing either way.
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return SettingsRead::Missing;
    m_Error.Set(code ? code : ERROR_READ_FAULT);
    return SettingsRead::Unreadable;
  }
  if (!ini.HasSection(kSection)) {
    m_Error.Set(ERROR_NOT_FOUND);
    return SettingsRead::Missing;
  }
  wstring16 path;
  if (ini.GetString(kSection, u"path", &path)) m_BasePath = path;
  // 0 or an unreadable size would rotate at every write: both mean the default.
  int size = 0;
  if (ini.GetNumber(kSection, u"MaxFileSize", &size)) m_MaxFileSize = size > 0 ? size : kDefaultMaxFileSize;
  bool flag = false;
  if (ini.GetBool(kSection, u"rotateByDate", &flag)) m_RotateByDate = flag;
  flag = false;
  if (ini.GetBool(kSection, u"LogOnlyLatestFunction", &flag)) m_LogOnlyLatestFunction = flag;
  flag = false;
  if (ini.GetBool(kSection, u"rotateBySize", &flag)) m_RotateBySize = flag;
  // A missing key has its default; a value that does not read keeps the field.
  const auto readNumber = [&ini](const WCHAR* key, DWORD& field, DWORD missing) {
    int value = static_cast<int>(field);
    field = ini.GetNumber(kSection, key, &value) ? static_cast<DWORD>(value) : missing;
  };
  readNumber(u"loglevel", m_Level, ZVLOG_ERROR);
  readNumber(u"flush", m_Flush, 0);
  readNumber(u"encrypt", m_Encrypt, 0);
  readNumber(u"compress", m_Compress, 0);
  return SettingsRead::Ok;
}

// ---- the file

// Keeps the new file `fileName` and the newest m_KeepCount - 1 earlier ones.
void CZVLog::DeleteOldFiles(const CZVString& fileName) const {
  if (m_KeepCount == 0) return;
  const CZVString folder = FolderOf(fileName);
  const wstring16 newName = fileName.substr(folder.size());
  const auto slash = m_BasePath.rfind(u'\\');
  const wstring16 base = slash == CZVString::npos ? wstring16(m_BasePath) : m_BasePath.substr(slash + 1);

  std::vector<std::pair<LogFileAge, wstring16>> files;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + u"*").GetString(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || newName == found.cFileName) continue;
      if (auto age = GeneratedLogAge(found.cFileName, base)) files.emplace_back(std::move(*age), found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // Oldest first by the time and open count in the name ("_10" after "_9").
  std::sort(files.begin(), files.end());
  const std::size_t keepOld = m_KeepCount - 1;
  for (std::size_t i = 0; i + keepOld < files.size(); ++i)
    DeleteFileW((folder + files[i].second.c_str()).GetString());
}

BOOL CZVLog::ReopenAtEnd() {
  if (!m_File->Open(OPEN_EXISTING)) return FALSE;
  LONGLONG end = 0;
  return m_File->Seek(end, FILE_END) && CutZeroTail(end);
}

// Text never holds a NUL unit: zeros at the end are room a view reserved and did not cut (its
// process died, or the cut failed). They go, so that what follows comes right after the last line.
BOOL CZVLog::CutZeroTail(LONGLONG end) {
  constexpr LONGLONG kText = sizeof kUnicodeMark;  // units start after the mark
  if (end < kText + 2 || end % 2) return TRUE;
  WCHAR last = 0;
  LONGLONG at = end - 2;
  DWORD got = 0;
  if (!m_File->Seek(at, FILE_BEGIN) || !m_File->Read(sizeof last, &last, &got) || got != sizeof last) return FALSE;
  if (last != 0) return TRUE;  // the usual case: the file ends with its last line
  WCHAR units[4096];
  LONGLONG cut = end;
  while (cut > kText) {
    const LONGLONG from = std::max(kText, cut - static_cast<LONGLONG>(sizeof units));
    at = from;
    if (!m_File->Seek(at, FILE_BEGIN) || !m_File->Read(static_cast<DWORD>(cut - from), units, &got) ||
        got != cut - from)
      return FALSE;
    std::size_t n = got / 2;
    while (n > 0 && units[n - 1] == 0) --n;
    cut = from + static_cast<LONGLONG>(n) * 2;
    if (n > 0 || cut == end) break;
  }
  at = cut;
  return m_File->Seek(at, FILE_BEGIN) && (cut == end || SetEndOfFile(m_File->GetHandle()));
}

void CZVLog::StartView() {
  // Hooked once the file API is in use, so that the cut at exit runs before its state is torn down.
  static std::once_flag hooked;
  std::call_once(hooked, [] { std::atexit(&CZVLog::EndViewsAtExit); });
  const DWORD error = GetLastError();
  // A file that cannot be viewed is written as before.
  const LONGLONG size = m_File->GetSize();
  if (size >= 0 && m_File->IsUnicode()) m_View.Start(m_File->GetHandle(), static_cast<ULONGLONG>(size));
  SetLastError(error);
}

BOOL CZVLog::Put(const CZVString& text, std::size_t units) {
  if (m_View.IsActive()) {
    if (units == kUnitsUnknown) units = zvplatform::WideLength(text.GetString());
    if (m_View.Append(text.GetString(), static_cast<DWORD>(units * sizeof(WCHAR)))) return m_File->m_Error.Set(ERROR_SUCCESS);
    // The file could not grow ahead and the view has ended: a write says whether there is room at
    // all, right after the last line. A file another process cut shorter goes on at its end now.
    LONGLONG at = m_View.Lost() ? 0 : static_cast<LONGLONG>(m_View.Length());
    if (!m_File->Seek(at, m_View.Lost() ? FILE_END : FILE_BEGIN)) return FALSE;
  }
  return m_File->WriteString(text);
}

BOOL CZVLog::WriteHeaderText(const CZVString& text) {
  if (Put(text)) return TRUE;
  m_Error.Set(m_File->m_Error.m_Code);
  return FALSE;
}

CZVLog::Settings CZVLog::SaveSettings() const {
  return Settings{m_BasePath, m_Flush,   m_Level,        m_Encrypt,      m_Compress,           m_MaxFileSize,
                  m_UseIni,   m_OpenTime, m_RotateByDate, m_RotateBySize, m_LogOnlyLatestFunction};
}

void CZVLog::RestoreSettings(const Settings& s) {
  m_BasePath = s.basePath;
  m_Flush = s.flush;
  m_Level = s.level;
  m_Encrypt = s.encrypt;
  m_Compress = s.compress;
  m_MaxFileSize = s.maxFileSize;
  m_UseIni = s.useIni;
  m_OpenTime = s.openTime;
  m_RotateByDate = s.rotateByDate;
  m_RotateBySize = s.rotateBySize;
  m_LogOnlyLatestFunction = s.latestOnly;
}

void CZVLog::EndFileInUse(DWORD flush, BOOL rotating) {
  if (!m_Open) return;
  const DWORD wanted = m_Flush;
  m_Flush = flush;
  Close(rotating);
  m_Flush = wanted;
}

namespace {

// An open (not a rotation) that cannot make its file: said once a process on standard error, since
// the log itself cannot say it.
void SayNotWritable(const CZVString& fileName, DWORD code) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const wstring16 name(fileName.GetString());
  const std::size_t slash = name.find_last_of(u'\\');
  const wstring16 folder = slash == wstring16::npos ? name : name.substr(0, slash);
  std::string reason = zvplatform::Utf16ToUtf8(zvplatform::SystemMessage(code));
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  std::fprintf(stderr, "the log cannot be written in %s (%s): nothing is logged\n",
               zvplatform::Utf16ToUtf8(folder).c_str(), reason.c_str());
  std::fflush(stderr);
}

}  // namespace

BOOL CZVLog::Open(BOOL useIni, BOOL continued) {
  Lock lock(*this);
  return OpenFile(useIni, continued, FALSE);
}

BOOL CZVLog::OpenFile(BOOL useIni, BOOL continued, BOOL rotating) {
  ++m_OpenCount;
  const Settings before = SaveSettings();
  m_UseIni = useIni;
  GetLocalTime(&m_OpenTime);
  if (useIni) {
    const SettingsRead read = ReadSettings();
    if (read == SettingsRead::Unreadable && rotating) {
      // Not a decision to stop logging: the file in use goes on, the next check tries again.
      RestoreSettings(before);
      return FALSE;
    }
    if (read != SettingsRead::Ok) {
      EndFileInUse(before.flush, rotating);
      m_Level = 0;
      m_Open = FALSE;
      return TRUE;
    }
  }
  if (m_BasePath.IsEmpty()) m_BasePath = OwnModulePath();
  m_Time = Now();

  // The new file is made whole (mark and header) before anything else changes: an open that
  // cannot make it leaves the log as it was, the file in use included. Its name is new: a file of
  // that name (another process that opened its log in the same second) is never truncated, the
  // next open count is taken instead.
  auto next = std::make_unique<CZVTextFile>();
  CZVString name;
  for (DWORD attempt = 0;; ++attempt) {
    name = m_BasePath + FormatTime(kFileTimeFormat, m_Time);
    name.AppendFormat(u"_%d.log", static_cast<int>(m_OpenCount));
    // A new file has no mark to look for: the plain open, read and write, read sharing.
    if (next->Attach(name.GetString()) && next->Open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0)) break;
    const DWORD code = next->m_Error.m_Code ? next->m_Error.m_Code : ERROR_WRITE_FAULT;
    if (code != ERROR_FILE_EXISTS || attempt + 1 == kNameAttempts) {
      RestoreSettings(before);
      if (!rotating) SayNotWritable(name, code);
      return m_Error.Set(code);
    }
    ++m_OpenCount;
  }
  CZVString header(u"Continued from previous log ...\r\n");
  if (!continued) {
    CZVString settings;
    settings.Format(u"\tUsing zv_log.ini: %d \r\n\tLog level: %d \r\n\tForced flush: %d \r\n\tCompressed: %d \r\n"
                    u"\tEncrypted: %d \r\n",
                    static_cast<int>(useIni), static_cast<int>(m_Level), static_cast<int>(m_Flush),
                    static_cast<int>(m_Compress), static_cast<int>(m_Encrypt));
    header = Framed(u"Log started %s \r\n", m_Time, settings);
  }
  DWORD written = 0;
  const bool marked = next->Write(sizeof kUnicodeMark, kUnicodeMark, &written) && written == sizeof kUnicodeMark;
  next->SetUnicode(marked);
  if (!marked || !next->WriteString(header)) {
    const DWORD code = next->m_Error.m_Code ? next->m_Error.m_Code : ERROR_WRITE_FAULT;
    next->Close();
    DeleteFileW(name.GetString());
    RestoreSettings(before);
    if (!rotating) SayNotWritable(name, code);
    return m_Error.Set(code);
  }

  // Ending the file in use keeps it whole; from here on the new file is the log.
  EndFileInUse(before.flush, rotating);
  m_File = std::move(next);
  m_CurrentFile = name;
  if (m_Flush) {
    const DWORD error = GetLastError();
    m_Keeper.Reset(CreateFileW(name.GetString(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    SetLastError(error);
  }
  DeleteOldFiles(name);
  if (m_Flush) m_File->Close();
  else StartView();
  m_Open = TRUE;
  return TRUE;
}

BOOL CZVLog::Close(BOOL rotating) {
  Lock lock(*this);
  if (!m_Open) return FALSE;
  if (m_Flush && !ReopenAtEnd()) return FALSE;
  m_Time = Now();
  WriteHeaderText(rotating ? CZVString(u"\r\nrotating log...\r\n") : Framed(u"Log ended %s \r\n", m_Time, CZVString()));
  m_View.End();
  m_File->Close();
  m_Keeper.Reset();
  m_Open = FALSE;
  m_CurrentFile.Empty();
  return TRUE;
}

void CZVLog::CheckRotation() {
  Lock lock(*this);
  if (!m_Open) return;
  if (m_RotateByDate) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (!SameDate(now, m_OpenTime)) OpenFile(m_UseIni, TRUE, TRUE);
  }
  if (m_RotateBySize && m_Open) {
    const LONGLONG size = m_View.IsActive() ? static_cast<LONGLONG>(m_View.Length()) : m_File->GetSize();
    if (size >= 0 && static_cast<ULONGLONG>(size) >= m_MaxFileSize * kMiB) OpenFile(m_UseIni, TRUE, TRUE);
  }
}

// ---- single writes

BOOL CZVLog::WriteLocked(const CZVString& text, BOOL forceFlush, std::size_t units) {
  const bool flush = m_Flush != 0 || forceFlush;
  // A flushed line is written to the file, closed after it.
  if (flush) m_View.End();
  if (flush && !ReopenAtEnd()) {
    m_Error.Set(m_File->m_Error.m_Code);
    return FALSE;
  }
  if (!Put(text, units)) {
    m_Error.Set(m_File->m_Error.m_Code);
    return FALSE;
  }
  if (flush) {
    m_File->Close();
    // A forced flush leaves the configured mode in force.
    if (m_Flush == 0 && ReopenAtEnd()) StartView();
  }
  return TRUE;
}

// "[<local time>] " of the current time; the text is made once per second.
void CZVLog::AppendTimestamp(CZVString& outText) {
  m_Time = Now();
  if (m_Time != m_StampTime) {
    m_StampText = FormatTime(kTimeFormat, m_Time);
    m_StampTime = m_Time;
  }
  outText += u"[";
  outText += m_StampText;
  outText += u"] ";
}

BOOL CZVLog::WriteTimestamped(const CZVString& text, BOOL forceFlush) {
  Lock lock(*this);
  if (!m_Open) return FALSE;
  CheckRotation();
  CZVString line;
  AppendTimestamp(line);
  line += text;
  return WriteLocked(line, forceFlush);
}

BOOL CZVLog::WriteRaw(const CZVString& text, BOOL forceFlush) {
  Lock lock(*this);
  CheckRotation();
  return WriteLocked(text, forceFlush);
}

void CZVLog::AppendIndent(CZVString& outText) const {
  for (DWORD i = 0; i < m_Depth; ++i) outText += m_IndentUnit;
}

BOOL CZVLog::Separator() {
  Lock lock(*this);
  if (!m_Open) return m_Error.Set(ERROR_BAD_ENVIRONMENT);
  if (!(m_Level & ZVLOG_ERROR)) return FALSE;
  if (m_Flush && !ReopenAtEnd()) return m_Error.Set(m_File->m_Error.m_Code);
  if (!WriteHeaderText(kSeparator)) return FALSE;
  if (m_Flush) m_File->Close();
  return TRUE;
}

// ---- lines and call trace

bool CZVLog::LineEnabled(DWORD bit) {
  if (!m_Open) {
    m_Error.Set(ERROR_BAD_ENVIRONMENT);
    return false;
  }
  return (m_Level & bit) != 0;
}

// A line is built in m_Line, which keeps its capacity from line to line: the rotation check first (it
// may write lines of its own), then "[time] " and the indent; the caller appends the body and EndLine
// writes the whole line at once, so its text and its line end stay together in one file.
std::size_t CZVLog::BeginLine() {
  CheckRotation();
  m_Line.clear();
  AppendTimestamp(m_Line);
  AppendIndent(m_Line);
  return m_Line.size();
}

BOOL CZVLog::EndLine(std::size_t bodyStart, BOOL forceFlush) {
  // A text ends at its first NUL; the line end always follows it.
  const auto nul = m_Line.find(u'\0', bodyStart);
  if (nul != CZVString::npos) m_Line.resize(nul);
  m_Line += kLineEnd;
  return WriteLocked(m_Line, forceFlush, m_Line.size());  // no NUL left in it
}

BOOL CZVLog::WriteLine(const CZVString& body, BOOL forceFlush) {
  const std::size_t bodyStart = BeginLine();
  m_Line += body;
  return EndLine(bodyStart, forceFlush);
}

BOOL CZVLog::PrefixedLine(DWORD bit, const WCHAR* prefix, const WCHAR* format, zvplatform::FormatArgList args) {
  Lock lock(*this);
  if (!LineEnabled(bit)) return FALSE;
  const std::size_t bodyStart = BeginLine();
  m_Line += prefix;
  m_Line.AppendFormatV(format, args);  // a format that fails adds nothing
  return EndLine(bodyStart, m_Flush);
}

BOOL CZVLog::InfoV(const WCHAR* format, zvplatform::FormatArgList args) {
  return PrefixedLine(ZVLOG_INFO, u"Info:    ", format, args);
}

BOOL CZVLog::WarningV(const WCHAR* format, zvplatform::FormatArgList args) {
  return PrefixedLine(ZVLOG_WARNING, u"Warning: ", format, args);
}

BOOL CZVLog::StepV(const WCHAR* format, zvplatform::FormatArgList args) {
  Lock lock(*this);
  if (!LineEnabled(ZVLOG_STEP)) return FALSE;
  Separator();
  const BOOL result = PrefixedLine(ZVLOG_STEP, u"Step:    ", format, args);
  Separator();
  return result;
}

BOOL CZVLog::ErrorV(DWORD code, const WCHAR* format, zvplatform::FormatArgList args) {
  Lock lock(*this);
  m_Error.Set(code);
  if (!LineEnabled(ZVLOG_ERROR)) return FALSE;
  CZVString text;
  text.FormatV(format, args);
  if (text.IsEmpty() && code == 0) return TRUE;
  CZVString message;
  if (code != 0) m_Error.GetErrorMessage(message);
  const std::size_t bodyStart = BeginLine();
  m_Line += u"  Error: ";
  m_Line += text;
  // The system's text keeps its own line end.
  if (code != 0) m_Line.AppendFormat(u". - ErrCode: %u - ErrMsg: %s", code, message);
  return EndLine(bodyStart, m_Flush);
}

BOOL CZVLog::EnteringV(const WCHAR* signature, zvplatform::FormatArgList args) {
  Lock lock(*this);
  if (!LineEnabled(ZVLOG_TRACE)) return FALSE;
  const std::u16string_view sig(signature);
  std::u16string_view name = sig;
  std::u16string_view argFormat;
  if (const auto open = sig.find(u'('); open != std::u16string_view::npos) {
    name = sig.substr(0, open);
    auto close = sig.rfind(u')');
    if (close == std::u16string_view::npos || close < open) close = sig.size();
    argFormat = sig.substr(open + 1, close - open - 1);
  } else if (sig.find(u'%') != std::u16string_view::npos) {
    argFormat = sig;
  }
  // The names' strings stay in the stack when popped, so a call at a depth reached before reuses one.
  if (m_CallDepth == m_CallStack.size()) m_CallStack.emplace_back();
  m_CallStack[m_CallDepth++].assign(name);
  const std::size_t bodyStart = BeginLine();
  m_Line += u"Entering  ";
  m_Line.append(name);
  m_Line += u" : ";
  if (!argFormat.empty()) {
    // The argument part is a format of its own: it ends at its ')' (or at the signature's end).
    m_ArgFormat.assign(argFormat);
    m_Line.AppendFormatV(m_ArgFormat.c_str(), args);
  }
  const BOOL result = EndLine(bodyStart, m_Flush);
  ++m_Depth;
  return result;
}

bool CZVLog::ExitEnabled() { return m_CallDepth != 0 && LineEnabled(ZVLOG_TRACE); }

// "Exiting   <name>" with the result's text appended by `suffix`, formatting into the line itself.
template <class T, class Suffix>
T CZVLog::ExitLine(T value, Suffix&& suffix) {
  if (m_Depth > 0) --m_Depth;
  const std::size_t bodyStart = BeginLine();
  m_Line += u"Exiting   ";
  m_Line += m_CallStack[--m_CallDepth];
  suffix(m_Line);
  EndLine(bodyStart, m_Flush);
  return value;
}

void CZVLog::Exiting() {
  Lock lock(*this);
  if (ExitEnabled()) ExitLine(0, [](CZVString& line) { line += u" "; });
}

int CZVLog::Exiting(int value) {
  Lock lock(*this);
  if (!ExitEnabled()) return value;
  return ExitLine(value, [value](CZVString& line) { line.AppendFormat(u" RETURNED %d", value); });
}

DWORD CZVLog::Exiting(DWORD code) {
  Lock lock(*this);
  if (!ExitEnabled()) return code;
  return ExitLine(code, [code](CZVString& line) {
    line.AppendFormat(u" ... RETURNED %d(0x%08x)", static_cast<int>(code), code);
  });
}

LONGLONG CZVLog::Exiting(LONGLONG value) {
  Lock lock(*this);
  if (!ExitEnabled()) return value;
  return ExitLine(value, [value](CZVString& line) { line.AppendFormat(u" RETURNED %I64d", value); });
}

bool CZVLog::Exiting(bool value) {
  Lock lock(*this);
  if (!ExitEnabled()) return value;
  return ExitLine(value, [value](CZVString& line) { line += value ? u" RETURNED TRUE" : u" RETURNED FALSE"; });
}

const WCHAR* CZVLog::Exiting(const WCHAR* text) {
  Lock lock(*this);
  if (!ExitEnabled()) return text;
  return ExitLine(text, [text](CZVString& line) { line.AppendFormat(u" RETURNED %s", text); });
}

CZVString CZVLog::Exiting(const CZVString& text) {
  Lock lock(*this);
  if (ExitEnabled()) ExitLine(0, [&text](CZVString& line) { line.AppendFormat(u" RETURNED %s", text); });
  return text;
}

WCHAR CZVLog::Exiting(WCHAR value) {
  Lock lock(*this);
  if (!ExitEnabled()) return value;
  return ExitLine(value, [value](CZVString& line) { line.AppendFormat(u" RETURNED %c", value); });
}

BOOL CZVLog::Variable(const WCHAR* name, int value, BOOL hex, BOOL forceFlush) {
  Lock lock(*this);
  if (!LineEnabled(ZVLOG_VARIABLE)) return FALSE;
  CZVString body;
  if (hex)
    body.Format(u"Variable %s=0x%x", name, static_cast<unsigned>(value));
  else
    body.Format(u"Variable %s=%d", name, value);
  // Flush mode flushes every write anyway.
  return WriteLine(body, m_Flush ? FALSE : forceFlush);
}

BOOL CZVLog::Variable(const WCHAR* name, int value) { return Variable(name, value, FALSE, m_Flush); }

BOOL CZVLog::Variable(const WCHAR* name, DWORD value) {
  return Variable(name, static_cast<int>(value), FALSE, m_Flush);
}

BOOL CZVLog::Variable(const WCHAR* name, LONGLONG value) {
  Lock lock(*this);
  if (!LineEnabled(ZVLOG_VARIABLE)) return FALSE;
  CZVString body;
  body.Format(u"Variable %s=%I64d", name, value);
  return WriteLine(body, m_Flush);
}

// ---- stream forms

CZVString CZVLog::BufferedLine(const CZVString& body) {
  CZVString line;
  AppendTimestamp(line);
  AppendIndent(line);
  // A text ends at its first NUL; the line end always follows it.
  line.append(body, 0, body.find(u'\0'));
  line += kLineEnd;
  return line;
}

BOOL CZVLog::InfoStream(const CZVLogStream& text, CZVLogStream& buffer) {
  Lock lock(*this);
  if (!LineEnabled(ZVLOG_INFO)) return FALSE;
  CheckRotation();
  if (m_LogOnlyLatestFunction) {
    buffer << BufferedLine(CZVString(u"Info:    ") + text.str().c_str());
    return TRUE;
  }
  CZVString head;
  AppendIndent(head);
  head += u"Info:    ";
  if (!WriteTimestamped(head, m_Flush) || !WriteLocked(text.str(), m_Flush)) return FALSE;
  return WriteLocked(kLineEnd, m_Flush);
}

BOOL CZVLog::EnteringStream(CZVLogStream& buffer, const WCHAR* function) {
  Lock lock(*this);
  if (!LineEnabled(ZVLOG_TRACE)) return FALSE;
  CheckRotation();
  const CZVString body = CZVString(u"Entering ") + function;
  if (m_LogOnlyLatestFunction) {
    buffer << BufferedLine(body);
    ++m_Depth;
    return TRUE;
  }
  CZVString line;
  AppendIndent(line);
  line += body;
  if (!WriteTimestamped(line, m_Flush)) return FALSE;
  ++m_Depth;
  return WriteLocked(kLineEnd, m_Flush);
}

BOOL CZVLog::ExitingStream(CZVLogStream& buffer, const WCHAR* function, const CZVLogStream& value) {
  Lock lock(*this);
  if (!LineEnabled(ZVLOG_TRACE)) return FALSE;
  CheckRotation();
  if (m_Depth > 0) --m_Depth;
  if (m_LogOnlyLatestFunction) {
    buffer << BufferedLine(CZVString(u"Exiting  ") + function + value.str().c_str());
    return TRUE;
  }
  CZVString line;
  AppendIndent(line);
  line += u"Exiting  ";
  line += function;
  line += u" return value: ";
  line += value.str().c_str();
  WriteTimestamped(line, m_Flush);
  return WriteLocked(kLineEnd, m_Flush);
}

}  // namespace zvlib
