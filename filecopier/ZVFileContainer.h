// The sources of a copy: one SourceElement per file or folder with where it goes on the medium
// and how the media planner must place it, in planning order. A whole drive is added as its
// top-level entries; boot files go to the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "win/types.h"

namespace zvfilecopier {

class SourceElement {
 public:
  SourceElement() = default;
  // Moved, not copied, as the list grows or an element is put in front.
  SourceElement(const SourceElement&) = default;
  SourceElement(SourceElement&&) noexcept = default;
  SourceElement& operator=(const SourceElement&) = default;
  SourceElement& operator=(SourceElement&&) noexcept = default;
  virtual ~SourceElement() = default;

  wstring16 m_SourcePath;       // file or folder on the computer
  wstring16 m_DestinationPath;  // folder (for a file) or folder path (for a folder) on the medium
  LONGLONG m_PlacementFlag = 0; // low 32 bits: a MediaDescriptEnum location
  bool m_IsFolder = false;
  bool m_PutAtStartOfMedia = false;  // its files go first on their medium
  // The list of sources it came with (1, 2...), whose author may send several entries to one place
  // of the medium, where their folders merge; 0 for a source added alone, which has its place to
  // itself.
  DWORD m_SourceList = 0;
  // The one source it is an entry of (1, 2...): a drive root, or a folder that gave way to its
  // entries, whose entries are judged together as that source (a link among them goes where its
  // own name puts it); 0 for a source that stands as it was given.
  DWORD m_EntryOf = 0;
};

class ZVFileContainer {
 public:
  // Longest paths an element may have, in characters (exclusive).
  static constexpr std::size_t kMaxSourceLength = 240;
  static constexpr std::size_t kMaxDestinationLength = 200;

  ZVFileContainer() = default;
  virtual ~ZVFileContainer();

  // Adds one source: a drive root ("E:\") as each of its top-level entries but the recycle bins
  // and "System Volume Information"; otherwise the existing file or folder. 0x800400F5 for a
  // missing source, 0x800400F4 for a path too long, E_FAIL for a drive that cannot be listed.
  HRESULT AddSource(const wstring16& inSource, const wstring16& inDestination, LONGLONG inFlag, bool inPutAtStart);
  HRESULT AddFileSource(const wstring16& inSource, const wstring16& inDestination, LONGLONG inFlag, bool inPutAtStart);
  HRESULT AddFolderSource(const wstring16& inSource, const wstring16& inDestination, LONGLONG inFlag,
                          bool inPutAtStart);
  HRESULT Clear();
  // The sources added between these two calls are of one list (SourceElement::m_SourceList).
  void BeginList() {
    m_CurrentList = ++m_LastList;
    m_ListFolders.clear();
  }
  void EndList() {
    m_CurrentList = 0;
    m_ListFolders.clear();
  }
  // Takes out whatever would put a file at `inTarget` (a file's path on the medium, compared
  // without regard to case): an element of that file, and the file below a folder element, whose
  // folder then stands in the list, in its place, by its entries (the one on the way to the file
  // taken apart in turn). Answers the sources taken out; the other elements stay as they were.
  std::vector<wstring16> RemoveTargetFile(const wstring16& inTarget);
  // Takes out the file or folder `inSource`: its element, or the entry below a folder element, whose
  // folder then stands in the list by its entries (as above). False when no element holds it, or a
  // folder on the way cannot be listed (the list then stays as it was there).
  bool RemoveSource(const wstring16& inSource);

  // The flag (put-at-start mark) of the first element, in list order, that holds `inPath`: the
  // path is its source or lies below it, comparing whole components in any letter case. E_FAIL,
  // the out-value unchanged, when none does.
  HRESULT GetFlagForPath(LONGLONG& outFlag, const wstring16& inPath) const;
  HRESULT GetPutAtStartOfMedia(bool& outPutAtStart, const wstring16& inPath) const;
  // That element itself, or null.
  const SourceElement* Holder(const wstring16& inPath) const;

  // ---- iteration: Begin, then Current and MoveNext while IsNotAtEnd
  void Begin();
  virtual bool IsNotAtEnd() const;
  const SourceElement& Current() const { return m_Elements[m_Cursor]; }
  void MoveNext() { ++m_Cursor; }
  bool IsIterating() const { return m_Iterating; }

  const std::vector<SourceElement>& Elements() const { return m_Elements; }
  bool IsEmpty() const { return m_Elements.empty(); }

 private:
  HRESULT AddDriveRoot(const wstring16& inRoot, const wstring16& inDestination, LONGLONG inFlag, bool inPutAtStart);
  // Every change of the elements calls this: the holder index is made again when next read.
  void ElementsChanged() { m_HoldersValid = false; }
  // The folder element at `inIndex` gives way to elements of its entries, in its place. A folder
  // that cannot be listed whole stays as it is, never some of its entries: the plan then fails and
  // names it (false).
  bool SplitFolder(std::size_t inIndex);

  // Whether the list's entry `inSource` is a folder (1) or a file (0) by its folder's listing, once a
  // second entry of the list lies in that folder; -1 when the listing does not name it as written
  // (the entry is then looked up alone).
  int KindInListedFolder(const wstring16& inSource);

  std::vector<SourceElement> m_Elements;
  std::size_t m_Cursor = 0;
  bool m_Iterating = false;
  DWORD m_LastList = 0;
  DWORD m_CurrentList = 0;
  DWORD m_LastEntryOf = 0;
  DWORD m_CurrentEntryOf = 0;

  // The holder look-up, asked once for each placed file: the first element of each case-folded
  // source path, so that a path finds its holder through its own prefixes (one per component, of a
  // length some source has) rather than through every element in turn. The folded sources lie end
  // to end in one text, and an open-addressed table points at them: a drive root's two hundred
  // thousand entries make no allocation each.
  struct HolderKey {
    std::size_t text;     // in m_HolderText
    std::size_t length;
    std::size_t element;  // in m_Elements
  };
  void IndexHolders() const;
  std::u16string_view KeyText(const HolderKey& k) const {
    return std::u16string_view(m_HolderText).substr(k.text, k.length);
  }
  // The first element whose folded source is `key`, or m_Elements.size().
  std::size_t HolderOf(std::u16string_view key) const;
  mutable wstring16 m_HolderText;
  mutable std::vector<HolderKey> m_HolderKeys;
  mutable std::vector<std::uint32_t> m_HolderSlots;  // 0 empty, else key index + 1
  mutable std::vector<bool> m_HolderLengths;         // by length: some source has it
  mutable wstring16 m_Folded;                        // the path being looked up
  mutable bool m_HoldersValid = false;

  // The folders of the list being added, by their path as the list writes it: each listed once, the
  // names and which of them are folders, so that most entries of a folder need no look-up of their own.
  struct ListedFolder {
    int entries = 0;  // of the list, so far
    bool listed = false;
    std::unordered_set<wstring16> names;
    std::unordered_set<wstring16> folders;
  };
  std::unordered_map<wstring16, ListedFolder> m_ListFolders;
};

}  // namespace zvfilecopier
