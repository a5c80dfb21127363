// FolderListings: each pattern listed once through FindFirstFileW, then answered from memory.
#include "filecopier/FolderListings.h"

#include <algorithm>
#include <new>
#include <thread>
#include <unordered_set>

#include "filecopier/FCUtils.h"
#include "win/errors.h"

namespace zvfilecopier {

// Rebuilds a WIN32_FIND_DATAW from the stored entry. The tag goes back into dwReserved0 and
// dwReserved1 is zeroed. The short name is left empty because it is not kept. The name is copied
// from its slice of m_names and terminated.
void FolderListings::Listing::Get(std::size_t i, WIN32_FIND_DATAW& out) const {
  const Entry& e = m_entries[i];
  out.dwFileAttributes = e.attributes;
  out.ftCreationTime = e.created;
  out.ftLastAccessTime = e.accessed;
  out.ftLastWriteTime = e.written;
  out.nFileSizeHigh = e.sizeHigh;
  out.nFileSizeLow = e.sizeLow;
  out.dwReserved0 = e.tag;
  out.dwReserved1 = 0;
  std::copy_n(m_names.data() + e.name, e.nameLength, out.cFileName);
  out.cFileName[e.nameLength] = 0;
  out.cAlternateFileName[0] = 0;
}

// Names are stored back to back in m_names with no separator, so each one is found by its offset
// and length. The view stays valid as long as the listing's string is not changed.
std::u16string_view FolderListings::Listing::Name(std::size_t i) const {
  return std::u16string_view(m_names).substr(m_entries[i].name, m_entries[i].nameLength);
}

// try_emplace adds an empty listing only for a new pattern, and only then is it filled. The
// returned reference survives later insertions because unordered_map keeps its elements at fixed
// addresses. Patterns are matched exactly as given, so two spellings of one folder are listed
// twice.
const FolderListings::Listing& FolderListings::List(const wstring16& pattern) {
  const auto [at, added] = m_listings.try_emplace(pattern);
  if (added) Fill(pattern, at->second);
  return at->second;
}

void FolderListings::ListAhead(const std::vector<wstring16>& patterns) {
  // Below this many listings, threads cost more than they save.
  constexpr std::size_t kAheadFrom = 4;
  // More threads add little: the listings share the file system's look-ups.
  constexpr unsigned kMostListers = 4;
  // Collects the patterns not listed yet, each once: seen drops a pattern that repeats within
  // patterns.
  std::vector<const wstring16*> missing;
  std::unordered_set<std::u16string_view> seen;
  for (const wstring16& p : patterns)
    if (!m_listings.count(p) && seen.insert(p).second) missing.push_back(&p);
  if (missing.size() < kAheadFrom) return;  // each listed in its turn
  // Each thread writes only its own slots of made and done. done holds char rather than bool
  // because vector<bool> packs neighbouring elements into shared bytes.
  std::vector<Listing> made(missing.size());
  std::vector<char> done(missing.size(), 0);  // each written by the one thread that made its listing
  // The thread count is min(4, max(1, cores)): a machine reporting 0 cores gets 1 thread, and one
  // with 16 gets 4.
  FCUtils::ForEachOnThreads(missing.size(), std::min(kMostListers, std::max(1u, std::thread::hardware_concurrency())),
                            [&](std::size_t i) {
                              try {
                                // Fill touches no member, so the threads never reach m_listings. A
                                // failed FindFirstFileW still counts as made and keeps its
                                // openError.
                                Fill(*missing[i], made[i]);
                                done[i] = 1;
                              } catch (const std::bad_alloc&) {
                                made[i] = Listing();  // List makes it when asked
                              }
                            });
  // try_emplace leaves any listing already present in place. Listings not done are left for List
  // to make.
  for (std::size_t i = 0; i < missing.size(); ++i)
    if (done[i]) m_listings.try_emplace(*missing[i], std::move(made[i]));
}

void FolderListings::Fill(const wstring16& pattern, Listing& listing) {
  WIN32_FIND_DATAW d;
  // A pattern that matches nothing, or a missing folder, leaves an empty listing with openError
  // set.
  HANDLE find = FindFirstFileW(pattern.c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) {
    listing.openError = GetLastError();
    return;
  }
  do {
    const std::u16string_view name = d.cFileName;
    // continue inside a do-while still runs FindNextFileW, so skipping "." and ".." does not end
    // the walk.
    if (name == u"." || name == u"..") continue;
    // The name's offset is taken before its characters are appended.
    listing.m_entries.push_back({d.dwFileAttributes, d.dwReserved0, d.ftCreationTime, d.ftLastAccessTime,
                                 d.ftLastWriteTime, d.nFileSizeHigh, d.nFileSizeLow, listing.m_names.size(),
                                 name.size()});
    listing.m_names += name;
  } while (FindNextFileW(find, &d));
  // Read right after FindNextFileW fails, before FindClose can change the last error.
  listing.endError = GetLastError();
  FindClose(find);
}

bool FolderListings::Query(const std::u16string& path, SplitFileInfo& info) {
  // Answered by a fresh PlatformFileSource on each call, not from the listings.
  return PlatformFileSource().Query(path, info);
}

bool FolderListings::List(const std::u16string& pattern, std::vector<SplitDirEntry>& out) {
  // This listing is cached like any other. A pattern whose FindFirstFileW failed answers false
  // with out emptied.
  const Listing& listing = List(wstring16(pattern));
  out.clear();
  if (listing.openError) return false;
  out.resize(listing.Count());
  for (std::size_t i = 0; i < listing.Count(); ++i) {
    const Listing::Entry& e = listing.m_entries[i];
    out[i].name.assign(listing.Name(i));
    // The size is joined from its halves: sizeHigh 1 and sizeLow 5 give 4294967301 bytes.
    out[i].info = SplitFileInfo{e.attributes, static_cast<LONGLONG>((ULONGLONG(e.sizeHigh) << 32) | e.sizeLow), e.written};
  }
  return true;
}

}  // namespace zvfilecopier
