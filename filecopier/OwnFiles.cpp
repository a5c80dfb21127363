// OwnFiles: the system's own files, which change during a copy whatever its plan holds.
#include "filecopier/OwnFiles.h"

#include <algorithm>

#include "foundation/ZVLog.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

wstring16 Key(wstring16 path) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return zvplatform::ToUpper(path);
}

}  // namespace

OwnFiles::OwnFiles(const wstring16& inDatabase) {
  const std::size_t slash = inDatabase.find_last_of(u"\\/");
  if (slash != wstring16::npos) m_Prefixes.push_back(Key(inDatabase.substr(0, slash + 1)));
  // "<base>.<local time>_<open count>.log", one file a day or a size.
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  if (log.IsOpen()) m_Prefixes.push_back(Key(wstring16(log.GetLogFile()) + u"."));
}

bool OwnFiles::Holds(const wstring16& inPath) const {
  const wstring16 path = Key(inPath);
  for (const wstring16& prefix : m_Prefixes)
    if (path.starts_with(prefix)) return true;
  return false;
}

bool OwnFiles::DateFolder(const wstring16& inPath) const {
  wstring16 folder = Key(inPath);
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  bool moves = false;
  for (const wstring16& prefix : m_Prefixes) {
    // Below the database's folder, or a log's files ("<base>.") directly in the folder.
    moves = moves || folder.starts_with(prefix) ||
            (prefix.back() != u'\\' && prefix.starts_with(folder) && prefix.find(u'\\', folder.size()) == wstring16::npos);
  }
  if (!moves) return false;
  const DWORD attributes = GetFileAttributesW(inPath.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace zvfilecopier
