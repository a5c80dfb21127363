// ZRVArchiver: the sources of a copy (recovery partition, client lists, boot files, folder walks).
#include "archiver/ZRVArchiver.h"

namespace ZrvGenericArchiver {

HRESULT ZRVArchiver::AddSourcesFromXml(const wstring16& /*inFilePath*/) { return E_NOTIMPL; }
HRESULT ZRVArchiver::AddSourcesFromRP() { return E_NOTIMPL; }
HRESULT ZRVArchiver::AddBootFilesFromConfig() { return E_NOTIMPL; }
HRESULT ZRVArchiver::ClearSources() { return E_NOTIMPL; }
HRESULT ZRVArchiver::SetFSBPath(const wstring16& /*inPath*/) { return E_NOTIMPL; }
HRESULT ZRVArchiver::AddBackupToCopy(const wstring16& /*inSrcPath*/) { return E_NOTIMPL; }
HRESULT ZRVArchiver::addToFileListIfNotAlreadyThere(const zvfilecopier::SourceElement& /*inElement*/) {
  return E_NOTIMPL;
}

}  // namespace ZrvGenericArchiver
