// The writer's burn flows: the public burn operations, the dispatch on the burn mode, the image
// build through the ISO image builder and the builder's progress turned into writer events.
#include <memory>

#include "foundation/ZVLog.h"
#include "optical/ZVVerif.h"
#include "optical/ZVWriter.h"
#include "optical/ZVWriterStates.h"
#include "optical/iso/ZVIso.h"
#include "win/files.h"

namespace zvlib {
namespace {

// Every function in this file logs through the one shared log instance.
CZVLog& Log() { return *CZVLog::GetInstance(); }

// Used by ImageFileName when nothing usable is left of the client's name.
constexpr const WCHAR* kDefaultImageName = u"Image.iso";
constexpr int kIsoBuilderChoice = 1;

// Lets the unique_ptr in DoBuildISOImage delete the builder on every return path, including the
// early returns after a failed AddPath.
struct BuilderDeleter {
  void operator()(zviso::IZVIso* builder) const { delete builder; }
};

}  // namespace

// The name comes from the client's volume name, and an image must never land outside its folder.
CZVString CZVWriter::ImageFileName(const CZVString& name) {
  // Keeps only what follows the last '\\', '/' or ':'. For example, "D:\\discs\\Holiday" gives
  // "Holiday" and "a/.." gives "..", which falls back to the default name.
  std::u16string component = name;
  const auto cut = component.find_last_of(u"\\/:");
  if (cut != std::u16string::npos) component.erase(0, cut + 1);
  if (component.empty() || component == u"." || component == u"..") return kDefaultImageName;
  return CZVString(component);
}

CZVString CZVWriter::TempImagePath() const {
  // Trailing backslashes are dropped so that exactly one separator joins folder and name. For
  // example, folder "C:\\Temp\\" with name "Backup" gives "C:\\Temp\\Backup.iso".
  CZVString path = m_TempFolder;
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  return path + u"\\" + ImageFileName(m_IsoName) + u".iso";
}

// ---- public operations

HRESULT CZVWriter::BurnFiles(const ZVPathList& sources, const ZVPathList& destinations, const CZVString& bootImage,
                             const CZVString& volumeName) {
  Log().Info(u"BurnFiles()");
  SendEvent(ZVODD_OPERATION_BURN_FILES, ZVODD_PHASE_STARTED, true);
  // Listed before any engine reads them: what a folder gains from here on is not on the disc.
  m_BurntFolders = ListBurntFolders(sources);
  const HRESULT hr = m_pOperationState->BurnFiles(this, sources, destinations, bootImage, volumeName);
  SendEvent(ZVODD_OPERATION_BURN_FILES, ZVODD_PHASE_ENDED, true);
  // Clears the cancel request so it does not carry into the next operation. The nested
  // BuildISOImage and BurnISOImage calls clear it too, so DoBurnFiles goes by their results.
  m_bUserCancel = false;
  return hr;
}

HRESULT CZVWriter::BuildISOImage(const ZVPathList& sources, const ZVPathList& destinations,
                                 const CZVString& bootImage, const CZVString& volumeName,
                                 const CZVString& imagePath) {
  Log().Info(u"BuildISOImage()");
  SendEvent(ZVODD_OPERATION_BUILD_ISO, ZVODD_PHASE_STARTED, true);
  const HRESULT hr =
      m_pOperationState->BuildISOImage(this, sources, destinations, bootImage, volumeName, imagePath);
  SendEvent(ZVODD_OPERATION_BUILD_ISO, ZVODD_PHASE_ENDED, true);
  m_bUserCancel = false;
  return hr;
}

HRESULT CZVWriter::BurnISOImage(const WCHAR* imagePath, LONG closeDisc) {
  Log().Info(u"BurnISOImage()");
  SendEvent(ZVODD_OPERATION_BURN_ISO, ZVODD_PHASE_STARTED, true);
  HRESULT hr;
  // Checked before the state is asked. A null or missing image is E_INVALIDARG in any state and
  // still sends the failed and ended events.
  if (!imagePath) {
    Log().Error(u"NULL strFileName");
    hr = E_INVALIDARG;
  } else if (!PathFileExistsW(imagePath)) {
    Log().Error(u"ISO file doesn't exist: %s", imagePath);
    hr = E_INVALIDARG;
  } else {
    hr = m_pOperationState->BurnISOImage(this, imagePath, closeDisc);
  }
  // A failure sends phase 6 first, then the ended event that every call sends.
  if (FAILED(hr)) SendEvent(ZVODD_OPERATION_BURN_ISO, ZVODD_PHASE_FAILED, true);
  SendEvent(ZVODD_OPERATION_BURN_ISO, ZVODD_PHASE_ENDED, true);
  m_bUserCancel = false;
  return hr;
}

HRESULT CZVWriter::BurnOnTheFly(const ZVPathList& sources, const ZVPathList& destinations,
                                const CZVString& bootImage, const CZVString& volumeName) {
  Log().Info(u"BurnOnTheFly()");
  SendEvent(ZVODD_OPERATION_BURN_ON_THE_FLY, ZVODD_PHASE_STARTED, true);
  // A folder's destination is the folder it becomes, a file's the folder it goes into, as an image
  // build takes them; the engines are given them without a trailing separator.
  ZVPathList adjusted;
  adjusted.reserve(sources.size());
  // Strips one trailing separator from each destination. For example, "Docs\\" becomes "Docs",
  // while "Docs" and an empty destination stay as they are.
  for (size_t i = 0; i < sources.size() && i < destinations.size(); ++i) {
    std::u16string destination = destinations[i];
    if (!destination.empty() && destination.back() == u'\\') destination.pop_back();
    adjusted.emplace_back(destination);
  }
  const HRESULT hr = m_pOperationState->BurnOnTheFly(this, sources, adjusted, bootImage, volumeName);
  SendEvent(ZVODD_OPERATION_BURN_ON_THE_FLY, ZVODD_PHASE_ENDED, true);
  m_bUserCancel = false;
  return hr;
}

// ---- the flows

HRESULT CZVWriter::DoBurnFiles(const ZVPathList& sources, const ZVPathList& destinations, const CZVString& bootImage,
                               const CZVString& volumeName) {
  // Element i of one list pairs with element i of the other, so unequal lengths are refused before
  // anything is written.
  if (sources.size() != destinations.size()) return E_INVALIDARG;
  // A mode outside 0 to 3 does nothing and reports success.
  if (m_BurnMode > BURN_MODE_BUILD_ISO_ONLY || m_BurnMode < BURN_MODE_BUILD_AND_BURN_ISO) return S_OK;
  if (m_BurnMode == BURN_MODE_ON_THE_FLY) {
    // An engine without on-the-fly support fails here instead of falling back to an image build.
    if (FAILED(IsBurnOnTheFlyAvailable())) return E_NOTIMPL;
    return BurnOnTheFly(sources, destinations, bootImage, volumeName);
  }
  const CZVString imagePath = TempImagePath();
  HRESULT hr = S_OK;
  if (m_BurnMode == BURN_MODE_BURN_EXISTING_ISO) {
    // No build is done in this mode. Moving to ISOBuilt lets the image already at TempImagePath
    // pass BurnISOImage's state check.
    SetOperationState(OPERATION_STATE_ISO_BUILT);
  } else {
    hr = BuildISOImage(sources, destinations, bootImage, volumeName, imagePath);
  }
  // Only a complete image is burnt: a build that answered anything but S_OK stops here.
  if (hr == S_OK) {
    if (m_BurnMode == BURN_MODE_BUILD_ISO_ONLY) {
      // Build-only mode ends in Burnt, the state that VerifyMedia accepts.
      SetOperationState(OPERATION_STATE_BURNT);
    } else {
      hr = BurnISOImage(imagePath.GetString(), 1);
    }
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;
  }
  // Runs on success and failure alike, and in existing-image mode it also removes the image that
  // was just burnt.
  if (m_bDeleteIsoAfterBurn) DeleteFileW(imagePath.GetString());
  return hr;
}

HRESULT CZVWriter::DoBuildISOImage(const ZVPathList& sources, const ZVPathList& destinations,
                                   const CZVString& bootImage, const CZVString& volumeName,
                                   const CZVString& imagePath) {
  if (m_bDeleteIsoAfterBurn)
    Log().Info(u"delete iso image file after success: %s", imagePath);
  else
    Log().Info(u"letting iso image file after success: %s", imagePath);
  std::unique_ptr<zviso::IZVIso, BuilderDeleter> builder(
      zviso::CreateIsoBuilder(kIsoBuilderChoice, &CZVWriter::IsoBuildProgressCallback, this));
  if (!builder) return E_OUTOFMEMORY;
  for (size_t i = 0; i < sources.size() && i < destinations.size(); ++i) {
    // The first rejected pair ends the build with that result.
    const HRESULT hr = builder->AddPath(sources[i], destinations[i]);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = builder->SetVolumeName(volumeName.GetString());
  // The image is built only after the builder accepts the volume name.
  if (SUCCEEDED(hr)) hr = builder->BuildIso(imagePath, bootImage);
  return hr;
}

BOOL CZVWriter::IsoBuildProgressCallback(int type, DWORD_PTR value1, DWORD value2, LPVOID context) {
  auto* writer = static_cast<CZVWriter*>(context);
  ZVODDEventInfo info;
  if (type == zviso::ISO_EVENT_PROGRESS) {
    info.phase = ZVODD_PHASE_PROGRESS;
    info.current = value1;
    info.total = value2;
  } else if (type == zviso::ISO_EVENT_ERROR) {
    // In an error report, value1 carries the address of the builder's text and value2 its length.
    // Both are passed on unchanged in the event record.
    const auto* text = reinterpret_cast<const WCHAR*>(value1);
    if (text) Log().Error(u" An error occurred: %s", text);
    info.phase = ZVODD_PHASE_ABORTED;
    info.current = value1;
    info.total = value2;
  }
  // Report types other than progress and error send no event, but the cancel check below still
  // runs for them.
  if (writer && (type == zviso::ISO_EVENT_PROGRESS || type == zviso::ISO_EVENT_ERROR))
    writer->SendEvent(ZVODD_OPERATION_BUILD_ISO, info);
  // Answering FALSE asks the builder to abort, so a pending cancel request stops the build at its
  // next report.
  if (writer && writer->CheckUserCancel() == E_ABORT) {
    Log().Info(u"Aborting ISO building");
    return FALSE;
  }
  return TRUE;
}

}  // namespace zvlib
