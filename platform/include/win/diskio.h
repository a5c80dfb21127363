// Disk device controls: the I/O control codes and records of raw physical disks (geometry, length,
// partition layouts in the old MBR form and the extended MBR/GPT form).
#pragma once

#include <cstddef>

#include "win/types.h"

// CTL_CODE(device type, function, method, access) as the disk stack encodes its controls.
constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr DWORD FILE_DEVICE_DISK = 0x00000007;
constexpr DWORD IOCTL_DISK_BASE = FILE_DEVICE_DISK;
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD FILE_WRITE_ACCESS = 2;

constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = CTL_CODE(IOCTL_DISK_BASE, 0x0000, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = CTL_CODE(IOCTL_DISK_BASE, 0x0003, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_DISK_SET_DRIVE_LAYOUT =
    CTL_CODE(IOCTL_DISK_BASE, 0x0004, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO_EX = CTL_CODE(IOCTL_DISK_BASE, 0x0012, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT_EX = CTL_CODE(IOCTL_DISK_BASE, 0x0014, METHOD_BUFFERED, FILE_ANY_ACCESS);
// A GPT layout only: entries whose PartitionId is on the disk keep their slot, new ones take the
// first free slots, entries left out are removed; a zero PartitionType marks an unused entry.
// Overlapping entries or entries outside the usable area: 87; an MBR disk or an MBR layout: 1.
constexpr DWORD IOCTL_DISK_SET_DRIVE_LAYOUT_EX =
    CTL_CODE(IOCTL_DISK_BASE, 0x0015, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO = CTL_CODE(IOCTL_DISK_BASE, 0x0017, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY_EX = CTL_CODE(IOCTL_DISK_BASE, 0x0028, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_DISK_UPDATE_PROPERTIES = CTL_CODE(IOCTL_DISK_BASE, 0x0050, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_DISK_GET_DRIVE_GEOMETRY == 0x00070000 && IOCTL_DISK_GET_DRIVE_LAYOUT == 0x0007400C &&
              IOCTL_DISK_SET_DRIVE_LAYOUT == 0x0007C010 && IOCTL_DISK_GET_DRIVE_LAYOUT_EX == 0x00070050 &&
              IOCTL_DISK_GET_LENGTH_INFO == 0x0007405C && IOCTL_DISK_GET_DRIVE_GEOMETRY_EX == 0x000700A0 &&
              IOCTL_DISK_UPDATE_PROPERTIES == 0x00070140 && IOCTL_DISK_SET_DRIVE_LAYOUT_EX == 0x0007C054 &&
              IOCTL_DISK_GET_PARTITION_INFO_EX == 0x00070048);

enum MEDIA_TYPE : DWORD { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct DISK_GEOMETRY_EX {
  DISK_GEOMETRY Geometry;
  LARGE_INTEGER DiskSize;
  BYTE Data[1];
};
static_assert(offsetof(DISK_GEOMETRY_EX, DiskSize) == 24 && offsetof(DISK_GEOMETRY_EX, Data) == 32);

struct GET_LENGTH_INFORMATION {
  LARGE_INTEGER Length;
};

// MBR partition type bytes the layout code tells apart.
constexpr BYTE PARTITION_ENTRY_UNUSED = 0x00;
constexpr BYTE PARTITION_FAT_12 = 0x01;
constexpr BYTE PARTITION_FAT_16 = 0x04;
constexpr BYTE PARTITION_EXTENDED = 0x05;
constexpr BYTE PARTITION_HUGE = 0x06;
constexpr BYTE PARTITION_IFS = 0x07;
constexpr BYTE PARTITION_FAT32 = 0x0B;
constexpr BYTE PARTITION_FAT32_XINT13 = 0x0C;
constexpr BYTE PARTITION_XINT13 = 0x0E;
constexpr BYTE PARTITION_XINT13_EXTENDED = 0x0F;
constexpr BYTE PARTITION_GPT_PROTECTIVE = 0xEE;
constexpr bool IsContainerPartition(BYTE type) { return type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED; }

// One entry of the old layout: 32 bytes.
struct PARTITION_INFORMATION {
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER PartitionLength;
  DWORD HiddenSectors;
  DWORD PartitionNumber;
  BYTE PartitionType;
  BOOLEAN BootIndicator;
  BOOLEAN RecognizedPartition;
  BOOLEAN RewritePartition;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32 && offsetof(PARTITION_INFORMATION, PartitionType) == 24);

// The old layout: 8-byte header, then the entries. Entries 0-3 are the MBR's four slots; every
// further group of four is the four slots of one extended boot record, in chain order.
struct DRIVE_LAYOUT_INFORMATION {
  DWORD PartitionCount;
  DWORD Signature;
  PARTITION_INFORMATION PartitionEntry[1];
};
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == 8 && sizeof(DRIVE_LAYOUT_INFORMATION) == 40);

enum PARTITION_STYLE : DWORD { PARTITION_STYLE_MBR = 0, PARTITION_STYLE_GPT = 1, PARTITION_STYLE_RAW = 2 };

struct PARTITION_INFORMATION_MBR {
  BYTE PartitionType;
  BOOLEAN BootIndicator;
  BOOLEAN RecognizedPartition;
  DWORD HiddenSectors;
  GUID PartitionId;
};
static_assert(sizeof(PARTITION_INFORMATION_MBR) == 24);

struct PARTITION_INFORMATION_GPT {
  GUID PartitionType;
  GUID PartitionId;
  DWORD64 Attributes;
  WCHAR Name[36];
};
static_assert(sizeof(PARTITION_INFORMATION_GPT) == 112);

// One entry of the extended layout: 144 bytes.
struct PARTITION_INFORMATION_EX {
  PARTITION_STYLE PartitionStyle;
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER PartitionLength;
  DWORD PartitionNumber;
  BOOLEAN RewritePartition;
  BOOLEAN IsServicePartition;
  union {
    PARTITION_INFORMATION_MBR Mbr;
    PARTITION_INFORMATION_GPT Gpt;
  };
};
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144 && offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8 &&
              offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24 && offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);

struct DRIVE_LAYOUT_INFORMATION_MBR {
  DWORD Signature;
  DWORD CheckSum;
};
struct DRIVE_LAYOUT_INFORMATION_GPT {
  GUID DiskId;
  LARGE_INTEGER StartingUsableOffset;
  LARGE_INTEGER UsableLength;
  DWORD MaxPartitionCount;
};

// The extended layout: 48-byte header, then 144-byte entries.
struct DRIVE_LAYOUT_INFORMATION_EX {
  DWORD PartitionStyle;
  DWORD PartitionCount;
  union {
    DRIVE_LAYOUT_INFORMATION_MBR Mbr;
    DRIVE_LAYOUT_INFORMATION_GPT Gpt;
  };
  PARTITION_INFORMATION_EX PartitionEntry[1];
};
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48);
