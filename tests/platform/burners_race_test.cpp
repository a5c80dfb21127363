// A pseudo-drive's disc file is worked on through the descriptor of its folder: while another
// thread swaps the machine's discs/ folder for a link to a folder outside the machine and back, the
// drive tool's calls (empty the disc, keep it aside, describe the drive) never touch or show a file
// of the outside folder, which an inotify watch confirms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/host.h"
#include "machine/machine.h"
#include "sim/burner.h"
#include "testing/machine_builder.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BurnerDiscsTest, DiscsSwappedForALinkOutAreNeverWorkedOnOrShown) {
  zvtesting::MachineBuilder m;
  m.Drive(u'F', zvplatform::machine::DriveKind::CdRom, u"CDFS").Medium(u'F', true);
  m.RawXml("<burner letter=\"F\" address=\"stdio:discs/F.iso\"/>");
  m.Build();
  const std::string discs = m.Folder() + "/discs";
  fs::create_directories(discs);

  // Outside the machine: a disc file the drive's name would match, and an unfinished disc with a
  // volume name of its own.
  zvtesting::ScratchFolder scratch;
  const std::string outside = scratch / "outside";
  fs::create_directories(outside + "/tree");
  std::ofstream(outside + "/F.iso") << "OUTSIDE";
  std::ofstream(outside + "/tree/secret.txt") << "secret";
  const zvtesting::ToolResult iso = zvtesting::RunTool(
      {"xorriso", "-outdev", outside + "/F.iso.unfinished", "-volid", "OUTSIDE_SECRET_LABEL", "-map", outside + "/tree", "/",
       "-commit"});
  ASSERT_EQ(iso.status, 0) << iso.out;
  fs::remove_all(outside + "/tree");
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_MOVED_FROM |
                                                          IN_MOVED_TO | IN_DELETE),
            0);

  // The drive's own folder, held so that the test fills it whatever its name leads to meanwhile.
  const int inside = open(discs.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(inside, 0);
  const auto fillDisc = [&] {
    const int fd = openat(inside, "F.iso", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "INSIDE", 6), 6);
      close(fd);
    }
  };
  fillDisc();

  std::atomic<bool> stop{false};
  std::atomic<unsigned> swaps{0};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      std::error_code ec;
      fs::create_symlink(outside, discs + ".link", ec);
      fs::rename(discs, discs + ".saved", ec);
      fs::rename(discs + ".link", discs, ec);
      fs::rename(discs, discs + ".link", ec);
      fs::rename(discs + ".saved", discs, ec);
      fs::remove(discs + ".link", ec);
      swaps.fetch_add(1, std::memory_order_relaxed);
    }
  });
  int shownOutside = 0, emptied = 0, kept = 0;
  for (int i = 0; i < 600; ++i) {
    if (zvsim::EmptyBurnerDisc(u'F') == zvsim::Result::Ok) ++emptied;
    zvsim::BurnerView view;
    if (zvsim::DescribeBurner(u'F', &view) == zvsim::Result::Ok)
      for (const zvsim::KeptDisc& disc : view.kept)
        if (disc.contents.find("OUTSIDE") != std::string::npos) ++shownOutside;
    std::string keptAs;
    if (zvsim::SwapBurnerDisc(u'F', &keptAs) == zvsim::Result::Ok && !keptAs.empty()) ++kept;
    fillDisc();
  }
  stop = true;
  swapper.join();
  close(inside);
  EXPECT_GT(swaps.load(), 0u);
  EXPECT_GT(emptied + kept, 0) << "the inside state was caught too";
  EXPECT_EQ(shownOutside, 0) << "an outside disc's volume name was shown";
  // What the watch saw, before the test itself looks at the folder.
  alignas(inotify_event) char events[4096];
  const ssize_t n = read(watch, events, sizeof events);
  std::string seen;
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
    seen += std::to_string(e->mask) + ":" + (e->len ? e->name : "(the folder)") + " ";
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  EXPECT_LE(n, 0) << "a file of the outside folder was opened or changed: " << seen;
  close(watch);
  EXPECT_EQ(Read(outside + "/F.iso"), "OUTSIDE");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"F.iso", "F.iso.unfinished"}));
}

}  // namespace
