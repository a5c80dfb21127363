// File-system control codes of NTFS volumes and their records, and the view of a raw NTFS volume region
// that answers them (the simulated machine has no NTFS driver: the controls read the image itself).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "win/types.h"

// CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 25 / 26, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr DWORD FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
constexpr DWORD FSCTL_GET_NTFS_FILE_RECORD = 0x00090068;

struct NTFS_VOLUME_DATA_BUFFER {
  LARGE_INTEGER VolumeSerialNumber;
  LARGE_INTEGER NumberSectors;
  LARGE_INTEGER TotalClusters;
  LARGE_INTEGER FreeClusters;
  LARGE_INTEGER TotalReserved;
  DWORD BytesPerSector;
  DWORD BytesPerCluster;
  DWORD BytesPerFileRecordSegment;
  DWORD ClustersPerFileRecordSegment;
  LARGE_INTEGER MftValidDataLength;
  LARGE_INTEGER MftStartLcn;
  LARGE_INTEGER Mft2StartLcn;
  LARGE_INTEGER MftZoneStart;
  LARGE_INTEGER MftZoneEnd;
};
static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96);
static_assert(offsetof(NTFS_VOLUME_DATA_BUFFER, BytesPerFileRecordSegment) == 0x30);
static_assert(offsetof(NTFS_VOLUME_DATA_BUFFER, MftValidDataLength) == 0x38);

struct NTFS_FILE_RECORD_INPUT_BUFFER {
  LARGE_INTEGER FileReferenceNumber;
};
static_assert(sizeof(NTFS_FILE_RECORD_INPUT_BUFFER) == 8);

#pragma pack(push, 4)
struct NTFS_FILE_RECORD_OUTPUT_BUFFER {
  LARGE_INTEGER FileReferenceNumber;
  DWORD FileRecordLength;
  BYTE FileRecordBuffer[1];
};
#pragma pack(pop)
static_assert(offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordLength) == 8);
static_assert(offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer) == 12);

namespace zvplatform {

// The master file table of one NTFS volume region as the NTFS driver would serve it to the two controls
// above. Built from a reader of the region's bytes (offset from the region's first byte); the boot
// sector, the $MFT record, its runlist and the MFT bitmap are read once, on the first control, and every
// field is checked against the region and its buffer before use (an image is outside input).
//
// What Windows answers and what this view answers:
// | input                                           | answer                                         |
// |-------------------------------------------------|------------------------------------------------|
// | volume data, output under 96 bytes              | ERROR_INSUFFICIENT_BUFFER (122)                |
// | file record, input under 8 bytes                | ERROR_INVALID_PARAMETER (87)                   |
// | file record n (low 48 bits; beyond the MFT: the | the highest record in use at or below n, its   |
// |   last record)                                  |   record number (no sequence number), fixed up |
// | output too small for the record                 | ERROR_INSUFFICIENT_BUFFER (122)                |
// | no record in use at or below n                  | ERROR_FILE_NOT_FOUND (2)                       |
// | record without "FILE" or with a torn sector     | ERROR_FILE_CORRUPT (1392)                      |
// | not NTFS or an impossible boot sector / $MFT    | ERROR_UNRECOGNIZED_VOLUME (1005), every call   |
// | a read of the region fails                      | the reader's last error (ERROR_READ_FAULT)     |
class NtfsVolumeView {
 public:
  // Reads `bytes` at `offset` of the region; false (with the thread's last error set) when it cannot.
  using ReadFn = std::function<bool(ULONGLONG offset, void* buffer, DWORD bytes)>;

  NtfsVolumeView(ReadFn read, ULONGLONG regionBytes);

  // DeviceIoControl of one of the two controls: 0 or the Win32 error; `returned` gets the bytes written.
  // Any other code: ERROR_INVALID_FUNCTION.
  DWORD Control(DWORD code, LPCVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned);

  // True when `code` is one this view answers (the DeviceIoControl dispatch asks before handing over).
  static bool Handles(DWORD code);

 private:
  struct Run {
    ULONGLONG vcn;
    ULONGLONG lcn;
    ULONGLONG length;
  };

  DWORD Load();
  DWORD ReadRuns(const std::vector<Run>& runs, ULONGLONG offset, BYTE* buffer, DWORD bytes) const;
  static bool DecodeRuns(const BYTE* p, const BYTE* end, ULONGLONG totalClusters, std::vector<Run>& runs);
  DWORD ReadRecordBytes(ULONGLONG record, BYTE* buffer);
  DWORD LoadMftAttributes(const BYTE* record);
  ULONGLONG HighestInUseAtOrBelow(ULONGLONG record) const;  // m_RecordCount when none

  ReadFn m_Read;
  ULONGLONG m_RegionBytes;
  bool m_Loaded = false;
  DWORD m_LoadError = 0;
  NTFS_VOLUME_DATA_BUFFER m_Data{};
  std::vector<Run> m_MftRuns;  // VCN-ordered runs of the $MFT data
  std::vector<BYTE> m_Bitmap;  // in-use bit per MFT record
  ULONGLONG m_RecordCount = 0;
  // Records are read ahead in windows of the MFT (walks go record by record): [start, start + size).
  std::vector<BYTE> m_Window;
  ULONGLONG m_WindowStart = 0;
};

// Applies the update-sequence fixups of a multi-sector record (FILE, INDX) in place. False when the
// header's array does not fit the record or a sector's last two bytes do not carry the sequence number.
bool ApplyUpdateSequence(BYTE* record, DWORD recordBytes);

}  // namespace zvplatform
