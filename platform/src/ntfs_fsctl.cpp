// FSCTL_GET_NTFS_VOLUME_DATA and FSCTL_GET_NTFS_FILE_RECORD answered from the bytes of an NTFS region.
// Sections: update-sequence fixups; loading (boot sector, $MFT record, runlists, MFT bitmap); record
// reads; the two controls; the dispatch handler with one view per volume object. The layout is
// format/ntfs.h, which the raw NTFS listing reads too.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "src/ioctl.h"

#include "format/ntfs.h"
#include "win/errors.h"
#include "win/fsctl.h"

namespace zvplatform {
namespace {

using zvformat::Le16;
using zvformat::Le32;
using zvformat::Le64;
using zvformat::LeN;
namespace nt = zvformat::ntfs;

// Answers the two NTFS volume controls from raw bytes fetched through a read callback. Control
// loads on first use: Load turns the boot sector into the volume data, reads the first MFT record
// at the MFT cluster and applies its update sequence, and LoadMftAttributes decodes the MFT's
// unnamed $DATA runs and its bitmap. A file record request then finds the highest in-use record at
// or below the number asked for, reads it through a cached MFT window and fixes it up in the
// caller's buffer. NtfsVolumeControl keeps one view per file object in a mutex-guarded map and
// drops entries whose owner has expired.
constexpr DWORD kMinRecordBytes = 512;
constexpr DWORD kMaxRecordBytes = 65536;
// Clusters larger than 2 MiB are refused.
constexpr DWORD kMaxClusterBytes = 2u * 1024 * 1024;
constexpr ULONGLONG kMaxBitmapBytes = 64ull * 1024 * 1024;  // 512 M records: more than any real MFT
// Size of the MFT read-ahead window used by ReadRecordBytes.
constexpr ULONGLONG kWindowBytes = 256 * 1024;

// Zero is not counted as a power of two, so a zero size fails every check that uses this.
bool IsPowerOfTwo(ULONGLONG v) { return v != 0 && (v & (v - 1)) == 0; }

// A failed read that left no last error still reports ERROR_READ_FAULT.
DWORD ReaderError() {
  const DWORD e = GetLastError();
  return e != 0 ? e : ERROR_READ_FAULT;
}

}  // namespace

// First checks that the last two bytes of each 512-byte stride equal the sequence number, and
// writes back the saved words only if all of them match, so a rejected record is left unchanged.
// Example: a 1024-byte record needs usaCount 3; entry 0 is the number, and entries 1 and 2 restore
// bytes 510-511 and 1022-1023.
bool ApplyUpdateSequence(BYTE* record, DWORD recordBytes) {
  if (recordBytes < nt::record::kSectorStride || recordBytes % nt::record::kSectorStride != 0) return false;
  const DWORD usaOffset = Le16(record + nt::record::kUsaOffset);
  const DWORD usaCount = Le16(record + nt::record::kUsaCount);
  // One sequence number, then one saved word per 512-byte stride.
  if (usaCount != recordBytes / nt::record::kSectorStride + 1) return false;
  // The array must begin after the 8-byte header, be word-aligned and end within the first stride.
  if (usaOffset < 8 || (usaOffset & 1) != 0 || usaOffset + usaCount * 2ull > nt::record::kSectorStride) return false;
  const BYTE* usa = record + usaOffset;
  for (DWORD i = 1; i < usaCount; ++i) {
    BYTE* tail = record + i * nt::record::kSectorStride - 2;
    if (tail[0] != usa[0] || tail[1] != usa[1]) return false;
  }
  for (DWORD i = 1; i < usaCount; ++i) {
    BYTE* tail = record + i * nt::record::kSectorStride - 2;
    tail[0] = usa[i * 2];
    tail[1] = usa[i * 2 + 1];
  }
  return true;
}

// A regionBytes of 0 means the size is unknown, and Load then skips its region-size checks.
NtfsVolumeView::NtfsVolumeView(ReadFn read, ULONGLONG regionBytes) : m_Read(std::move(read)), m_RegionBytes(regionBytes) {}

bool NtfsVolumeView::Handles(DWORD code) { return code == FSCTL_GET_NTFS_VOLUME_DATA || code == FSCTL_GET_NTFS_FILE_RECORD; }

// A run header byte: low nibble = bytes of the length, high nibble = bytes of the signed LCN delta.
// Sparse runs (no delta), runs outside the volume, overflowing counts and a list running past its
// attribute are refused.
bool NtfsVolumeView::DecodeRuns(const BYTE* p, const BYTE* end, ULONGLONG totalClusters, std::vector<Run>& runs) {
  ULONGLONG vcn = 0;
  LONGLONG lcn = 0;
  // A zero header byte ends the list. That byte must lie before end, so a list with no terminator
  // inside the attribute is refused.
  while (p < end && *p != 0) {
    const DWORD lengthBytes = *p & 0x0F;
    const DWORD deltaBytes = *p >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || deltaBytes == 0 || deltaBytes > 8) return false;
    if (end - p < static_cast<std::ptrdiff_t>(1 + lengthBytes + deltaBytes)) return false;
    ++p;
    const ULONGLONG length = LeN(p, lengthBytes);
    p += lengthBytes;
    ULONGLONG delta = LeN(p, deltaBytes);
    // Each delta is relative to the previous run's LCN; a short delta whose top bit is set is
    // negative, e.g. the single byte 0xF0 gives -16.
    if (deltaBytes < 8 && (p[deltaBytes - 1] & 0x80) != 0) delta |= ~0ull << (8 * deltaBytes);  // sign-extend
    p += deltaBytes;
    // The sum wraps in unsigned arithmetic and is then range-checked, so a result below zero or at
    // or past totalClusters fails.
    const LONGLONG next = static_cast<LONGLONG>(static_cast<ULONGLONG>(lcn) + delta);
    if (length == 0 || next < 0 || static_cast<ULONGLONG>(next) >= totalClusters ||
        length > totalClusters - static_cast<ULONGLONG>(next) || vcn + length < vcn)
      return false;
    lcn = next;
    runs.push_back(Run{vcn, static_cast<ULONGLONG>(lcn), length});
    vcn += length;
  }
  return p < end && !runs.empty();
}

// Finds the last run whose vcn is at most offset/cluster, reads up to that run's end and continues
// in the next run; a gap or the end of the runs gives ERROR_FILE_CORRUPT. Example: with 4096-byte
// clusters, runs {vcn 0, lcn 100, len 2} and {vcn 2, lcn 500, len 1}, and offset 6144 for 4096
// bytes, the first piece is 2048 bytes at 100*4096+6144 and the second is 2048 bytes at 500*4096.
DWORD NtfsVolumeView::ReadRuns(const std::vector<Run>& runs, ULONGLONG offset, BYTE* buffer, DWORD bytes) const {
  const ULONGLONG cluster = m_Data.BytesPerCluster;
  while (bytes > 0) {
    const ULONGLONG vcn = offset / cluster;
    auto it = std::upper_bound(runs.begin(), runs.end(), vcn, [](ULONGLONG v, const Run& r) { return v < r.vcn; });
    if (it == runs.begin()) return ERROR_FILE_CORRUPT;
    --it;
    if (vcn >= it->vcn + it->length) return ERROR_FILE_CORRUPT;  // past the mapped data
    const ULONGLONG within = offset - it->vcn * cluster;
    const ULONGLONG runBytes = it->length * cluster - within;
    const DWORD piece = static_cast<DWORD>(std::min<ULONGLONG>(bytes, runBytes));
    if (!m_Read(it->lcn * cluster + within, buffer, piece)) return ReaderError();
    buffer += piece;
    offset += piece;
    bytes -= piece;
  }
  return 0;
}

DWORD NtfsVolumeView::LoadMftAttributes(const BYTE* record) {
  const DWORD recordBytes = m_Data.BytesPerFileRecordSegment;
  const ULONGLONG totalClusters = static_cast<ULONGLONG>(m_Data.TotalClusters.QuadPart);
  // Attributes are walked only inside the bytes in use, capped at the record size.
  DWORD used = std::min<DWORD>(Le32(record + nt::record::kBytesInUse), recordBytes);
  DWORD at = Le16(record + nt::record::kFirstAttribute);
  ULONGLONG validLength = 0;
  bool haveData = false;
  std::vector<Run> bitmapRuns;
  ULONGLONG bitmapLength = 0;
  bool haveBitmap = false;
  // Each attribute needs its type and length inside the used bytes. A length shorter than a
  // resident header, or one running past the used bytes, stops the load.
  while (at + 8 <= used) {
    const BYTE* a = record + at;
    const DWORD type = Le32(a + nt::attr::kType);
    if (type == nt::attr::kEnd) break;
    const DWORD length = Le32(a + nt::attr::kLength);
    if (length < nt::attr::kResidentBytes || length > used - at) return ERROR_UNRECOGNIZED_VOLUME;
    const bool unnamed = a[nt::attr::kNameLength] == 0;
    const bool nonResident = a[nt::attr::kNonResident] != 0;
    // Only unnamed $DATA and $BITMAP are read; named ones and other types are stepped over.
    if (unnamed && (type == nt::attr::kData || type == nt::attr::kBitmap)) {
      if (nonResident) {
        // A non-resident attribute must start at VCN 0, so its whole runlist sits in this record.
        // A second copy of the same attribute finds the runs already filled and is refused.
        if (length < nt::attr::kNonResidentBytes || Le64(a + nt::attr::kLowestVcn) != 0)
          return ERROR_UNRECOGNIZED_VOLUME;
        const DWORD runsAt = Le16(a + nt::attr::kRunsOffset);
        if (runsAt < nt::attr::kNonResidentBytes || runsAt >= length) return ERROR_UNRECOGNIZED_VOLUME;
        std::vector<Run>& runs = type == nt::attr::kData ? m_MftRuns : bitmapRuns;
        if (!runs.empty() || !DecodeRuns(a + runsAt, a + length, totalClusters, runs)) return ERROR_UNRECOGNIZED_VOLUME;
        const ULONGLONG initialized = Le64(a + nt::attr::kInitializedSize);
        const ULONGLONG mapped = (runs.back().vcn + runs.back().length) * m_Data.BytesPerCluster;
        // The initialized size may not exceed the bytes the runs map.
        if (initialized > mapped) return ERROR_UNRECOGNIZED_VOLUME;
        if (type == nt::attr::kData) {
          validLength = initialized;
          haveData = true;
        } else {
          bitmapLength = initialized;
          haveBitmap = true;
        }
      } else if (type == nt::attr::kBitmap) {
        const DWORD valueLength = Le32(a + nt::attr::kValueLength);
        const DWORD valueAt = Le16(a + nt::attr::kValueOffset);
        if (valueAt < nt::attr::kResidentBytes || valueAt > length || valueLength > length - valueAt)
          return ERROR_UNRECOGNIZED_VOLUME;
        m_Bitmap.assign(a + valueAt, a + valueAt + valueLength);
        haveBitmap = true;
      }
    }
    at += length;
  }
  if (!haveData || !haveBitmap) return ERROR_UNRECOGNIZED_VOLUME;
  // Only records wholly inside the initialized data are counted, e.g. 1 MiB initialized with
  // 1024-byte records gives 1024 records.
  m_RecordCount = validLength / recordBytes;
  if (!bitmapRuns.empty()) {
    // Only the bytes that cover the records in use are needed, read in whole clusters (volume reads are
    // sector-aligned).
    const ULONGLONG wanted = std::min<ULONGLONG>({bitmapLength, (m_RecordCount + 7) / 8, kMaxBitmapBytes});
    const ULONGLONG cluster = m_Data.BytesPerCluster;
    // Example: with 4096-byte clusters and 1000 records, wanted is 125 bytes, so 4096 bytes are
    // read and the buffer is then cut to 125.
    m_Bitmap.resize(static_cast<std::size_t>((wanted + cluster - 1) / cluster * cluster));
    if (const DWORD e = ReadRuns(bitmapRuns, 0, m_Bitmap.data(), static_cast<DWORD>(m_Bitmap.size()))) return e;
    m_Bitmap.resize(static_cast<std::size_t>(wanted));
  }
  m_Data.MftValidDataLength.QuadPart = static_cast<LONGLONG>(validLength);
  return 0;
}

// Fills m_Data from the boot sector, checking it against the region, then loads the MFT
// attributes. ERROR_UNRECOGNIZED_VOLUME marks a layout that is refused; other errors come from the
// reader.
DWORD NtfsVolumeView::Load() {
  BYTE boot[nt::boot::kBytes];
  if (m_RegionBytes != 0 && m_RegionBytes < nt::boot::kBytes) return ERROR_UNRECOGNIZED_VOLUME;
  if (!m_Read(0, boot, nt::boot::kBytes)) return ReaderError();
  if (std::memcmp(boot + nt::boot::kOem, nt::boot::kOemText, sizeof nt::boot::kOemText) != 0)
    return ERROR_UNRECOGNIZED_VOLUME;
  const DWORD bytesPerSector = Le16(boot + nt::boot::kBytesPerSector);
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 256 || bytesPerSector > 4096) return ERROR_UNRECOGNIZED_VOLUME;
  const DWORD sectorsPerCluster = nt::boot::SectorsPerCluster(boot[nt::boot::kSectorsPerCluster]);
  const ULONGLONG clusterBytes = static_cast<ULONGLONG>(bytesPerSector) * sectorsPerCluster;
  if (sectorsPerCluster == 0 || clusterBytes > kMaxClusterBytes) return ERROR_UNRECOGNIZED_VOLUME;
  const ULONGLONG totalSectors = Le64(boot + nt::boot::kTotalSectors);
  // The bound keeps totalSectors * bytesPerSector within 64 bits for the region comparison.
  if (totalSectors == 0 || totalSectors > (~0ull) / bytesPerSector) return ERROR_UNRECOGNIZED_VOLUME;
  if (m_RegionBytes != 0 && totalSectors * bytesPerSector > m_RegionBytes) return ERROR_UNRECOGNIZED_VOLUME;
  const ULONGLONG totalClusters = totalSectors / sectorsPerCluster;
  // Clusters per record: positive = clusters, negative = 2^-n bytes.
  const auto perRecord = static_cast<signed char>(boot[nt::boot::kClustersPerRecord]);
  // Examples: -10 gives 1024 bytes, 1 with 4096-byte clusters gives 4096, and 0 leaves 0, which
  // fails below. The -32 bound keeps the shift under 32.
  ULONGLONG recordBytes = 0;
  if (perRecord > 0)
    recordBytes = clusterBytes * static_cast<ULONGLONG>(perRecord);
  else if (perRecord < 0 && perRecord > -32)
    recordBytes = 1ull << (-perRecord);
  if (!IsPowerOfTwo(recordBytes) || recordBytes < kMinRecordBytes || recordBytes > kMaxRecordBytes)
    return ERROR_UNRECOGNIZED_VOLUME;
  const ULONGLONG mftLcn = Le64(boot + nt::boot::kMftLcn);
  // The MFT must start inside the volume, with room for one whole record after it.
  if (mftLcn >= totalClusters || (totalClusters - mftLcn) * clusterBytes < recordBytes) return ERROR_UNRECOGNIZED_VOLUME;

  m_Data.VolumeSerialNumber.QuadPart = static_cast<LONGLONG>(Le64(boot + nt::boot::kSerial));
  m_Data.NumberSectors.QuadPart = static_cast<LONGLONG>(totalSectors);
  m_Data.TotalClusters.QuadPart = static_cast<LONGLONG>(totalClusters);
  m_Data.BytesPerSector = bytesPerSector;
  m_Data.BytesPerCluster = static_cast<DWORD>(clusterBytes);
  m_Data.BytesPerFileRecordSegment = static_cast<DWORD>(recordBytes);
  // This is zero when a record is smaller than a cluster.
  m_Data.ClustersPerFileRecordSegment = static_cast<DWORD>(recordBytes / clusterBytes);
  m_Data.MftStartLcn.QuadPart = static_cast<LONGLONG>(mftLcn);
  // The mirror's LCN is copied without any check.
  m_Data.Mft2StartLcn.QuadPart = static_cast<LONGLONG>(Le64(boot + nt::boot::kMft2Lcn));

  std::vector<BYTE> record(static_cast<std::size_t>(recordBytes));
  if (!m_Read(mftLcn * clusterBytes, record.data(), static_cast<DWORD>(recordBytes))) return ReaderError();
  if (!nt::record::HasMagic(record.data()) || !ApplyUpdateSequence(record.data(), static_cast<DWORD>(recordBytes)))
    return ERROR_UNRECOGNIZED_VOLUME;
  return LoadMftAttributes(record.data());
}

// One record's raw bytes, from a window of the MFT that ends with it (walks go downwards); where the window
// would reach runs that cannot be read, the record alone.
DWORD NtfsVolumeView::ReadRecordBytes(ULONGLONG record, BYTE* buffer) {
  const DWORD recordBytes = m_Data.BytesPerFileRecordSegment;
  const ULONGLONG at = record * recordBytes;
  // A hit needs the whole record inside the window.
  if (at < m_WindowStart || at + recordBytes > m_WindowStart + m_Window.size()) {
    const ULONGLONG end = at + recordBytes;
    // The window ends at this record's end and reaches back at most kWindowBytes, so walks toward
    // lower numbers are served from memory. With 1024-byte records, record 1000 loads bytes 762880
    // to 1025024, which holds records 745 to 1000.
    m_WindowStart = end > kWindowBytes ? end - kWindowBytes : 0;
    m_Window.resize(static_cast<std::size_t>(end - m_WindowStart));
    // If any part of the window fails to read, the window is dropped and only this record's bytes
    // are read, and that read's result is returned.
    if (ReadRuns(m_MftRuns, m_WindowStart, m_Window.data(), static_cast<DWORD>(m_Window.size())) != 0) {
      m_Window.clear();
      m_WindowStart = 0;
      return ReadRuns(m_MftRuns, at, buffer, recordBytes);
    }
  }
  std::memcpy(buffer, m_Window.data() + (at - m_WindowStart), recordBytes);
  return 0;
}

// Returns m_RecordCount when no bit is set at or below record, and searches only bits covered by
// both the bitmap and the counted records. Example: with bitmap bytes {0x05, 0x00} and record 12,
// byte 1 is zero so n jumps to 7; bits 7 down to 3 of 0x05 are clear, and bit 2 is set, giving 2.
ULONGLONG NtfsVolumeView::HighestInUseAtOrBelow(ULONGLONG record) const {
  const ULONGLONG bits = std::min<ULONGLONG>(m_RecordCount, static_cast<ULONGLONG>(m_Bitmap.size()) * 8);
  if (bits == 0) return m_RecordCount;
  ULONGLONG n = std::min(record, bits - 1);
  for (;;) {
    const BYTE b = m_Bitmap[static_cast<std::size_t>(n / 8)];
    // Whole empty bytes are skipped at once.
    if (b == 0) {
      if (n < 8) return m_RecordCount;
      n = (n / 8) * 8 - 1;
      continue;
    }
    if ((b >> (n % 8)) & 1) return n;
    if (n == 0) return m_RecordCount;
    --n;
  }
}

DWORD NtfsVolumeView::Control(DWORD code, LPCVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
  if (returned != nullptr) *returned = 0;
  if (!Handles(code)) return ERROR_INVALID_FUNCTION;
  // Success and an unrecognized layout are both kept, so later calls repeat that result, while a
  // read failure leaves m_Loaded false and the next call loads again.
  if (!m_Loaded) {
    m_LoadError = Load();
    m_Loaded = m_LoadError == 0 || m_LoadError == ERROR_UNRECOGNIZED_VOLUME;  // read errors are retried
    if (m_LoadError != 0) {
      // A retried load refuses m_MftRuns that are already filled, so partial state has to be
      // cleared here.
      m_MftRuns.clear();
      m_Bitmap.clear();
    }
  }
  if (m_LoadError != 0) return m_LoadError;

  if (code == FSCTL_GET_NTFS_VOLUME_DATA) {
    if (out == nullptr || outSize < sizeof(NTFS_VOLUME_DATA_BUFFER)) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, &m_Data, sizeof(m_Data));
    if (returned != nullptr) *returned = sizeof(m_Data);
    return 0;
  }

  if (in == nullptr || inSize < sizeof(NTFS_FILE_RECORD_INPUT_BUFFER)) return ERROR_INVALID_PARAMETER;
  NTFS_FILE_RECORD_INPUT_BUFFER request;
  std::memcpy(&request, in, sizeof(request));
  // Bits outside kNumberMask in the reference are ignored.
  const ULONGLONG wanted = static_cast<ULONGLONG>(request.FileReferenceNumber.QuadPart) & nt::record::kNumberMask;
  // A request for a record not in use returns the nearest lower record in use, or
  // ERROR_FILE_NOT_FOUND when there is none.
  const ULONGLONG found = HighestInUseAtOrBelow(wanted);
  if (found >= m_RecordCount) return ERROR_FILE_NOT_FOUND;
  const DWORD recordBytes = m_Data.BytesPerFileRecordSegment;
  const DWORD header = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);
  if (out == nullptr || outSize < header + recordBytes) return ERROR_INSUFFICIENT_BUFFER;
  BYTE* o = static_cast<BYTE*>(out);
  if (const DWORD e = ReadRecordBytes(found, o + header)) return e;
  // The fixup runs in the caller's buffer, so a corrupt record fails after its raw bytes have
  // already been written there.
  if (!nt::record::HasMagic(o + header) || !ApplyUpdateSequence(o + header, recordBytes)) return ERROR_FILE_CORRUPT;
  const LONGLONG reference = static_cast<LONGLONG>(found);
  // The output starts with the number of the record found, which may differ from the one asked
  // for, followed by the record's length.
  std::memcpy(o, &reference, sizeof(reference));
  std::memcpy(o + offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordLength), &recordBytes, sizeof(recordBytes));
  if (returned != nullptr) *returned = header + recordBytes;
  return 0;
}

namespace {

// One view per open volume object: the MFT layout is read once per handle, as the driver keeps it.
struct CachedView {
  // Lets the purge in NtfsVolumeControl detect a closed object.
  std::weak_ptr<FileObject> owner;
  // Set before each Control call; the read callback reads through this pointer.
  FileObject* current = nullptr;
  std::unique_ptr<NtfsVolumeView> view;
};

std::mutex g_viewsMutex;
std::map<const FileObject*, std::unique_ptr<CachedView>> g_views;

}  // namespace

DWORD NtfsVolumeControl(IoctlCall& call) {
  if (!call.object) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(g_viewsMutex);
  // Expired entries are removed first, so a new object at a freed address gets a fresh view
  // instead of an old one.
  for (auto it = g_views.begin(); it != g_views.end();) it = it->second->owner.expired() ? g_views.erase(it) : std::next(it);
  std::unique_ptr<CachedView>& cached = g_views[call.object.get()];
  if (!cached) {
    std::uint64_t size = 0;
    // If the size query fails, size stays 0, which turns off the region-size checks in Load.
    if (call.object->Size(&size) != 0) size = 0;
    cached = std::make_unique<CachedView>();
    CachedView* c = cached.get();
    c->owner = call.object;
    c->view = std::make_unique<NtfsVolumeView>(
        [c](ULONGLONG offset, void* buffer, DWORD bytes) {
          DWORD done = 0;
          const DWORD e = c->current->Read(buffer, bytes, offset, &done);
          if (e != 0 || done != bytes) {
            SetLastError(e != 0 ? e : ERROR_HANDLE_EOF);
            return false;
          }
          return true;
        },
        size);
  }
  cached->current = call.object.get();
  DWORD returned = 0;
  // The call runs while the mutex is held, so loads and reads for every view are serialized.
  const DWORD e = cached->view->Control(call.code, call.in, call.inSize, call.out, call.outSize, &returned);
  call.returned = returned;
  return e;
}

}  // namespace zvplatform
