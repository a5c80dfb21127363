// Where the splitter sees files: attributes of a path and listings of a folder or wildcard. The
// system's file API serves it; a test or a bench can put an in-memory tree in its place.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win/files.h"

namespace zvfilecopier {

struct SplitFileInfo {
  DWORD dwAttributes = 0;
  LONGLONG llSize = 0;
  FILETIME ftLastWrite{};
};

struct SplitDirEntry {
  std::u16string name;
  SplitFileInfo info;
};

class ISplitFileSource {
 public:
  virtual ~ISplitFileSource() = default;
  // Attributes, size and last-write time; false when no file or folder has that path.
  virtual bool Query(const std::u16string& path, SplitFileInfo& info) = 0;
  // Entries matching `pattern` ("D:\dir\*.*", "D:\dir\*.txt"), without "." and ".."; false when
  // nothing can be listed there.
  virtual bool List(const std::u16string& pattern, std::vector<SplitDirEntry>& out) = 0;
  // The listing of "folder\*" when the source holds one already, as List would give it, unchanged
  // for as long as the source lives; null otherwise (List then reads it).
  virtual const std::vector<SplitDirEntry>* Held(const std::u16string& pattern) {
    (void)pattern;
    return nullptr;
  }
};

// The source of the running process: the system's file API unless a scope put another in place.
ISplitFileSource& SplitFileSource();
// The system's file API, whatever a scope put in place.
ISplitFileSource& PlatformFileSource();

class ScopedSplitFileSource {
 public:
  explicit ScopedSplitFileSource(ISplitFileSource& source);
  ~ScopedSplitFileSource();
  ScopedSplitFileSource(const ScopedSplitFileSource&) = delete;
  ScopedSplitFileSource& operator=(const ScopedSplitFileSource&) = delete;

 private:
  ISplitFileSource* m_previous;
};

// A tree held in memory, with Windows path rules (case-insensitive, '\' separators).
class CZVMemoryFileSource : public ISplitFileSource {
 public:
  CZVMemoryFileSource();
  // Adds a file (its folders are made as needed).
  void AddFile(const std::u16string& path, LONGLONG llSize, FILETIME ftLastWrite = {});
  void AddFolder(const std::u16string& path, DWORD dwExtraAttributes = 0);
  std::size_t FileCount() const { return m_files; }

  bool Query(const std::u16string& path, SplitFileInfo& info) override;
  bool List(const std::u16string& pattern, std::vector<SplitDirEntry>& out) override;

 private:
  struct Node {
    SplitFileInfo info;
    std::u16string name;
    std::vector<std::u16string> children;  // keys of the children
  };
  Node* Find(std::u16string_view path);
  Node& Make(const std::u16string& path, DWORD attributes);

  std::unordered_map<std::u16string, Node> m_nodes;  // key: upper-case path without trailing '\'
  std::size_t m_files = 0;
};

}  // namespace zvfilecopier
