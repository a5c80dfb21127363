// Another program that saves new files into a source folder while a copy runs, as a mail program or
// a download does: each file saved whole (written beside the folder, then renamed in), one every few
// milliseconds, from its start until it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace zvclienttest {

class LiveFolder {
 public:
  // Saves "<prefix><n>.txt" into the host folder `folder`, drafting each in `draft` (a host path
  // outside the sources); at most `most` files, so that a slow copy does not grow the folder for ever.
  LiveFolder(std::string folder, std::string draft, std::chrono::milliseconds every = std::chrono::milliseconds(20),
             int most = 3000)
      : folder_(std::move(folder)), draft_(std::move(draft)), every_(every), most_(most), thread_([this] { Run(); }) {}
  ~LiveFolder() {
    stop_ = true;
    thread_.join();
  }
  LiveFolder(const LiveFolder&) = delete;
  LiveFolder& operator=(const LiveFolder&) = delete;

  int Saved() const { return saved_; }

 private:
  void Run() {
    while (!stop_ && saved_ < most_) {
      const std::string n = std::to_string(saved_.load());
      std::ofstream(draft_, std::ios::binary) << "saved while the copy ran " << n;
      std::error_code ignored;
      std::filesystem::rename(draft_, folder_ + "/new" + n + ".txt", ignored);
      ++saved_;
      std::this_thread::sleep_for(every_);
    }
  }

  const std::string folder_, draft_;
  const std::chrono::milliseconds every_;
  const int most_;
  std::atomic<bool> stop_{false};
  std::atomic<int> saved_{0};
  std::thread thread_;
};

}  // namespace zvclienttest
