// What the tests of a machine's folders made links out use: a folder outside the machine whose
// files are listed and whose every open, change, new or removed name an inotify watch reports, and
// a thread that swaps a folder of the machine for a link to it and back while a step runs.
#pragma once

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zvtesting {

// Relative path -> contents of every file below `root` ("dir/" for a folder), read by the test.
inline std::map<std::string, std::string> HostTree(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    const std::string name = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory() && !it->is_symlink()) {
      files[name + "/"] = "";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Writes `data` to the host file `path`, its folders made first.
inline void WriteHostFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Every open, change, new, moved or removed name in the folders watched (the folders' own opens
// included), as inotify tells them.
class OutsideWatch {
 public:
  OutsideWatch() : fd_(inotify_init1(IN_NONBLOCK)) { EXPECT_GE(fd_, 0); }
  ~OutsideWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OutsideWatch(const OutsideWatch&) = delete;
  OutsideWatch& operator=(const OutsideWatch&) = delete;

  void Add(const std::string& folder) {
    const int w = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                                            IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF);
    EXPECT_GE(w, 0) << folder;
    names_[w] = folder;
  }

  // What was seen since the last call, one "folder: mask name" an event; "" for nothing.
  std::string Events() {
    std::string seen;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        seen += names_[e->wd] + ": " + std::to_string(e->mask) + " " + (e->len ? e->name : "(itself)") + "\n";
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    return seen;
  }

 private:
  int fd_;
  std::map<int, std::string> names_;
};

// Swaps each of `folders` (of the machine) for a link to its outside counterpart and back, over and
// over, until it ends; the folders are back in place when it has.
class FolderSwapper {
 public:
  explicit FolderSwapper(std::vector<std::pair<std::string, std::string>> folders) : folders_(std::move(folders)) {
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        for (const auto& [inside, outside] : folders_) {
          std::error_code ec;
          std::filesystem::create_directory_symlink(outside, inside + ".link", ec);
          std::filesystem::rename(inside, inside + ".saved", ec);
          std::filesystem::rename(inside + ".link", inside, ec);
          std::this_thread::yield();
          std::filesystem::rename(inside, inside + ".link", ec);
          std::filesystem::rename(inside + ".saved", inside, ec);
          std::filesystem::remove(inside + ".link", ec);
        }
        swaps_.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  ~FolderSwapper() { Stop(); }
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;

  // How many rounds of swaps have run so far.
  unsigned Rounds() const { return swaps_.load(); }
  // Ends the swaps; how many rounds ran.
  unsigned Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_.load();
  }

 private:
  std::vector<std::pair<std::string, std::string>> folders_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> swaps_{0};
  std::thread thread_;
};

// Puts a link to `outside` in the place of the machine's folder `inside` (kept aside) for the
// guard's lifetime.
class LinkedOut {
 public:
  LinkedOut(const std::string& inside, const std::string& outside) : inside_(inside) {
    std::filesystem::rename(inside_, inside_ + ".saved");
    std::filesystem::create_directory_symlink(outside, inside_);
  }
  ~LinkedOut() {
    std::error_code ec;
    std::filesystem::remove(inside_, ec);
    std::filesystem::rename(inside_ + ".saved", inside_, ec);
  }
  LinkedOut(const LinkedOut&) = delete;
  LinkedOut& operator=(const LinkedOut&) = delete;

 private:
  std::string inside_;
};

}  // namespace zvtesting
