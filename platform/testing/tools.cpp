// Outside tools from an argument vector, and scratch folders.
#include "platform/testing/tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>

namespace zvtesting {

namespace {

// Starts the tool with pipes on its standard input and output: its pid and our ends of them, or -1.
int Spawn(const std::vector<std::string>& argv, const ToolOptions& options, int* toTool, int* fromTool) {
  int in[2], out[2];
  if (pipe(in) != 0) return -1;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (options.dropErrors)
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Tools print in the C locale whatever the host says, so the dump readers see one format.
  std::map<std::string, std::string> vars{
      {"LC_ALL", "C"}, {"MTOOLS_SKIP_CHECK", "1"}, {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  for (const std::string& e : options.env) {
    const auto eq = e.find('=');
    if (eq != std::string::npos) vars[e.substr(0, eq)] = e.substr(eq + 1);
  }
  std::vector<std::string> block;
  for (const auto& [name, value] : vars) block.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : block) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  *toTool = in[1];
  *fromTool = out[0];
  return pid;
}

int Reap(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, const ToolOptions& options) {
  const std::string& input = options.input;
  ToolResult r;
  int to = -1, from = -1;
  const int pid = Spawn(argv, options, &to, &from);
  if (pid < 0) return r;
  if (!input.empty()) {
    ssize_t ignored = write(to, input.data(), input.size());
    (void)ignored;
  }
  close(to);
  char buf[4096];
  for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
  close(from);
  r.status = Reap(pid);
  return r;
}

ToolSession::ToolSession(const std::vector<std::string>& argv, const ToolOptions& options)
    : pid_(Spawn(argv, options, &to_, &from_)) {}

ToolSession::~ToolSession() {
  if (pid_ < 0) return;
  close(to_);
  close(from_);
  Reap(pid_);
}

std::string ToolSession::Exchange(const std::string& text, const std::string& marker) {
  if (pid_ < 0 || write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "(no tool)";
  std::string got;
  char c = 0;
  // A tool that stops answering fails the test within the limit instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (!got.ends_with(marker)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{from_, POLLIN, 0};
    const int ready = left > 0 ? poll(&p, 1, int(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return got + "(no answer within " + std::to_string(kAnswerLimit.count()) + " s)";
    if (read(from_, &c, 1) != 1) break;
    got += c;
  }
  if (got.ends_with(marker)) got.resize(got.size() - marker.size());
  return got;
}

std::vector<std::string> Words(const std::string& flags) {
  std::vector<std::string> words;
  std::string word;
  for (char c : flags + ' ') {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

ScratchFolder::ScratchFolder() {
  static std::atomic<unsigned> counter{0};
  const std::string name = "scratch-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  path_ = std::filesystem::path(ZV_TESTING_BINARY_DIR) / "test-scratch" / name;
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zvtesting
