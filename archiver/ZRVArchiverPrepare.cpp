// ZRVArchiver: checking, preparing and starting a copy, with the edition's boot files, master log,
// BCD export and OTC preload.
#include "archiver/ZRVArchiver.h"

namespace ZrvGenericArchiver {

HRESULT ZRVArchiver::Check() { return E_NOTIMPL; }
HRESULT ZRVArchiver::Prepare() { return E_NOTIMPL; }
HRESULT ZRVArchiver::Start() { return E_NOTIMPL; }
int ZRVArchiver::GetORLModeKind() { return 0; }
HRESULT ZRVArchiver::SetFakeDirectOTCOnTarget() { return E_NOTIMPL; }
bool ZRVArchiver::GetFakeDirectOTCOnTarget() { return m_FakeDirectOTC; }
HRESULT ZRVArchiver::FindOTCLocation(INT64 /*inTotalSizeMB*/, wstring16& /*outLocation*/) { return E_NOTIMPL; }
HRESULT ZRVArchiver::isOTCLocation(WCHAR /*inLetter*/, bool& /*outIsOTC*/) { return E_NOTIMPL; }
HRESULT ZRVArchiver::SetOTCLocation(const wstring16& /*inLocation*/) { return E_NOTIMPL; }
HRESULT ZRVArchiver::RenameVQMFoldersIfNeeded() { return E_NOTIMPL; }
bool ZRVArchiver::IsDiskOrlindeOTC(const wstring16& /*inLocation*/) { return false; }
HRESULT ZRVArchiver::CreateOTCFlagOnDisk(WCHAR /*inLetter*/) { return E_NOTIMPL; }
HRESULT ZRVArchiver::ExportBCD() { return E_NOTIMPL; }
HRESULT ZRVArchiver::UpdateAndAddMasterLog() { return E_NOTIMPL; }

}  // namespace ZrvGenericArchiver
