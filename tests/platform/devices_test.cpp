/*
 * Checks how the built machine answers device queries: SetupAPI and configuration-manager
 * enumeration of its disks, registry properties by instance ID, and checks on callers' record
 * sizes. It also covers volume extents and device numbers through the zvplatform handlers called
 * directly, storage property queries through DeviceIoControl, and the DeviceIoControl dispatch
 * order. That order is a registered code handler first, otherwise the handle's FileObject. Each
 * test fills a MachineBuilder and calls Build before any query, since every answer is read from
 * that machine.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/disks.h"
#include "platform/machine/handles.h"
#include "platform/src/ioctl.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/disk_machines.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/win32_test.h"
#include "win/devices.h"
#include "win/files.h"
#include "win/storage.h"
#include "win/text.h"

namespace {

using zvtesting::MachineBuilder;


// Owns one device information list and destroys it when the scope ends, so an ASSERT that leaves
// the test early still frees it; INVALID_HANDLE_VALUE is skipped so a failed creation is never
// passed to destroy.
struct DevInfoSet {
  HDEVINFO h;
  ~DevInfoSet() {
    if (h != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(h);
  }
};

// Fetches an interface's device path with the size-then-fill protocol and checks the protocol on
// the way: a null buffer only reports the needed size, a buffer two bytes short fails, and only
// the full size succeeds.
std::u16string InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface) {
  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> block(required);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.data());
  // cbSize must be the fixed record size, not the block size; the block length travels in the
  // separate size argument.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  // Two bytes short is one UTF-16 unit, so the size check covers the path's terminating null too.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required - 2, nullptr, nullptr));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr));
  // The path begins at DevicePath's offset inside the byte block and runs to its null.
  return std::u16string(reinterpret_cast<const WCHAR*>(block.data() + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)));
}

}  // namespace

TEST(SetupApiTest, DiskInterfacesComeFromTheMachineInItsOrder) {
  MachineBuilder m;
  zvtesting::AddThreeBusDisks(m);
  m.Build();
  // DIGCF_DEVICEINTERFACE makes the GUID an interface class, so the set holds the devices exposing
  // a disk interface; DIGCF_PRESENT keeps only present ones.
  DevInfoSet set{SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
  ASSERT_NE(set.h, INVALID_HANDLE_VALUE);

  // Entries follow enumeration order, which differs from device-number order: the IDE disk comes
  // first yet has number 1, the SCSI disk has 0 and the USB disk 2.
  struct Expected {
    const char16_t* instance;
    const char16_t* path;
    DWORD number;
  };
  const Expected expected[] = {
      {u"IDE\\DiskWDC_WD1600JS________________10.02E01\\5&2F0C5B8F&0&0.0.0",
       u"\\\\?\\ide#diskwdc_wd1600js________________10.02e01#5&2f0c5b8f&0&0.0.0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", 1},
      {u"SCSI\\Disk&Ven_VMware&Prod_Virtual_disk\\4&5FCAF1D&0&000000",
       u"\\\\?\\scsi#disk&ven_vmware&prod_virtual_disk#4&5fcaf1d&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", 0},
      {u"USBSTOR\\Disk&Ven_Kingston&Prod_DT_101_G2&Rev_1.00\\001372982D6AEAC0A5B70021&0",
       u"\\\\?\\usbstor#disk&ven_kingston&prod_dt_101_g2&rev_1.00#001372982d6aeac0a5b70021&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       2},
  };
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  DWORD index = 0;
  for (; SetupDiEnumDeviceInfo(set.h, index, &device); ++index) {
    // Stops before a fourth device would index past the end of expected.
    ASSERT_LT(index, 3u);
    SCOPED_TRACE(index);
    WCHAR id[201];
    // Passes the buffer length in characters, 201, matching the array size.
    ASSERT_EQ(CM_Get_Device_IDW(device.DevInst, id, 201, 0), CR_SUCCESS);
    EXPECT_EQ(std::u16string(id), expected[index].instance);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    // Index 0 must succeed and index 1 must end the list: each disk has exactly one disk
    // interface.
    ASSERT_WIN32_OK(SetupDiEnumDeviceInterfaces(set.h, &device, &GUID_DEVINTERFACE_DISK, 0, &iface));
    EXPECT_EQ(iface.InterfaceClassGuid, GUID_DEVINTERFACE_DISK);
    EXPECT_EQ(iface.Flags, SPINT_ACTIVE);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set.h, &device, &GUID_DEVINTERFACE_DISK, 1, &iface));
    EXPECT_LAST_ERROR(ERROR_NO_MORE_ITEMS);
    // The record is reset and index 0 fetched again, so the path below comes from a freshly filled
    // record regardless of what the failing call left in it.
    iface.cbSize = sizeof(iface);
    ASSERT_WIN32_OK(SetupDiEnumDeviceInterfaces(set.h, &device, &GUID_DEVINTERFACE_DISK, 0, &iface));
    const std::u16string path = InterfacePath(set.h, iface);
    EXPECT_EQ(path, expected[index].path);

    // Zero access rights are enough to send the device-number control.
    zvtesting::UniqueHandle disk(CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(disk.valid()) << zvtesting::DescribeError(GetLastError());
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    ASSERT_WIN32_OK(DeviceIoControl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number),
                                    &returned, nullptr));
    EXPECT_EQ(returned, sizeof(number));
    EXPECT_EQ(number.DeviceType, 7u);
    EXPECT_EQ(number.DeviceNumber, expected[index].number);
    // A whole disk reports partition number 0.
    EXPECT_EQ(number.PartitionNumber, 0u);
  }
  // The loop ends only when enumeration fails; exactly three devices must have been seen, with
  // ERROR_NO_MORE_ITEMS left by that final call.
  EXPECT_EQ(index, 3u);
  EXPECT_LAST_ERROR(ERROR_NO_MORE_ITEMS);
}

TEST(SetupApiTest, RegistryPropertiesOfAnInstance) {
  MachineBuilder m;
  zvtesting::AddThreeBusDisks(m);
  m.Build();
  // An empty list tied to no class; devices enter it only through SetupDiOpenDeviceInfoW below.
  DevInfoSet set{SetupDiCreateDeviceInfoList(nullptr, nullptr)};
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  EXPECT_FALSE(SetupDiOpenDeviceInfoW(set.h, u"IDE\\NoSuchDisk\\0", nullptr, 0, &device));
  EXPECT_LAST_ERROR(ERROR_NO_SUCH_DEVINST);
  // The instance ID is given in lower case and still opens the IDE disk, so instance matching
  // ignores case.
  ASSERT_WIN32_OK(SetupDiOpenDeviceInfoW(set.h, u"ide\\diskwdc_wd1600js________________10.02e01\\5&2f0c5b8f&0&0.0.0",
                                         nullptr, 0, &device));
  // The opened device is element 0 of the list.
  ASSERT_WIN32_OK(SetupDiEnumDeviceInfo(set.h, 0, &device));

  DWORD type = 0, required = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set.h, &device, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &required));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  // The size is in bytes and counts the terminator: 23 characters plus null are 24 UTF-16 units,
  // 48 bytes, which is what sizeof gives for the literal.
  EXPECT_EQ(required, sizeof(u"WDC WD1600JS ATA Device"));
  std::vector<BYTE> buffer(required);
  ASSERT_WIN32_OK(SetupDiGetDeviceRegistryPropertyW(set.h, &device, SPDRP_FRIENDLYNAME, &type, buffer.data(), required,
                                                    &required));
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(buffer.data())), u"WDC WD1600JS ATA Device");
  // 32 characters give 64 bytes via sizeof, enough for the short description.
  WCHAR desc[32];
  ASSERT_WIN32_OK(SetupDiGetDeviceRegistryPropertyW(set.h, &device, SPDRP_DEVICEDESC, &type,
                                                    reinterpret_cast<BYTE*>(desc), sizeof(desc), nullptr));
  EXPECT_EQ(std::u16string(desc), u"Disk drive");

  SP_DEVINFO_DATA usb{};
  usb.cbSize = sizeof(usb);
  // The USB disk is added to the same list to query a property it lacks.
  ASSERT_WIN32_OK(SetupDiOpenDeviceInfoW(
      set.h, u"USBSTOR\\Disk&Ven_Kingston&Prod_DT_101_G2&Rev_1.00\\001372982D6AEAC0A5B70021&0", nullptr, 0, &usb));
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set.h, &usb, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(desc),
                                                 sizeof(desc), nullptr));
  // a disk without friendly name
  EXPECT_LAST_ERROR(ERROR_INVALID_DATA);
}

TEST(SetupApiTest, CallersRecordSizesAreChecked) {
  MachineBuilder m;
  zvtesting::AddThreeBusDisks(m);
  m.Build();
  DevInfoSet set{SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
  SP_DEVINFO_DATA device{};
  // Four bytes short of the caller's record; the call fails on the size even though index 0
  // exists.
  device.cbSize = sizeof(device) - 4;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set.h, 0, &device));
  EXPECT_LAST_ERROR(ERROR_INVALID_USER_BUFFER);
  WCHAR id[8];
  // Devnode 2 exists but its ID does not fit in 8 characters, while devnode 77 is unknown: two
  // different failure codes.
  EXPECT_EQ(CM_Get_Device_IDW(1 + 1, id, 8, 0), CR_BUFFER_SMALL);
  EXPECT_EQ(CM_Get_Device_IDW(77, id, 8, 0), CR_INVALID_DEVNODE);
  // A setup class GUID read as an interface class; no device exposes it, so the set enumerates
  // nothing.
  DevInfoSet other{SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
  device.cbSize = sizeof(device);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(other.h, 0, &device)) << "no disk interfaces of another class";
  EXPECT_LAST_ERROR(ERROR_NO_MORE_ITEMS);
  // Any value that is not a live list handle gives ERROR_INVALID_HANDLE.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(0x44)));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

namespace {

// A device object as an opener would give it, named by its Windows path.
class NamedDevice : public zvplatform::FileObject {
 public:
  // Stores the name in the inherited path member; the volume handlers below answer by this path
  // alone.
  explicit NamedDevice(std::u16string name) { path = std::move(name); }
  DWORD Read(void*, DWORD, std::uint64_t, DWORD*) override { return ERROR_INVALID_FUNCTION; }
  DWORD Write(const void*, DWORD, std::uint64_t, DWORD*) override { return ERROR_INVALID_FUNCTION; }
  DWORD Size(std::uint64_t*) override { return ERROR_INVALID_FUNCTION; }
  // Records the code, claims 3 bytes returned and fails with ERROR_NOT_READY, so a test can tell a
  // control reached the object and that its outputs are passed back.
  DWORD IoControl(DWORD code, const void*, DWORD, void*, DWORD, DWORD* returned) override {
    lastCode = code;
    *returned = 3;
    return ERROR_NOT_READY;
  }
  // Stays 0 until a control reaches the object; tests reset it to show a later call bypassed it.
  DWORD lastCode = 0;
};

// One extents query: the output record size, the expected return code, the extent count read back
// and the expected call.returned.
struct ExtentsCase {
  const char* why;
  std::u16string device;
  DWORD outSize;
  DWORD rc;
  DWORD count;     // NumberOfDiskExtents written (0: none)
  DWORD returned;
};

}  // namespace

// Volume extents and device numbers of volumes, answered from the machine's drives and extents.
TEST(DeviceIoControlTest, VolumeExtentsAndNumbersFromTheMachine) {
  MachineBuilder m;
  zvtesting::AddThreeBusDisks(m);
  // F is partition 2 of disk 0; E and G get no region, and E is given two raw extents below while
  // G gets none.
  m.Drive(u'F').DiskRegion(u'F', 0, 2).Drive(u'E').Drive(u'G');
  m.RawXml("<extent letter=\"E\" disk=\"1\" offset=\"1048576\" length=\"4194304\"/>");
  m.RawXml("<extent letter=\"E\" disk=\"2\" offset=\"32256\" length=\"2097152\"/>");
  m.Build();
  // sizeof(VOLUME_DISK_EXTENTS) is 32: a 4-byte count, 4 bytes of alignment and one 24-byte
  // extent. Two extents need 32 + 24 = 56. A one-extent record for E still gets the count 2 and
  // the first extent with ERROR_MORE_DATA, while 16 bytes cannot hold even one extent.
  const ExtentsCase cases[] = {
      {"one extent", u"\\\\.\\F:", sizeof(VOLUME_DISK_EXTENTS), 0, 1, 32},
      {"spanned volume in a one-extent record", u"\\\\.\\E:", sizeof(VOLUME_DISK_EXTENTS), ERROR_MORE_DATA, 2, 32},
      {"spanned volume with room for both", u"\\\\.\\E:", sizeof(VOLUME_DISK_EXTENTS) + sizeof(DISK_EXTENT), 0, 2, 56},
      {"record too small for any extent", u"\\\\.\\F:", 16, ERROR_INSUFFICIENT_BUFFER, 0, 0},
      {"a drive on no disk", u"\\\\.\\G:", 64, ERROR_INVALID_FUNCTION, 0, 0},
      {"a disk is no volume", u"\\\\.\\PhysicalDrive0", 64, ERROR_INVALID_FUNCTION, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Prefilled with 0xCC so bytes the handler leaves unwritten do not read as zero.
    std::vector<BYTE> out(c.outSize, 0xCC);
    // The handler is called directly with an IoctlCall, without a handle or dispatch; only the
    // object's path and the output fields matter.
    zvplatform::IoctlCall call;
    call.object = std::make_shared<NamedDevice>(c.device);
    call.code = IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS;
    call.out = out.data();
    call.outSize = c.outSize;
    EXPECT_EQ(zvplatform::VolumeGetDiskExtents(call), c.rc);
    EXPECT_EQ(call.returned, c.returned);
    if (c.count) {
      DWORD count = 0;
      // The count sits at offset 0 and the first DISK_EXTENT at offset 8, after the count's
      // alignment padding.
      std::memcpy(&count, out.data(), 4);
      EXPECT_EQ(count, c.count);
      DISK_EXTENT first{};
      std::memcpy(&first, out.data() + 8, sizeof(first));
      // F's single extent is on disk 0; E's first extent is the first raw extent declared, on disk
      // 1, with its offset and length.
      EXPECT_EQ(first.DiskNumber, c.device == u"\\\\.\\E:" ? 1u : 0u);
      if (c.device == u"\\\\.\\E:") {
        EXPECT_EQ(first.StartingOffset.QuadPart, 1048576);
        EXPECT_EQ(first.ExtentLength.QuadPart, 4194304);
      }
    }
  }

  struct NumberCase {
    std::u16string device;
    DWORD rc;
    DWORD disk;
    DWORD partition;
  };
  // F maps to disk 0 partition 2 and a physical drive to its own number with partition 0; E and
  // CdRom0 are refused, leaving number at its zero start.
  const NumberCase numbers[] = {
      {u"\\\\.\\F:", 0, 0, 2},
      {u"\\\\.\\E:", ERROR_INVALID_FUNCTION, 0, 0},  // a spanned volume has no single device number
      {u"\\\\.\\PhysicalDrive2", 0, 2, 0},
      {u"\\\\.\\CdRom0", ERROR_INVALID_FUNCTION, 0, 0},
  };
  for (const auto& n : numbers) {
    // Narrows UTF-16 to char unit by unit, which keeps these ASCII names readable in the trace.
    SCOPED_TRACE(std::string(n.device.begin(), n.device.end()));
    STORAGE_DEVICE_NUMBER number{};
    zvplatform::IoctlCall call;
    call.object = std::make_shared<NamedDevice>(n.device);
    call.out = &number;
    call.outSize = sizeof(number);
    EXPECT_EQ(zvplatform::StorageGetDeviceNumber(call), n.rc);
    EXPECT_EQ(number.DeviceNumber, n.disk);
    EXPECT_EQ(number.PartitionNumber, n.partition);
  }
}

// The bus and removability of a disk, from machine.xml: through the storage property query of the
// disk or of a volume on it, and the geometry's media type agreeing with it.
TEST(DeviceIoControlTest, StoragePropertyGivesTheBusAndRemovability) {
  MachineBuilder m;
  zvtesting::AddThreeBusDisks(m);  // 0 SCSI, 1 IDE, 2 USBSTOR
  // A USB disk declared not removable, to show bus and removability are set apart.
  zvtesting::AddDisk(m, 3, 1 << 20, "USBSTOR", false);  // a USB hard disk
  zvtesting::AddDisk(m, 4, 1 << 20, "ATA");
  // A bus name with no storage bus type of its own reports BusTypeUnknown, here with removable
  // media.
  zvtesting::AddDisk(m, 5, 1 << 20, "1394", true);
  // F lies on disk 0, so its volume query answers with disk 0's bus.
  m.Drive(u'F').DiskRegion(u'F', 0, 1);
  m.Build();
  struct Case {
    const char16_t* device;
    STORAGE_BUS_TYPE bus;
    bool removable;
  };
  const Case cases[] = {
      {u"\\\\.\\PhysicalDrive0", BusTypeScsi, false}, {u"\\\\.\\PhysicalDrive1", BusTypeAta, false},
      {u"\\\\.\\PhysicalDrive2", BusTypeUsb, true},   {u"\\\\.\\PhysicalDrive3", BusTypeUsb, false},
      {u"\\\\.\\PhysicalDrive4", BusTypeAta, false},  {u"\\\\.\\PhysicalDrive5", BusTypeUnknown, true},
      {u"\\\\.\\F:", BusTypeScsi, false},
  };
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.device));
    zvtesting::UniqueHandle h(CreateFileW(c.device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    STORAGE_DEVICE_DESCRIPTOR d{};
    DWORD returned = 0;
    // No trailing strings are served, so both the returned length and the descriptor's Size equal
    // the bare record.
    ASSERT_WIN32_OK(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &d, sizeof d, &returned, nullptr));
    EXPECT_EQ(returned, sizeof d);
    EXPECT_EQ(d.Size, sizeof d);
    EXPECT_EQ(d.BusType, c.bus);
    EXPECT_EQ(d.RemovableMedia != 0, c.removable);
    // Index 4 is the first character after the device prefix: 'P' for the PhysicalDriveN paths, a
    // drive letter for volume paths.
    if (c.device[4] == u'P') {
      DISK_GEOMETRY g{};
      ASSERT_WIN32_OK(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr));
      // The geometry's media type follows the same removable flag as the property query.
      EXPECT_EQ(g.MediaType, c.removable ? RemovableMedia : FixedMedia);
    }
  }

  // The query's own rules: a header alone tells the size, other queries are not served.
  zvtesting::UniqueHandle h(CreateFileW(u"\\\\.\\PhysicalDrive2", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  // An 8-byte header gets a full success whose Size names the whole descriptor, so a caller can
  // size a second call.
  ASSERT_WIN32_OK(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header, &returned, nullptr));
  EXPECT_EQ(returned, sizeof header);
  EXPECT_EQ(header.Size, sizeof(STORAGE_DEVICE_DESCRIPTOR));
  BYTE small[4];
  // Four bytes cannot hold even the header.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, small, sizeof small, &returned, nullptr));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  // Eight input bytes hold the property and query type but not the whole query record.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, 8, &header, sizeof header, &returned, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  STORAGE_PROPERTY_QUERY exists{StorageDeviceProperty, PropertyExistsQuery, {0}};
  // An exists query needs no output and returns no bytes.
  EXPECT_WIN32_OK(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &exists, sizeof exists, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(returned, 0u);
  STORAGE_PROPERTY_QUERY adapter{StorageAdapterProperty, PropertyStandardQuery, {0}};
  // Only the device property is served; the adapter property is refused.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &adapter, sizeof adapter, &header, sizeof header, &returned, nullptr));
  EXPECT_LAST_ERROR(ERROR_NOT_SUPPORTED);
}

TEST(DeviceIoControlTest, DispatchByCodeThenToTheObject) {
  MachineBuilder m;
  m.Build();
  auto device = std::make_shared<NamedDevice>(u"\\\\.\\Test0");
  // Registers the object so the handle resolves to it.
  HANDLE h = zvplatform::InsertHandle(device);
  DWORD returned = 99;
  BYTE out[8];
  // The code has no table entry, so the call reaches NamedDevice::IoControl: its ERROR_NOT_READY
  // becomes the last error and its 3 is copied to returned even though the call fails.
  EXPECT_FALSE(DeviceIoControl(h, 0x00123456, nullptr, 0, out, sizeof(out), &returned, nullptr));
  EXPECT_LAST_ERROR(ERROR_NOT_READY);
  EXPECT_EQ(device->lastCode, 0x00123456u) << "a code without table entry goes to the object";
  EXPECT_EQ(returned, 3u);

  // With an entry for the code, dispatch answers from the table and the object is never called, as
  // lastCode staying 0 shows below.
  zvplatform::RegisterIoctl(0x00123456, [](zvplatform::IoctlCall& call) -> DWORD {
    call.returned = 1;
    static_cast<BYTE*>(call.out)[0] = 0x5A;
    return ERROR_SUCCESS;
  });
  device->lastCode = 0;
  EXPECT_TRUE(DeviceIoControl(h, 0x00123456, nullptr, 0, out, sizeof(out), &returned, nullptr));
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(device->lastCode, 0u);
  zvplatform::RegisterIoctl(0x00123456, nullptr);

  OVERLAPPED overlapped{};
  // A call with an OVERLAPPED record is refused; only synchronous calls are served.
  EXPECT_FALSE(DeviceIoControl(h, 0x00123456, nullptr, 0, out, sizeof(out), &returned, &overlapped));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  {
    // The pattern is lower case yet matches the object's mixed-case path, and the injected error
    // wins over the object's own answer; Hits counts the one injected failure.
    zvtesting::ScopedFault fault("DeviceIoControl", ERROR_GEN_FAILURE, u"\\\\.\\test*");
    EXPECT_FALSE(DeviceIoControl(h, 0x00123456, nullptr, 0, out, sizeof(out), &returned, nullptr));
    EXPECT_LAST_ERROR(ERROR_GEN_FAILURE);
    EXPECT_EQ(fault.Hits(), 1u);
  }
  EXPECT_TRUE(CloseHandle(h));
  // After CloseHandle the same handle value is no longer known.
  EXPECT_FALSE(DeviceIoControl(h, 0x00123456, nullptr, 0, out, sizeof(out), &returned, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}
