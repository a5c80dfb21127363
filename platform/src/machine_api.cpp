// The public face of the machine model (win/machine.h).
#include "win/machine.h"

#include <cstdlib>

#include "host/host.h"
#include "host/hosterror.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "win/errors.h"

namespace zvplatform {

// Resolves links in the longest leading part of `folder` that exists and appends the rest
// unchanged, so a folder not yet created still gets a real parent. Example: for "/a/l/new/x" with
// only "/a/l" existing and linking to "/b", "/a/l/new/x" and "/a/l/new" fail and "/a/l" gives
// "/b", so the answer is "/b/new/x". A name with no slash, or one where nothing resolves, comes
// back as given.
std::string RealMachineFolder(const std::string& folder) {
  std::string head = folder, rest;
  while (!head.empty()) {
    std::string real;
    // A real path of "/" would give "//rest", so the root is joined without a second slash.
    if (host::Calls().realpath(head.c_str(), &real) == 0) return real == "/" ? "/" + rest : real + (rest.empty() ? "" : "/" + rest);
    const std::size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) return folder;
    rest = head.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
    // A slash at index 0 means the parent is the root itself, kept as "/".
    head = slash == 0 ? "/" : head.substr(0, slash);
    // Reached when nothing below the root resolved: the input is returned rather than a path
    // rebuilt from "/".
    if (head == "/" && rest.empty()) return folder;
  }
  return folder;
}

std::string NewMachineFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string out;
  // TMPDIR is used only when set and non-empty, otherwise /tmp, with `prefix` appended as the
  // template name.
  int r = host::Calls().mkdtemp((std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix).c_str(), &out);
  if (r < 0) {
    SetLastError(host::HostError(r, "mkdtemp", tmp ? tmp : "/tmp", {.lastComponent = false}));
    // Empty means failure, with the last error already set.
    return {};
  }
  return out;
}

bool WriteDefaultMachine(const std::string& folder) {
  // The machine is written under the resolved folder, while an error names the folder as the
  // caller gave it.
  int r = machine::PopulateDefaultMachine(RealMachineFolder(folder));
  if (r < 0) SetLastError(host::HostError(r, "PopulateDefaultMachine", folder, {.lastComponent = false}));
  // Only 0 counts as success.
  return r == 0;
}

bool WriteCopyMachine(const std::string& folder, const std::vector<std::pair<std::u16string, std::string>>& modules,
                      std::uint64_t usbBytes, const std::vector<RealDrive>& realDrives,
                      const std::vector<std::pair<char16_t, std::string>>& sources) {
  // Each public record is copied field by field into the machine layer's own type, keeping the
  // order given.
  std::vector<machine::CopyMachineModule> list;
  for (const auto& [name, hostFile] : modules) list.push_back({name, hostFile});
  std::vector<machine::CopyMachineRealDrive> real;
  for (const RealDrive& drive : realDrives) real.push_back({drive.letter, drive.address, drive.readback});
  std::vector<machine::CopyMachineSource> named;
  for (const auto& [letter, hostFolder] : sources) named.push_back({letter, hostFolder});
  int r = machine::PopulateCopyMachine(RealMachineFolder(folder), list, usbBytes, real, named);
  if (r < 0) SetLastError(host::HostError(r, "PopulateCopyMachine", folder, {.lastComponent = false}));
  return r == 0;
}

bool InMachineFolder(const std::string& folder, const std::string& path) {
  return !machine::MachineFilePath(folder, path).empty();
}

void UseMachine(const std::string& folder) {
  // An empty folder clears the current machine rather than setting one.
  if (folder.empty()) machine::ClearMachineFolder();
  else machine::SetMachineFolder(folder);
}

// Empty while a machine is current; otherwise the machine layer's error text.
std::string MachineProblem() { return machine::Current() ? std::string() : machine::MachineError(); }
std::string MachineReason() { return machine::MachineReason(); }

// An empty name is refused before RemoveTree, so nothing is removed for it.
bool RemoveMachineFolder(const std::string& folder) { return !folder.empty() && host::RemoveTree(folder) == 0; }

bool HostFileOfPath(const std::u16string& windowsPath, std::string* hostPath) {
  ResolvedPath resolved;
  DWORD error = ResolvePath(windowsPath, &resolved);
  // Resolution can succeed for a path that does not exist, so existence is checked separately.
  if (error == 0 && !resolved.Exists()) error = resolved.MissingError();
  if (error == 0 && (resolved.host.empty() || resolved.root.empty())) error = ERROR_FILE_NOT_FOUND;
  std::string real, root;
  if (error == 0) {
    const int r = host::Calls().realpath(resolved.host.c_str(), &real);
    const int q = host::Calls().realpath(resolved.root.c_str(), &root);
    if (r < 0) error = host::HostError(r, "realpath", resolved.host);
    else if (q < 0) error = host::HostError(q, "realpath", resolved.root);
  }
  // Check and use are apart here (the library opens the path later): the answer has no link left
  // in it, so only a change of the machine's folders in between could move it.
  if (error == 0 && (real.size() <= root.size() || real.compare(0, root.size(), root) != 0 || real[root.size()] != '/'))
    error = ERROR_ACCESS_DENIED;
  if (error == 0) {
    host::Stat st;
    // The path must be a regular file and not a link, folder or device; lstat does not follow a
    // final link.
    if (host::Calls().lstat(real.c_str(), &st) < 0 || !st.isRegular) error = ERROR_ACCESS_DENIED;
  }
  if (error != 0) {
    SetLastError(error);
    return false;
  }
  *hostPath = std::move(real);
  return true;
}

}  // namespace zvplatform
