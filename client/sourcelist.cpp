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

}  // namespace

std::vector<std::u16string> SourcesCopiedOnce(const std::vector<std::u16string>& sources) {
  std::vector<std::u16string> kept;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::u16string source = WithoutTrailingBackslashes(sources[i]);
    bool once = true;
    for (std::size_t j = 0; j < sources.size() && once; ++j) {
      const std::u16string other = WithoutTrailingBackslashes(sources[j]);
      if (j == i) continue;
      if (zvplatform::EqualsNoCase(source, other)) {
        // The first of the same source stays.
        if (j < i) {
          std::printf("zvclient: %s is given twice: it is copied once\n", zvplatform::Utf16ToUtf8(sources[i]).c_str());
          once = false;
        }
        continue;
      }
      const std::u16string folder = other.back() == u'\\' ? other : other + u'\\';
      if (source.size() <= folder.size() || !zvplatform::EqualsNoCase(std::u16string_view(source).substr(0, folder.size()), folder))
        continue;
      const std::u16string place = TargetFolder(other);
      std::printf("zvclient: %s lies inside %s: it is copied once, as %s\n", zvplatform::Utf16ToUtf8(sources[i]).c_str(),
                  zvplatform::Utf16ToUtf8(sources[j]).c_str(),
                  zvplatform::Utf16ToUtf8((place == u"\\" ? place : place + u"\\") + source.substr(folder.size())).c_str());
      once = false;
    }
    if (once) kept.push_back(sources[i]);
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

constexpr char16_t kListName[] = u"zvclient-sources.xml";
constexpr char16_t kRulesName[] = u"Rules.xml";  // the splitter's copy of the rules of a plan
// The archiver engine's own folders below the process's temporary folder ("ZRVArchiver0", ...),
// which hold its MASTER.LOG and exported store; its end removes them, a kill does not.
constexpr char16_t kEngineFolders[] = u"ZRVArchiver*";

// The list and the rules in `folder` (ending with a backslash), and the folder once empty.
void RemoveFilesIn(const std::u16string& folder) {
  for (const char16_t* name : {kListName, kRulesName}) DeleteFileW((folder + name).c_str());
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

std::u16string WriteSourceList(const std::vector<std::u16string>& sources, std::string* error) {
  WCHAR temp[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, temp) == 0) {
    *error = "no temporary folder: error " + std::to_string(GetLastError());
    return u"";
  }
  const std::u16string path = std::u16string(temp) + kListName;
  const std::string xml = SourceListXml(sources);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  const bool ok = h != INVALID_HANDLE_VALUE && WriteFile(h, xml.data(), DWORD(xml.size()), &done, nullptr) &&
                  done == xml.size();
  const DWORD code = GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!ok) {
    *error = "cannot write " + zvplatform::Utf16ToUtf8(path) + ": error " + std::to_string(code);
    return u"";
  }
  return path;
}

}  // namespace zvclient
