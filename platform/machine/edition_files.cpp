// Files, registry strings and shell folders that the editions' product writers put on a machine.
#include "machine/edition_files.h"

#include "host/host.h"
#include "machine/registry_store.h"
#include "win/text.h"

namespace zvplatform::machine {

namespace {

// The negative errno that HostPathOf failures and an unparseable store turn into. Callers treat
// any negative result as failure, as they do the results of host calls, so it must stay negative.
constexpr int kInvalid = -22;  // EINVAL
// The value type stored with every string SetRegistryStrings writes; the header calls these REG_SZ
// values.
constexpr DWORD kRegSz = 1;
constexpr std::string_view kStoreName = "registry.reg";

// Host path of a Windows path "X:\a\b" on a letter drive of the machine; "" when there is none.
std::string HostPathOf(const Machine& m, std::u16string_view winPath) {
  // Only a drive path "X:\…" maps. "C:" alone, "C:foo" and UNC paths give "", which the callers
  // turn into kInvalid.
  if (winPath.size() < 3 || winPath[1] != u':' || winPath[2] != u'\\') return {};
  // Drive upper-cases the letter, so "c:\x" finds drive C.
  const DriveInfo* drive = m.Drive(winPath[0]);
  // A drive with no folder, such as a CD-ROM with no medium, has no place on the host to write to.
  if (!drive || drive->folder.empty()) return {};
  std::string path = drive->folder;
  // substr(2) keeps the leading backslash, which becomes the separating slash. Example:
  // "C:\Program Files\a.ini" on folder /m/drives/C gives /m/drives/C/Program Files/a.ini.
  for (char c : Utf16ToUtf8(winPath.substr(2))) path += c == '\\' ? '/' : c;
  return path;
}

}  // namespace

std::u16string CommonAppDataFolder(const WindowsInfo& windows) {
  // The first two units of the Windows folder are its drive, "C:" from "C:\WINDOWS". Major 6 and
  // later give C:\ProgramData; earlier versions give the All Users path under Documents and
  // Settings.
  return windows.folder.substr(0, 2) +
         (windows.major >= 6 ? u"\\ProgramData" : u"\\Documents and Settings\\All Users\\Application Data");
}

std::u16string SoftwareKey(const Machine& m, std::u16string_view below) {
  // Example: "Vendor\App" gives SOFTWARE\Wow6432Node\Vendor\App on a WOW64 machine, and
  // SOFTWARE\Vendor\App otherwise.
  return (m.Windows().wow64 ? u"SOFTWARE\\Wow6432Node\\" : u"SOFTWARE\\") + std::u16string(below);
}

int MakeDriveFolder(const Machine& m, std::u16string_view winPath) {
  const std::string path = HostPathOf(m, winPath);
  return path.empty() ? kInvalid : host::MakeDirs(path);
}

int WriteDriveFile(const Machine& m, std::u16string_view winPath, std::string_view contents) {
  const std::string path = HostPathOf(m, winPath);
  if (path.empty()) return kInvalid;
  // The file's folder is everything before the last slash. The drive folder in front of it is
  // absolute, so there is always a slash to find.
  if (int r = host::MakeDirs(path.substr(0, path.find_last_of('/'))); r < 0) return r;
  return host::WriteFileAtomic(path, std::string(contents));
}

int SetRegistryStrings(const Machine& m, std::u16string_view hklmPath,
                       const std::vector<std::pair<std::u16string, std::u16string>>& values) {
  std::vector<std::u16string> parts;
  // A path that SplitPath rejects fails before the store is locked or read.
  if (!reg::SplitPath(hklmPath, parts)) return kInvalid;
  bool parsed = true;
  // UpdateState holds the state lock exclusively from the read to the write, so two writers cannot
  // lose each other's values. `parsed` carries a bad store out of the lambda, because UpdateState
  // reports 0 when the change answers nullopt.
  const int r = UpdateState(m, kStoreName, [&](std::string text) -> std::optional<std::string> {
    reg::Key root;
    // Empty text is a store not yet written, and it starts from an empty root. On a parse failure,
    // returning nullopt leaves the file as it was.
    if (!text.empty() && !reg::ParseStore(text, root, nullptr)) {
      parsed = false;
      return std::nullopt;
    }
    reg::Key* key = &root.CreateChild(u"HKEY_LOCAL_MACHINE");
    for (const auto& part : parts) key = &key->CreateChild(part);
    for (const auto& [name, value] : values) {
      std::vector<BYTE> data;
      // Each UTF-16 unit is stored as two little-endian bytes, and then a two-byte terminator
      // follows. So u"ab" becomes six bytes.
      for (char16_t c : value) data.insert(data.end(), {BYTE(c & 0xFF), BYTE(c >> 8)});
      data.insert(data.end(), {0, 0});
      key->SetValue(name, kRegSz, std::move(data));
    }
    return reg::SerializeStore(root);
  });
  // An error from the lock, read or write wins. Otherwise a store that did not parse becomes
  // kInvalid, and success is 0.
  return r < 0 ? r : parsed ? 0 : kInvalid;
}

}  // namespace zvplatform::machine
