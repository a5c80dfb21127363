// Version resources: GetFileVersionInfoSizeW / GetFileVersionInfoW / VerQueryValueW over the PE
// reader (peversion.cpp), reading files through the machine's file view.
#include "win/version.h"

#include <cstring>
#include <string>
#include <vector>

#include "format/le.h"
#include "host/host.h"
#include "host/hosterror.h"
#include "machine/paths.h"
#include "platform/src/peversion.h"
#include "win/errors.h"
#include "win/faults.h"

namespace {

// The version block of a file; 0 or a Win32 code.
DWORD VersionBlockOf(LPCWSTR path, std::vector<BYTE>& block) {
  block.clear();
  if (!path) return ERROR_INVALID_PARAMETER;
  // Found and read in one walk below the drive's root: a folder swapped for a link in between
  // leads the read nowhere.
  std::string bytes;
  if (DWORD e = zvplatform::ReadFileOfPath(path, &bytes)) return e;
  return zvplatform::pe::FindVersionResource(std::vector<BYTE>(bytes.begin(), bytes.end()), block);
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  if (zvplatform::FaultFires("GetFileVersionInfoSizeW", lptstrFilename ? lptstrFilename : u"")) return 0;
  std::vector<BYTE> block;
  if (DWORD e = VersionBlockOf(lptstrFilename, block)) {
    SetLastError(e);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return DWORD(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (zvplatform::FaultFires("GetFileVersionInfoW", lptstrFilename ? lptstrFilename : u"")) return FALSE;
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> block;
  if (DWORD e = VersionBlockOf(lptstrFilename, block)) {
    SetLastError(e);
    return FALSE;
  }
  // The block's own length field stays as in the file, so queries never read past dwLen bytes.
  std::memcpy(lpData, block.data(), std::min<size_t>(dwLen, block.size()));
  if (dwLen < block.size() && dwLen >= 2) {
    BYTE* p = static_cast<BYTE*>(lpData);
    zvformat::PutLe16(p, WORD(dwLen));
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* block = static_cast<const BYTE*>(pBlock);
  const DWORD size = zvformat::Le16(block);
  const void* value = nullptr;
  if (!zvplatform::pe::QueryValue(block, size, lpSubBlock, &value, puLen)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *lplpBuffer = const_cast<void*>(value);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
