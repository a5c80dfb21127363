// The verifier and the writer's verification: waits for the burnt disc, then compares each source
// file with its copy by CRC-32 (the foundation's CRC over large reads), reporting event 27.
#include "optical/ZVVerif.h"

#include <functional>
#include <memory>
#include <new>

#include "foundation/ZVCrypto.h"
#include "foundation/ZVLog.h"
#include "format/le.h"
#include "optical/ZVWriterStates.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/text.h"

using zvlib::CZVLog;
using zvlib::CZVString;
using zvlib::ZVPathList;

namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

// Large reads keep verification near the speed of the medium; a multiple of the step size keeps
// the steps on whole mebibytes.
constexpr DWORD kReadChunk = 256u * 1024u;
static_assert(CalcCrcBoost::kStepBytes % kReadChunk == 0);

constexpr DWORD kMissingCode = ERROR_FILE_NOT_FOUND;
constexpr DWORD kMismatchCode = ERROR_CRC;
constexpr int kDriveAttempts = 20;

// The verification total: twice the whole mebibytes, as each file is read on both sides.
DWORD VerificationTotal(ULONGLONG bytes) { return static_cast<DWORD>(bytes / CalcCrcBoost::kStepBytes * 2); }

// Joins two path parts with one backslash where needed; an empty part adds nothing.
CZVString Join(const CZVString& left, const CZVString& right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  CZVString out = left;
  const bool leftEnds = left.back() == u'\\' || left.back() == u':';
  const bool rightStarts = right.front() == u'\\' || right.front() == u'/';
  if (!leftEnds && !rightStarts) out += u"\\";
  // One separator between the parts, never two.
  out += (left.back() == u'\\' && rightStarts) ? std::u16string_view(right).substr(1) : std::u16string_view(right);
  return out;
}

CZVString FileNameOf(const CZVString& path) {
  const auto cut = path.find_last_of(u"\\/");
  return cut == std::u16string::npos ? path : CZVString(path.substr(cut + 1));
}

bool Attributes(const CZVString& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(path.GetString(), GetFileExInfoStandard, &data) != FALSE;
}

ULONGLONG SizeOf(DWORD high, DWORD low) { return (ULONGLONG(high) << 32) | low; }

// The boot configuration store is rewritten at boot and is never compared.
bool IsBootStore(const CZVString& path) { return _wcsicmp(FileNameOf(path).GetString(), u"BCD") == 0; }

// Calls `onFile` for every regular file under `folder` at any depth with its path relative to the
// folder; the system's code of the first folder that cannot be listed, else 0. `onFile` answering
// false stops the walk.
using FileVisitor = std::function<bool(const CZVString& path, const CZVString& relative, ULONGLONG size)>;
DWORD WalkFiles(const CZVString& folder, const CZVString& relative, const FileVisitor& onFile, CZVString& failed) {
  WIN32_FIND_DATAW found;
  const CZVString here = Join(folder, relative);
  HANDLE find = FindFirstFileW(Join(here, u"*").GetString(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    failed = here;
    return code == ERROR_FILE_NOT_FOUND ? 0 : code;
  }
  DWORD result = 0;
  bool go = true;
  do {
    const std::u16string_view name(found.cFileName);
    if (name == u"." || name == u"..") continue;
    const CZVString inner = Join(relative, CZVString(found.cFileName));
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      result = WalkFiles(folder, inner, onFile, failed);
      if (result != 0) break;
    } else {
      go = onFile(Join(folder, inner), inner, SizeOf(found.nFileSizeHigh, found.nFileSizeLow));
    }
  } while (go && result == 0 && FindNextFileW(find, &found));
  FindClose(find);
  return result;
}

}  // namespace

CZVString VerifError::Describe() const {
  CZVString out;
  out.Format(u"%s: \"%s\"", text, path1);
  if (!path2.empty()) out.AppendFormat(u", \"%s\"", path2);
  const std::u16string message = code != 0 ? zvplatform::SystemMessage(code) : std::u16string();
  if (!message.empty()) out.AppendFormat(u" (%s)", message);
  return out;
}

// ---- the comparison

HRESULT CalcCrcBoost::ComputeFileCrc(const CZVString& path, DWORD& crc) {
  crc = 0;
  HANDLE file = CreateFileW(path.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    Log().Error(u"CalcCrcBoost::Can't open file (errno:%d): %s", code, path);
    return 1;
  }
  HRESULT result = 0;
  zvlib::CZVCrypto crypto;
  zvlib::ZVHashContext* hash = crypto.HashCreate(zvlib::ZV_HASH_CRC32);
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kReadChunk]);
  if (!hash || !buffer) {
    Log().Error(u"Found an exception with %s.", u"out of memory");
    result = 1;
  }
  while (result == 0) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.get(), kReadChunk, &got, nullptr)) {
      // A read failure is an unreadable file, never the CRC of what was read so far.
      Log().Error(u"Failed to open file %s", path);
      result = 1;
      break;
    }
    if (got == 0) break;
    crypto.HashUpdate(hash, buffer.get(), got);
    m_SinceStep += got;
    if (m_SinceStep >= m_Threshold) {
      m_Reported += m_SinceStep;
      m_SinceStep = 0;
      if (!m_Callback || !m_Callback(VERIF_STEP, 0, static_cast<DWORD>(m_Total), m_Context)) result = E_ABORT;
    }
  }
  if (hash) {
    BYTE digest[4] = {};
    crypto.HashFinal(hash, digest);
    if (result == 0) crc = zvformat::Le32(digest);
  }
  CloseHandle(file);
  return result;
}

std::optional<VerifError> CalcCrcBoost::CompareFiles(const CZVString& source, const CZVString& destination) {
  Log().Info(u"src: %s", source);
  Log().Info(u"   dest: %s", destination);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(source, data)) return VerifError{u"source file is missing", source, u"", kMissingCode};
  if (!Attributes(destination, data)) return VerifError{u"dest file is missing", destination, u"", kMissingCode};
  const HRESULT sourceResult = ComputeFileCrc(source, m_SourceCrc);
  if (sourceResult != 0) {
    Log().Error(u"%s file ", source);
    return VerifError{sourceResult == E_ABORT ? u"verification cancelled" : u"source file cannot be read", source,
                      u"", 0};
  }
  const HRESULT destinationResult = ComputeFileCrc(destination, m_DestinationCrc);
  if (destinationResult != 0) {
    Log().Error(u"%s file ", destination);
    return VerifError{destinationResult == E_ABORT ? u"verification cancelled" : u"dest file cannot be read",
                      destination, u"", 0};
  }
  if (m_SourceCrc != m_DestinationCrc) return VerifError{u"crc mismatch", source, destination, kMismatchCode};
  return std::nullopt;
}

// ---- the verifier

HRESULT CZVVerif::VerifyBurning(const CZVString& root, VerifProgressFn callback, LPVOID context,
                                const ZVPathList& sources, const ZVPathList& destinations) {
  BOOL goOn = TRUE;
  HRESULT hr = S_OK;
  if (sources.size() != destinations.size()) {
    Log().Error(u"CZVVerif::VerifyBurning SourceFilesList.size()=%d != DestinationFilesList.size()=%d",
                static_cast<int>(sources.size()), static_cast<int>(destinations.size()));
    hr = E_INVALIDARG;
  }
  m_Callback = callback;
  m_Context = context;
  std::optional<VerifError> failure;
  ULONGLONG bytes = 0;
  if (hr == S_OK) {
    // A source gone before the comparison starts fails here, before any event.
    for (const CZVString& source : sources) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!Attributes(source, data)) {
        failure = VerifError{u"source file is missing", source, u"", kMissingCode};
        break;
      }
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        bytes += SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
        continue;
      }
      CZVString unlisted;
      const DWORD code = WalkFiles(source, u"", [&](const CZVString&, const CZVString&, ULONGLONG size) {
        bytes += size;
        return true;
      }, unlisted);
      if (code != 0) {
        failure = VerifError{u"folder cannot be listed", unlisted, u"", code};
        break;
      }
    }
  }
  const DWORD total = VerificationTotal(bytes);
  if (hr == S_OK && !failure) {
    if (m_Callback && !m_Callback(VERIF_START, 0, total, m_Context)) {
      goOn = FALSE;
      hr = E_ABORT;
    }
  }
  if (hr == S_OK && !failure) {
    CalcCrcBoost state(total, m_Callback, m_Context);
    for (size_t i = 0; i < sources.size() && !failure; ++i) {
      const CZVString& source = sources[i];
      CZVString destination = destinations[i];
      if (destination.empty()) continue;
      while (!destination.empty() && destination.back() == u'\\') destination.pop_back();
      const CZVString base = Join(root, destination);
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (Attributes(source, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The image builder puts a folder's content, with its structure, into the destination.
        CZVString unlisted;
        const DWORD code = WalkFiles(source, u"", [&](const CZVString& path, const CZVString& relative, ULONGLONG) {
          // The walk goes on in a parent folder after a sub-folder stopped it: the first failure stays.
          if (!failure) failure = state.CompareFiles(path, Join(base, relative));
          return !failure;
        }, unlisted);
        if (code != 0 && !failure) failure = VerifError{u"folder cannot be listed", unlisted, u"", code};
      } else if (IsBootStore(source)) {
        Log().Info(u"Boot configuration store not verified: %s", source);
      } else {
        failure = state.CompareFiles(source, Join(base, FileNameOf(source)));
      }
    }
  }
  if (failure) {
    Log().Warning(u"Verification Error : %s", failure->Describe());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (Attributes(failure->path1, data))
      Log().Info(u"file size of path1: %ld", static_cast<LONGLONG>(SizeOf(data.nFileSizeHigh, data.nFileSizeLow)));
    if (!failure->path2.empty() && Attributes(failure->path2, data))
      Log().Info(u"file size of path2: %ld", static_cast<LONGLONG>(SizeOf(data.nFileSizeHigh, data.nFileSizeLow)));
    hr = E_FAIL;
  }
  if (m_Callback) goOn = m_Callback(VERIF_END, 0, total, m_Context);
  return goOn ? hr : E_ABORT;
}

// ---- the writer's verification

namespace zvlib {

HRESULT CZVWriter::VerifyMedia(const ZVPathList& sources, const ZVPathList& destinations) {
  const HRESULT hr = m_pOperationState->VerifyMedia(this, sources, destinations);
  SendEvent(ZVODD_OPERATION_VERIFY_MEDIA);
  m_bUserCancel = false;
  return hr;
}

// The freshly burnt disc may take a while to answer; the wait does not look at the cancel request.
HRESULT CZVWriter::DoVerifyMedia(const ZVPathList& sources, const ZVPathList& destinations) {
  CZVVerif verifier;
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < kDriveAttempts; ++attempt) {
    hr = WaitForDriveIsAvailable(GetDriveLetter());
    if (FAILED(hr)) continue;
    CZVString root;
    root.Format(u"%c:\\", GetDriveLetter());
    return verifier.VerifyBurning(root, &CZVWriter::VerifProgressCallback, this, sources, destinations);
  }
  return hr;
}

BOOL CZVWriter::VerifProgressCallback(LONG type, DWORD_PTR, DWORD value, LPVOID context) {
  auto* writer = static_cast<CZVWriter*>(context);
  if (!writer) return TRUE;
  ZVODDEventInfo info;
  info.total = value;
  switch (type) {
    case VERIF_START:
      writer->m_VerifiedCount = 0;
      info.phase = ZVODD_PHASE_STARTED;
      break;
    case VERIF_STEP:
      info.phase = ZVODD_PHASE_PROGRESS;
      info.current = static_cast<ULONGLONG>(++writer->m_VerifiedCount);
      break;
    case VERIF_END:
      info.phase = ZVODD_PHASE_ENDED;
      info.current = static_cast<ULONGLONG>(writer->m_VerifiedCount);
      break;
    default:
      break;
  }
  writer->SendEvent(ZVODD_OPERATION_VERIFY_MEDIA, info);
  return writer->CheckUserCancel() == E_ABORT ? FALSE : TRUE;
}

}  // namespace zvlib
