// Raw NTFS reader of CZVFileArray: walks the master file table top-down through the NTFS file-record
// control and adds one entry per name of every record, then links the entries by their parent references.
// Records come from the volume and are outside input: every offset and length is checked against its buffer.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "disks/filearray.h"
#include "disks/rawlog.h"
#include "format/ntfs.h"
#include "win/errors.h"
#include "win/fsctl.h"

namespace zvlib {
namespace {

namespace nt = zvformat::ntfs;
using zvformat::Le16;
using zvformat::Le32;
using zvformat::Le64;
using zvformat::LeN;

// File record header.
constexpr DWORD kLinkCountField = nt::record::kLinkCount;
constexpr DWORD kFirstAttributeField = nt::record::kFirstAttribute;
constexpr DWORD kBytesInUseField = nt::record::kBytesInUse;
constexpr DWORD kBytesAllocatedField = nt::record::kBytesAllocated;
constexpr DWORD kBaseRecordField = nt::record::kBaseRecord;
constexpr DWORD kRecordHeaderBytes = nt::record::kHeaderBytes;
// Attribute header.
constexpr DWORD kAttrLengthField = nt::attr::kLength;
constexpr DWORD kAttrNonResidentField = nt::attr::kNonResident;
constexpr DWORD kAttrNameLengthField = nt::attr::kNameLength;
constexpr DWORD kAttrValueLengthField = nt::attr::kValueLength;
constexpr DWORD kAttrValueOffsetField = nt::attr::kValueOffset;
constexpr DWORD kAttrRunsOffsetField = nt::attr::kRunsOffset;
constexpr DWORD kAttrDataSizeField = nt::attr::kDataSize;
constexpr DWORD kAttrHeaderBytes = nt::attr::kCommonBytes;  // a resident header is 0x18 bytes
constexpr DWORD kResidentHeaderBytes = nt::attr::kResidentBytes;
constexpr DWORD kNonResidentHeaderBytes = nt::attr::kNonResidentBytes;
// Attribute types.
constexpr DWORD kStandardInformation = nt::attr::kStandardInformation;
constexpr DWORD kAttributeList = nt::attr::kAttributeList;
constexpr DWORD kFileName = nt::attr::kFileName;
constexpr DWORD kData = nt::attr::kData;
constexpr DWORD kEndOfAttributes = nt::attr::kEnd;
// $STANDARD_INFORMATION value.
constexpr DWORD kSiBytes = nt::stdinfo::kBytes;
// $FILE_NAME value.
constexpr DWORD kFnFlagsField = nt::filename::kFlags;
constexpr DWORD kFnNameLengthField = nt::filename::kNameLength;
constexpr DWORD kFnNamespaceField = nt::filename::kNamespace;
constexpr DWORD kFnNameField = nt::filename::kName;
constexpr BYTE kDosNamespace = nt::filename::kDosNamespace;
constexpr DWORD kFnDirectoryFlag = nt::filename::kDirectoryFlag;
// $ATTRIBUTE_LIST entry.
constexpr DWORD kAleLengthField = nt::listentry::kLength;
constexpr DWORD kAleRecordField = nt::listentry::kRecord;
constexpr DWORD kAleHeaderBytes = nt::listentry::kHeaderBytes;
constexpr DWORD kAleLastType = nt::listentry::kLastType;

constexpr ULONGLONG kRecordMask = nt::record::kNumberMask;
constexpr ULONGLONG kRootRecord = 5;
constexpr DWORD kDirectoryAttribute = 0x10;
constexpr DWORD kMaxSlots = 1025;  // NTFS allows 1024 hard links
constexpr DWORD kMinRecordBytes = 256;
constexpr DWORD kMaxRecordBytes = 65536;
constexpr DWORD kMaxClusterBytes = 2u * 1024 * 1024;
constexpr DWORD kOutputHeader = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordBuffer);
constexpr DWORD kOutputLength = offsetof(NTFS_FILE_RECORD_OUTPUT_BUFFER, FileRecordLength);

FILETIME ToFileTime(ULONGLONG t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// The name slots of one record: slot 0 also gathers what all names share.
struct NameSlots {
  std::vector<ZVFileInfo> info;
  std::vector<bool> hasParent;
  std::size_t current = 0;
  std::u16string lastName;

  void Prepare(std::size_t count, ULONGLONG reference) {
    count = std::min<std::size_t>(count, kMaxSlots);
    if (info.size() < count) {
      info.resize(count);
      hasParent.resize(count);
    }
    // Each field but the path (an empty text here; a name is written with its NUL).
    ZVFileInfo& first = info[0];
    first.Attributes = 0;
    first.CreationTime = first.LastAccessTime = first.ChangeTime = FILETIME{0, 0};
    first.Size = first.ModificationTime = first.ParentReference = 0;
    first.Path[0] = 0;
    hasParent[0] = false;
    for (std::size_t i = 1; i < count; ++i) {
      info[i].Path[0] = 0;
      hasParent[i] = false;
    }
    prepared = count;
    current = 0;
    lastName.clear();
    info[0].Reference = reference;
  }
  // Takes one $FILE_NAME value already checked to hold its name.
  void TakeName(const BYTE* value, bool growing) {
    const DWORD length = value[kFnNameLengthField];
    lastName.assign(length, u'\0');
    std::memcpy(lastName.data(), value + kFnNameField, length * sizeof(WCHAR));
    if (value[kFnNamespaceField] == kDosNamespace) return;
    if (current >= prepared) {
      if (!growing || prepared >= kMaxSlots) return;  // more names than links: dropped
      if (info.size() <= prepared) {
        info.resize(prepared + 1);
        hasParent.resize(prepared + 1);
      }
      info[prepared].Path[0] = 0;
      hasParent[prepared] = false;
      ++prepared;
    }
    ZVFileInfo& slot = info[current];
    std::memcpy(slot.Path, value + kFnNameField, length * sizeof(WCHAR));
    slot.Path[length] = 0;
    slot.ParentReference = Le64(value + nt::filename::kParent) & 0xFFFFFFFFull;
    hasParent[current] = true;
    if ((Le32(value + kFnFlagsField) & kFnDirectoryFlag) != 0) slot.Attributes |= kDirectoryAttribute;
    ++current;
  }
  std::size_t prepared = 0;
};

// Checks a resident attribute's value against the attribute; null when it does not fit.
const BYTE* ResidentValue(const BYTE* attr, DWORD attrLength, DWORD* valueLength) {
  if (attr[kAttrNonResidentField] != 0 || attrLength < kResidentHeaderBytes) return nullptr;
  const DWORD length = Le32(attr + kAttrValueLengthField);
  const DWORD offset = Le16(attr + kAttrValueOffsetField);
  if (offset > attrLength || length > attrLength - offset) return nullptr;
  *valueLength = length;
  return attr + offset;
}

// A $FILE_NAME value that holds the name it announces.
bool FileNameFits(const BYTE* value, DWORD valueLength) {
  return valueLength >= kFnNameField && kFnNameField + value[kFnNameLengthField] * 2u <= valueLength;
}

struct AttributeWalk {
  const BYTE* record;
  DWORD recordBytes;
  DWORD at;
  DWORD limit;
};

// Next attribute of a record: 1 = one (at, length set), 0 = end of the list or a broken chain,
// -1 = a header outside the buffer.
int NextAttribute(AttributeWalk& w, const BYTE** attr, DWORD* length, bool* ended) {
  *ended = false;
  if (w.at >= w.limit) return 0;
  if (w.at + 4 > w.recordBytes) return -1;
  if (Le32(w.record + w.at) == kEndOfAttributes) {
    *ended = true;
    return 0;
  }
  if (w.at + kAttrHeaderBytes > w.recordBytes) return -1;
  const DWORD len = Le32(w.record + w.at + kAttrLengthField);
  if (len == 0 || len > w.recordBytes - w.at) return 0;  // does not advance, or runs past the record
  *attr = w.record + w.at;
  *length = len;
  w.at += len;
  return 1;
}

AttributeWalk StartWalk(const BYTE* record, DWORD recordBytes) {
  const DWORD limit = std::min({Le32(record + kBytesInUseField), Le32(record + kBytesAllocatedField), recordBytes});
  return AttributeWalk{record, recordBytes, Le16(record + kFirstAttributeField), limit};
}

}  // namespace

// Reads one extension record of the record being parsed, for its names, its size or both.
static void ReadExtensionRecord(IZVRawVolume& volume, std::vector<BYTE>& buffer, ULONGLONG baseRecord,
                                ULONGLONG record, bool wantNames, bool wantSize, NameSlots& slots) {
  NTFS_FILE_RECORD_INPUT_BUFFER in;
  in.FileReferenceNumber.QuadPart = static_cast<LONGLONG>(record);
  DWORD returned = 0;
  if (!volume.Control(FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof(in), buffer.data(), static_cast<DWORD>(buffer.size()),
                      &returned) ||
      returned < kOutputHeader + kRecordHeaderBytes)
    return;
  // The control answers the highest record in use at or below the one asked: it must be that one, and
  // belong to this file.
  if ((Le64(buffer.data()) & kRecordMask) != record) return;
  const DWORD recordBytes = std::min<DWORD>(Le32(buffer.data() + kOutputLength), returned - kOutputHeader);
  const BYTE* rec = buffer.data() + kOutputHeader;
  if (recordBytes < kRecordHeaderBytes || (Le64(rec + kBaseRecordField) & kRecordMask) != baseRecord) return;
  AttributeWalk walk = StartWalk(rec, recordBytes);
  const BYTE* attr = nullptr;
  DWORD length = 0;
  bool ended = false;
  while (NextAttribute(walk, &attr, &length, &ended) > 0) {
    const DWORD type = Le32(attr);
    if (wantNames && type == kFileName) {
      DWORD valueLength = 0;
      const BYTE* value = ResidentValue(attr, length, &valueLength);
      if (value != nullptr && FileNameFits(value, valueLength)) slots.TakeName(value, true);
    } else if (wantSize && type == kData && attr[kAttrNameLengthField] == 0 && attr[kAttrNonResidentField] != 0 &&
               length >= kNonResidentHeaderBytes && slots.info[0].Size == 0) {
      slots.info[0].Size = Le64(attr + kAttrDataSizeField);
    }
  }
}

namespace {

// The records (48-bit numbers) named by the entries of an attribute list, split into those holding a
// file name and those holding the unnamed data; -1 when an entry header lies outside the list.
// `cut`: the list goes on past `bytes` (only its first cluster was read), so an entry cut there ends it.
int GatherListRecords(const BYTE* list, DWORD bytes, bool cut, ULONGLONG self, bool stopAtHighTypes,
                      std::vector<ULONGLONG>& nameRecords, std::vector<ULONGLONG>& dataRecords) {
  DWORD at = 0;
  while (at < bytes) {
    if (bytes - at < kAleHeaderBytes) {
      if (cut || (bytes - at >= 4 && Le32(list + at) == 0)) break;
      return -1;
    }
    const BYTE* e = list + at;
    const DWORD type = Le32(e);
    const DWORD length = Le16(e + kAleLengthField);
    if (length == 0 || type == 0 || (stopAtHighTypes && type > kAleLastType)) break;
    const ULONGLONG record = Le64(e + kAleRecordField) & kRecordMask;
    if (record != self) {
      if (type == kFileName) nameRecords.push_back(record);
      if (type == kData && e[nt::listentry::kNameLength] == 0) dataRecords.push_back(record);
    }
    if (length > bytes - at) {
      if (cut) break;
      return -1;
    }
    at += length;
  }
  for (auto* v : {&nameRecords, &dataRecords}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return 0;
}

// The first run's cluster of a non-resident attribute, or -1 when the runlist does not fit its attribute.
LONGLONG FirstRunCluster(const BYTE* attr, DWORD length) {
  if (length < kNonResidentHeaderBytes) return -1;
  const DWORD runs = Le16(attr + kAttrRunsOffsetField);
  if (runs >= length) return -1;
  const BYTE header = attr[runs];
  const DWORD lengthBytes = header & 0x0F;
  const DWORD offsetBytes = header >> 4;
  if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes == 0 || offsetBytes > 8) return -1;
  if (1 + lengthBytes + offsetBytes > length - runs) return -1;
  const BYTE* p = attr + runs + 1 + lengthBytes;
  const ULONGLONG lcn = LeN(p, offsetBytes);
  if (offsetBytes < 8 && (p[offsetBytes - 1] & 0x80) != 0) return -1;  // negative first cluster
  return static_cast<LONGLONG>(lcn & 0x7FFFFFFFFFFFFFFFull);
}

}  // namespace

DWORD CZVFileArray::ParseFileRecord(const BYTE* record, DWORD recordBytes, ULONGLONG reference,
                                    std::vector<BYTE>& scratch) {
  if (recordBytes < kRecordHeaderBytes) return 0;
  if (Le64(record + kBaseRecordField) != 0) return 0;  // extension records carry no names of their own

  static thread_local NameSlots slots;
  slots.Prepare(static_cast<std::size_t>(Le16(record + kLinkCountField)) + 1, reference);
  ZVFileInfo& primary = slots.info[0];
  std::vector<ULONGLONG> nameRecords;
  std::vector<ULONGLONG> dataRecords;

  AttributeWalk walk = StartWalk(record, recordBytes);
  const BYTE* attr = nullptr;
  DWORD length = 0;
  bool ended = false;
  for (;;) {
    const int step = NextAttribute(walk, &attr, &length, &ended);
    if (step < 0) {
      RawLogWarning(u"NTFS record %I64u: attribute header outside the record", reference);
      return ERROR_READ_FAULT;
    }
    if (step == 0) {
      if (!ended) return 0;  // a broken chain (length 0, or past the bytes in use): not listed, whatever it named
      break;
    }
    const DWORD type = Le32(attr);
    DWORD valueLength = 0;
    if (type == kStandardInformation) {
      const BYTE* v = ResidentValue(attr, length, &valueLength);
      if (v == nullptr || valueLength < kSiBytes) continue;
      primary.CreationTime = ToFileTime(Le64(v + nt::stdinfo::kCreationTime));
      primary.ModificationTime = Le64(v + nt::stdinfo::kModificationTime);
      primary.ChangeTime = ToFileTime(Le64(v + nt::stdinfo::kChangeTime));
      primary.LastAccessTime = ToFileTime(Le64(v + nt::stdinfo::kAccessTime));
      primary.Attributes = Le32(v + nt::stdinfo::kAttributes) | (primary.Attributes & kDirectoryAttribute);
    } else if (type == kFileName) {
      const BYTE* v = ResidentValue(attr, length, &valueLength);
      if (v != nullptr && FileNameFits(v, valueLength)) slots.TakeName(v, false);
    } else if (type == kData) {
      if (attr[kAttrNameLengthField] != 0 || primary.Size != 0) continue;
      if (attr[kAttrNonResidentField] != 0) {
        if (length >= kNonResidentHeaderBytes) primary.Size = Le64(attr + kAttrDataSizeField);
      } else if (ResidentValue(attr, length, &valueLength) != nullptr) {
        primary.Size = valueLength;
      }
    } else if (type == kAttributeList) {
      int gathered = 0;
      if (attr[kAttrNonResidentField] == 0) {
        const BYTE* v = ResidentValue(attr, length, &valueLength);
        if (v == nullptr) continue;
        gathered = GatherListRecords(v, valueLength, false, reference, false, nameRecords, dataRecords);
      } else {
        // The list's first cluster: lists longer than one cluster are read that far.
        const ULONGLONG cluster = nt::boot::ClusterBytes(m_BootSector);
        const LONGLONG lcn = FirstRunCluster(attr, length);
        if (cluster < 512 || cluster > kMaxClusterBytes || lcn < 0 ||
            static_cast<ULONGLONG>(lcn) > (~0ull) / cluster) {
          RawLogWarning(u"NTFS record %I64u: attribute list runs outside the attribute", reference);
          return ERROR_READ_FAULT;
        }
        const ULONGLONG dataSize = Le64(attr + kAttrDataSizeField);
        const DWORD bytes = static_cast<DWORD>(std::min<ULONGLONG>(dataSize, cluster));
        try {
          scratch.resize(static_cast<std::size_t>(cluster));
        } catch (const std::bad_alloc&) {
          return ERROR_NOT_ENOUGH_MEMORY;
        }
        if (!m_pVolume->Read(static_cast<ULONGLONG>(lcn) * cluster, scratch.data(), static_cast<DWORD>(cluster))) {
          const DWORD error = GetLastError();
          return error != 0 ? error : ERROR_READ_FAULT;
        }
        gathered = GatherListRecords(scratch.data(), bytes, dataSize > bytes, reference, true, nameRecords, dataRecords);
      }
      if (gathered < 0) {
        RawLogWarning(u"NTFS record %I64u: attribute list entry outside the list", reference);
        return ERROR_READ_FAULT;
      }
    }
  }
  // Names and sizes that live in extension records.
  if (!nameRecords.empty() || !dataRecords.empty()) {
    std::vector<BYTE>& extension = m_ExtensionBuffer;
    extension.resize(m_RecordBuffer.size());
    for (ULONGLONG r : nameRecords) ReadExtensionRecord(*m_pVolume, extension, reference, r, true, true, slots);
    for (ULONGLONG r : dataRecords)
      if (primary.Size == 0 && !std::binary_search(nameRecords.begin(), nameRecords.end(), r))
        ReadExtensionRecord(*m_pVolume, extension, reference, r, false, true, slots);
  }
  if (!slots.hasParent[0]) return 0;  // nameless: not listed
  if (primary.Path[0] == 0) {
    std::memcpy(primary.Path, slots.lastName.data(), slots.lastName.size() * sizeof(WCHAR));
    primary.Path[slots.lastName.size()] = 0;
  }
  if (reference == kRootRecord) {
    primary.Path[0] = m_DriveLetter;
    primary.Path[1] = u':';
    primary.Path[2] = 0;
  }
  const bool directory = (primary.Attributes & kDirectoryAttribute) != 0;
  for (std::size_t i = 0; i < slots.prepared && i < slots.info.size(); ++i) {
    ZVFileInfo& slot = slots.info[i];
    if (slot.Path[0] == 0 || !slots.hasParent[i]) continue;
    if (i > 0) {
      slot.Attributes = primary.Attributes;
      slot.CreationTime = primary.CreationTime;
      slot.LastAccessTime = primary.LastAccessTime;
      slot.ChangeTime = primary.ChangeTime;
      slot.ModificationTime = primary.ModificationTime;
      slot.Size = primary.Size;
      slot.Reference = primary.Reference;
    }
    const ULONGLONG parent = slot.ParentReference;
    const DWORD entry = AddFromInfo(&slot, ZVFILEENTRY_UNLINKED, sizeof(parent), &parent);
    if (entry == 0) return GetLastError() != 0 ? GetLastError() : ERROR_OUTOFMEMORY;
    if (directory) m_DirMap[reference] = entry;
  }
  return 0;
}

void CZVFileArray::LinkEntries(DWORD first) {
  // Each entry's parent: the drive entry and entries whose parent is not listed go to the root.
  std::vector<std::pair<DWORD, DWORD>> links;
  std::unordered_map<DWORD, DWORD> folderParent;  // only folders can be on a parent chain
  folderParent.reserve(m_DirMap.size());
  for (const auto& [reference, entry] : m_DirMap) folderParent.emplace(entry, 0);
  for (DWORD e = first; IsEntry(e);) {
    const ZVFileEntry* entry = At(e);
    DWORD parent = 0;
    WCHAR second = 0;
    if (NameLength(e) >= 2) std::memcpy(&second, m_pBuffer.get() + e + ZVFILEENTRY_HEADER + sizeof(WCHAR), sizeof(second));
    if (second != u':' && entry->ExtraLength >= sizeof(ULONGLONG)) {
      ULONGLONG reference;
      std::memcpy(&reference, m_pBuffer.get() + e + entry->ExtraOffset, sizeof(reference));
      const auto it = m_DirMap.find(reference);
      if (it != m_DirMap.end()) parent = it->second;
    }
    links.emplace_back(e, parent);
    if (const auto f = folderParent.find(e); f != folderParent.end()) f->second = parent;
    const WORD length = entry->Length;
    if (length == 0) break;
    e += length;
  }
  // Folders whose parent chain loops (outside input can say anything) are linked to the root.
  std::unordered_map<DWORD, BYTE> state;  // 1 on the current walk, 2 resolved
  std::vector<DWORD> walk;
  for (const auto& [folder, parent] : folderParent) {
    walk.clear();
    for (DWORD x = folder; x != 0 && state[x] == 0;) {
      state[x] = 1;
      walk.push_back(x);
      const auto next = folderParent.find(x);
      x = next != folderParent.end() ? next->second : 0;
      if (x != 0 && state[x] == 1) {
        for (auto it = std::find(walk.begin(), walk.end(), x); it != walk.end(); ++it) {
          RawLogWarning(u"NTFS entry %s: parent chain loops, linked to the root", GetName(*it));
          folderParent[*it] = 0;
        }
        break;
      }
    }
    for (DWORD w : walk) state[w] = 2;
  }
  for (auto& [entry, parent] : links) {
    if (parent != 0) {
      // A folder's own parent may have been cut out of a loop.
      const auto f = folderParent.find(entry);
      if (f != folderParent.end()) parent = f->second;
    }
    LinkAsLastChild(entry, parent);
  }
}

int CZVFileArray::ReadNtfs(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Reset();
  m_DirMap.clear();
  SetLastError(0);
  if (path[0] == 0 || path[1] == 0) {
    SetLastError(ERROR_BAD_PATHNAME);
    return 0;
  }
  if (m_pBuffer == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  m_DriveLetter = path[0];

  NTFS_VOLUME_DATA_BUFFER data{};
  DWORD returned = 0;
  if (!m_pVolume->Control(FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof(data), &returned)) {
    const DWORD error = GetLastError();
    SetLastError(error != 0 ? error : ERROR_READ_FAULT);
    return 0;
  }
  const DWORD recordBytes = data.BytesPerFileRecordSegment;
  if (recordBytes < kMinRecordBytes || recordBytes > kMaxRecordBytes || data.MftValidDataLength.QuadPart <= 0) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  // The buffer takes whole records of this volume (4 KiB records do not fit the classic 2 KiB buffer).
  m_RecordBuffer.assign(kOutputHeader + recordBytes, 0);
  std::vector<BYTE> scratch;
  const ULONGLONG records = static_cast<ULONGLONG>(data.MftValidDataLength.QuadPart) / recordBytes;
  if (records == 0) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  const DWORD firstNew = m_Used;
  ULONGLONG request = records - 1;
  bool first = true;
  for (;;) {
    NTFS_FILE_RECORD_INPUT_BUFFER in;
    in.FileReferenceNumber.QuadPart = static_cast<LONGLONG>(request);
    returned = 0;
    const BOOL ok = m_pVolume->Control(FSCTL_GET_NTFS_FILE_RECORD, &in, sizeof(in), m_RecordBuffer.data(),
                                       static_cast<DWORD>(m_RecordBuffer.size()), &returned);
    const ULONGLONG got = Le64(m_RecordBuffer.data()) & kRecordMask;
    if (!ok || returned < kOutputHeader || got > request) {
      const DWORD error = ok ? ERROR_INVALID_DATA : (GetLastError() != 0 ? GetLastError() : ERROR_READ_FAULT);
      if (first) {
        m_DirMap.clear();
        SetLastError(error);
        return 0;
      }
      RawLogWarning(u"NTFS record %I64u cannot be read (error %u): skipped", request, error);
      if (request == 0) break;
      --request;
      continue;
    }
    first = false;
    const DWORD recordLength =
        std::min<DWORD>(Le32(m_RecordBuffer.data() + kOutputLength), returned - kOutputHeader);
    if (const DWORD error = ParseFileRecord(m_RecordBuffer.data() + kOutputHeader, recordLength, got, scratch)) {
      m_DirMap.clear();
      SetLastError(error);
      return 0;
    }
    if (got == 0) break;
    request = got - 1;
  }
  LinkEntries(firstNew);
  m_DirMap.clear();
  SetLastError(0);
  return 1;
}

}  // namespace zvlib
