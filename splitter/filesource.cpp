// The splitter's view of files: the system's file API, or an in-memory tree.
//
// Sections: the current source; the in-memory tree; wildcards.
#include "splitter/filesource.h"

#include "win/text.h"

namespace zvfilecopier {

namespace {
ISplitFileSource* g_source = nullptr;

std::u16string_view TrimSlash(std::u16string_view p) {
  while (p.size() > 1 && p.back() == u'\\') p.remove_suffix(1);
  return p;
}
}  // namespace

// ---- the current source

ISplitFileSource& SplitFileSource() { return g_source ? *g_source : PlatformFileSource(); }

ScopedSplitFileSource::ScopedSplitFileSource(ISplitFileSource& source) : m_previous(g_source) { g_source = &source; }
ScopedSplitFileSource::~ScopedSplitFileSource() { g_source = m_previous; }

// ---- the in-memory tree

CZVMemoryFileSource::CZVMemoryFileSource() = default;

CZVMemoryFileSource::Node* CZVMemoryFileSource::Find(std::u16string_view path) {
  auto it = m_nodes.find(zvplatform::ToUpper(TrimSlash(path)));
  return it == m_nodes.end() ? nullptr : &it->second;
}

CZVMemoryFileSource::Node& CZVMemoryFileSource::Make(const std::u16string& path, DWORD attributes) {
  std::u16string_view p = TrimSlash(path);
  std::u16string key = zvplatform::ToUpper(p);
  auto it = m_nodes.find(key);
  if (it != m_nodes.end()) return it->second;
  std::size_t cut = p.rfind(u'\\');
  Node node;
  node.info.dwAttributes = attributes;
  node.name = std::u16string(cut == std::u16string_view::npos ? p : p.substr(cut + 1));
  if (cut != std::u16string_view::npos) {
    Node& parent = Make(std::u16string(p.substr(0, cut)), FILE_ATTRIBUTE_DIRECTORY);
    parent.children.push_back(key);
  }
  return m_nodes.emplace(std::move(key), std::move(node)).first->second;
}

void CZVMemoryFileSource::AddFile(const std::u16string& path, LONGLONG llSize, FILETIME ftLastWrite) {
  Node& n = Make(path, FILE_ATTRIBUTE_ARCHIVE);
  n.info.llSize = llSize;
  n.info.ftLastWrite = ftLastWrite;
  ++m_files;
}

void CZVMemoryFileSource::AddFolder(const std::u16string& path, DWORD dwExtraAttributes) {
  Make(path, FILE_ATTRIBUTE_DIRECTORY).info.dwAttributes |= dwExtraAttributes;
}

bool CZVMemoryFileSource::Query(const std::u16string& path, SplitFileInfo& info) {
  if (path.find_first_of(u"*?") != std::u16string::npos) return false;
  Node* n = Find(path);
  if (!n) return false;
  info = n->info;
  return true;
}

bool CZVMemoryFileSource::List(const std::u16string& pattern, std::vector<SplitDirEntry>& out) {
  out.clear();
  std::size_t cut = pattern.rfind(u'\\');
  if (cut == std::u16string::npos) return false;
  Node* folder = Find(std::u16string_view(pattern).substr(0, cut));
  if (!folder || !(folder->info.dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const std::u16string_view mask = std::u16string_view(pattern).substr(cut + 1);
  const zvplatform::WildcardPattern match(mask, zvplatform::WildcardPattern::Rules::kFileName);
  for (const std::u16string& key : folder->children) {
    const Node& child = m_nodes.at(key);
    if (match.Matches(child.name)) out.push_back(SplitDirEntry{child.name, child.info});
  }
  return !out.empty() || mask == u"*.*" || mask == u"*";
}

}  // namespace zvfilecopier
