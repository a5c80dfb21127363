// The public face of the machine model (win/machine.h).
#include "win/machine.h"

#include <cstdlib>

#include "host/host.h"
#include "host/hosterror.h"
#include "machine/machine.h"
#include "win/errors.h"

namespace zvplatform {

std::string NewMachineFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string out;
  int r = host::Calls().mkdtemp((std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix).c_str(), &out);
  if (r < 0) {
    SetLastError(host::HostError(r, "mkdtemp", tmp ? tmp : "/tmp", {.lastComponent = false}));
    return {};
  }
  return out;
}

bool WriteDefaultMachine(const std::string& folder) {
  int r = machine::PopulateDefaultMachine(folder);
  if (r < 0) SetLastError(host::HostError(r, "PopulateDefaultMachine", folder, {.lastComponent = false}));
  return r == 0;
}

void UseMachine(const std::string& folder) {
  if (folder.empty()) machine::ClearMachineFolder();
  else machine::SetMachineFolder(folder);
}

std::string MachineProblem() { return machine::Current() ? std::string() : machine::MachineError(); }

bool RemoveMachineFolder(const std::string& folder) { return !folder.empty() && host::RemoveTree(folder) == 0; }

}  // namespace zvplatform
