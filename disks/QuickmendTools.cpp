// The partition tools module's table: stubs, loading beside this library, binding by name.
#include "disks/QuickmendTools.h"

#include <cstring>
#include <memory>

#include "foundation/ZVString.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/modules.h"

namespace zvlib {

// Export names by entry index. Bind looks up kQuickmendEntryNames[i] for entry i, so this order
// must follow the QM_ indices exactly. W and A pairs keep the order given here, which is not
// always W first.
const char* const kQuickmendEntryNames[QM_EntryCount] = {
    "FindFirstDiskW", "FindFirstDiskA", "FindNextDiskW", "FindNextDiskA", "FindDiskClose",
    "SaveDiskDataA", "SaveDiskDataW", "SaveDiskXmlA", "SaveDiskXmlW",
    "OpenDisk", "CloseDisk", "IsGptDisk", "IsMbrDisk",
    "InitializeDisk", "CreatePartitionW", "CreatePartitionA",
    "FindFirstPartitionByHandleExW", "FindFirstPartitionByHandleExA",
    "FindFirstPartitionA", "FindFirstPartitionW",
    "FindNextPartitionW", "FindNextPartitionA", "FindNextPartitionExW", "FindNextPartitionExA", "FindPartitionClose",
    "CheckMasterBootRecord", "CheckPartitionTable", "CheckPartition", "CheckBootFiles", "CheckBootFilesPartial",
    "CheckWindowsFiles", "CheckBootFilesOnDriveA", "CheckBootFilesOnDriveW", "LookupPrimaryPartitions",
    "RepairPartitionTableA", "RepairPartitionTableW", "AutomaticPartitionActivation", "RepairMasterBootRecord",
    "RepairPartition", "RepairBootFiles", "RepairBootFilesPartial", "RepairBootFilesWithRecovery",
    "RepairBootFilesPartialWithRecovery", "RepairWindowsFiles", "RepairBootFilesOnDriveA", "RepairBootFilesOnDriveW",
    "RepairBootFilesOnDriveWithRecoveryA", "RepairBootFilesOnDriveWithRecoveryW",
};

// Zeroes every field, including the seven text buffers; each buffer is cleared over 260 WCHARs and
// so must be at least that long.
void ResetQuickmendPartitionInfo(QuickmendPartitionInfo& info) {
  info.PartitionNumber = 0;
  info.StartOffset = 0;
  info.Length = 0;
  info.Reserved18 = 0;
  info.Primary = 0;
  info.Unallocated = 0;
  info.Active = 0;
  info.HasVolume = 0;
  for (WCHAR* text : {info.Name, info.TypeText, info.VolumeName, info.Reserved644, info.MountPoint, info.ReservedA54,
                      info.ReservedC5C})
    std::memset(text, 0, 260 * sizeof(WCHAR));
  info.ReservedE64 = 0;
}

namespace {

// Every stub says ERROR_INVALID_FUNCTION and answers the value its entry answers for "not done".
template <long Result>
long GenericStub() {
  SetLastError(ERROR_INVALID_FUNCTION);
  return Result;
}
int OpenDiskStub(DWORD) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return -1;
}
BOOL CloseDiskStub(int) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}
BOOL PartitionWalkStub(int, QuickmendPartitionInfo*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}
DWORD CreatePartitionStub(int, ULONGLONG, ULONGLONG, DWORD, const WCHAR*, DWORD, ULONGLONG*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return 1;
}

template <class F>
FARPROC AsEntry(F f) {
  // Stored as a FARPROC, like a GetProcAddress result; a caller must cast an entry back to its own
  // signature before calling it.
  return reinterpret_cast<FARPROC>(f);
}

void FillStubs(QuickmendToolsApi& api) {
  for (DWORD i = 0; i < QM_EntryCount; ++i) {
    // The default stub answers 1. The two tests below then pick -1 for the find-first entries and
    // 0 for the find-next, close and IsGpt/IsMbr ones, relying on the QM_ order; for example,
    // QM_FindDiskClose lies in QM_FindNextDiskW..QM_FindDiskClose, so it gets GenericStub<0>.
    long (*stub)() = &GenericStub<1>;
    if (i <= QM_FindFirstDiskA || i == QM_FindFirstPartitionA || i == QM_FindFirstPartitionW) stub = &GenericStub<-1>;
    if ((i >= QM_FindNextDiskW && i <= QM_FindDiskClose) || (i >= QM_IsGptDisk && i <= QM_IsMbrDisk) ||
        i == QM_FindFirstPartitionByHandleExA || (i >= QM_FindNextPartitionW && i <= QM_FindPartitionClose))
      stub = &GenericStub<0>;
    api.m_Entries[i] = AsEntry(stub);
  }
  // Entries whose callers expect another signature get a stub of that signature; these are
  // assigned after the loop, so they overwrite what the loop put there.
  api.m_Entries[QM_OpenDisk] = AsEntry(&OpenDiskStub);
  api.m_Entries[QM_CloseDisk] = AsEntry(&CloseDiskStub);
  api.m_Entries[QM_FindFirstPartitionByHandleExW] = AsEntry(&PartitionWalkStub);
  api.m_Entries[QM_FindNextPartitionExW] = AsEntry(&PartitionWalkStub);
  api.m_Entries[QM_CreatePartitionW] = AsEntry(&CreatePartitionStub);
  // Bind sets the module only when the load succeeds, so a null module here means every entry is
  // still a stub.
  api.m_Module = nullptr;
}

// "<this library's folder>\XPDQuickmendTools.dll", or empty when the folder is unknown.
CZVString ModulePathBesideThisLibrary() {
  // Gets the handle of the module that holds this function without raising its reference count, so
  // there is nothing to free afterwards.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModulePathBesideThisLibrary), &self))
    return CZVString();
  WCHAR own[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(self, own, MAX_PATH);
  // A result of MAX_PATH means the name was cut short; no path is given rather than a truncated
  // one.
  if (n == 0 || n >= MAX_PATH) return CZVString();
  CZVString path(own);
  auto slash = path.find_last_of(u"\\/");
  if (slash == CZVString::npos) return CZVString();
  // Keeps the separator. For C:\app\lib.dll the last backslash is at index 6, so the path is cut
  // to 7 characters, C:\app\, before the module name is appended.
  path.resize(slash + 1);
  path += kQuickmendToolsModule;
  if (path.size() >= MAX_PATH) return CZVString();
  return path;
}

std::unique_ptr<QuickmendToolsApi>& Table() {
  static std::unique_ptr<QuickmendToolsApi> table;
  return table;
}

}  // namespace

namespace {

void Bind(QuickmendToolsApi& api) {
  // Stubs go in first, so every entry can be called even when the load fails or the module lacks
  // some names; each export that is found then replaces its stub.
  FillStubs(api);
  CZVString path = ModulePathBesideThisLibrary();
  if (path.empty()) return;  // no folder of our own: never a search by bare name
  api.m_Module = LoadLibraryW(path.c_str());
  if (!api.m_Module) return;
  for (DWORD i = 0; i < QM_EntryCount; ++i)
    if (FARPROC f = GetProcAddress(api.m_Module, kQuickmendEntryNames[i])) api.m_Entries[i] = f;
}

}  // namespace

QuickmendToolsApi* GetQuickmendToolsApi() {
  auto& table = Table();
  if (table) return table.get();
  // With nothrow, an allocation failure hands the caller null, and since the table stays empty,
  // the next call tries again.
  table.reset(new (std::nothrow) QuickmendToolsApi);
  if (table) Bind(*table);
  return table.get();
}

namespace testhooks {
// Does nothing when no table has been created yet.
void ResetQuickmendToolsApi() {
  // In place: disks keep the pointer they were given.
  if (auto& table = Table()) Bind(*table);
}
}  // namespace testhooks

}  // namespace zvlib
