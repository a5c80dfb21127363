// The test kit's host side: outside tools run from an argument vector (never through a shell), and
// scratch folders for the files a test makes outside any machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zvtesting {

struct ToolResult {
  int status = -1;  // exit status, -1 when the tool could not be started
  std::string out;  // standard output and standard error together
};
struct ToolOptions {
  std::string input;             // fed to its standard input
  std::vector<std::string> env;  // "NAME=value" over LC_ALL=C, MTOOLS_SKIP_CHECK=1 and the system PATH
  bool dropErrors = false;       // standard error goes nowhere instead of into `out`
};
// Runs a host tool from an argument vector (argv[0] found on the system PATH).
ToolResult RunTool(const std::vector<std::string>& argv, const ToolOptions& options);
inline ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = "") {
  return RunTool(argv, ToolOptions{input, {}, false});
}
// A host tool kept running and fed its input piece by piece: a sqlite3 shell that holds a
// transaction open while the test acts. Its input closes and it is awaited at the end of the scope.
class ToolSession {
 public:
  explicit ToolSession(const std::vector<std::string>& argv, const ToolOptions& options = {});
  ~ToolSession();
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;
  bool Started() const { return pid_ >= 0; }
  // Writes `text`, then answers what the tool printed until its output ended with `marker` (which
  // the answer leaves out), or until it ended; a tool that has not answered within the limit
  // leaves what it said so far and "(no answer within 60 s)".
  std::string Exchange(const std::string& text, const std::string& marker);
  static constexpr std::chrono::seconds kAnswerLimit{60};

 private:
  int to_ = -1, from_ = -1;
  int pid_ = -1;
};

// The demangled names of the symbols a shared object exports ("nm -D --defined-only -C"); the
// tool's status in `outStatus`.
inline std::set<std::string> ExportedSymbols(const std::string& sharedObject, int& outStatus) {
  const ToolResult nm = RunTool({"nm", "-D", "--defined-only", "-C", sharedObject});
  outStatus = nm.status;
  std::set<std::string> symbols;
  for (std::size_t pos = 0; pos < nm.out.size();) {
    std::size_t end = nm.out.find('\n', pos);
    if (end == std::string::npos) end = nm.out.size();
    const std::string line = nm.out.substr(pos, end - pos);
    // "<address> <kind> <name>"
    if (line.size() > 19) symbols.insert(line.substr(19));
    pos = end + 1;
  }
  return symbols;
}
// A flag list written in a test ("-F 32 -s 1") as its words.
std::vector<std::string> Words(const std::string& flags);

// A fresh folder below the build tree's test-scratch/ (never a shared /tmp path), removed with
// everything in it at the end of its scope.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // The host path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zvtesting
