// OwnFiles: the system's own files, which change during a copy whatever its plan holds.
#include "filecopier/OwnFiles.h"

#include <algorithm>

#include "foundation/ZVLog.h"
#include "optical/ZVWriter.h"
#include "win/system.h"
#include "win/files.h"
#include "win/text.h"

namespace zvfilecopier {

namespace {

wstring16 WithBackslash(wstring16 path) {
  // Appends a backslash unless the path already ends in either separator. An empty path stays
  // empty, so it never becomes "\".
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += u'\\';
  return path;
}

// Keys compare paths regardless of case or separator: "c:/db/x" and "C:\DB\X" give the same key.
wstring16 Key(wstring16 path) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return zvplatform::ToUpper(path);
}

}  // namespace

OwnFiles::OwnFiles(const wstring16& inDatabase, const wstring16& inVolumeName, const wstring16& inImageFolder) {
  const std::size_t slash = inDatabase.find_last_of(u"\\/");
  // The prefix keeps the slash, so "C:\DB\" covers the database's folder but not a sibling
  // "C:\DBX". A database path with no separator adds no prefix.
  if (slash != wstring16::npos) m_Prefixes.push_back(Key(inDatabase.substr(0, slash + 1)));
  // "<base>.<local time>_<open count>.log", one file a day or a size.
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  // The prefix is the log file's path followed by a dot, which covers every file named after it.
  if (log.IsOpen()) m_Prefixes.push_back(Key(wstring16(log.GetLogFile()) + u"."));
  WCHAR temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW answers a length above the buffer size when the path does not fit, so only a path
  // that fit whole is used.
  if (length > 0 && length <= MAX_PATH) m_Prefixes.push_back(Key(WithBackslash(wstring16(temp, length))));
  if (!inVolumeName.empty()) m_ImageName = Key(zvlib::CZVWriter::ImageFileName(zvlib::CZVString(inVolumeName)).GetString());
  if (!inImageFolder.empty()) m_ImageFolder = Key(WithBackslash(inImageFolder));
}

bool OwnFiles::Holds(const wstring16& inPath) const {
  const wstring16 path = Key(inPath);
  // A plain string prefix test on folded keys.
  for (const wstring16& prefix : m_Prefixes)
    if (path.starts_with(prefix)) return true;
  return IsImage(path);
}

bool OwnFiles::IsOwnImage(const wstring16& inPath) const { return IsImage(Key(inPath)); }

// "<folder>\<volume name>[_N].iso", where the folder is the configured one or "X:\Temp".
bool OwnFiles::IsImage(const wstring16& inKey) const {
  if (m_ImageName.empty()) return false;
  const std::size_t slash = inKey.find_last_of(u'\\');
  if (slash == wstring16::npos) return false;
  const std::u16string_view folder = std::u16string_view(inKey).substr(0, slash + 1);
  const std::u16string_view name = std::u16string_view(inKey).substr(slash + 1);
  static constexpr std::u16string_view kIso = u".ISO";
  // With image name "VOL", "VOL.ISO" and "VOL_12.ISO" pass the number test below. "VOL_.ISO" and
  // "VOLX.ISO" fail it.
  if (!name.starts_with(m_ImageName) || !name.ends_with(kIso)) return false;
  const std::u16string_view number = name.substr(m_ImageName.size(), name.size() - m_ImageName.size() - kIso.size());
  if (!number.empty() && (number.size() < 2 || number[0] != u'_' ||
                          number.find_first_not_of(u"0123456789", 1) != std::u16string_view::npos))
    return false;
  // Matches the eight characters "X:\TEMP\" with any drive letter in the first position.
  const bool tempFolder = folder.size() == 8 && folder.substr(1) == u":\\TEMP\\";
  // A configured folder replaces the default, so images in "X:\TEMP\" then count as not the copy's
  // own.
  return folder == m_ImageFolder || (m_ImageFolder.empty() && tempFolder);
}

}  // namespace zvfilecopier
