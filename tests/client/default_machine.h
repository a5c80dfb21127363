// The default machine that `zvclient machine` builds, for the tests that run the client on it.
// Building one costs seconds of CPU (the sample tree written through the platform, the USB disk
// formatted; several times more in the sanitizer build), so it is built once per build tree as a
// template, under a file lock the concurrent test processes share, and each test gets a copy of its
// own. Nothing in the machine folder names the folder itself, so a copy is that machine. The
// template is built again when zvclient or anything it installs into a machine is rebuilt.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/tools.h"

namespace zvclienttest {

namespace detail {

// A name for the inputs of the machine: their paths, sizes and times of change.
inline std::string MachineInputsKey() {
  std::uint64_t key = 1469598103934665603ull;
  const auto mix = [&](const std::string& text) {
    for (unsigned char c : text) key = (key ^ c) * 1099511628211ull;
    key = (key ^ 0xFF) * 1099511628211ull;
  };
  mix("copy of zvclient machine 1");
  const std::string inputs = ZV_CLIENT_MACHINE_INPUTS;
  for (std::size_t at = 0; at <= inputs.size();) {
    std::size_t end = inputs.find('|', at);
    if (end == std::string::npos) end = inputs.size();
    const std::string path = inputs.substr(at, end - at);
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0) {
      mix(path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
          std::to_string(st.st_mtim.tv_nsec));
    }
    at = end + 1;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
  return hex;
}

// A flock on a file that closes with its scope.
class Lock {
 public:
  explicit Lock(const std::string& file) : fd_(open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {}
  ~Lock() {
    if (fd_ >= 0) close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool Take(int how) {
    while (fd_ >= 0) {
      if (flock(fd_, how) == 0) return true;
      if (errno != EINTR) break;
    }
    return false;
  }

 private:
  int fd_;
};

}  // namespace detail

// Fills the empty machine folder `folder` with the machine `zvclient machine` builds. False with
// what failed in `error`.
inline bool CopyDefaultMachine(const std::string& folder, std::string* error) {
  namespace fs = std::filesystem;
  const fs::path root = ZV_CLIENT_MACHINE_TEMPLATES;
  const std::string key = detail::MachineInputsKey();
  const fs::path made = root / key, done = root / (key + ".built");
  std::error_code ec;
  fs::create_directories(root, ec);
  detail::Lock lock((root / "lock").string());
  if (!lock.Take(LOCK_SH)) {
    *error = "cannot lock " + (root / "lock").string();
    return false;
  }
  if (!fs::exists(done)) {
    // Built by the first process to take the lock alone; what another build left (an older
    // template, a half-built one) goes.
    if (!lock.Take(LOCK_EX)) {
      *error = "cannot lock " + (root / "lock").string();
      return false;
    }
    if (!fs::exists(done)) {
      for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.path().filename() != "lock") fs::remove_all(entry.path(), ec);
      const zvtesting::ToolResult built = zvtesting::RunTool({ZV_CLIENT, "machine", made.string()});
      if (built.status != 0) {
        *error = "zvclient machine " + made.string() + ": " + built.out;
        return false;
      }
      std::ofstream(done) << "built\n";
    }
    lock.Take(LOCK_SH);
  }
  // Holes stay holes; modes, links and the attributes kept in extended attributes are
  // copied, while every file is new, as in a machine just built.
  const zvtesting::ToolResult copied = zvtesting::RunTool(
      {"cp", "-R", "--no-dereference", "--preserve=mode,links,xattr", "--sparse=auto", made.string() + "/.", folder});
  if (copied.status != 0) {
    *error = "cannot copy the machine " + made.string() + " to " + folder + ": " + copied.out;
    return false;
  }
  return true;
}

}  // namespace zvclienttest
