// The client's "Factory" source list.
#include "client/sourcelist.h"

#include <cstdio>

#include "filecopier/FCUtils.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"

namespace zvclient {

namespace {

// A path is text of the machine: the list must carry it unchanged, markup characters included.
std::string Escaped(const std::u16string& text) {
  std::string out;
  for (char c : zvplatform::Utf16ToUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// "S:\Sample\" -> "\Sample"; "S:\" -> "\"; a file goes to the root, as with zvclient copy.
std::u16string TargetFolder(std::u16string source) {
  const DWORD attributes = GetFileAttributesW(source.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return u"\\";
  while (source.size() > 3 && source.back() == u'\\') source.pop_back();
  const std::size_t cut = source.find_last_of(u"\\:");
  const std::u16string name = cut == std::u16string::npos ? source : source.substr(cut + 1);
  return u"\\" + name;
}

std::u16string WithoutTrailingBackslashes(std::u16string path) {
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  return path;
}

// The source as the copy takes it: a full path, ".." and trailing dots and blanks gone as Windows
// takes them, each name as it is written on its drive (a link keeps its own name, the folders on
// the way are those the links lead to). A path that leads nowhere stays as typed: the copy names it.
std::u16string OwnPath(const std::u16string& typed) {
  std::u16string path = typed;
  if (path.starts_with(u"\\\\?\\UNC\\")) path = u"\\\\" + path.substr(8);
  else if (path.starts_with(u"\\\\?\\") && path.size() > 6 && path[5] == u':') path = path.substr(4);
  WCHAR full[MAX_PATH];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return typed;
  path = WithoutTrailingBackslashes(std::u16string(full, length));
  const std::size_t cut = path.find_last_of(u'\\');
  if (path.size() <= 3 || cut == std::u16string::npos) return path;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return typed;
  FindClose(find);
  const std::u16string parent = zvfilecopier::FCUtils::ResolvedPath(path.substr(0, cut + 1));
  if (parent.empty()) return typed;
  return (parent.back() == u'\\' ? parent : parent + u'\\') + found.cFileName;
}

}  // namespace

std::vector<std::u16string> SourcesCopiedOnce(const std::vector<std::u16string>& typed) {
  // Each source by where it leads, so that two spellings of one folder ("\\?\", "..", another
  // case on a drive that tells case apart, a link) are one, and folders of one name in two cases
  // are two.
  struct Source {
    std::u16string path, resolved;
  };
  std::vector<Source> sources;
  for (const std::u16string& t : typed) {
    Source s{OwnPath(t), {}};
    s.resolved = zvfilecopier::FCUtils::ResolvedPath(s.path);
    if (s.resolved.empty()) s.resolved = WithoutTrailingBackslashes(s.path);
    sources.push_back(std::move(s));
  }
  const auto inside = [](const std::u16string& path, const std::u16string& folder) {
    const std::u16string base = folder.back() == u'\\' ? folder : folder + u'\\';
    return path.size() > base.size() && path.starts_with(base);
  };
  std::vector<std::u16string> kept;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::u16string& resolved = sources[i].resolved;
    std::size_t same = 0;
    while (sources[same].resolved != resolved) ++same;
    if (same < i) {
      std::printf("zvclient: %s is given twice: it is copied once\n", zvplatform::Utf16ToUtf8(typed[i]).c_str());
      continue;
    }
    // The outermost source that holds it puts it where it lands.
    std::size_t holder = sources.size();
    for (std::size_t j = 0; j < sources.size(); ++j)
      if (inside(resolved, sources[j].resolved) &&
          (holder == sources.size() || sources[j].resolved.size() < sources[holder].resolved.size()))
        holder = j;
    if (holder == sources.size()) {
      kept.push_back(sources[i].path);
      continue;
    }
    const std::u16string& outer = sources[holder].resolved;
    const std::u16string rest = resolved.substr(outer.size() + (outer.back() == u'\\' ? 0 : 1));
    const std::u16string place = TargetFolder(sources[holder].path);
    std::printf("zvclient: %s lies inside %s: it is copied once, as %s\n", zvplatform::Utf16ToUtf8(typed[i]).c_str(),
                zvplatform::Utf16ToUtf8(typed[holder]).c_str(),
                zvplatform::Utf16ToUtf8((place == u"\\" ? place : place + u"\\") + rest).c_str());
  }
  std::fflush(stdout);
  return kept;
}

std::string SourceListXml(const std::vector<std::u16string>& sources) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Factory>\n";
  for (const std::u16string& source : sources) {
    xml += "  <FILE>\n    <FullPath>" + Escaped(source) + "</FullPath>\n";
    xml += "    <TargetPath>" + Escaped(TargetFolder(source)) + "</TargetPath>\n";
    xml += "    <Location>Any</Location>\n  </FILE>\n";
  }
  return xml + "</Factory>\n";
}

namespace {

constexpr char16_t kListNames[] = u"zvclient-sources*.xml";  // "zvclient-sources-1.xml", one for each source
constexpr char16_t kRulesName[] = u"Rules.xml";  // the splitter's copy of the rules of a plan
// The archiver engine's own folders below the process's temporary folder ("ZRVArchiver0", ...),
// which hold its MASTER.LOG and exported store; its end removes them, a kill does not.
constexpr char16_t kEngineFolders[] = u"ZRVArchiver*";

// The lists and the rules in `folder` (ending with a backslash), and the folder once empty.
void RemoveFilesIn(const std::u16string& folder) {
  std::vector<std::u16string> names{kRulesName};
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((folder + kListNames).c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do names.push_back(fd.cFileName);
    while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  for (const std::u16string& name : names) DeleteFileW((folder + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

// What an ended run left in its temporary folder `folder`: the engine's folders with what they
// hold, then the list and the rules, and the folder once empty.
void RemoveFilesOfEndedRun(const std::u16string& folder) {
  std::vector<std::u16string> engine;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((folder + kEngineFolders).c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) engine.push_back(folder + fd.cFileName);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  for (const std::u16string& own : engine) zvfilecopier::FCUtils::DeleteFolder(own);
  RemoveFilesIn(folder);
}

// Whether the process `id` still runs.
bool Runs(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool runs = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return runs;
}

}  // namespace

void RemoveRunFiles() {
  WCHAR temp[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, temp) == 0) return;
  RemoveFilesIn(temp);
}

void RemoveFilesOfEndedRuns() {
  WCHAR temp[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, temp) == 0) return;
  // The temporary folder of a process is "zv" and its id below the system's.
  std::u16string own = temp;
  own.pop_back();
  const std::u16string parent = own.substr(0, own.find_last_of(u'\\') + 1);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((parent + u"zv*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return;
  std::vector<std::u16string> ended;
  do {
    const std::u16string name = fd.cFileName;
    const std::u16string digits = name.substr(2);
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of(u"0123456789") != std::u16string::npos)
      continue;
    const DWORD id = static_cast<DWORD>(std::stoul(zvplatform::Utf16ToUtf8(digits)));
    if (id != GetCurrentProcessId() && !Runs(id)) ended.push_back(parent + name + u"\\");
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  for (const std::u16string& folder : ended) RemoveFilesOfEndedRun(folder);
}

std::vector<std::u16string> WriteSourceLists(const std::vector<std::u16string>& sources, std::string* error) {
  WCHAR temp[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, temp) == 0) {
    *error = "no temporary folder: error " + std::to_string(GetLastError());
    return {};
  }
  std::vector<std::u16string> lists;
  for (const std::u16string& source : sources) {
    const std::u16string path =
        std::u16string(temp) + u"zvclient-sources-" + zvplatform::Utf8ToUtf16(std::to_string(lists.size() + 1)) + u".xml";
    const std::string xml = SourceListXml({source});
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD done = 0;
    const bool ok = h != INVALID_HANDLE_VALUE && WriteFile(h, xml.data(), DWORD(xml.size()), &done, nullptr) &&
                    done == xml.size();
    const DWORD code = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) {
      *error = "cannot write " + zvplatform::Utf16ToUtf8(path) + ": error " + std::to_string(code);
      return {};
    }
    lists.push_back(path);
  }
  return lists;
}

}  // namespace zvclient
