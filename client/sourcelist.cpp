// The client's "Factory" source list.
#include "client/sourcelist.h"

#include <cstdio>

#include "filecopier/FCUtils.h"
#include "filecopier/SourcePlaces.h"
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

}  // namespace

// The engine judges where each source lands; the client says what it answers.
std::vector<std::u16string> SourcesCopiedOnce(const std::vector<std::u16string>& typed) {
  std::vector<std::u16string> kept;
  for (const zvfilecopier::SourceCopiedOnce& once : zvfilecopier::SourcesCopiedOnce(typed, kept)) {
    const std::string source = zvplatform::Utf16ToUtf8(typed[once.source]);
    if (once.landing.empty())
      std::printf("zvclient: %s is given twice: it is copied once\n", source.c_str());
    else
      std::printf("zvclient: %s lies inside %s: it is copied once, as %s\n", source.c_str(),
                  zvplatform::Utf16ToUtf8(typed[once.holder]).c_str(), zvplatform::Utf16ToUtf8(once.landing).c_str());
  }
  std::fflush(stdout);
  return kept;
}

std::string SourceListXml(const std::vector<std::u16string>& sources) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Factory>\n";
  for (const std::u16string& source : sources) {
    xml += "  <FILE>\n    <FullPath>" + Escaped(source) + "</FullPath>\n";
    xml += "    <TargetPath>" + Escaped(zvfilecopier::OwnPlace(source)) + "</TargetPath>\n";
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
