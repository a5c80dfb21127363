// Storage and volume controls of removable media (DeviceIoControl, win/devices.h): the presence
// check, media removal and the volume lock, as the optical drives of the machine answer them on
// \\.\X:. A fixed volume answers the presence check with success. And the storage property query
// of disks: the bus a disk is attached by and whether its medium is removable.
#pragma once

#include <cstddef>

#include "win/types.h"

// CTL_CODE(IOCTL_STORAGE_BASE 0x2D, 0x200 / 0x201, METHOD_BUFFERED, FILE_READ_ACCESS).
constexpr DWORD IOCTL_STORAGE_CHECK_VERIFY = 0x002D4800;
constexpr DWORD IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804;
// CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 6 / 7, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;

// Input of IOCTL_STORAGE_MEDIA_REMOVAL: TRUE prevents removal (counts one lock), FALSE allows it
// (releases one).
struct PREVENT_MEDIA_REMOVAL {
  BOOLEAN PreventMediaRemoval;
};
static_assert(sizeof(PREVENT_MEDIA_REMOVAL) == 1);

constexpr DWORD ERROR_NOT_LOCKED = 158;

// What the optical drives answer:
// | control                        | answer                                                          |
// |--------------------------------|-----------------------------------------------------------------|
// | CHECK_VERIFY                   | 0 with a medium in the closed tray; 21 (not ready) with the tray |
// |                                |   open, without medium, or while the drive spins up             |
// | MEDIA_REMOVAL, input < 1 byte  | 87                                                              |
// | MEDIA_REMOVAL                  | 0; the drive's lock count goes up (prevent) or down (allow);    |
// |                                |   the tray does not open while it is above 0                    |
// | LOCK_VOLUME                    | 0; 5 when another handle holds the lock. While it is held every  |
// |                                |   other open of the volume fails with 5; closing the handle      |
// |                                |   releases it                                                    |
// | UNLOCK_VOLUME                  | 0; 158 when this handle holds no lock                           |

// ---- the storage property query (disks: \\.\PhysicalDriveN, and \\.\X: for the disk under a volume)

// CTL_CODE(IOCTL_STORAGE_BASE 0x2D, 0x500, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;

enum STORAGE_PROPERTY_ID { StorageDeviceProperty = 0, StorageAdapterProperty = 1 };
enum STORAGE_QUERY_TYPE { PropertyStandardQuery = 0, PropertyExistsQuery = 1 };

struct STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  BYTE AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

// The buses of the machine's disks ("IDE"/"ATA", "SCSI", "USBSTOR"/"USB" in machine.xml).
enum STORAGE_BUS_TYPE {
  BusTypeUnknown = 0,
  BusTypeScsi = 1,
  BusTypeAtapi = 2,
  BusTypeAta = 3,
  BusType1394 = 4,
  BusTypeSsa = 5,
  BusTypeFibre = 6,
  BusTypeUsb = 7,
  BusTypeRAID = 8,
  BusTypeiScsi = 9,
  BusTypeSas = 10,
  BusTypeSata = 11,
};

struct STORAGE_DESCRIPTOR_HEADER {
  DWORD Version;
  DWORD Size;
};

// The identification strings are not given: their offsets are 0.
struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  STORAGE_BUS_TYPE BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40 && offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia) == 10 &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);

// What the disks answer:
// | query                                        | answer                                              |
// |----------------------------------------------|-----------------------------------------------------|
// | input shorter than STORAGE_PROPERTY_QUERY    | 87                                                  |
// | StorageDeviceProperty, PropertyExistsQuery   | 0, nothing returned                                 |
// | StorageDeviceProperty, output < 8 bytes      | 122 (ERROR_INSUFFICIENT_BUFFER)                     |
// | StorageDeviceProperty, output 8 bytes or more| 0; as much of the descriptor as fits, Size telling  |
// |                                              |   the whole                                         |
// | any other property or query type             | 50 (ERROR_NOT_SUPPORTED)                            |
// | a volume spanning disks, or no disk under it | 1 (ERROR_INVALID_FUNCTION)                          |
