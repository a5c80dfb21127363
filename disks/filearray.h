// Flat in-memory list of every file and folder below folders or on a whole volume read raw (NTFS, FAT),
// with the parent-child links between them and filtered searches over the list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

#include "win/files.h"
#include "win/types.h"

namespace zvlib {

constexpr WORD ZVFILEENTRY_SIGNATURE = 86;
constexpr DWORD ZVFILEENTRY_HEADER = 84;
constexpr DWORD ZVFILEENTRY_UNLINKED = 0xFFFFFFFF;  // parent of a raw NTFS entry before it is linked
constexpr DWORD ZVFILEENTRY_NO_SERIAL = 0xFFFFFFFF;  // volume serial of an entry added from a ZVFileInfo
constexpr DWORD ZVFILEARRAY_MAX_NAME = 255;

// Entry flags.
constexpr BYTE ZVFE_DUPLICATE = 2;   // added as a newer duplicate of an existing name
constexpr BYTE ZVFE_SUPERSEDED = 4;  // superseded by such a duplicate

// AddPath flags.
constexpr DWORD ZVFA_ADD_DUPLICATE = 1;
constexpr DWORD ZVFA_LOOKUP_ONLY = 2;

// ZVFileFilter flags.
constexpr DWORD ZVFF_RECURSE = 4;
constexpr DWORD ZVFF_HIDE_NTFS_SYSTEM = 8;
constexpr DWORD ZVFF_HIDE_SYSTEM_VOLUME_INFORMATION = 0x10;

// Volume kinds.
constexpr DWORD ZVVOLUME_UNKNOWN = 0;
constexpr DWORD ZVVOLUME_NTFS = 1;
constexpr DWORD ZVVOLUME_FAT12 = 12;
constexpr DWORD ZVVOLUME_FAT16 = 16;
constexpr DWORD ZVVOLUME_FAT32 = 32;

// One packed record of the entry block; the UTF-16 name follows the 84-byte header, NUL-terminated, then
// the extra data. Entries sit at any byte offset, so fields are read through this packed type only.
#pragma pack(push, 1)
struct ZVFileEntry {
  WORD Length;            // distance to the next entry; 0 in the last one
  WORD Signature;         // ZVFILEENTRY_SIGNATURE
  DWORD FirstChild;
  DWORD LastChild;
  DWORD NextSibling;
  DWORD PrevSibling;
  DWORD Parent;           // 0 = the root pseudo-entry
  BYTE Flags;             // ZVFE_*
  BYTE ExtraLength;
  WORD ExtraOffset;       // 84 + name bytes
  DWORD NameHash;
  DWORD ExtHash;          // 0 without extension
  DWORD Attributes;
  ULONGLONG CreationTime;
  ULONGLONG LastAccessTime;
  ULONGLONG ChangeTime;
  ULONGLONG Size;
  ULONGLONG ModificationTime;
  DWORD VolumeSerial;
  WCHAR Name[1];
};
#pragma pack(pop)
static_assert(offsetof(ZVFileEntry, Parent) == 20 && offsetof(ZVFileEntry, Flags) == 24);
static_assert(offsetof(ZVFileEntry, NameHash) == 28 && offsetof(ZVFileEntry, Attributes) == 36);
static_assert(offsetof(ZVFileEntry, CreationTime) == 40 && offsetof(ZVFileEntry, ChangeTime) == 56);
static_assert(offsetof(ZVFileEntry, Size) == 64 && offsetof(ZVFileEntry, ModificationTime) == 72);
static_assert(offsetof(ZVFileEntry, VolumeSerial) == 80 && offsetof(ZVFileEntry, Name) == ZVFILEENTRY_HEADER);
static_assert(sizeof(ZVFileEntry) == 86);

// The description of one file that a raw reader hands in instead of asking the file system.
struct ZVFileInfo {
  DWORD Attributes;
  FILETIME CreationTime;
  FILETIME LastAccessTime;
  FILETIME ChangeTime;
  ULONGLONG Size;
  WCHAR Path[MAX_PATH];  // the entry is named by its final component
  ULONGLONG ModificationTime;
  ULONGLONG ParentReference;  // NTFS: the extra data of the entry
  ULONGLONG Reference;        // NTFS: the record's own reference
};

// Search filter: zero it and set what is needed. A NULL pointer switches its test off; bounds are inclusive.
struct ZVFileFilter {
  DWORD Flags;            // ZVFF_*
  LPCWSTR Folder;         // full path of the searched folder; NULL = the whole list in storage order
  LPCWSTR NamePattern;
  LPCWSTR ExtPattern;     // without the dot
  void* Reserved1;
  void* Reserved2;
  const DWORD* RequiredAttributes;
  const DWORD* ExcludedAttributes;
  const DWORD* RequiredFlags;
  const ULONGLONG* MinCreationTime;
  const ULONGLONG* MinLastAccessTime;
  const ULONGLONG* MinModificationTime;
  const ULONGLONG* MaxCreationTime;
  const ULONGLONG* MaxLastAccessTime;
  const ULONGLONG* MaxModificationTime;
  const ULONGLONG* MinSize;
  const ULONGLONG* MaxSize;
};

// The filter as a search keeps it, with the pattern hashes and wildcard flags computed once.
struct ZVFileFilterCopy {
  ZVFileFilter Filter;
  DWORD NameHash;
  DWORD ExtHash;
  BOOL NameHasWildcard;
  BOOL ExtHasWildcard;
  std::u16string Folder;
  std::u16string NamePattern;
  std::u16string ExtPattern;
};

// A search handle. Release it with CZVFileArray::FindClose (or delete: it owns its filter copy).
struct ZVFileFind {
  DWORD Size = 20;
  DWORD WholeList = 0;
  DWORD Current = 0;  // 0 before the first step, ZVFILEENTRY_UNLINKED when exhausted
  DWORD Folder = 0;
  ZVFileFilterCopy* pFilter = nullptr;
  ~ZVFileFind() { delete pFilter; }
};

// Callback of AddFolder: event 1 before each candidate (offset 0; ERROR_CANCELLED skips it), event 2 after
// a file or an empty folder was added, with its entry offset.
using ZVFileArrayCallback = int (*)(int event, void* context, LPCWSTR fullPath, DWORD entry);
constexpr int ZVFA_EVENT_CANDIDATE = 1;
constexpr int ZVFA_EVENT_ADDED = 2;

// The raw readers' access to an open volume. The default one works on the volume handle opened by
// OpenVolume; tests, tools and benches hand in their own to read an image directly.
class IZVRawVolume {
 public:
  virtual ~IZVRawVolume() = default;
  // Reads exactly `bytes` at byte `offset` of the volume; FALSE with the last error otherwise.
  virtual BOOL Read(ULONGLONG offset, LPVOID buffer, DWORD bytes) = 0;
  // DeviceIoControl on the volume.
  virtual BOOL Control(DWORD code, LPCVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) = 0;
  // Whether a full path exists in the mounted view of the volume (the FAT reader checks each find).
  virtual BOOL MountedPathExists(LPCWSTR path) = 0;
};

// CRC-32 (IEEE 802.3) over the low byte of each unit of the lower-cased text (at most 1023 units).
DWORD ZVNameHash(const WCHAR* text, std::size_t length);

class CZVFileArray {
 public:
  CZVFileArray();
  virtual ~CZVFileArray();
  CZVFileArray(const CZVFileArray&) = delete;
  CZVFileArray& operator=(const CZVFileArray&) = delete;

  BOOL AddFolder(LPCWSTR folder, DWORD flags = 0, DWORD extraLength = 0, ZVFileArrayCallback callback = nullptr,
                 void* context = nullptr);
  bool ReadVolume(LPCWSTR path);
  // The same over a volume that the caller opened itself (its boot sector is read through it).
  bool ReadVolume(LPCWSTR path, IZVRawVolume& volume);

  ZVFileFind* FindFirst(const ZVFileFilter* filter, DWORD* outEntry);
  BOOL FindNext(ZVFileFind* find, DWORD* outEntry);
  static void FindClose(ZVFileFind* find);
  std::u16string GetFullPath(DWORD entry) const;

  // The entry at an offset (NULL when the offset is not an entry). The pointer dies at the next add.
  const ZVFileEntry* GetEntry(DWORD entry) const;
  std::u16string GetName(DWORD entry) const;
  DWORD GetUsedSize() const { return m_Used; }
  DWORD GetVolumeKind() const { return m_VolumeKind; }

  // Internal operations shared by the folder walk and the raw readers (public for their tests).
  DWORD AddPath(LPCWSTR path, const ZVFileInfo* info, DWORD flags, DWORD extraLength);
  DWORD FindChild(LPCWSTR name, DWORD parent) const;
  DWORD AppendEntry(const WCHAR* name, std::size_t nameLength, DWORD parent, DWORD extraLength, const void* extra);
  // The same with the name's hash (ZVNameHash) already computed.
  DWORD AppendEntry(const WCHAR* name, std::size_t nameLength, DWORD nameHash, DWORD parent, DWORD extraLength,
                    const void* extra);
  DWORD AddFromInfo(const ZVFileInfo* info, DWORD parent, DWORD extraLength, const void* extra);
  DWORD AddByName(LPCWSTR name, DWORD parent, DWORD extraLength);
  void Reset();
  BOOL ReadSectors(ULONGLONG firstSector, LPVOID buffer, DWORD bytes);

  int ReadNtfs(LPCWSTR path);
  int ReadFat(LPCWSTR path);

 private:
  ZVFileEntry* At(DWORD entry) { return reinterpret_cast<ZVFileEntry*>(m_pBuffer.get() + entry); }
  const ZVFileEntry* At(DWORD entry) const { return reinterpret_cast<const ZVFileEntry*>(m_pBuffer.get() + entry); }
  bool IsEntry(DWORD entry) const;
  // An entry's data besides its name and links; its modification time is its change (last write) time.
  static void FillEntry(ZVFileEntry* e, DWORD attributes, const FILETIME& creation, const FILETIME& access,
                        const FILETIME& change, ULONGLONG size, DWORD serial);
  BOOL AddFolderTree(LPCWSTR folder, DWORD flags, DWORD extraLength, ZVFileArrayCallback callback, void* context);
  // Adds the entry `path` of a folder walk as AddPath does, or, when it cannot be opened, from what
  // its folder's listing says of it (`found`).
  DWORD AddListed(const std::u16string& path, const WIN32_FIND_DATAW& found, DWORD flags, DWORD extraLength);
  std::size_t NameLength(DWORD entry) const;
  bool NameEquals(DWORD entry, const WCHAR* name, std::size_t length) const;
  void LinkAsLastChild(DWORD entry, DWORD parent);
  bool InitBlock();
  bool Match(DWORD entry, const ZVFileFilterCopy& filter) const;
  DWORD FirstLevelAncestor(DWORD entry) const;
  BOOL OpenVolume(WCHAR driveLetter);
  bool DetectVolumeKind();
  void CloseVolume();

  // Raw NTFS reader.
  DWORD ParseFileRecord(const BYTE* record, DWORD recordBytes, ULONGLONG reference, std::vector<BYTE>& scratch);
  void LinkEntries(DWORD first);

  // Raw FAT reader.
  struct FatGeometry;
  struct FatDirectoryRecord;
  struct FatItem;
  class FatChildren;
  using FatDirEntry = std::array<BYTE, 32>;
  BOOL WalkFatDirectory(const std::u16string& folder, DWORD folderEntry, DWORD firstCluster, DWORD depth);
  bool ReadFatClusters(DWORD first, DWORD count, BYTE* buffer);
  DWORD NextFatCluster(DWORD cluster);
  bool IsEndOfChain(DWORD cluster) const;
  void BuildFatNames(std::vector<FatDirectoryRecord>& records, const std::vector<FatDirEntry>& entries,
                     std::u16string& names) const;
  void BuildFatName(const FatDirectoryRecord& record, const std::vector<FatDirEntry>& entries, const BYTE* shortEntry,
                    std::u16string& names) const;
  void AddFatRecords(const std::vector<FatDirectoryRecord>& records, const std::vector<FatDirEntry>& entries,
                     const std::u16string& names, const std::u16string& folder, DWORD folderEntry, DWORD depth);
  DWORD AddFatEntry(const FatItem& item, std::u16string_view path, std::u16string_view name, DWORD folderEntry,
                    FatChildren& children);
  FILETIME FatTime(WORD date, WORD time, bool localToUtc);
  void WalkMountedFolder(const std::u16string& folder, DWORD depth);
  bool LoadFatGeometry();

  DWORD m_Stop = 0;
  std::unordered_map<ULONGLONG, DWORD> m_DirMap;  // NTFS record number -> entry of the folder, during a raw read
  // The children of a folder that FindChild found long to walk, by (folder << 32 | name hash): the
  // first such child linked, which is the first of that hash in the folder's order. Kept from then on
  // as children are linked, so that a folder of many entries is looked up, not walked, per name.
  mutable std::unordered_map<ULONGLONG, DWORD> m_ChildByHash;
  mutable std::unordered_set<DWORD> m_HashedFolders;
  void IndexChildren(DWORD parent) const;
  void ForgetChildIndex();
  // The block: address space for the largest list, reserved at once and committed as the list
  // grows, so that growing copies nothing; released whole.
  struct FreeBlock {
    void operator()(BYTE* block) const;
  };
  std::unique_ptr<BYTE, FreeBlock> m_pBuffer;
  DWORD m_Used = 0;
  DWORD m_Capacity = 0;
  std::vector<BYTE> m_RecordBuffer;  // one NTFS file record as the control returns it
  std::vector<BYTE> m_ExtensionBuffer;  // an extension record read for an attribute list
  HANDLE m_hVolume;
  WCHAR m_DriveLetter = 0;
  BYTE m_BootSector[512] = {};
  DWORD m_VolumeKind = ZVVOLUME_UNKNOWN;

  IZVRawVolume* m_pVolume = nullptr;  // the access of the raw read in progress
  FatGeometry* m_pFat = nullptr;
};

}  // namespace zvlib
