// ZVHDDDevice: the target for a local fixed disk, a USB disk or a network share. It copies each
// medium with the system's file copy, asks the client about existing files and copy errors,
// verifies by CRC-32, commits copied files in the session database and, in the image mode,
// builds an ISO image file instead of copying.
#pragma once

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>

#include "filecopier/targets/BootableUSBCreator.h"
#include "filecopier/targets/FileFlusher.h"
#include "filecopier/targets/ZVDevice.h"

namespace zvlib {
class CZVDisk;
class CZVPartition;
}  // namespace zvlib

namespace zvfilecopier {

// The CRCs of a file and its copy, read on any thread, with what their reads would log.
struct VerifiedCrcs;

class ZVHDDDevice : public ZVDevice {
 public:
  // How often Verify compares a file again when the client keeps asking for a retry.
  static constexpr int kMaxVerifyRetries = 3;

  // The device parameters of a network share.
  enum DeviceParameter : int { PARAM_NETWORK_PATH = 0, PARAM_USER_NAME = 1, PARAM_PASSWORD = 2 };

  // The context of the system copy's progress routine.
  struct CopyProgressContext {
    FCObserver* observer = nullptr;
    wstring16 source;
    wstring16 destination;
    int lastPercent = -1;
  };

  // inType: a local disk, a USB disk or a network share.
  explicit ZVHDDDevice(DeviceInfoTypeEnum inType);

  // A copied file of this size or more is flushed at once on a thread of its own, while the next
  // files are copied: its bytes reach the disk meanwhile instead of at the medium's flush.
  ULONGLONG m_FlushBehindBytes = 32ull << 20;
  // A batch of replaced files is settled (each flushed and renamed, their folders flushed) once it
  // holds this many files or bytes: their flushes are made many at once, behind the copy.
  std::size_t m_ReplaceBatchFiles = 1000;
  ULONGLONG m_ReplaceBatchBytes = 64ull << 20;

  // ---- ZVISource
  HRESULT MapSourcePath(const wstring16& in, wstring16& out) override;
  HRESULT CheckFilesAreReadable(const wstring16& inPath) override;
  HRESULT GetSourceSize(const wstring16& inPath, LONGLONG& outSize) override;
  HRESULT CheckAccess() override;
  ZVDevice* GetDevice() override { return this; }
  ZVITarget* GetTargetInterface() override { return this; }
  HRESULT SetDeviceParameter(int inIndex, const GenericParam& inValue) override;
  HRESULT GetDeviceParameter(int inIndex, GenericParam& outValue) override;
  HRESULT RefreshInfo() override;
  // Makes the USB disk bootable before its first medium (the bootable-USB preparation).
  virtual HRESULT SetBootable();
  virtual HRESULT Reserved() { return 0; }

  // ---- ZVITarget
  HRESULT begin() override;
  HRESULT end() override;
  bool CanBeBootable() override { return m_Info.m_Type == DEVICE_REMOVABLE_USB_DEVICE; }
  bool IsOpticalDrive() override { return false; }
  HRESULT Copy(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped, int inCopyMode,
               const wstring16& inVolumeName, const wstring16& inCopyText, bool inCommitEachFile) override;
  HRESULT Verify(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                 int inVerifMode) override;
  HRESULT RemoveCopy(const wstring16& inSourceFile, const PathVector& inSources, const PathVector& inDestinations,
                     bool* outEarlierKept) override;
  HRESULT MediumDone() override;
  HRESULT Prepare() override;
  HRESULT SetBootable(bool inMustBeBootable, const wstring16& inPath, bool inFirstMediaOnly, bool inSetOEMID,
                      bool inTryConversion) override;
  LONGLONG GetCapacity() override { return m_Info.m_Capacity; }
  LONGLONG GetAvailableSpace() override { return m_bBootable ? m_Info.m_Capacity : m_Info.m_AvailableSpace; }
  // The volume's free bytes, as long as they are what its MB figure was taken from.
  LONGLONG GetAvailableBytes() override {
    const LONGLONG mb = GetAvailableSpace();
    if (!m_bBootable && m_Info.m_AvailableBytes >= 0 && m_Info.m_AvailableBytes / 1048576 == mb) return m_Info.m_AvailableBytes;
    return mb * 1048576;
  }
  bool HasTray() override { return false; }
  bool IsLoadedMediaRewritable() override { return true; }
  HRESULT Validate() override { return S_OK; }
  bool HasUnlimitedSpace() override { return m_Info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE; }
  DWORD GetClusterBytes() override;
  HRESULT SetCancel(bool inCancel) override;
  HRESULT SetTargetVolName(const wstring16& inVolumeName) override;

  // Describes the volume of a partition of the disk: the disk's name, the mount point's letter (0
  // without one), sizes, disk and partition numbers, flash flag, file system, label and serial.
  // ERROR_DISK_TEST when the disk's fixed-media test fails; S_FALSE when the volume information
  // could not be read (label and serial then left as they were).
  static HRESULT DescribePartition(zvlib::CZVDisk& inDisk, zvlib::CZVPartition& inPartition, ZVDeviceInfo& ioInfo);

  // The folder every destination is relative to: the share, or "X:".
  wstring16 DestinationRoot() const;

 protected:
  HRESULT ConnectShare();
  // `inListedSize`: the source's size as its folder's listing gave it; null for a file named alone.
  // `inListed`: what the destination folder's listing, taken just before, held at the file's name.
  enum class Listed { Unknown, Absent, File };
  HRESULT CopyOneFile(const wstring16& inDestination, SkippedFiles& ioSkipped, const wstring16& inSource,
                      const ULONGLONG* inListedSize, Listed inListed = Listed::Unknown);
  HRESULT CopyDirectory(const wstring16& inSource, const wstring16& inDestination, SkippedFiles& ioSkipped);
  // An entry of a folder as its listing gives it.
  struct ListedEntry {
    wstring16 name;
    bool isFolder;
    ULONGLONG size;
  };
  // A source folder's listing and its destination's, taken as its parent reserved its work names:
  // the folder's copy begins with them instead of listing both again.
  struct ListedAhead {
    std::vector<ListedEntry> entries;
    std::vector<wstring16> held, heldFolders;
  };
  std::map<wstring16, ListedAhead, NoCaseLess> m_ListedAhead;  // by source folder
  // What a file already at a destination is to this copy.
  enum class Existing {
    Finished,  // this session's whole copy: it stays and is verified
    Ours,      // this session's unfinished copy, or one its verification found unlike: written again
    Other,     // a file this session did not write: the client says whether it is replaced
  };
  Existing JudgeExisting(const wstring16& inSource, const wstring16& inDestination) const;
  // A new copy written under its work name, waiting for its batch to take the file's name.
  struct PendingReplace {
    wstring16 source, work, destination;
  };
  // Copies the source (of `inSize` bytes) under a work name beside the destination and queues it in
  // the batch of replaces; once the batch is full it is settled. The system's error, or 0; a batch
  // that could not be settled: its HRESULT in `outSettled`.
  DWORD ReplaceFile(const wstring16& inSource, const wstring16& inDestination, ULONGLONG inSize, SkippedFiles& ioSkipped,
                    HRESULT& outSettled);
  // The batch of replaces: its new copies are flushed, many at once, each renamed onto its file once
  // flushed (the earlier copy is replaced in one rename), then their folders are flushed. A copy that cannot
  // be flushed or renamed keeps its file's earlier copy, and the client settles it as a copy error
  // (written again alone, left off, or the medium fails). The batches settling behind the copy are
  // finished first. S_OK, or the first failure.
  HRESULT SettleReplaces(SkippedFiles& ioSkipped);
  // The same for a full batch, whose flushes and renames run on a thread of their own while the next
  // batch is copied (the renames wait on the disk, the copy mostly does not); the rest of its
  // settling (the client's answers, its folders' flush) comes at a later settling. The failures of
  // the batches finished meanwhile.
  HRESULT SettleReplacesBehind(SkippedFiles& ioSkipped);
  // Waits for the batches settling behind the copy and settles the rest of them; the first failure.
  HRESULT FinishSettling(SkippedFiles& ioSkipped);
  HRESULT FinishOldestSettling(SkippedFiles& ioSkipped);
  // What FlushAndRename did: each copy's system error, or 0 once it took its file's name; and the
  // flush of the folders of those renamed.
  struct Renamed {
    std::vector<DWORD> errors;
    HRESULT folders = S_OK;
  };
  // The batch's new copies each flushed, then renamed onto its file, then the folders of those
  // renamed flushed: no client, no member touched but `ioEarlier` (which takes the earlier copies'
  // handles), so any thread may run it.
  static Renamed FlushAndRename(const std::vector<PendingReplace>& inBatch, HandleCloser& ioEarlier);
  // The rest of a batch's settling once FlushAndRename answered.
  HRESULT Settled(std::vector<PendingReplace>& ioBatch, const Renamed& inRenamed, SkippedFiles& ioSkipped);
  // Whether a file of `inBytes` may be written while the batch's earlier copies hold their room.
  bool RoomBesideBatch(ULONGLONG inBytes);
  // Whether earlier copies of replaced files still hold their room: a batch not yet renamed, or
  // handles not yet closed.
  bool HoldsEarlierRoom();
  // Settles every batch and closes the earlier copies' handles: their room is free again.
  HRESULT FreeEarlierRoom(SkippedFiles& ioSkipped);
  // The batch's work files removed, none renamed (a cancelled copy).
  void DropReplaces();
  // Copies the source under the work name reserved for `inDestination`, or a new one, given in
  // `outWork`. The copy makes a new file and never writes over one: a name that another made since
  // it was chosen stays the other's, and another is taken, a few times at most. The system's
  // error, or 0.
  DWORD MakeWorkCopy(const wstring16& inSource, const wstring16& inDestination, wstring16& outWork);
  // Removes work files `inWorks` that this run made and did not rename; the record forgets those gone.
  void DropWorkFiles(const std::vector<wstring16>& inWorks);
  // The record forgets work names that hold nothing of this run's: a medium's end, a resume or a
  // drop removes a name only while it may hold this run's file, never a file another made after.
  void ForgetWorkNames(const std::vector<wstring16>& inWorks);
  // The files of a destination folder that need work names, with the listings of both folders.
  struct WorkNamesOf {
    wstring16 sourceFolder, destinationFolder;
    std::vector<wstring16> names, sourceNames, targetNames;
  };
  // Gives each file `names` of each destination folder a work name that no entry of either folder
  // holds (`sourceNames`, `targetNames`: their listings; both empty: each name is looked for), all
  // named in one write of the session's record before any is made. False when the record cannot be
  // written.
  bool ReserveWorkNames(const std::vector<WorkNamesOf>& inFolders);
  // Compares a file with its copy: by the CRCs given (read ahead), else read here.
  HRESULT VerifyFile(const wstring16& inDestination, const wstring16& inSource, SkippedFiles& ioSkipped,
                     const ULONGLONG* inListedSize, VerifiedCrcs* inRead = nullptr);
  HRESULT VerifyDirectory(const wstring16& inSource, const wstring16& inDestination, SkippedFiles& ioSkipped);
  // The medium's verification; Verify commits what it found equal.
  HRESULT VerifyMedium(const PathVector& inSources, const PathVector& inDestinations, SkippedFiles& ioSkipped,
                       int inVerifMode);
  HRESULT BuildIsoImage(const PathVector& inSources, const PathVector& inDestinations, const wstring16& inVolumeName,
                        const wstring16& inCopyText);
  void DoSetTargetVolName(const wstring16& inVolumeName);
  // A source whose copy is on the medium: committed by CommitWritten once its files are flushed.
  void CommitSource(const wstring16& inSource);
  // Flushes what this medium's copy wrote (the volume, or each file written on a share), then
  // commits the sources CommitSource kept: a power cut can never lose a file the session calls
  // written. A flush that fails commits nothing (the medium is copied again) and is answered.
  HRESULT CommitWritten();
  // CommitWritten with the flush's answer given (a flush made beforehand).
  HRESULT CommitFlushed(HRESULT flushed);
  HRESULT FlushWritten();
  // The files flushed behind the copy, then FlushWritten; the first failure.
  HRESULT FlushMedium();
  // The total of the sources' sizes, for the progress reports.
  ULONGLONG TotalSize(const PathVector& inSources);
  void ReportProgress(ProgressTypeEnum inType, int inPercent);

  ULONGLONG m_TotalBytes = 0;
  PathVector m_CopiedSources;       // the sources of the last Copy, whose folders' files it met
  bool m_VerifyCopiedOnly = false;  // the verification is of those sources: only files met are read
  ULONGLONG m_CopiedBytes = 0;
  PathVector m_Uncommitted;   // sources copied and not yet committed
  PathVector m_WrittenFiles;  // this medium's files on a share, flushed one by one
  FileFlusher m_FlushBehind;  // the large files copied, flushed while the copy goes on
  HRESULT m_FlushBehindFailure = S_OK;  // a flush behind that failed before a copy was removed
  // Set for a Copy of the medium this process copied last, for this session (a retry): the
  // destinations it wrote are written again. In a resumed session destinations may be its own too.
  bool m_RetryingMedium = false;
  int m_LastCopiedMedium = 0;
  LONGLONG m_LastCopiedSession = 0;
  // Destinations whose copy a verification found unlike its source: written again without a question.
  SkippedFiles m_VerifyFailed;
  // Copies the medium held before this run, left in place as their sources were gone at their copy:
  // what a file left off keeps.
  std::set<wstring16, NoCaseLess> m_EarlierInPlace;
  std::vector<PendingReplace> m_PendingReplaces;
  ULONGLONG m_PendingBytes = 0;
  // The room the volume had at the last look, less what was written since (0: look again).
  ULONGLONG m_RoomSeen = 0;
  DWORD m_RoomCluster = 0;  // the volume's cluster, taken with the first look of a copy
  // The earlier copies of files replaced, held open across their renames and closed (freed) here,
  // beside the copy. Before m_Settling: a batch settling behind the copy adds to it until its end.
  HandleCloser m_EarlierCopies;
  // Full batches flushed and renamed behind the copy, oldest first: at most this many at once, one
  // flushing beside one renaming, each holding its earlier copies' room until it is done.
  static constexpr std::size_t kBatchesSettlingBehind = 2;
  struct SettlingBatch {
    std::vector<PendingReplace> batch;
    std::future<Renamed> renamed;
  };
  std::deque<SettlingBatch> m_Settling;
  // Destination -> its work name, named in the record and not yet used.
  std::map<wstring16, wstring16, NoCaseLess> m_ReservedWork;
  std::uint32_t m_WorkToken = 0;  // the work names' token of this process, drawn at the first
  std::uint32_t m_WorkCount = 0;
  // The destinations the last Copy wrote, or found whole as this session wrote them: a file left
  // off removes its copy only when it is one.
  SkippedFiles m_WrittenThisCopy;

  CopyProgressContext m_CopyProgressContext;
  bool m_bSetOEMID = false;
  wstring16 m_VolumeName;
  bool m_bTryConversion = true;

 public:
  // The letter a bootable preparation defined for the new partition: held while this target (or the
  // one the device list finds again in its place) is in use.
  std::shared_ptr<TemporaryLetter> m_TemporaryLetter;
};

}  // namespace zvfilecopier
