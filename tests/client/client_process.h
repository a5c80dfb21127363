// A zvclient process driven as a person at the keyboard would: its output read line by line while
// it runs, its input written as the test answers, Ctrl-C sent as a signal.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/tools.h"

extern char** environ;

namespace zvclienttest {

// A zvclient process whose output is read line by line while it runs and whose input is written
// as the test answers, for the prompts and Ctrl-C.
class Session {
 public:
  // On a pseudo-terminal (`terminal`) input and output go through its master side, and Ctrl-C and
  // the end of the input are typed as a person types them; otherwise through pipes.
  // `extra` adds variables; `program` replaces zvclient (by one built from it for a test).
  // `apart` (pipes only): standard error through a pipe of its own, its lines kept in `errors` too;
  // Await sees each line of either stream once it is whole. `columns`: the terminal's width (0:
  // one that does not say).
  Session(const std::vector<std::string>& args, const std::string& machine, bool terminal = false,
          const std::vector<std::string>& extra = {}, const std::string& program = ZV_CLIENT, bool apart = false,
          unsigned short columns = 0)
      : apart_(apart && !terminal) {
    std::vector<std::string> env{"ZV_MACHINE=" + machine};
    env.insert(env.end(), extra.begin(), extra.end());
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("ZV_MACHINE=", 0) != 0) env.push_back(*e);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    if (terminal) {
      int master = -1;
      winsize size{};
      size.ws_row = 24;
      size.ws_col = columns;
      pid_ = forkpty(&master, nullptr, nullptr, columns ? &size : nullptr);
      if (pid_ == 0) Exec(argv, env);
      in_ = master;
      out_ = dup(master);
      terminal_ = true;
      return;
    }
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0 || (apart_ && pipe(err) != 0)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(apart_ ? err[1] : out[1], 2);
      close(in[1]);
      close(out[0]);
      if (apart_) close(err[0]);
      Exec(argv, env);
    }
    close(in[0]);
    close(out[1]);
    if (apart_) close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Session() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The next line that starts with `prefix` (lines and progress redraws split at \n and \r);
  // "" when the output ends first or after two minutes.
  std::string Await(const std::string& prefix) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      for (std::size_t cut; (cut = pending_.find_first_of("\r\n")) != std::string::npos;) {
        std::string line = pending_.substr(0, cut);
        pending_.erase(0, cut + 1);
        lines.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      if (std::chrono::steady_clock::now() > end || !ReadMore()) return "";
    }
  }
  void Send(const std::string& text) { ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size())); }
  void EndInput() {
    if (terminal_) {
      Send("\x04");  // Ctrl-D at the start of a line
      return;
    }
    close(in_);
    in_ = -1;
  }
  // Ctrl-C: typed on a terminal, a signal otherwise.
  void Interrupt() {
    if (terminal_) Send("\x03");
    else kill(pid_, SIGINT);
  }
  void Signal(int signal) { kill(pid_, signal); }
  int Pid() const { return pid_; }
  // The exit status once the output has ended.
  int Wait() {
    Await("\x01never");
    waitpid(pid_, &status_, 0);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  // The exit status once the output has ended, or -1 (the process killed) when it goes on past
  // `bytes` of output or `seconds`: a run that may say something for ever.
  int WaitBounded(std::size_t bytes, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool more = true;
    while (more && raw.size() <= bytes && std::chrono::steady_clock::now() < end) more = ReadMore();
    for (std::size_t cut; (cut = pending_.find_first_of("\r\n")) != std::string::npos;) {
      lines.push_back(pending_.substr(0, cut));
      pending_.erase(0, cut + 1);
    }
    if (more) kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    if (more) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // As Has, also where a terminal's echo of a typed Ctrl-C ("^C") came just before the line.
  bool HasAfterEcho(const std::string& line) const { return Has(line) || Has("^C" + line); }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  std::vector<std::string> lines;
  std::vector<std::string> errors;  // the lines of standard error, when kept apart
  std::string raw;                  // the output as written, carriage returns included

 private:
  [[noreturn]] static void Exec(std::vector<std::string>& argv, std::vector<std::string>& env) {
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    for (auto& s : env) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }

  // False once every stream has ended.
  bool ReadMore() {
    if (outEnded_ && err_ < 0) return false;
    pollfd p[2] = {{outEnded_ ? -1 : out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(p, 2, 1000) <= 0) return true;
    char buffer[4096];
    for (const pollfd& f : p) {
      if (f.fd < 0 || f.revents == 0) continue;
      const bool error = f.fd == err_;
      const ssize_t n = read(f.fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (error) {
          close(err_);
          err_ = -1;
        } else {
          outEnded_ = true;
        }
        continue;
      }
      raw.append(buffer, std::size_t(n));
      if (!apart_) {
        pending_.append(buffer, std::size_t(n));
        continue;
      }
      // Apart, a line reaches pending_ only whole, so that the streams never cut into each other's.
      std::string& part = error ? errPart_ : outPart_;
      part.append(buffer, std::size_t(n));
      for (std::size_t cut; (cut = part.find_first_of("\r\n")) != std::string::npos;) {
        if (error) errors.push_back(part.substr(0, cut));
        pending_.append(part, 0, cut + 1);
        part.erase(0, cut + 1);
      }
    }
    return !outEnded_ || err_ >= 0;
  }

  pid_t pid_ = -1;
  bool terminal_ = false;
  bool apart_ = false;
  bool outEnded_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
  std::string pending_, outPart_, errPart_;
};

// A run stopped at the line `stop` (said by the client as it takes a Ctrl-C): nothing it said was
// a failure, no progress bar came after the stop; answers the last bar before it ("" for none).
inline std::string LastBarBeforeStop(const std::vector<std::string>& lines, std::vector<std::string>::const_iterator stop) {
  std::string lastBar;
  for (auto l = lines.begin(); l != lines.end(); ++l) {
    EXPECT_EQ(l->find("FAILED"), std::string::npos) << *l;
    EXPECT_EQ(l->find("was stopped (0x"), std::string::npos) << *l;
    if (l->rfind("  medium [", 0) != 0) continue;
    if (l > stop) ADD_FAILURE() << "a bar after the stop: " << *l;
    else lastBar = *l;
  }
  return lastBar;
}

// The drive checks that a run of the killable client said (ZV_EJECT_AFTER_CHECK) between the line
// `from` and the next line that starts with `to`.
inline std::vector<int> ChecksBetween(const std::vector<std::string>& lines, const std::string& from, const std::string& to) {
  std::vector<int> checks;
  bool within = false;
  for (const std::string& l : lines) {
    if (l == from) within = true;
    if (l.rfind(to, 0) == 0) within = false;
    if (within && l.rfind("killhook: medium check ", 0) == 0) checks.push_back(std::stoi(l.substr(23)));
  }
  return checks;
}

// A run of the killable client whose disc in D: another process took out just after one drive check
// (ZV_EJECT_AFTER_CHECK).
struct EjectRun {
  std::vector<std::string> lines;
  std::string raw;
};

// The disc taken out by another process (`eject`, the drive tool) just after each drive check that
// falls between the line `from` and the next that starts with `to` in a run that takes none out:
// a run for each (`reset` puts the drive as each run needs it), which must complete with no error
// code and no "FAILED", the client putting a blank disc in again (`blank`); `check` judges the
// rest. The runs stop at the first check whose disc the drive no longer lets go (its tray locked).
inline void TakeTheDiscOutAtEachCheck(const std::vector<std::string>& args, const std::string& machine,
                                      const std::string& from, const std::string& to, const std::string& blank,
                                      const std::string& eject, const std::function<void()>& reset,
                                      const std::function<void(const EjectRun&)>& check) {
  std::vector<int> checks;
  {
    reset();
    Session run(args, machine, false, {"ZV_EJECT_AFTER_CHECK=100000|" + eject}, ZV_CLIENT_KILLABLE);
    ASSERT_EQ(run.Wait(), 0) << run.raw;
    checks = ChecksBetween(run.lines, from, to);
  }
  ASSERT_FALSE(checks.empty());
  int takenOut = 0;
  for (const int n : checks) {
    SCOPED_TRACE("the disc taken out after check " + std::to_string(n));
    reset();
    Session run(args, machine, false, {"ZV_EJECT_AFTER_CHECK=" + std::to_string(n) + "|" + eject}, ZV_CLIENT_KILLABLE);
    EXPECT_EQ(run.Wait(), 0) << run.raw;
    const auto taken = std::find_if(run.lines.begin(), run.lines.end(), [](const std::string& l) {
      return l.rfind("killhook: after the medium check: ", 0) == 0;
    });
    ASSERT_NE(taken, run.lines.end()) << run.raw;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "zvclient: copy complete"), run.lines.end()) << run.raw;
    // Once the writer has taken the disc its tray is locked: the drive tool cannot take it out,
    // at this check or any later one.
    if (taken->substr(taken->rfind(' ')) != " 0") break;
    ++takenOut;
    EXPECT_NE(std::find(taken, run.lines.end(), blank), run.lines.end()) << run.raw;
    for (const std::string& l : run.lines) {
      EXPECT_EQ(l.find("0x8004"), std::string::npos) << l;
      EXPECT_EQ(l.find("FAILED"), std::string::npos) << l;
    }
    check(EjectRun{run.lines, run.raw});
  }
  EXPECT_GT(takenOut, 0);
}

// A zvclient run to its end, its input given at once: the exit status and its standard output and
// error together, split at line ends and carriage returns.
struct ClientRun {
  int status;
  std::vector<std::string> lines;
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  std::string All() const {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  // The first line that starts with `prefix`, or "".
  std::string Starting(const std::string& prefix) const {
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) return l;
    return "";
  }
  bool Mentions(const std::string& text) const { return All().find(text) != std::string::npos; }
};

inline ClientRun RunClient(const std::vector<std::string>& args, const std::string& machine, const std::string& input = "") {
  std::vector<std::string> argv{ZV_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  zvtesting::ToolResult r = zvtesting::RunTool(argv, zvtesting::ToolOptions{input, {"ZV_MACHINE=" + machine}, false});
  ClientRun run{r.status, {}};
  std::string line;
  for (char c : r.out) {
    if (c == '\n' || c == '\r') {
      run.lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) run.lines.push_back(line);
  return run;
}

// The ways a person stops the client at a prompt of a terminal Session: typed, or sent as signals.
struct StopCase {
  const char* what;
  std::function<void(Session&)> stop;
  const char* said;  // the client's line that takes the stop (Session::HasAfterEcho), or ""
};

inline const std::vector<StopCase>& StopCases() {
  static const std::vector<StopCase> cases = {
      {"q", [](Session& s) { s.Send("q\n"); }, ""},
      {"n", [](Session& s) { s.Send("n\n"); }, ""},
      {"end of input", [](Session& s) { s.EndInput(); }, "  (no answer: stopping)"},
      {"Ctrl-C", [](Session& s) { s.Interrupt(); }, "  (Ctrl-C: stopping)"},
      {"SIGTERM", [](Session& s) { s.Signal(SIGTERM); }, "  (SIGTERM: stopping)"},
      {"SIGHUP", [](Session& s) { s.Signal(SIGHUP); }, "  (SIGHUP: stopping)"},
  };
  return cases;
}

// Half of them, for tests sharded by it: 0 the typed answers, 1 the signals.
inline std::vector<StopCase> StopCasesOf(int half) {
  const std::vector<StopCase>& all = StopCases();
  return std::vector<StopCase>(all.begin() + half * 3, all.begin() + half * 3 + 3);
}
inline std::string StopHalfName(const ::testing::TestParamInfo<int>& info) { return info.param ? "Signals" : "Typed"; }

// A zvclient run to its end with its standard output and standard error kept apart (each into a
// file of its own, as `> log` would), its input given at once.
struct SplitRun {
  int status = -1;
  std::string out, err;
};
inline SplitRun RunSplit(const std::vector<std::string>& args, const std::string& machine, const std::string& input = "") {
  SplitRun r;
  char outName[] = "/tmp/zvclient-out-XXXXXX", errName[] = "/tmp/zvclient-err-XXXXXX";
  const int out = mkstemp(outName), err = mkstemp(errName);
  int in[2];
  if (out < 0 || err < 0 || pipe(in) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in[1]);
    setenv("ZV_MACHINE", machine.c_str(), 1);
    std::vector<std::string> argv{ZV_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty()) {
    EXPECT_EQ(write(in[1], input.data(), input.size()), ssize_t(input.size()));
  }
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto slurp = [](int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    close(fd);
    return text;
  };
  r.out = slurp(out);
  r.err = slurp(err);
  unlink(outName);
  unlink(errName);
  return r;
}

// The disc images (.iso) in a host folder, with their sizes; none when the folder is not there.
inline std::map<std::string, std::uintmax_t> IsoImages(const std::string& folder) {
  std::map<std::string, std::uintmax_t> found;
  if (!std::filesystem::exists(folder)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".iso") found[entry.path().filename().string()] = entry.file_size();
  return found;
}

// A size as the client says a large one: "16.0 MB".
inline std::string TenthsOfMB(std::uintmax_t bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return size;
}

}  // namespace zvclienttest
