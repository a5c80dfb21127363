// Host processes: started from an argument vector (never through a shell), awaited, ended on
// request, and asked whether they still run. Every call answers a negative errno on failure.
#pragma once

#include <string>
#include <vector>

namespace zvplatform::host {

// Starts `path` (absolute) with `args` (args[0] is the program's name as it sees it) and the
// environment of this process plus `extraEnv` ("NAME=value"); the child's id in *pid. With
// `discardOutput` its standard output goes nowhere (a host tool's banner is no program's output);
// with `errorFd` (not -1) its standard error goes there.
// `passed` descriptors are the child's 3, 4, ... (named to it as FdEntry(3), ...): a file or folder
// handed to a tool that way is the one this process holds, whatever its path leads to by now.
int SpawnProcess(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv, int* pid, bool discardOutput = false, int errorFd = -1,
                 const std::vector<int>& passed = {});
// Sends the kill signal to `pid`.
int KillProcess(int pid);
// Whether a process with that id exists (any process of the host, not only our children).
bool ProcessAlive(int pid);
// When process `pid` started, in clock ticks since the host booted; 0 when it is not known. A pid
// the host gave to another process since has another start.
unsigned long long ProcessStartTicks(int pid);
// Whether the process `pid` that started at `started` (ProcessStartTicks; 0: any) still runs: a
// holder recorded by pid alone is taken for alive while any process has its id.
bool ProcessAlive(int pid, unsigned long long started);

// Runs a tool of the host's system folders (/usr/sbin, /sbin, /usr/bin, /bin in that order, never
// a search path) to its end, as `name` with `args` after it and `extraEnv`, its standard output
// discarded and its standard error (warnings, reasons) kept in *errors when given, never on the
// program's console. Its exit code; -ENOENT when the tool is not installed, another negative errno
// when it cannot be started.
// `passed` descriptors are the tool's 3, 4, ... as SpawnProcess hands them.
int RunSystemTool(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                  std::string* errors = nullptr, const std::vector<int>& passed = {});
// Waits for the child `pid` to end and reaps it; its exit code in *exitCode (128 + signal when killed).
int WaitProcess(int pid, int* exitCode);

}  // namespace zvplatform::host
