// What every target shares: the base answers of the source interface and the clean-up of the
// files a target listed for deletion.
#include "filecopier/targets/ZVDevice.h"

#include "filecopier/FCUtils.h"
#include "win/errors.h"
#include "win/files.h"

namespace zvfilecopier {

HRESULT ZVISource::CheckFilesAreReadable(const wstring16&) { return E_FAIL; }

void ZVDevice::DeleteListedFiles() {
  for (const wstring16& file : m_FilesToDelete) DeleteFileW(file.c_str());
}

const FCFakeSwitches& ZVDevice::Fakes() const {
  static const FCFakeSwitches kNone;
  return m_pFakeSwitches ? *m_pFakeSwitches : kNone;
}

HRESULT ZVDevice::MeasureSource(const wstring16& inPath, LONGLONG& outSize) {
  const DWORD attributes = GetFileAttributesW(inPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    outSize = FCUtils::GetFolderSize(inPath);
    return S_OK;
  }
  const LONGLONG size = FCUtils::GetFileSize(inPath);
  if (size < 0) {
    const DWORD error = GetLastError();
    outSize = 0;
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  outSize = size;
  return S_OK;
}

}  // namespace zvfilecopier
