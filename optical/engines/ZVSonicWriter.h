// The PrimoSDK engine's writer: tray and lock, media identification, image burning, verification
// and erasing as jobs of the library, and burning on the fly through an image the library builds.
#pragma once

#include <utility>
#include <vector>

#include "optical/ZVWriter.h"
#include "optical/engines/PrimoSDKWrapper.h"

namespace zvlib {

// The drive description a unit reports (ANSI, NUL-terminated within `bytes`, or filling them) as
// wide text of at most 64 characters.
CZVString PrimoSDKDescriptionText(const char* description, std::size_t bytes);

class CZVSonicWriter : public CZVWriter {
 public:
  // `unit` carries host, target id and drive letter; the wrapper and the handle are the manager's.
  CZVSonicWriter(DWORD handle, DWORD unit, const CZVString& description, CPrimoSDKWrapper* wrapper);

  HRESULT IsBurnOnTheFlyAvailable() override { return S_OK; }

 protected:
  HRESULT DoVerifyFile(const WCHAR* imagePath) override;
  // Non-zero: a quick erase.
  HRESULT DoFormatRW(LONG quick) override;
  HRESULT DoGetMediaInfo(ZVODDMediaInfo* outInfo) override;
  HRESULT DoOpenTray() override;
  HRESULT DoCloseTray() override;
  HRESULT DoLockTray() override;
  HRESULT DoUnlockTray() override;
  HRESULT DoUserCancel() override { return S_OK; }
  HRESULT DoBurnISOImage(const WCHAR* imagePath, LONG closeDisc) override;
  // The destinations are the adjusted ones: a file goes into its destination folder, a folder
  // with its content into its destination folder under its own name.
  HRESULT DoBurnOnTheFly(const ZVPathList& sources, const ZVPathList& destinations, const CZVString& bootImage,
                         const CZVString& volumeName) override;

  DWORD m_hPrimo;
  DWORD m_Unit;
  DWORD m_OnTheFlyUnit = 0;
  CPrimoSDKWrapper* m_pWrapper;
  // (PrimoSDK media code, media flags of the device layer).
  std::vector<std::pair<DWORD, DWORD>> m_MediaTable;

 private:
  // How a running job reports to the sink and hears a cancel.
  struct JobStyle {
    ZVODDEventEnum event;
    bool everyPass;         // progress on every pass, also without an amount
    bool finishingPhase;    // phase 3 when the amounts are equal
    bool sinkSetsCancel;    // E_ABORT from the sink sets the writer's cancel request
    bool anyAnswerAborts;   // any answer of the sink but S_OK aborts
  };
  struct JobEnd {
    DWORD last = PRIMOSDK_OK;   // the last answer of PrimoSDK_RunningStatus
    DWORD unit = PRIMOSDK_OK;   // PrimoSDK_UnitStatus after a final 0
    DWORD Code() const { return last != PRIMOSDK_OK ? last : unit; }
  };
  // What PrepareOnTheFly took, for CloseOnTheFly to give back.
  struct OnTheFly {
    bool blocked = false;
    bool ainOff = false;
    bool imageOpen = false;
    bool burnt = false;
  };

  // Polls the started job once a second on the platform clock until it ends.
  JobEnd RunJob(const JobStyle& style, DWORD* unitList);
  HRESULT Progress(const JobStyle& style, ZVODDEventPhase phase, ULONGLONG current, ULONGLONG total);

  BOOL PrepareOnTheFly(const CZVString& volumeLabel, const CZVString& bootImage, OnTheFly& taken);
  BOOL AddSource(const CZVString& source, const CZVString& destination);
  BOOL CreateFolder(const CZVString& imageFolder);
  BOOL AddFiles(const CZVString& imagePath, const CZVString& source);
  BOOL AddFolderContent(const CZVString& imageFolder, const CZVString& sourceFolder);
  BOOL RunOnTheFlyBurn(OnTheFly& taken);
  BOOL CloseOnTheFly(const char* holder, const OnTheFly& taken);
};

}  // namespace zvlib
