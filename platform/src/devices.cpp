// Device setup API, configuration manager and the one DeviceIoControl dispatch.
//
// Sections: device information sets; configuration manager; device I/O control.
//
// Devices are the machine's disks (machine/disks.h). A device node number (DEVINST) is the disk
// index plus one, so that 0 names nothing.
#include "win/devices.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "machine/disks.h"
#include "platform/src/rawdisks.h"
#include "machine/handles.h"
#include "machine/machine.h"
#include "platform/src/lasterror.h"
#include "src/ioctl.h"
#include "win/faults.h"
#include "win/fsctl.h"
#include "win/storage.h"
#include "win/text.h"

using zvplatform::Fail;

namespace {

using zvplatform::machine::DiskInfo;

DEVINST DevInstOf(const DiskInfo& d) { return static_cast<DEVINST>(d.index + 1); }

// ---- device information sets ----

class DeviceInfoSet : public zvplatform::KernelObject {
 public:
  std::vector<DiskInfo> members;

  const DiskInfo* Member(DEVINST devInst) const {
    for (const auto& d : members)
      if (DevInstOf(d) == devInst) return &d;
    return nullptr;
  }
};

std::shared_ptr<DeviceInfoSet> SetOf(HDEVINFO h) {
  return zvplatform::LookupHandleAs<DeviceInfoSet>(static_cast<HANDLE>(h));
}

HDEVINFO const kInvalidSet = INVALID_HANDLE_VALUE;

void FillInfo(const DiskInfo& d, SP_DEVINFO_DATA& out) {
  out.ClassGuid = GUID_DEVCLASS_DISKDRIVE;
  out.DevInst = DevInstOf(d);
  out.Reserved = 0;
}

}  // namespace

// Builds a new set of the machine's disks and returns its handle. The set is returned even when
// nothing matches. A class GUID other than the disk class, or an enumerator that matches no disk,
// gives an empty set that still succeeds. The fault check comes before any argument is examined.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND, DWORD Flags) {
  if (zvplatform::FaultFires("SetupDiGetClassDevsW")) return kInvalidSet;
  constexpr DWORD kKnown = DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
  // A flag bit outside kKnown is rejected. A null ClassGuid is allowed only together with
  // DIGCF_ALLCLASSES. For example, Flags = DIGCF_PRESENT with ClassGuid null gives
  // ERROR_INVALID_PARAMETER.
  if ((Flags & ~kKnown) || (!ClassGuid && !(Flags & DIGCF_ALLCLASSES))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidSet;
  }
  auto m = zvplatform::machine::Current();
  if (!m) {
    SetLastError(ERROR_BAD_ENVIRONMENT);
    return kInvalidSet;
  }
  auto set = std::make_shared<DeviceInfoSet>();
  // Dereferencing ClassGuid is reached only without DIGCF_ALLCLASSES, and the check above has
  // already rejected a null GUID in that case. The GUID is compared with the disk interface class
  // when DIGCF_DEVICEINTERFACE is set, and with the disk drive setup class otherwise.
  const bool diskClass = (Flags & DIGCF_ALLCLASSES) ||
                         (Flags & DIGCF_DEVICEINTERFACE ? *ClassGuid == GUID_DEVINTERFACE_DISK
                                                        : *ClassGuid == GUID_DEVCLASS_DISKDRIVE);
  if (diskClass) {
    for (auto& d : zvplatform::machine::Disks(*m)) {
      // With interfaces the filter is a device instance id, without them an enumerator (bus) name.
      if (Enumerator && *Enumerator &&
          !zvplatform::EqualsNoCase(Enumerator, Flags & DIGCF_DEVICEINTERFACE ? d.instanceId : d.bus))
        continue;
      set->members.push_back(std::move(d));
    }
  }
  SetLastError(ERROR_SUCCESS);
  // The set is owned by the handle table from here on. SetupDiDestroyDeviceInfoList removes it
  // again.
  return zvplatform::InsertHandle(std::move(set));
}

// Starts with no members and ignores its GUID. Only SetupDiOpenDeviceInfoW adds members to such a
// set.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID*, HWND) {
  if (zvplatform::FaultFires("SetupDiCreateDeviceInfoList")) return kInvalidSet;
  SetLastError(ERROR_SUCCESS);
  return zvplatform::InsertHandle(std::make_shared<DeviceInfoSet>());
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  // The handle must name a DeviceInfoSet before it is removed, so a handle of another kind is left
  // in place and reported as ERROR_INVALID_HANDLE.
  if (!SetOf(DeviceInfoSet)) return Fail(ERROR_INVALID_HANDLE);
  zvplatform::RemoveHandle(static_cast<HANDLE>(DeviceInfoSet));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Walks members by position in their stored order. An index past the end gives
// ERROR_NO_MORE_ITEMS, which ends the usual caller loop. cbSize must match SP_DEVINFO_DATA
// exactly.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  if (zvplatform::FaultFires("SetupDiEnumDeviceInfo")) return FALSE;
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (MemberIndex >= set->members.size()) return Fail(ERROR_NO_MORE_ITEMS);
  FillInfo(set->members[MemberIndex], *DeviceInfoData);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Enumerates the disk interface of one member, or of every member in turn. An interface class
// other than the disk interface ends the enumeration with ERROR_NO_MORE_ITEMS rather than failing
// as a bad argument.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  if (zvplatform::FaultFires("SetupDiEnumDeviceInterfaces")) return FALSE;
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!InterfaceClassGuid) return Fail(ERROR_INVALID_PARAMETER);
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)))
    return Fail(ERROR_INVALID_USER_BUFFER);
  // Every disk has exactly one disk interface.
  const DiskInfo* disk = nullptr;
  // With a device given, its single interface is index 0, and any higher index yields nothing. A
  // DevInst that is not in this set is a bad argument.
  if (DeviceInfoData) {
    disk = set->Member(DeviceInfoData->DevInst);
    if (!disk) return Fail(ERROR_INVALID_PARAMETER);
    if (MemberIndex != 0) disk = nullptr;
  } else if (MemberIndex < set->members.size()) {
    disk = &set->members[MemberIndex];
  }
  if (!disk || !(*InterfaceClassGuid == GUID_DEVINTERFACE_DISK)) return Fail(ERROR_NO_MORE_ITEMS);
  DeviceInterfaceData->InterfaceClassGuid = GUID_DEVINTERFACE_DISK;
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  // Reserved carries the DEVINST so that SetupDiGetDeviceInterfaceDetailW can find the same disk
  // again through Member.
  DeviceInterfaceData->Reserved = DevInstOf(*disk);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Supports the two-call pattern. A call with a null detail buffer and size 0 sets RequiredSize and
// fails with ERROR_INSUFFICIENT_BUFFER. The caller then allocates that many bytes and calls again.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, LPDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
  if (zvplatform::FaultFires("SetupDiGetDeviceInterfaceDetailW")) return FALSE;
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)))
    return Fail(ERROR_INVALID_USER_BUFFER);
  // Recovers the disk from the DEVINST that SetupDiEnumDeviceInterfaces stored in Reserved.
  // Interface data from another set fails here.
  const DiskInfo* disk = set->Member(static_cast<DEVINST>(DeviceInterfaceData->Reserved));
  if (!disk) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string path = zvplatform::machine::DiskInterfacePath(*disk);
  // required is the header up to DevicePath plus the path in WCHARs with its terminator. For a
  // 10-character path it is offsetof(..., DevicePath) + 22 bytes.
  const DWORD required =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  // RequiredSize and DeviceInfoData are filled before the buffer checks. Because of this, the
  // sizing call that fails still returns both.
  if (RequiredSize) *RequiredSize = required;
  if (DeviceInfoData) FillInfo(*disk, *DeviceInfoData);
  if (!DeviceInterfaceDetailData) {
    // A null buffer with a nonzero size is a malformed request. A null buffer with size 0 is the
    // sizing probe.
    return Fail(DeviceInterfaceDetailDataSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
  }
  // cbSize must be the fixed structure size, not the size of the whole allocated block.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    return Fail(ERROR_INVALID_USER_BUFFER);
  if (DeviceInterfaceDetailDataSize < required) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The block holds `required` bytes from its start; DevicePath is only declared as one unit.
  auto* bytes = reinterpret_cast<BYTE*>(DeviceInterfaceDetailData);
  std::memcpy(bytes + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath), path.c_str(),
              (path.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiOpenDeviceInfoW(HDEVINFO DeviceInfoSet, LPCWSTR DeviceInstanceId, HWND, DWORD OpenFlags,
                            PSP_DEVINFO_DATA DeviceInfoData) {
  // The fault point is keyed by the requested instance id, so a fault can target one device.
  if (zvplatform::FaultFires("SetupDiOpenDeviceInfoW", DeviceInstanceId ? DeviceInstanceId : u"")) return FALSE;
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  // Only OpenFlags 0 is served.
  if (!DeviceInstanceId || OpenFlags != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  auto m = zvplatform::machine::Current();
  if (!m) return Fail(ERROR_BAD_ENVIRONMENT);
  // Searches the machine's disks by instance id, ignoring case. Only the first matching disk is
  // used.
  for (auto& d : zvplatform::machine::Disks(*m)) {
    if (!zvplatform::EqualsNoCase(d.instanceId, DeviceInstanceId)) continue;
    // A disk already in the set is not added twice. Opening the same id repeatedly still succeeds
    // and fills DeviceInfoData each time.
    if (!set->Member(DevInstOf(d))) set->members.push_back(d);
    if (DeviceInfoData) FillInfo(d, *DeviceInfoData);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  return Fail(ERROR_NO_SUCH_DEVINST);
}

// Only three string properties are served: the description, the friendly name and the bus, read
// from the member's stored DiskInfo.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       LPDWORD PropertyRegDataType, LPBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       LPDWORD RequiredSize) {
  if (zvplatform::FaultFires("SetupDiGetDeviceRegistryPropertyW")) return FALSE;
  auto set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  const DiskInfo* disk = set->Member(DeviceInfoData->DevInst);
  if (!disk) return Fail(ERROR_INVALID_PARAMETER);
  // Property codes at or past SPDRP_MAXIMUM_PROPERTY give ERROR_INVALID_REG_PROPERTY. Codes in
  // range but not served, and served properties whose text is empty, give ERROR_INVALID_DATA.
  if (Property >= SPDRP_MAXIMUM_PROPERTY) return Fail(ERROR_INVALID_REG_PROPERTY);
  std::u16string text;
  switch (Property) {
    case SPDRP_DEVICEDESC: text = disk->description; break;
    case SPDRP_FRIENDLYNAME: text = disk->friendlyName; break;
    case SPDRP_ENUMERATOR_NAME: text = disk->bus; break;
    default: break;
  }
  if (text.empty()) return Fail(ERROR_INVALID_DATA);
  // The size is in bytes and includes the terminator. For example, "Disk" needs (4 + 1) * 2 = 10
  // bytes.
  const auto size = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  if (RequiredSize) *RequiredSize = size;
  if (PropertyRegDataType) *PropertyRegDataType = 1;  // REG_SZ
  // Because text is non-empty, size is at least 2. A null buffer with size 0 therefore always ends
  // at ERROR_INSUFFICIENT_BUFFER, with RequiredSize and the type already set.
  if (!PropertyBuffer && PropertyBufferSize) return Fail(ERROR_INVALID_USER_BUFFER);
  if (PropertyBufferSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(PropertyBuffer, text.c_str(), size);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- configuration manager ----

CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, LPWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  // BufferLen counts WCHARs, not bytes. An instance id of 20 characters needs BufferLen of at
  // least 21.
  if (!Buffer) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  auto m = zvplatform::machine::Current();
  DiskInfo disk;
  // dnDevInst - 1 reverses DevInstOf. Zero is rejected before the subtraction, so it never becomes
  // index -1.
  if (!m || dnDevInst == 0 || !zvplatform::machine::FindDisk(*m, static_cast<int>(dnDevInst) - 1, disk))
    return CR_INVALID_DEVNODE;
  if (disk.instanceId.size() + 1 > BufferLen) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, disk.instanceId.c_str(), (disk.instanceId.size() + 1) * sizeof(WCHAR));
  return CR_SUCCESS;
}

// ---- device I/O control ----

namespace zvplatform {

namespace {

// Pairs one control code with the handler that serves it. Several codes may share a handler, as
// the two NTFS codes do.
struct IoctlEntry {
  DWORD code;
  IoctlHandler handler;
};

// The built-in handlers: one line per control code.
constexpr IoctlEntry kIoctlTable[] = {
    {IOCTL_STORAGE_GET_DEVICE_NUMBER, &StorageGetDeviceNumber},
    {IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, &VolumeGetDiskExtents},
    {IOCTL_STORAGE_QUERY_PROPERTY, &StorageQueryProperty},
    {IOCTL_DISK_GET_PARTITION_INFO_EX, &DiskGetPartitionInfoEx},
    {FSCTL_GET_NTFS_VOLUME_DATA, &NtfsVolumeControl},
    {FSCTL_GET_NTFS_FILE_RECORD, &NtfsVolumeControl},
    {IOCTL_STORAGE_CHECK_VERIFY, &StorageCheckVerify},
};

// Handlers registered at run time through RegisterIoctl. The mutex guards every lookup and change
// of the map.
struct Overrides {
  std::mutex mutex;
  std::map<DWORD, IoctlHandler> handlers;
};

Overrides& TheOverrides() {
  static Overrides o;
  return o;
}

// A registered override wins over the built-in table. A null result sends DeviceIoControl to the
// object's own IoControl. The lock is held only for the map lookup, because the constexpr table
// never changes.
IoctlHandler HandlerOf(DWORD code) {
  {
    Overrides& o = TheOverrides();
    std::lock_guard lock(o.mutex);
    auto it = o.handlers.find(code);
    if (it != o.handlers.end()) return it->second;
  }
  for (const auto& e : kIoctlTable)
    if (e.code == code) return e.handler;
  return nullptr;
}

// What a device name stands for on the machine.
struct Identity {
  // Other means the name is not recognised, and every handler below refuses it.
  enum class Kind { Other, Disk, Volume } kind = Kind::Other;
  // This is -1 unless the name is PhysicalDriveN, a disk interface path, or a volume GUID name
  // resolved to a partition.
  int disk = -1;
  DWORD partition = 0;  // of a volume without a letter
  // Zero means no letter. This separates a lettered volume from one known only by disk and
  // partition.
  WCHAR letter = 0;
};

std::u16string_view DeviceName(std::u16string_view path) {
  if (path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' && (path[2] == u'.' || path[2] == u'?') &&
      path[3] == u'\\')
    path.remove_prefix(4);
  return path;
}

// Tries four forms in order: PhysicalDriveN, a drive letter such as C:, a Volume{...} name, and a
// disk interface path. Anything else stays Other.
Identity Identify(const FileObject& object, const machine::Machine& m) {
  Identity id;
  const std::u16string_view name = DeviceName(object.path);
  constexpr std::u16string_view kPhysicalDrive = u"PhysicalDrive";
  // The size test requires at least one character after the prefix. Each such character must be a
  // digit, or the name stays Other. For example, PhysicalDrive12 gives disk 12. The index is not
  // checked against existing disks here.
  if (name.size() > kPhysicalDrive.size() && EqualsNoCase(name.substr(0, kPhysicalDrive.size()), kPhysicalDrive)) {
    int n = 0;
    for (WCHAR c : name.substr(kPhysicalDrive.size())) {
      // The digits stop being accepted once n passes 100000. This keeps n * 10 from overflowing
      // int on a long run of digits.
      if (c < u'0' || c > u'9' || n > 100000) return id;
      n = n * 10 + (c - u'0');
    }
    id.kind = Identity::Kind::Disk;
    id.disk = n;
    return id;
  }
  // For example, c: gives a Volume with letter C, because ToUpper normalises the case.
  if (name.size() == 2 && name[1] == u':') {
    id.kind = Identity::Kind::Volume;
    id.letter = ToUpper(name[0]);
    return id;
  }
  if (name.size() > 7 && EqualsNoCase(name.substr(0, 7), u"Volume{")) {
    // substr(6) keeps the opening brace, so DriveByGuid receives {…} onward. ResolveVolume is
    // given the whole name.
    if (const auto* drive = m.DriveByGuid(name.substr(6))) {
      id.kind = Identity::Kind::Volume;
      id.letter = drive->letter;
    } else if (auto target = diskio::ResolveVolume(m, name); target && target->disk >= 0) {
      // A partition known only by its volume GUID name: disk and partition, no letter.
      id.kind = Identity::Kind::Volume;
      id.disk = target->disk;
      id.partition = target->partition;
    }
    return id;
  }
  for (const auto& d : machine::Disks(m))
    if (EqualsNoCase(DeviceName(machine::DiskInterfacePath(d)), name)) {
      id.kind = Identity::Kind::Disk;
      id.disk = d.index;
      return id;
    }
  return id;
}

// The machine's drive of a letter, or the volume a letter defined at run time stands for.
const machine::DriveInfo* DriveOfLetter(const machine::Machine& m, WCHAR letter) {
  const auto* drive = m.Drive(letter);
  // A configured drive whose kind is None does not count. The letter is then looked up among
  // drives defined at run time.
  return drive && drive->kind != machine::DriveKind::None ? drive : machine::RuntimeDrive(m, letter);
}

// The disk extents of a volume: the drive's own <extent> list, else its partition's region.
std::vector<machine::DiskExtent> ExtentsOf(const machine::Machine& m, WCHAR letter) {
  // An explicit extent list on the drive takes priority. Otherwise one extent covers the drive's
  // partition. A drive without a disk, or no drive at all, gives an empty list.
  std::vector<machine::DiskExtent> extents = machine::DriveExtents(m, letter);
  if (!extents.empty()) return extents;
  const auto* drive = DriveOfLetter(m, letter);
  if (!drive || drive->disk < 0) return extents;
  machine::DiskExtent whole;
  whole.disk = drive->disk;
  // PartitionRegion writes the offset and length through its reference parameters.
  machine::PartitionRegion(m, drive->disk, drive->partition, whole.offset, whole.length);
  extents.push_back(whole);
  return extents;
}

// A disk interface path opened with CreateFileW: answers the disk's number, nothing else.
class DiskInterfaceObject : public FileObject {
 public:
  DWORD Read(void*, DWORD, std::uint64_t, DWORD*) override { return ERROR_INVALID_FUNCTION; }
  DWORD Write(const void*, DWORD, std::uint64_t, DWORD*) override { return ERROR_INVALID_FUNCTION; }
  DWORD Size(std::uint64_t*) override { return ERROR_INVALID_FUNCTION; }
};

}  // namespace

// A null handler removes the override and exposes the built-in table entry again, if there is one.
// A non-null handler replaces any earlier override for that code.
void RegisterIoctl(DWORD code, IoctlHandler handler) {
  Overrides& o = TheOverrides();
  std::lock_guard lock(o.mutex);
  if (handler)
    o.handlers[code] = handler;
  else
    o.handlers.erase(code);
}

// error is set to ERROR_FILE_NOT_FOUND first, so the early return without a machine also reports
// it. open.name is compared as given against each interface path with its prefix stripped.
std::shared_ptr<FileObject> OpenDiskInterface(const DeviceOpen& open, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  auto m = machine::Current();
  if (!m) return nullptr;
  for (const auto& d : machine::Disks(*m))
    if (EqualsNoCase(DeviceName(machine::DiskInterfacePath(d)), open.name)) {
      *error = ERROR_SUCCESS;
      return std::make_shared<DiskInterfaceObject>();
    }
  return nullptr;
}

// Device number of a disk or of the single disk under a volume. A volume spanning disks has none
// (ERROR_INVALID_FUNCTION), as a dynamic volume on Windows.
DWORD StorageGetDeviceNumber(IoctlCall& call) {
  // The output size is checked before the name is examined, so even an unrecognised device reports
  // ERROR_INSUFFICIENT_BUFFER for a short buffer.
  if (call.outSize < sizeof(STORAGE_DEVICE_NUMBER)) return ERROR_INSUFFICIENT_BUFFER;
  auto m = machine::Current();
  if (!m) return ERROR_BAD_ENVIRONMENT;
  const Identity id = Identify(*call.object, *m);
  // The partition number stays 0 for a whole disk.
  STORAGE_DEVICE_NUMBER number{FILE_DEVICE_DISK, 0, 0};
  if (id.kind == Identity::Kind::Disk) {
    number.DeviceNumber = static_cast<DWORD>(id.disk);
  } else if (id.kind == Identity::Kind::Volume && !id.letter) {
    number.DeviceNumber = static_cast<DWORD>(id.disk);
    number.PartitionNumber = id.partition;
  } else if (id.kind == Identity::Kind::Volume) {
    const auto extents = ExtentsOf(*m, id.letter);
    const auto* drive = DriveOfLetter(*m, id.letter);
    // A lettered volume must lie on exactly one extent. Two extents, even on one disk, give
    // ERROR_INVALID_FUNCTION.
    if (extents.size() != 1 || !drive) return ERROR_INVALID_FUNCTION;
    number.DeviceNumber = static_cast<DWORD>(extents[0].disk);
    // A drive partition of zero or below is reported as 0.
    number.PartitionNumber = drive->partition > 0 ? static_cast<DWORD>(drive->partition) : 0;
  } else {
    return ERROR_INVALID_FUNCTION;
  }
  std::memcpy(call.out, &number, sizeof(number));
  call.returned = sizeof(number);
  return ERROR_SUCCESS;
}

// The volume's extents; more than the buffer holds: ERROR_MORE_DATA with the count filled in.
DWORD VolumeGetDiskExtents(IoctlCall& call) {
  if (call.outSize < sizeof(VOLUME_DISK_EXTENTS)) return ERROR_INSUFFICIENT_BUFFER;
  auto m = machine::Current();
  if (!m) return ERROR_BAD_ENVIRONMENT;
  const Identity id = Identify(*call.object, *m);
  // Only lettered volumes are served. A volume known only by its GUID name, a disk, or an
  // unrecognised name gives ERROR_INVALID_FUNCTION.
  if (id.kind != Identity::Kind::Volume || !id.letter) return ERROR_INVALID_FUNCTION;
  const auto extents = ExtentsOf(*m, id.letter);
  if (extents.empty()) return ERROR_INVALID_FUNCTION;
  auto* out = static_cast<BYTE*>(call.out);
  const auto count = static_cast<DWORD>(extents.size());
  // The total count is written first, so a caller with too small a buffer still learns how many
  // extents to make room for.
  std::memcpy(out, &count, sizeof(count));
  // room is how many DISK_EXTENT entries fit after the header. For example, with room for one and
  // three extents, written is 1, returned covers the header plus one entry, and the result is
  // ERROR_MORE_DATA.
  const std::size_t room = (call.outSize - offsetof(VOLUME_DISK_EXTENTS, Extents)) / sizeof(DISK_EXTENT);
  const std::size_t written = extents.size() < room ? extents.size() : room;
  for (std::size_t i = 0; i < written; ++i) {
    DISK_EXTENT e{};
    e.DiskNumber = static_cast<DWORD>(extents[i].disk);
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(extents[i].offset);
    e.ExtentLength.QuadPart = static_cast<LONGLONG>(extents[i].length);
    std::memcpy(out + offsetof(VOLUME_DISK_EXTENTS, Extents) + i * sizeof(DISK_EXTENT), &e, sizeof(e));
  }
  call.returned = static_cast<DWORD>(offsetof(VOLUME_DISK_EXTENTS, Extents) + written * sizeof(DISK_EXTENT));
  return written == extents.size() ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

// The device descriptor of a disk, or of the single disk under a volume (table in win/storage.h).
DWORD StorageQueryProperty(IoctlCall& call) {
  STORAGE_PROPERTY_QUERY query{};
  // The whole STORAGE_PROPERTY_QUERY must be supplied. It is copied out so that an unaligned input
  // buffer is not read in place.
  if (!call.in || call.inSize < sizeof(query)) return ERROR_INVALID_PARAMETER;
  std::memcpy(&query, call.in, sizeof(query));
  if (query.PropertyId != StorageDeviceProperty ||
      (query.QueryType != PropertyStandardQuery && query.QueryType != PropertyExistsQuery))
    return ERROR_NOT_SUPPORTED;
  auto m = machine::Current();
  if (!m) return ERROR_BAD_ENVIRONMENT;
  const Identity id = Identify(*call.object, *m);
  // A disk or an unlettered volume uses its own disk index. A lettered volume must map to exactly
  // one extent, whose disk is then used.
  int disk = id.disk;
  if (id.kind == Identity::Kind::Volume && id.letter) {
    const auto extents = ExtentsOf(*m, id.letter);
    if (extents.size() != 1) return ERROR_INVALID_FUNCTION;
    disk = extents[0].disk;
  }
  DiskInfo info;
  // FindDisk fails for an index with no disk. For example, PhysicalDrive99 on a machine with fewer
  // disks gives ERROR_INVALID_FUNCTION.
  if (id.kind == Identity::Kind::Other || !machine::FindDisk(*m, disk, info)) return ERROR_INVALID_FUNCTION;
  // An exists query succeeds without touching the output, so returned stays 0.
  if (query.QueryType == PropertyExistsQuery) return ERROR_SUCCESS;
  // A buffer holding only the header gets a truncated copy. From that copy the caller reads Size
  // to learn the full descriptor length.
  if (!call.out || call.outSize < sizeof(STORAGE_DESCRIPTOR_HEADER)) return ERROR_INSUFFICIENT_BUFFER;
  STORAGE_DEVICE_DESCRIPTOR d{};
  // No vendor, product or serial strings follow the descriptor, so Size equals the structure
  // itself and their offsets stay zero.
  d.Version = d.Size = sizeof(d);
  d.RemovableMedia = info.IsRemovable();
  d.BusType = static_cast<STORAGE_BUS_TYPE>(machine::StorageBusType(info.bus));
  call.returned = call.outSize < sizeof(d) ? call.outSize : DWORD(sizeof(d));
  std::memcpy(call.out, &d, call.returned);
  return ERROR_SUCCESS;
}

}  // namespace zvplatform

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  auto object = zvplatform::LookupHandleAs<zvplatform::FileObject>(hDevice);
  // The fault point is keyed by the opened path and fires before the handle is validated.
  if (zvplatform::FaultFires("DeviceIoControl", object ? std::u16string_view(object->path) : u"")) return FALSE;
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // Overlapped (asynchronous) controls are not served.
  if (lpOverlapped || (!lpOutBuffer && nOutBufferSize) || (!lpInBuffer && nInBufferSize))
    return Fail(ERROR_INVALID_PARAMETER);
  zvplatform::IoctlCall call;
  call.object = object;
  call.code = dwIoControlCode;
  call.in = lpInBuffer;
  call.inSize = nInBufferSize;
  call.out = lpOutBuffer;
  call.outSize = nOutBufferSize;
  DWORD rc = ERROR_SUCCESS;
  // A registered or built-in handler takes precedence. Otherwise the object's own IoControl
  // answers and fills call.returned directly.
  if (zvplatform::IoctlHandler handler = zvplatform::HandlerOf(dwIoControlCode))
    rc = handler(call);
  else
    rc = object->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &call.returned);
  // The byte count is written even on failure. With ERROR_MORE_DATA the caller sees how much was
  // filled.
  if (lpBytesReturned) *lpBytesReturned = call.returned;
  if (rc != ERROR_SUCCESS) return Fail(rc);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
