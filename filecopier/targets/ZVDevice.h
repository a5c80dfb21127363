// The targets of the copy engine: ZVISource (path services, device queries, parameters) and
// ZVITarget (writing, verifying and preparing media, drive control), and ZVDevice, the base that
// holds what every target shares. The optical and the disk targets derive from ZVDevice.
#pragma once

#include <set>
#include <unordered_set>
#include <vector>

#include "filecopier/FCConfig.h"
#include "filecopier/FCObserver.h"
#include "filecopier/ZVDeviceInfo.h"
#include "optical/ZVWriter.h"
#include "win/text.h"
#include "win/types.h"

namespace zvfilecopier {

class ZVDevice;
class ZVDeviceManager;
class ZVITarget;
class ZVSessionDBManager;
class TmpFolderFinder;

// Source paths ordered without regard to case.
struct NoCaseLess {
  bool operator()(const wstring16& a, const wstring16& b) const { return zvplatform::CompareNoCase(a, b) < 0; }
};
using SkippedFiles = std::set<wstring16, NoCaseLess>;
// Whether `path` was skipped, lies in a skipped folder, or is a folder that holds a skipped path:
// such a source was not written whole and must not be committed or reported as copied.
inline bool TouchesSkipped(const SkippedFiles& inSkipped, const wstring16& inPath) {
  for (const wstring16& skipped : inSkipped) {
    const bool pathLonger = inPath.size() > skipped.size();
    const wstring16& shorter = pathLonger ? skipped : inPath;
    const wstring16& longer = pathLonger ? inPath : skipped;
    if (shorter.empty() || !zvplatform::EqualsNoCase(std::u16string_view(longer).substr(0, shorter.size()), shorter)) continue;
    if (longer.size() == shorter.size() || longer[shorter.size()] == u'\\' || shorter.back() == u'\\') return true;
  }
  return false;
}
using PathVector = std::vector<wstring16>;

class ZVISource {
 public:
  virtual ~ZVISource() = default;
  virtual HRESULT MapSourcePath(const wstring16& in, wstring16& out) = 0;
  virtual HRESULT CheckFilesAreReadable(const wstring16& inPath);
  // Bytes of the file, or of every file below the folder.
  virtual HRESULT GetSourceSize(const wstring16& inPath, LONGLONG& outSize) = 0;
};

class ZVITarget {
 public:
  virtual ~ZVITarget() = default;
  virtual HRESULT begin() = 0;
  virtual HRESULT end() = 0;
  virtual bool CanBeBootable() = 0;
  virtual bool IsOpticalDrive() = 0;
  // Entry i of the destinations is where source i goes, relative to the target's root.
  virtual HRESULT Copy(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                       int inCopyMode, const wstring16& inVolumeName, const wstring16& inCopyText,
                       bool inCommitEachFile) = 0;
  virtual HRESULT Verify(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                         int inVerifMode) = 0;
  virtual HRESULT Prepare() = 0;
  virtual HRESULT SetBootable(bool inMustBeBootable, const wstring16& inPath, bool inFirstMediaOnly, bool inSetOEMID,
                              bool inTryConversion) = 0;
  virtual wstring16 GetBootPath() = 0;
  virtual bool IsBootable() = 0;
  virtual LONGLONG GetCapacity() = 0;  // MB
  virtual LONGLONG GetAvailableSpace() = 0;  // MB
  // The free room to the byte where the target knows it, else its MB.
  virtual LONGLONG GetAvailableBytes() { return GetAvailableSpace() * 1048576; }
  virtual bool HasTray() = 0;
  virtual bool IsLoadedMediaRewritable() = 0;
  virtual HRESULT Validate() = 0;
  virtual bool HasUnlimitedSpace() = 0;
  virtual HRESULT SetCancel(bool inCancel) = 0;
  virtual HRESULT ForceIdleState() = 0;
  virtual HRESULT LockDrive() { return S_OK; }
  virtual HRESULT UnlockDrive() { return S_OK; }
  virtual HRESULT OpenTray() { return S_OK; }
  virtual HRESULT CloseTray() { return S_OK; }
  virtual HRESULT WaitForMedia(int /*inAcceptedMedia*/, bool /*inAllowRewritable*/, int* /*outMediaType*/,
                               int* /*outMediaStatus*/) {
    return E_NOTIMPL;
  }
  virtual HRESULT SetTargetVolName(const wstring16& /*inVolumeName*/) { return E_ACCESSDENIED; }
  // A medium of a kind that can be erased (a rewritable disc), and its erase. Targets without such
  // media write over what they hold.
  virtual bool IsLoadedMediumErasable() { return false; }
  // Removes from the medium the copy of `inSourceFile` (one of the sources, or a file below one)
  // that the last Copy with these lists wrote: a file left off after its copy. S_FALSE when there
  // is none; E_NOTIMPL where a written medium keeps what it holds (a disc).
  // A copy the last Copy did not write stays: the medium's earlier copy (*outEarlierKept).
  virtual HRESULT RemoveCopy(const wstring16& /*inSourceFile*/, const PathVector& /*inSources*/,
                             const PathVector& /*inDestinations*/, bool* outEarlierKept) {
    if (outEarlierKept) *outEarlierKept = false;
    return E_NOTIMPL;
  }
  // The medium is written and, where asked, verified: the work files its record names go. S_FALSE
  // when one stays (m_WorkFilesLeft names it).
  virtual HRESULT MediumDone() { return S_OK; }
  virtual HRESULT EraseMedium() { return E_NOTIMPL; }
  // A new copy judges its first medium afresh: the copy engine calls this when it prepares a copy
  // and when it resets. Targets that remember no medium have nothing to forget.
  virtual void ClearValidatedMedia() {}
  // Bytes of one cluster of the volume that receives the files; 0 where files take their bytes as
  // they are (a share, a disc).
  virtual DWORD GetClusterBytes() { return 0; }

  // MB of data of the medium being written; set by the copy engine before each Copy.
  LONGLONG m_MediaSizeMB = 0;
  // MB each medium of the plan may take: a medium that cannot hold that much is refused (0: no plan
  // yet). Set by the copy engine when it knows the plan's size, before it validates a medium.
  LONGLONG m_PlannedMediumMB = 0;
  // The bytes of these sources, as the copy engine measured them before the Copy: a target that
  // is given the same sources does not walk them again.
  PathVector m_MeasuredSources;
  ULONGLONG m_MeasuredBytes = 0;
  // The files a disk's last Copy met in its folder sources: a file that came into a folder after
  // the copy listed it is not on the medium, and is neither verified nor counted.
  std::unordered_set<wstring16> m_FolderFilesCopied;
  // The first source whose copy the last verification found unlike it (a disk's): named when the
  // medium fails.
  wstring16 m_DifferingFile;
  // The first copy the last verification found gone from the medium (a disk's): named when the
  // medium fails.
  wstring16 m_GoneCopy;
  // The work files a disk target could not remove from the medium, for the copy's summary.
  std::vector<wstring16> m_WorkFilesLeft;
  // When the session began (seconds since 1970), and whether an earlier process wrote its media: a
  // file at a planned place of a resumed session that is unlike its source and was written since
  // the session began is this session's unfinished copy, written again without a question.
  LONGLONG m_SessionCreated = 0;
  bool m_SessionResumed = false;
};

class ZVDevice : public ZVISource, public ZVITarget {
 public:
  ZVDevice() = default;
  ZVDevice(const ZVDevice&) = delete;
  ZVDevice& operator=(const ZVDevice&) = delete;
  ~ZVDevice() override = default;

  // ---- ZVISource, continued
  virtual HRESULT CheckAccess() = 0;
  virtual ZVDevice* GetDevice() { return nullptr; }
  virtual ZVITarget* GetTargetInterface() { return nullptr; }
  virtual HRESULT SetDeviceParameter(int /*inIndex*/, const GenericParam& /*inValue*/) { return S_OK; }
  virtual HRESULT GetDeviceParameter(int /*inIndex*/, GenericParam& /*outValue*/) { return S_OK; }
  virtual HRESULT RefreshInfo() = 0;
  virtual HRESULT WaitMedia(zvlib::ZVODDMediaInfo* /*outInfo*/) { return S_OK; }
  // Both interfaces name it; the optical target gives it one behaviour.
  HRESULT ForceIdleState() override { return S_OK; }

  // ---- ZVITarget, what the base answers
  wstring16 GetBootPath() override { return m_BootPath; }
  bool IsBootable() override { return m_bBootable; }
  LONGLONG GetAvailableSpace() override { return 0; }

  // Deletes every file of m_FilesToDelete; failures are ignored and the list stays.
  void DeleteListedFiles();

  const ZVDeviceInfo& Info() const { return m_Info; }

  ZVDeviceManager* m_pDeviceManager = nullptr;
  ZVDeviceInfo m_Info;
  FCObserver* m_Observer = nullptr;
  std::vector<wstring16> m_FilesToDelete;
  bool m_bBootable = false;
  wstring16 m_BootPath;
  bool m_bFirstMediaOnly = true;
  bool m_bCancel = false;
  BOOL m_CopyCancel = FALSE;
  const FCFakeSwitches* m_pFakeSwitches = nullptr;
  ZVSessionDBManager* m_pDBSessionManager = nullptr;
  int m_CurrentMediaNumber = 0;
  TmpFolderFinder** m_ppTmpFolderFinder = nullptr;

 protected:
  // The simulation switches, all clear without them.
  const FCFakeSwitches& Fakes() const;
  // Bytes of a file, or of every file below a folder; the system error of a path that cannot be
  // measured (no source counts as 0 or -1 bytes by mistake).
  static HRESULT MeasureSource(const wstring16& inPath, LONGLONG& outSize);
};

}  // namespace zvfilecopier
