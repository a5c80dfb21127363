// Volumes and drives as the file view sees them: label, serial, file-system name and flags of a
// drive; drive types, the drive letters and free space.
#pragma once

#include "win/types.h"

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x00000008;
constexpr DWORD FILE_FILE_COMPRESSION = 0x00000010;
constexpr DWORD FILE_VOLUME_QUOTAS = 0x00000020;
constexpr DWORD FILE_SUPPORTS_SPARSE_FILES = 0x00000040;
constexpr DWORD FILE_SUPPORTS_REPARSE_POINTS = 0x00000080;
constexpr DWORD FILE_VOLUME_IS_COMPRESSED = 0x00008000;
constexpr DWORD FILE_SUPPORTS_OBJECT_IDS = 0x00010000;
constexpr DWORD FILE_SUPPORTS_ENCRYPTION = 0x00020000;
constexpr DWORD FILE_NAMED_STREAMS = 0x00040000;
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;

// lpRootPathName is a root with its separator ("C:\", "\\server\share\", "\\?\Volume{…}\"); a
// drive without medium answers 21, an unknown drive 3, a root without separator 123, a short
// buffer 24 (ERROR_BAD_LENGTH).
BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);

// Gives the volume of a drive root ("X:\\") a new label (NULL or empty: none), kept in the machine
// state and answered by GetVolumeInformationW from then on. 144 for a path that is not a root, 5
// for a share, 19 for an optical drive, 154 for more than 32 characters (11 on FAT volumes).
BOOL SetVolumeLabelW(LPCWSTR lpRootPathName, LPCWSTR lpVolumeName);

// ---- volumes of the machine's disks (raw targets, volume GUID names, mount points)

// DefineDosDeviceW flags. Only raw targets ("\device\harddiskN\partitionM") are served: a call
// without DDD_RAW_TARGET_PATH is refused with 87. Letters defined so live in the machine state,
// shared by every process, until removed (DDD_REMOVE_DEFINITION; 2 when the letter has none).
constexpr DWORD DDD_RAW_TARGET_PATH = 0x00000001;
constexpr DWORD DDD_REMOVE_DEFINITION = 0x00000002;
constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x00000004;
constexpr DWORD DDD_NO_BROADCAST_SYSTEM = 0x00000008;
BOOL DefineDosDeviceW(DWORD dwFlags, LPCWSTR lpDeviceName, LPCWSTR lpTargetPath);
// A letter given to a partition at run time shows the partition's own folder in the machine state
// (made empty by the first mount) unless machine.xml describes the volume's files.

// Mount points on drive roots only ("X:\"; a folder mount point is refused with 123): the volume
// ("\\?\Volume{…}\") of a disk partition gets the letter as DefineDosDeviceW gives it (183 when the
// letter is in use); deleting it removes the letter (2 when it has none).
BOOL SetVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPCWSTR lpszVolumeName);
BOOL DeleteVolumeMountPointW(LPCWSTR lpszVolumeMountPoint);

// "X:\" to "\\?\Volume{…}\". 123 without the trailing backslash, 206 with room for fewer than 50
// characters, 2 for a letter without a volume.
BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName, DWORD cchBufferLength);
// The drive roots of a volume as a list of strings ended by an empty one. 234 (ERROR_MORE_DATA)
// with the length needed in *lpcchReturnLength when the buffer is short.
BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR lpszVolumeName, LPWSTR lpszVolumePathNames, DWORD cchBufferLength,
                                      PDWORD lpcchReturnLength);

// The volumes of the machine, "\\?\Volume{…}\" each: every partition of its disks, then the
// drives with a volume GUID of their own. A buffer too short for a name: 206 (FindFirstVolumeW
// answers INVALID_HANDLE_VALUE); past the last one FindNextVolumeW answers 18 (ERROR_NO_MORE_FILES).
HANDLE FindFirstVolumeW(LPWSTR lpszVolumeName, DWORD cchBufferLength);
BOOL FindNextVolumeW(HANDLE hFindVolume, LPWSTR lpszVolumeName, DWORD cchBufferLength);
BOOL FindVolumeClose(HANDLE hFindVolume);

// ---- drives
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

UINT GetDriveTypeW(LPCWSTR lpRootPathName);
DWORD GetLogicalDrives();
// "A:\<NUL>C:\<NUL>…<NUL>"; the length without the last terminator, or the size needed.
DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer);
// From machine.xml when the drive says so (`capacity`, `free`), else the host file system's figures.
BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// The same in clusters of the volume: its boot sector's where a disk of the machine holds it, else
// the host file system's block; a drive with a `capacity` counts its files and folders' entries
// in whole clusters.
BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters);
