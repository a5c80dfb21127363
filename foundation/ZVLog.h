// CZVLog: the one log of the process, configured by "ZV_LOG.INI" beside the host executable and
// written as rotating UTF-16LE files; every subsystem traces its calls and reports through it.
#pragma once

#include <memory>
#include <vector>

#include "foundation/ZVAppendView.h"
#include "foundation/ZVFile.h"
#include "foundation/ZVHandles.h"
#include "foundation/ZVLogStream.h"
#include "win/errors.h"
#include "win/sync.h"

namespace zvlib {

// Lines enabled by each bit of the level.
enum ZVLogLevel : DWORD {
  ZVLOG_ERROR = 0x01,     // errors, and the separator lines around a step
  ZVLOG_WARNING = 0x02,
  ZVLOG_TRACE = 0x04,     // Entering, Exiting and the stream forms
  ZVLOG_INFO = 0x08,
  ZVLOG_STEP = 0x10,
  ZVLOG_VARIABLE = 0x20,
};

// The format of a log line. It can only be built from a constant, so outside text (a path, a
// name read from a file) cannot become a format by mistake: it goes in as an argument ("%s").
struct ZVLogFormat {
  consteval ZVLogFormat(const WCHAR* text) : m_Text(text) {}
  const WCHAR* m_Text;
};

class CZVLog {
 public:
  static constexpr DWORD kDefaultMaxFileSize = 10;  // MiB
  static constexpr DWORD kDefaultKeepCount = 3;

  // The process's log, built on the first call; it lives until the process ends.
  static CZVLog* GetInstance();

  CZVLog(const CZVLog&) = delete;
  CZVLog& operator=(const CZVLog&) = delete;
  virtual ~CZVLog();

  // ---- the log file

  // Base path to which ".<local time>_<open count>.log" is appended at the next Open.
  void SetLogFile(const CZVString& path);
  const CZVString& GetLogFile() const { return m_BasePath; }
  // Reads "ZV_LOG.INI" when useIni is set (without it, or without its section "log", the log stays
  // closed and the result is TRUE), deletes old files beyond the keep count and starts a new file
  // with the header, or with the continuation line when `continued`. A log that is open is ended
  // first (footer), so its file is never reused.
  BOOL Open(BOOL useIni, BOOL continued);
  // Ends the file with the footer, or with the rotation line when `rotating`.
  BOOL Close(BOOL rotating);
  DWORD GetLogLevel() const { return m_Level; }
  BOOL IsOpen() const { return m_Open; }
  // Full name of the file in use; empty while closed.
  const CZVString& GetCurrentFile() const { return m_CurrentFile; }

  // One "[time] text" write, no line end; `forceFlush` opens and closes the file around it.
  BOOL WriteTimestamped(const CZVString& text, BOOL forceFlush);
  // One write of the text unchanged.
  BOOL WriteRaw(const CZVString& text, BOOL forceFlush);
  void AppendIndent(CZVString& outText) const;
  // The line of 80 underscores, when errors are enabled.
  BOOL Separator();
  // Starts a new file when the day changed (rotate by date) or the file reached MaxFileSize. A
  // rotation that fails keeps the file in use; the next check tries again.
  void CheckRotation();

  // ---- lines (each returns the result of its line-end write; FALSE on a closed log with error 10)

  // signature: 'BOOL Class::Method(DWORD dwDisk=%u)': the arguments fill the part in parentheses,
  // the text before '(' is the name that the matching Exiting repeats.
  template <class... A>
  BOOL Entering(ZVLogFormat signature, const A&... args) {
    const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(args)..., zvplatform::FormatArg{}};
    return EnteringV(signature.m_Text, zvplatform::FormatArgList(list, sizeof...(A)));
  }
  // Exit lines of the innermost Entering; each returns its value unchanged. DWORD takes the code
  // form "RETURNED %d(0x%08x)"; int (HRESULT, BOOL) the plain "RETURNED %d".
  void Exiting();
  int Exiting(int value);
  DWORD Exiting(DWORD code);
  LONGLONG Exiting(LONGLONG value);
  long long Exiting(long long value) { return Exiting(static_cast<LONGLONG>(value)); }
  bool Exiting(bool value);
  const WCHAR* Exiting(const WCHAR* text);
  CZVString Exiting(const CZVString& text);
  WCHAR Exiting(WCHAR value);

  template <class... A>
  BOOL Step(ZVLogFormat format, const A&... args) {
    const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(args)..., zvplatform::FormatArg{}};
    return StepV(format.m_Text, zvplatform::FormatArgList(list, sizeof...(A)));
  }
  template <class... A>
  BOOL Info(ZVLogFormat format, const A&... args) {
    const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(args)..., zvplatform::FormatArg{}};
    return InfoV(format.m_Text, zvplatform::FormatArgList(list, sizeof...(A)));
  }
  template <class... A>
  BOOL Warning(ZVLogFormat format, const A&... args) {
    const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(args)..., zvplatform::FormatArg{}};
    return WarningV(format.m_Text, zvplatform::FormatArgList(list, sizeof...(A)));
  }
  // Takes the thread's last-error value first; a non-zero code adds its number and its message.
  template <class... A>
  BOOL Error(ZVLogFormat format, const A&... args) {
    const DWORD code = GetLastError();
    const zvplatform::FormatArg list[] = {zvplatform::MakeFormatArg(args)..., zvplatform::FormatArg{}};
    return ErrorV(code, format.m_Text, zvplatform::FormatArgList(list, sizeof...(A)));
  }
  BOOL Variable(const WCHAR* name, int value, BOOL hex, BOOL forceFlush);
  BOOL Variable(const WCHAR* name, int value);
  BOOL Variable(const WCHAR* name, DWORD value);  // as the int form
  BOOL Variable(const WCHAR* name, LONGLONG value);
  BOOL Variable(const WCHAR* name, long long value) { return Variable(name, static_cast<LONGLONG>(value)); }

  // Stream forms: with LogOnlyLatestFunction the line goes to `buffer` instead of the file.
  BOOL InfoStream(const CZVLogStream& text, CZVLogStream& buffer);
  BOOL EnteringStream(CZVLogStream& buffer, const WCHAR* function);
  BOOL ExitingStream(CZVLogStream& buffer, const WCHAR* function, const CZVLogStream& value);

  BOOL EnteringV(const WCHAR* signature, zvplatform::FormatArgList args);
  BOOL StepV(const WCHAR* format, zvplatform::FormatArgList args);
  BOOL InfoV(const WCHAR* format, zvplatform::FormatArgList args);
  BOOL WarningV(const WCHAR* format, zvplatform::FormatArgList args);
  BOOL ErrorV(DWORD code, const WCHAR* format, zvplatform::FormatArgList args);

  // Number of log files Open keeps, the new one included (0 keeps all). The archiver sets 1.
  DWORD m_KeepCount = kDefaultKeepCount;
  // The log's own last error: 10 after a line on a closed log, the file's code after a failed write.
  CZVError m_Error;

 protected:
  // Tests build private logs; the process uses GetInstance.
  CZVLog();

 private:
  class Lock;
  // What Open may change before it knows that its file can be made.
  struct Settings {
    CZVString basePath;
    DWORD flush, level, encrypt, compress, maxFileSize;
    BOOL useIni;
    SYSTEMTIME openTime;
    bool rotateByDate, rotateBySize, latestOnly;
  };
  Settings SaveSettings() const;
  void RestoreSettings(const Settings& settings);
  // Ends the file in use (its footer, or the rotation line) as it was written: with its own flush mode.
  void EndFileInUse(DWORD flush, BOOL rotating);
  // Open, and the rotation (`rotating`: the file in use ends with the rotation line, and settings
  // that cannot be read leave it in use).
  BOOL OpenFile(BOOL useIni, BOOL continued, BOOL rotating);
  enum class SettingsRead { Ok, Missing, Unreadable };
  SettingsRead ReadSettings();
  void DeleteOldFiles(const CZVString& fileName) const;
  BOOL ReopenAtEnd();
  BOOL CutZeroTail(LONGLONG end);
  // At exit: the views of the logs still open end, their files cut to their last line.
  static void EndViewsAtExit();
  // The view of the file in use, outside flush mode.
  void StartView();
  // Text up to its first NUL at the end of the file in use: through the view while there is one,
  // else a write. `units`, when known, is where that NUL is (the text's length when it has none).
  static constexpr std::size_t kUnitsUnknown = ~std::size_t{0};
  BOOL Put(const CZVString& text, std::size_t units = kUnitsUnknown);
  BOOL WriteLocked(const CZVString& text, BOOL forceFlush, std::size_t units = kUnitsUnknown);
  BOOL WriteHeaderText(const CZVString& text);
  // The checks every line starts with: FALSE (error 10) when closed, FALSE when `bit` is off.
  bool LineEnabled(DWORD bit);
  // BeginLine starts m_Line (rotation check, time, indent) and returns where the body starts;
  // EndLine ends the body at its first NUL, adds the line end and writes the line.
  std::size_t BeginLine();
  BOOL EndLine(std::size_t bodyStart, BOOL forceFlush);
  BOOL WriteLine(const CZVString& body, BOOL forceFlush);
  BOOL PrefixedLine(DWORD bit, const WCHAR* prefix, const WCHAR* format, zvplatform::FormatArgList args);
  template <class T, class Suffix>
  T ExitLine(T value, Suffix&& suffix);
  bool ExitEnabled();
  void AppendTimestamp(CZVString& outText);
  CZVString BufferedLine(const CZVString& body);

  CZVString m_BasePath;
  CZVString m_CurrentFile;
  // Names of the open Entering lines: the first m_CallDepth strings (the others keep their capacity).
  std::vector<wstring16> m_CallStack;
  std::size_t m_CallDepth = 0;
  CZVString m_Line;         // the line being built, reused
  wstring16 m_ArgFormat;    // the argument part of an Entering signature, reused
  DWORD m_Flush = 0;
  BOOL m_Open = FALSE;
  BOOL m_UseIni = FALSE;
  DWORD m_Level = 0;
  DWORD m_Encrypt = 0;
  DWORD m_Compress = 0;
  mutable CRITICAL_SECTION m_Lock;
  std::unique_ptr<CZVTextFile> m_File = std::make_unique<CZVTextFile>();
  // In flush mode the file is closed between writes: this handle keeps it (without delete
  // sharing) until Close, so that another process's Open never deletes a log still in use.
  CZVHandle m_Keeper;
  // Outside flush mode lines are copied into a view of the file's end: each is in the file when
  // its call returns, as with a write of its own, at the cost of a copy.
  CZVAppendView m_View;
  LONGLONG m_Time = 0;
  LONGLONG m_StampTime = -1;  // the time m_StampText shows
  CZVString m_StampText;
  DWORD m_Depth = 0;
  wstring16 m_IndentUnit = u"  ";
  DWORD m_OpenCount = 0;
  DWORD m_MaxFileSize = kDefaultMaxFileSize;
  SYSTEMTIME m_OpenTime{};
  bool m_RotateByDate = false;
  bool m_RotateBySize = false;
  bool m_LogOnlyLatestFunction = false;
};

}  // namespace zvlib
