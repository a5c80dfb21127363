// System queries: WOW64 redirection, registry strings, Windows PE tests, disk device interfaces,
// drive letters and privileges.
#include "foundation/ZVSystem.h"

#include <cstring>
#include <memory>
#include <new>

#include "foundation/ZVHandles.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/system.h"

namespace zvlib {

namespace {

// These kernel32 functions are found by name at run time; a missing export gives null, and the
// callers then answer FALSE.
constexpr WCHAR kKernel32[] = u"kernel32";
constexpr char kIsWow64Process[] = "IsWow64Process";
constexpr char kDisableRedirection[] = "Wow64DisableWow64FsRedirection";
constexpr char kEnableRedirection[] = "Wow64EnableWow64FsRedirection";
// %d takes the hive id, so id 2 names ZVHIVE#2 under HKEY_LOCAL_MACHINE.
constexpr WCHAR kHiveKeyFormat[] = u"ZVHIVE#%d";
constexpr WCHAR kExplorer[] = u"\\explorer.exe";
constexpr WCHAR kExplorerUpper[] = u"\\EXPLORER.EXE";
// %c takes the drive letter, so 'C' gives \\.\C:, the volume path that CreateFileW opens.
constexpr WCHAR kVolumePathFormat[] = u"\\\\.\\%c:";
// Size in units of the caller's instance-id buffer that GetDeviceInstanceId writes into.
constexpr DWORD kInstanceIdUnits = 512;

template <class Fn>
Fn Kernel32Function(const char* name) {
  // GetModuleHandleW adds no module reference, so nothing needs freeing; a null module gives a
  // null function.
  HMODULE kernel32 = GetModuleHandleW(kKernel32);
  return kernel32 ? reinterpret_cast<Fn>(GetProcAddress(kernel32, name)) : nullptr;
}

// The WOW64 test every switch makes first.
bool RunsUnderWow64() {
  auto isWow64Process = Kernel32Function<CZVWin64OS::IsWow64ProcessFn>(kIsWow64Process);
  // A missing IsWow64Process counts as not under WOW64.
  return isWow64Process && CZVWin64OS::IsWow64(isWow64Process);
}

// Copies a wide text into a fixed field, cut to fit and always terminated.
template <std::size_t N>
void CopyField(WCHAR (&field)[N], const WCHAR* text, std::size_t length) {
  // A length of N or more is cut to N - 1 units, so the terminator always fits: with N = 260 and
  // length 300, 259 units are copied and field[259] = 0.
  const std::size_t n = length < N ? length : N - 1;
  std::memcpy(field, text, n * sizeof(WCHAR));
  field[n] = 0;
}

// The count stops at maxUnits, so a block without a NUL is never read past its end.
std::size_t UnitsUpToNul(const WCHAR* text, std::size_t maxUnits) {
  std::size_t n = 0;
  while (n < maxUnits && text[n]) ++n;
  return n;
}

// REG_MULTI_SZ counts as text, but the copy stops at the first NUL, so only its first string comes
// back.
bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

// ---- CZVWin64OS ----

CZVWin64OS::CZVWin64OS() : m_OldValue(nullptr) {}
CZVWin64OS::~CZVWin64OS() = default;

// The && chain gives FALSE when the call fails and also when it succeeds but reports no WOW64.
BOOL CZVWin64OS::IsWow64(IsWow64ProcessFn fnIsWow64Process) {
  BOOL wow64 = FALSE;
  return fnIsWow64Process && fnIsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? TRUE : FALSE;
}

BOOL CZVWin64OS::DisableFsRedirection() {
  // Outside WOW64 the method returns FALSE and leaves m_OldValue untouched.
  if (!RunsUnderWow64()) return FALSE;
  using DisableFn = BOOL (*)(PVOID*);
  auto disable = Kernel32Function<DisableFn>(kDisableRedirection);
  if (!disable) return FALSE;
  // The saved value goes into m_OldValue; a second switch-off without a switch-on in between
  // overwrites it.
  return disable(&m_OldValue);
}

BOOL CZVWin64OS::EnableFsRedirection() {
  // Outside WOW64 there is no redirection to restore, so this counts as success.
  if (!RunsUnderWow64()) return TRUE;
  using EnableFn = BOOLEAN (*)(BOOLEAN);
  auto enable = Kernel32Function<EnableFn>(kEnableRedirection);
  // m_OldValue is cleared only after the switch-on succeeded.
  if (!enable || !enable(TRUE)) return FALSE;
  m_OldValue = nullptr;
  return TRUE;
}

// ---- CZVRegistry ----

CZVRegistry::CZVRegistry() = default;
CZVRegistry::~CZVRegistry() = default;

BOOL CZVRegistry::GetStringValue(LPCWSTR inSubKey, LPCWSTR inValueName, CZVString& outValue) {
  HKEY key = nullptr;
  // Any open failure code is passed to m_Error.Set, and that call's result is returned.
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, inSubKey, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return m_Error.Set(static_cast<DWORD>(rc));
  DWORD size = 0;
  // With null data this call only reports the value's byte size in `size`.
  rc = RegQueryValueExW(key, inValueName, nullptr, nullptr, nullptr, &size);
  if (rc != ERROR_SUCCESS) {
    RegCloseKey(key);
    return m_Error.Set(static_cast<DWORD>(rc));
  }
  // A zero-byte value still gets a one-byte block, so the allocation is never of size zero.
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size ? size : 1]);
  if (!buffer) {
    RegCloseKey(key);
    return m_Error.Set(ERROR_OUTOFMEMORY);
  }
  // The value may have changed size meanwhile; whatever the second read gives, never read beyond `size`.
  RegQueryValueExW(key, inValueName, nullptr, nullptr, buffer.get(), &size);
  RegCloseKey(key);
  // An odd byte count drops its last byte: 7 bytes give 3 units.
  const std::size_t units = size / sizeof(WCHAR);
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), buffer.get(), units * sizeof(WCHAR));
  // A stored "AB" with its terminator (6 bytes) gives the text "AB".
  text.resize(UnitsUpToNul(text.data(), units));
  outValue = CZVString(text);
  // Success is recorded, so m_Error holds no earlier failure.
  m_Error.Set(ERROR_SUCCESS);
  return TRUE;
}

// ---- CZVPE ----

CZVPE::CZVPE() : m_bIsWinPE(FALSE), m_HiveMask(0) { m_bIsWinPE = IsWinPE(TRUE); }

CZVPE::~CZVPE() {
  // The ids the mask can name, in the order they are unloaded; 0 stands for "nothing recorded".
  if (m_HiveMask & 1) UnloadHive(1);
  if (m_HiveMask == 0) UnloadHive(0);
  if (m_HiveMask & 2) UnloadHive(2);
  if (m_HiveMask & 4) UnloadHive(4);
  // Each earlier UnloadHive clears its bits, so by this test the 2 within 10 has already been
  // cleared and only bit 8 can cause this call.
  if (m_HiveMask & 10) UnloadHive(10);
}

BOOL CZVPE::IsWinPE(BOOL inRefresh) {
  // Without a refresh, the answer from the constructor or from the last refresh is returned.
  if (!inRefresh) return m_bIsWinPE;
  WCHAR folder[MAX_PATH] = {};
  // When the folder cannot be read, FALSE comes back and m_bIsWinPE keeps its old value.
  if (!GetWindowsDirectoryW(folder, MAX_PATH)) return FALSE;
  // The extra 14 units hold "\explorer.exe" (13 units) plus its terminator after a folder of up to
  // MAX_PATH units.
  WCHAR path[MAX_PATH + 14] = {};
  const std::size_t length = UnitsUpToNul(folder, MAX_PATH);
  std::memcpy(path, folder, length * sizeof(WCHAR));
  // sizeof(kExplorer) includes the terminator, so the joined path ends there.
  std::memcpy(path + length, kExplorer, sizeof(kExplorer));
  // When explorer.exe is present, the machine is not taken as Windows PE.
  m_bIsWinPE = PathFileExistsW(path) ? FALSE : TRUE;
  return m_bIsWinPE;
}

BOOL CZVPE::UnloadHive(DWORD inHiveId) {
  CZVString name;
  name.Format(kHiveKeyFormat, static_cast<int>(inHiveId));
  const LONG rc = RegUnLoadKeyW(HKEY_LOCAL_MACHINE, name.c_str());
  // All bits of the id are cleared whether or not the unload worked: id 10 clears bits 2 and 8.
  m_HiveMask &= ~inHiveId;
  m_Error.Set(static_cast<DWORD>(rc));
  return rc == ERROR_SUCCESS;
}

// ---- CZVSystem ----

CZVSystem::CZVSystem() = default;
CZVSystem::~CZVSystem() = default;

BOOL CZVSystem::EnumerateDisks() {
  // The list is cleared first, so a failed enumeration leaves it empty.
  m_Disks.clear();
  CZVDeviceInfoSet owned(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!owned.IsValid()) return m_Error.Set(GetLastError());
  const HDEVINFO set = owned.Get();
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  // The loop ends when SetupDiEnumDeviceInfo fails; the code after the loop reads that failure's
  // last error.
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    ZVDiskInterfaceInfo record{};
    // 201 is the InstanceId field's length; when the call fails the id stays empty.
    if (CM_Get_Device_IDW(device.DevInst, record.InstanceId, 201, 0) != CR_SUCCESS) record.InstanceId[0] = 0;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    // A device without a disk interface is skipped and not recorded.
    if (!SetupDiEnumDeviceInterfaces(set, &device, &GUID_DEVINTERFACE_DISK, 0, &iface)) continue;
    DWORD required = 0;
    // With no buffer, this call only reports the needed size in `required`; its failure here is
    // expected.
    SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr);
    // A required size of 0 leaves the block null, so the device is skipped as if memory ran out.
    std::unique_ptr<BYTE[]> block(required ? new (std::nothrow) BYTE[required] : nullptr);
    if (!block) {
      m_Error.Set(ERROR_NOT_ENOUGH_MEMORY);
      continue;
    }
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.get());
    // cbSize must be the size of the fixed structure, not the size of the block.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr)) {
      m_Error.Set(GetLastError());
      continue;
    }
    // A path that does not fit the record is cut; opening the cut path then fails and skips the device.
    const WCHAR* path = reinterpret_cast<const WCHAR*>(block.get() + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath));
    // The units from DevicePath to the end of the block bound the NUL search.
    const std::size_t pathUnits = (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
    CopyField(record.DevicePath, path, UnitsUpToNul(path, pathUnits));
    record.InterfaceClassGuid = iface.InterfaceClassGuid;
    record.Flags = iface.Flags;
    // Only devices that open and answer the device-number query are kept; a failure there sets
    // m_Error, which a later device can overwrite.
    if (GetDeviceNumber(record.DevicePath, &record.DeviceNumber, &record.PartitionNumber)) m_Disks.push_back(record);
  }
  // The enumeration ran to its end only when the loop stopped for want of devices.
  const DWORD last = GetLastError();
  // ERROR_NO_MORE_ITEMS is the normal end, so it is recorded as success; any other code is
  // recorded as it is.
  return m_Error.Set(last == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : last);
}

BOOL CZVSystem::GetDeviceNumber(LPCWSTR inDevicePath, DWORD* outDeviceNumber, DWORD* outPartitionNumber) {
  if (!inDevicePath) return m_Error.Set(ZV_ERROR_INVALID_ARG1);
  if (!outDeviceNumber) return m_Error.Set(ZV_ERROR_INVALID_ARG2);
  if (!outPartitionNumber) return m_Error.Set(ZV_ERROR_INVALID_ARG3);
  // Access 0 asks for neither read nor write rights; the device-number query below needs neither.
  CZVHandle device(CreateFileW(inDevicePath, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device.IsValid()) return m_Error.Set(GetLastError());
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (!DeviceIoControl(device.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &returned,
                       nullptr))
    return m_Error.Set(GetLastError());
  *outDeviceNumber = number.DeviceNumber;
  *outPartitionNumber = number.PartitionNumber;
  m_Error.Set(ERROR_SUCCESS);
  return TRUE;
}

BOOL CZVSystem::GetDeviceInstanceId(DWORD inDiskNumber, WCHAR* outInstanceId) {
  if (!outInstanceId) return m_Error.Set(ERROR_INVALID_PARAMETER);
  // The list is rebuilt on every call, so it reflects the devices present now.
  if (!EnumerateDisks()) return FALSE;
  for (const ZVDiskInterfaceInfo& record : m_Disks) {
    if (record.DeviceNumber != inDiskNumber) continue;
    const std::size_t n = UnitsUpToNul(record.InstanceId, 201);
    std::memcpy(outInstanceId, record.InstanceId, n * sizeof(WCHAR));
    // n is at most 201, below 512, so the terminator always lands right after the copied units.
    outInstanceId[n < kInstanceIdUnits ? n : kInstanceIdUnits - 1] = 0;
    m_Error.Set(ERROR_SUCCESS);
    return TRUE;
  }
  return m_Error.Set(ERROR_PATH_NOT_FOUND);
}

BOOL CZVSystem::GetDeviceRegistryProperty(LPCWSTR inInstanceId, LPVOID outBuffer, DWORD inProperty,
                                          DWORD inBufferSize) {
  if (!inInstanceId) {
    SetLastError(ZV_ERROR_INVALID_ARG1);
    return FALSE;
  }
  if (!outBuffer) {
    SetLastError(ZV_ERROR_INVALID_ARG3);
    return FALSE;
  }
  // An empty set is created first; the named instance is then opened into it.
  CZVDeviceInfoSet owned(SetupDiCreateDeviceInfoList(nullptr, nullptr));
  if (!owned.IsValid()) return FALSE;
  const HDEVINFO set = owned.Get();
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  // Index 0 fills `device` again from the set's only element.
  if (!SetupDiOpenDeviceInfoW(set, inInstanceId, nullptr, 0, &device) || !SetupDiEnumDeviceInfo(set, 0, &device))
    return FALSE;
  std::unique_ptr<BYTE[]> property;
  DWORD size = 0;
  DWORD type = REG_NONE;
  DWORD required = 0;
  DWORD error = ERROR_SUCCESS;
  // The first pass has no buffer and size 0; on ERROR_INSUFFICIENT_BUFFER the buffer grows to
  // `required` (say 40 bytes) and the call is retried. The loop stops on success, on any other
  // error, or when `required` does not exceed the current size.
  while (!SetupDiGetDeviceRegistryPropertyW(set, &device, inProperty, &type, property.get(), size, &required)) {
    error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || required <= size) break;
    property.reset(new (std::nothrow) BYTE[required]);
    if (!property) break;
    size = required;
    error = ERROR_SUCCESS;
  }
  if (error != ERROR_SUCCESS || !property) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto* out = static_cast<BYTE*>(outBuffer);
  if (IsTextType(type)) {
    // Text: up to the first NUL of what the property holds, then our own terminator.
    const std::size_t units = UnitsUpToNul(reinterpret_cast<const WCHAR*>(property.get()), size / sizeof(WCHAR));
    // Only whole units count as room: 9 bytes give 4 units.
    const std::size_t room = inBufferSize / sizeof(WCHAR);
    if (room == 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // With 10 units and room for 4, 3 units are copied plus the terminator, and the answer is
    // FALSE; with 3 units and room for 4, all 3 are copied and the answer is TRUE.
    const std::size_t copied = units < room ? units : room - 1;
    std::memcpy(out, property.get(), copied * sizeof(WCHAR));
    std::memset(out + copied * sizeof(WCHAR), 0, sizeof(WCHAR));
    SetLastError(copied == units ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER);
    return copied == units ? TRUE : FALSE;
  }
  // A property other than text is copied up to the buffer's size; a larger one fills the buffer
  // and answers FALSE.
  std::memcpy(out, property.get(), size < inBufferSize ? size : inBufferSize);
  SetLastError(size <= inBufferSize ? ERROR_SUCCESS : ERROR_INSUFFICIENT_BUFFER);
  return size <= inBufferSize ? TRUE : FALSE;
}

int CZVSystem::GetDiskNumberFromLetter(WCHAR inLetter) {
  CZVString path;
  if (!path.Format(kVolumePathFormat, inLetter)) return -1;
  // The volume is opened for both read and write.
  CZVHandle volume(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!volume.IsValid()) return -1;
  VOLUME_DISK_EXTENTS extents{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(volume.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents,
                                  sizeof(extents), &returned, nullptr);
  // VOLUME_DISK_EXTENTS has room for only one extent, so a volume over several disks fails the
  // call and gives -1.
  return ok ? static_cast<int>(extents.Extents[0].DiskNumber) : -1;
}

int CZVSystem::GetPartitionNumberFromLetter(WCHAR inLetter) {
  CZVString path;
  if (!path.Format(kVolumePathFormat, inLetter)) return -1;
  // Read access is enough for the partition query.
  CZVHandle volume(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume.IsValid()) return -1;
  PARTITION_INFORMATION_EX info{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(volume.Get(), IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof(info),
                                  &returned, nullptr);
  return ok ? static_cast<int>(info.PartitionNumber) : -1;
}

BOOL CZVSystem::EnablePrivilege(BOOL inEnable, LPCWSTR inPrivilegeName) {
  if (!inPrivilegeName) return FALSE;
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) return FALSE;
  CZVHandle token(opened);
  TOKEN_PRIVILEGES privileges{};
  // The privilege name is looked up on the local system, since the system name is null.
  if (!LookupPrivilegeValueW(nullptr, inPrivilegeName, &privileges.Privileges[0].Luid)) return FALSE;
  privileges.PrivilegeCount = 1;
  // An attribute of 0 switches the privilege off.
  privileges.Privileges[0].Attributes = inEnable ? SE_PRIVILEGE_ENABLED : 0;
  AdjustTokenPrivileges(token.Get(), FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
  // A privilege the token does not hold leaves ERROR_NOT_ALL_ASSIGNED behind a successful call.
  return GetLastError() == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CZVSystem::IsExplorerMissing() {
  WCHAR system[MAX_PATH] = {};
  // If the system folder cannot be read, the path starts empty.
  if (!GetSystemDirectoryW(system, MAX_PATH)) system[0] = 0;
  std::u16string path(system, UnitsUpToNul(system, MAX_PATH));
  const std::size_t slash = path.rfind(u'\\');
  // "C:\Windows\system32" is cut to "C:\Windows" before "\EXPLORER.EXE" is appended; a path with
  // no backslash leaves only "\EXPLORER.EXE".
  path.resize(slash == std::u16string::npos ? 0 : slash);
  path += kExplorerUpper;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  // No match means Explorer is missing; a match's search handle is closed before FALSE is
  // returned.
  if (search == INVALID_HANDLE_VALUE) return TRUE;
  FindClose(search);
  return FALSE;
}

}  // namespace zvlib
