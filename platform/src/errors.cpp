// The thread's last error, the system message table and FormatMessageW. (A failed host call becomes
// a Win32 code in host/hosterror.cpp.)
//   1. Last error
//   2. Message table (our own words; Windows ends each system message with CRLF)
//   3. FormatMessageW, LocalAlloc/LocalFree
#include "win/errors.h"

#include <cstdlib>
#include <cstring>

#include "win/devices.h"
#include "win/modules.h"
#include "win/reason.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/version.h"

// ---- 1. Last error ---------------------------------------------------------------------------

namespace {
// Per thread, starting at 0; SetLastError is its only writer here, and successful calls below
// leave it unchanged.
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// ---- 2. Message table ------------------------------------------------------------------------

namespace {

// Texts carry no line break; FormatMessageW appends CRLF to a table message, while SystemReason
// uses it bare.
struct Message {
  DWORD code;
  const char16_t* text;
};

// Searched front to back by FindMessage; a code not listed has no message, so SystemMessage
// returns empty and FormatMessageW fails with ERROR_MR_MID_NOT_FOUND.
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, u"The operation succeeded."},
    {ERROR_INVALID_FUNCTION, u"The function is not valid for this object."},
    {ERROR_FILE_NOT_FOUND, u"The file cannot be found."},
    {ERROR_PATH_NOT_FOUND, u"The path cannot be found."},
    {ERROR_TOO_MANY_OPEN_FILES, u"Too many files are open."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"There is not enough memory to carry out this operation."},
    {ERROR_BAD_ENVIRONMENT, u"The environment is not valid."},
    {ERROR_BAD_FORMAT, u"The program or file has a format that is not valid."},
    {ERROR_INVALID_DATA, u"The data is not valid."},
    {ERROR_OUTOFMEMORY, u"There is not enough memory to finish this operation."},
    {ERROR_INVALID_DRIVE, u"The drive cannot be found."},
    {ERROR_NOT_SAME_DEVICE, u"The file cannot be moved to a different disk drive."},
    {ERROR_NO_MORE_FILES, u"There are no more files."},
    {ERROR_WRITE_PROTECT, u"The medium is write-protected."},
    {ERROR_NOT_READY, u"The device is not ready."},
    {ERROR_CRC, u"Data error (cyclic redundancy check)."},
    {ERROR_SEEK, u"The drive cannot find the requested area of the disk."},
    {ERROR_WRITE_FAULT, u"The device cannot be written to."},
    {ERROR_READ_FAULT, u"The device cannot be read from."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not working."},
    {ERROR_SHARING_VIOLATION, u"The file is in use by another process."},
    {ERROR_LOCK_VIOLATION, u"Part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, u"The end of the file has been reached."},
    {ERROR_HANDLE_DISK_FULL, u"The disk is full."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_BAD_NETPATH, u"The network path cannot be found."},
    {ERROR_NETWORK_ACCESS_DENIED, u"Network access is denied."},
    {ERROR_BAD_DEV_TYPE, u"The network resource type is not correct."},
    {ERROR_BAD_NET_NAME, u"The network name cannot be found."},
    {ERROR_FILE_EXISTS, u"The file already exists."},
    {ERROR_INVALID_PASSWORD, u"The network password is not correct."},
    {ERROR_INVALID_PARAMETER, u"A parameter is not correct."},
    {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
    {ERROR_OPEN_FAILED, u"The file or device cannot be opened."},
    {ERROR_BUFFER_OVERFLOW, u"The file name is too long."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_INVALID_TARGET_HANDLE, u"The target internal file identifier is not correct."},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The file name, directory name or volume label syntax is not correct."},
    {ERROR_MOD_NOT_FOUND, u"The specified module cannot be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure cannot be found."},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
    {ERROR_BAD_ARGUMENTS, u"One or more arguments are not correct."},
    {ERROR_BAD_PATHNAME, u"The specified path is not valid."},
    {ERROR_BUSY, u"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, u"A file cannot be created when that file already exists."},
    {ERROR_ENVVAR_NOT_FOUND, u"The environment option cannot be found."},
    {ERROR_FILENAME_EXCED_RANGE, u"The file name or extension is too long."},
    {ERROR_FILE_TOO_LARGE, u"The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_MORE_DATA, u"More data is available."},
    {ERROR_WAIT_TIMEOUT, u"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, u"No more data is available."},
    {ERROR_DIRECTORY, u"The directory name is not valid."},
    {ERROR_NOT_OWNER, u"The caller does not own the mutex."},
    {ERROR_INVALID_ADDRESS, u"The address is not in a reserved region of memory."},
    {ERROR_FILE_INVALID, u"The volume for a file has been externally altered so that the opened file is no longer valid."},
    {ERROR_MAPPED_ALIGNMENT, u"The base address or the file offset specified does not have the proper alignment."},
    {ERROR_MR_MID_NOT_FOUND, u"The message number cannot be found in the message file."},
    {ERROR_OPERATION_ABORTED, u"The I/O operation was aborted because a thread exited or an application asked."},
    {ERROR_INVALID_FLAGS, u"The flags are not valid."},
    {ERROR_UNRECOGNIZED_VOLUME, u"The volume does not hold a recognized file system."},
    {ERROR_MEDIA_CHANGED, u"The medium in the drive may have changed."},
    {ERROR_NO_MEDIA_IN_DRIVE, u"There is no medium in the drive."},
    {ERROR_NO_UNICODE_TRANSLATION, u"No mapping for the Unicode character exists in the target code page."},
    {ERROR_IO_DEVICE, u"The request could not be performed because of an I/O device error."},
    {ERROR_DEVICE_NOT_CONNECTED, u"The device is not connected."},
    {ERROR_NOT_FOUND, u"Element not found."},
    {ERROR_BAD_DEVICE, u"The specified device name is not valid."},
    {ERROR_NOT_CONNECTED, u"This network connection does not exist."},
    {ERROR_CANCELLED, u"The operation was cancelled by the user."},
    {ERROR_REQUEST_ABORTED, u"The request was aborted."},
    {ERROR_NOT_ALL_ASSIGNED, u"Not all of the privileges or groups referenced are assigned to the caller."},
    {ERROR_NO_SUCH_PRIVILEGE, u"The specified privilege does not exist."},
    {ERROR_PRIVILEGE_NOT_HELD, u"The client does not hold a required privilege."},
    {ERROR_FILE_CORRUPT, u"The file or directory is corrupted and cannot be read."},
    {ERROR_INVALID_TIME, u"The specified time is invalid."},
    {ERROR_CANT_ACCESS_FILE, u"The file cannot be accessed by the system."},
    {ERROR_CANT_RESOLVE_FILENAME, u"The name of the file cannot be resolved by the system."},
    {ERROR_BAD_LENGTH, u"The program issued a command but the command length is not correct."},
    {ERROR_NEGATIVE_SEEK, u"An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_ROOT, u"The directory is not a subdirectory of the root directory."},
    {ERROR_LABEL_TOO_LONG, u"The volume label is too long for the file system."},
    {ERROR_BAD_EXE_FORMAT, u"The file is not a valid application or module."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, u"The resource name cannot be found in the image file."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, u"The image file does not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, u"The resource type cannot be found in the image file."},
    // Registry and device setup.
    {ERROR_NOACCESS, u"The memory given to the call cannot be used."},
    {ERROR_BADDB, u"The registry file is damaged or is not a registry file."},
    {ERROR_KEY_DELETED, u"The registry key was deleted while it was open."},
    {ERROR_INVALID_USER_BUFFER, u"The record passed to the call has the wrong size."},
    {ERROR_INVALID_REG_PROPERTY, u"The device registry property is not valid."},
    {ERROR_NO_SUCH_DEVINST, u"No device has this instance identifier."},
};

const Message* FindMessage(DWORD code) {
  for (const Message& m : kMessages)
    if (m.code == code) return &m;
  return nullptr;
}

}  // namespace

namespace zvplatform {

// An empty string for a code the table lacks.
wstring16 SystemMessage(DWORD code) {
  const Message* m = FindMessage(code);
  return m ? wstring16(m->text) : wstring16();
}

wstring16 SystemReason(DWORD code) {
  // Trailing periods and line breaks are stripped so the number can follow: "Access is denied."
  // becomes "Access is denied (error N)", N being the code's decimal digits.
  wstring16 words = SystemMessage(code);
  while (!words.empty() && (words.back() == u'.' || words.back() == u'\r' || words.back() == u'\n')) words.pop_back();
  wstring16 number;
  // Digits are prepended lowest first: 307 gives 7, then 0 in front, then 3, so "307". The empty()
  // test makes code 0 yield "0" rather than nothing.
  for (DWORD n = code; number.empty() || n; n /= 10) number.insert(number.begin(), static_cast<char16_t>(u'0' + n % 10));
  // With no message the result is only "error " and the digits.
  return words.empty() ? u"error " + number : words + u" (error " + number + u")";
}

}  // namespace zvplatform

// ---- 3. FormatMessageW -----------------------------------------------------------------------

namespace {

// Message inserts: %1 … %99 with an optional printf conversion between '!' (default !s!), taken
// from an array of DWORD_PTR; %0 ends the text there, %n is a line break, %% %r %t %. %! %space
// are those characters. False on a conversion the engine refuses.
bool ExpandInserts(wstring16& text, const DWORD_PTR* args) {
  wstring16 out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone '%' at the very end is kept as a literal character.
    if (text[i] != u'%' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const WCHAR c = text[++i];
    // %0 drops the rest of the text.
    if (c == u'0') break;
    // Any other non-digit stands for itself, which covers %%, %., %! and %space.
    if (c < u'1' || c > u'9') {
      if (c == u'n') out += u"\r\n";
      else if (c == u'r') out.push_back(u'\r');
      else if (c == u't') out.push_back(u'\t');
      else out.push_back(c);
      continue;
    }
    std::size_t index = c - u'0';
    // At most two digits: "%123" is insert 12 followed by a literal '3'.
    if (i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9') index = index * 10 + (text[++i] - u'0');
    wstring16 spec = u"s";
    // The format between the two '!' replaces the default; i lands on the closing '!' so the loop
    // resumes after it. An opening '!' with no closing one fails the whole expansion.
    if (i + 1 < text.size() && text[i + 1] == u'!') {
      const std::size_t close = text.find(u'!', i + 2);
      if (close == wstring16::npos) return false;
      spec = text.substr(i + 2, close - i - 2);
      i = close;
    }
    // An empty "!!" format is refused, as is '*', which would take a width or precision from
    // another argument.
    if (spec.empty() || spec.find(u'*') != wstring16::npos) return false;
    // Insert N reads args[N-1]; the array must hold at least as many values as the highest insert
    // number used.
    const DWORD_PTR v = args[index - 1];
    const WCHAR conv = spec.back();
    // The conversion letter is the spec's last character. Upper-case S or C, or an h modifier,
    // means a char string; I64 or ll passes the value whole; any other integer is cut to unsigned
    // 32 bits.
    const bool narrow = conv == u'S' || conv == u'C' || spec.find(u'h') != wstring16::npos;
    const bool wide64 = spec.find(u"I64") != wstring16::npos || spec.find(u"ll") != wstring16::npos;
    zvplatform::FormatArg arg;
    // For %2!08x! the spec is "08x": not a string and not 64-bit, so args[1] is cut to unsigned
    // and formatted with "%08x".
    if (conv == u's' || conv == u'S')
      arg = narrow ? zvplatform::MakeFormatArg(reinterpret_cast<const char*>(v))
                   : zvplatform::MakeFormatArg(reinterpret_cast<const WCHAR*>(v));
    else if (wide64)
      arg = zvplatform::MakeFormatArg(static_cast<unsigned long long>(v));
    else
      arg = zvplatform::MakeFormatArg(static_cast<unsigned>(v));
    // A negative result means the formatter refused the conversion; the partial output is then
    // discarded.
    if (zvplatform::FormatInto(out, (u"%" + spec).c_str(), zvplatform::FormatArgList(&arg, 1)) < 0) return false;
  }
  // text changes only when every insert succeeds.
  text = std::move(out);
  return true;
}

}  // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // A zero-byte request still gets one byte, so the result is non-null and LocalFree can take it.
  void* p = std::malloc(uBytes ? uBytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // When uFlags shares a bit with LPTR the requested bytes are zeroed; otherwise the block's
  // contents are left as malloc gives them.
  if (uFlags & LPTR) std::memset(p, 0, uBytes);
  return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
  // Returns null, the success value, every time; freeing null does nothing.
  std::free(hMem);
  return nullptr;
}

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD /*dwLanguageId*/, LPWSTR lpBuffer,
                     DWORD nSize, void* Arguments) {
  // Any flag outside this set makes the call fail with ERROR_INVALID_PARAMETER.
  constexpr DWORD kKnown = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_STRING |
                           FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                           FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const bool inserts = !(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS);
  // Width 0 keeps line breaks; the full mask turns the message's own breaks into spaces; any other
  // width is rejected.
  const DWORD width = dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) {  // wrapping at a width is not served
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool fromString = dwFlags & FORMAT_MESSAGE_FROM_STRING;
  const bool fromModule = dwFlags & FORMAT_MESSAGE_FROM_HMODULE;
  const bool fromSystem = dwFlags & FORMAT_MESSAGE_FROM_SYSTEM;
  // Inserts come from an array of DWORD_PTR only: a va_list cannot cross into this engine.
  if ((dwFlags & ~kKnown) || (inserts && (!(dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) || !Arguments)) || !lpBuffer ||
      (fromString ? fromModule || fromSystem || !lpSource : !fromModule && !fromSystem)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  wstring16 text;
  if (fromString) {
    // A source string is taken as given, with no CRLF appended.
    text = static_cast<const WCHAR*>(lpSource);
  } else {
    // A module's table first, then the system's when both are asked for (as Windows searches).
    const char16_t* found = nullptr;
    // lpSource is the module handle here; when both module and system are set, the system table is
    // tried only if the module has no such message.
    if (fromModule) found = zvplatform::ModuleMessage(static_cast<HMODULE>(const_cast<void*>(lpSource)), dwMessageId);
    if (!found && fromSystem)
      if (const Message* m = FindMessage(dwMessageId)) found = m->text;
    if (!found) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    // Table messages end with CRLF, as Windows' system messages do.
    text = found;
    text += u"\r\n";
  }
  // Done before inserts, so breaks made by %n survive. The CRLF appended above becomes a trailing
  // space: "Access is denied.\r\n" ends as "denied. ".
  if (width == FORMAT_MESSAGE_MAX_WIDTH_MASK)  // the text's own line breaks, not those of %n
    for (std::size_t at; (at = text.find(u"\r\n")) != wstring16::npos;) text.replace(at, 2, u" ");
  if (inserts && !ExpandInserts(text, static_cast<const DWORD_PTR*>(Arguments))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The count returned excludes the terminating null.
  const DWORD units = static_cast<DWORD>(text.size());
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // nSize is a minimum in WCHARs: 20 units with nSize 64 allocate 64, and with nSize 0 allocate
    // 21.
    const DWORD alloc = units + 1 > nSize ? units + 1 : nSize;
    auto* p = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, alloc * sizeof(WCHAR)));
    // LocalAlloc has already set ERROR_NOT_ENOUGH_MEMORY.
    if (!p) return 0;
    std::memcpy(p, text.c_str(), (units + 1) * sizeof(WCHAR));
    *reinterpret_cast<WCHAR**>(lpBuffer) = p;
    return units;
  }
  // nSize counts WCHARs including the terminator: 20 units need an nSize of at least 21.
  if (units + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpBuffer, text.c_str(), (units + 1) * sizeof(WCHAR));
  return units;
}
