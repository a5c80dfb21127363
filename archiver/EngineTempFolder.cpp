// The archiver engine's own temporary folder.
#include "archiver/EngineTempFolder.h"

#include "filecopier/FCUtils.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/system.h"
#include "win/text.h"

namespace ZrvGenericArchiver {

namespace {

constexpr const WCHAR* kFolderPattern = u"%sZRVArchiver%u";
// Names tried before giving up; each one taken means another engine (or someone else) holds it.
constexpr unsigned kNamesTried = 1000;

}  // namespace

EngineTempFolder::~EngineTempFolder() {
  if (!m_Folder.empty()) zvfilecopier::FCUtils::DeleteFolder(m_Folder.substr(0, m_Folder.size() - 1));
}

HRESULT EngineTempFolder::Get(wstring16& outFolder) {
  if (m_Folder.empty()) {
    WCHAR temp[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) return HRESULT_FROM_WIN32(length ? ERROR_BUFFER_OVERFLOW : GetLastError());
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned n = 0; n < kNamesTried && error == ERROR_ALREADY_EXISTS; ++n) {
      const wstring16 folder = zvplatform::Format(kFolderPattern, temp, n);
      if (CreateDirectoryW(folder.c_str(), nullptr)) {
        m_Folder = folder + u"\\";
        error = ERROR_SUCCESS;
      } else {
        error = GetLastError();
      }
    }
    if (m_Folder.empty()) return HRESULT_FROM_WIN32(error);
  }
  outFolder = m_Folder;
  return S_OK;
}

}  // namespace ZrvGenericArchiver
