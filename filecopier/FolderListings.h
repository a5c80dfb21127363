// FolderListings: the listings of the folders one step of the copy reads, each folder listed once:
// the check judges the sources, sums them, measures them on the medium and looks at what the target
// holds, all from one listing of each folder instead of one listing for each of these.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "splitter/filesource.h"
#include "win/files.h"
#include "win/types.h"

namespace zvfilecopier {

class FolderListings : public ISplitFileSource {
 public:
  // What FindFirstFileW and FindNextFileW gave for one pattern, "." and ".." left out.
  class Listing {
   public:
    // FindFirstFileW's error; 0 when it found an entry.
    DWORD openError = 0;
    // The error that ended the listing (ERROR_NO_MORE_FILES when it listed everything).
    DWORD endError = 0;
    std::size_t Count() const { return m_entries.size(); }
    // The entry as the listing gave it (the fields a listing fills).
    void Get(std::size_t i, WIN32_FIND_DATAW& out) const;
    std::u16string_view Name(std::size_t i) const;

   private:
    friend class FolderListings;
    struct Entry {
      DWORD attributes, tag;
      FILETIME created, accessed, written;
      DWORD sizeHigh, sizeLow;
      std::size_t name;  // in m_names
      std::size_t nameLength;
    };
    std::vector<Entry> m_entries;
    std::u16string m_names;
  };

  FolderListings() = default;
  FolderListings(const FolderListings&) = delete;
  FolderListings& operator=(const FolderListings&) = delete;

  // The listing of `pattern` ("C:\dir\*"), made on its first call; a reference that stays valid as
  // long as this object.
  const Listing& List(const wstring16& pattern);

  // Makes the listings of those of `patterns` not made yet, several at once on a few threads when
  // they are a few: a walk about to read them all then waits on one folder's look-ups at a time no
  // longer. Each is the listing List would make of it then; one a thread could not make is made by
  // List when asked.
  void ListAhead(const std::vector<wstring16>& patterns);

  // As the system's file API answers, the listings read once.
  bool Query(const std::u16string& path, SplitFileInfo& info) override;
  bool List(const std::u16string& pattern, std::vector<SplitDirEntry>& out) override;

 private:
  static void Fill(const wstring16& pattern, Listing& listing);

  std::unordered_map<wstring16, Listing> m_listings;  // by pattern as given
};

}  // namespace zvfilecopier
