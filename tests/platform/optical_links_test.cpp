// A simulated optical drive never works on what lies outside the machine: its session images are
// read, written and marked through the state folder's descriptor, and its letter's file view is
// emptied, filled and listed below the machine folder through descriptors, whether the folder of
// the images or the machine's drives/ is a link out when the step starts, or is swapped for one
// while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/opticaldrive.h"
#include "testing/machine_builder.h"
#include "testing/optical_fixtures.h"
#include "testing/tools.h"
#include "tests/platform/outside_folder.h"
#include "win/text.h"
#include "win/volumes.h"

namespace {

namespace fs = std::filesystem;
using zvsim::MediumKind;
using zvsim::Result;

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OpticalLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Drive(u'C').OpticalDrive(u'E').Build();
    view_ = machine_.Folder() + "/drives/E";
    images_ = machine_.Folder() + "/state/optical/E";
    ASSERT_TRUE(fs::is_directory(view_));
    // The disc the drive burns, and outside the machine a session image of another disc and a
    // folder of files where the letter's view would be.
    zvtesting::WriteTree(scratch_ / "inside", {{"inside.txt", "inside"}, {"dir/deep.txt", "deep"}});
    zvtesting::MakeIsoImage(scratch_ / "inside", scratch_ / "inside.iso", "INSIDE_DISC");
    inside_ = ReadHost(scratch_ / "inside.iso");
    zvtesting::WriteTree(scratch_ / "secret", {{"secret.txt", "outside"}});
    fs::create_directories(outsideImages_);
    zvtesting::MakeIsoImage(scratch_ / "secret", outsideImages_ + "/session-1.iso", "OUTSIDE_SECRET");
    zvtesting::WriteTree(outsideDrives_, {{"E/victim.txt", "victim"}, {"E/sub/victim2.txt", "victim2"}});
    imagesBefore_ = zvtesting::HostTree(outsideImages_);
    drivesBefore_ = zvtesting::HostTree(outsideDrives_);
  }

  // Writes the inside disc's image as the drive's next session.
  Result Write() {
    std::size_t at = 0;
    const std::uint64_t sectors = (inside_.size() + zvsim::kSectorBytes - 1) / zvsim::kSectorBytes;
    return zvsim::WriteImage(u'E', sectors, [&](void* buffer, std::uint32_t n) {
      const std::size_t want = std::size_t{n} * zvsim::kSectorBytes;
      const std::size_t take = std::min(want, inside_.size() - std::min(at, inside_.size()));
      std::memcpy(buffer, inside_.data() + at, take);
      std::memset(static_cast<char*>(buffer) + take, 0, want - take);
      at += take;
      return true;
    });
  }

  // The names the drive's letter shows and the label it gives, none of which may be the outside disc's.
  void ExpectNothingOutsideShown(const char* when) {
    std::vector<std::u16string> files;
    zvsim::ListFiles(u'E', &files);
    for (const std::u16string& f : files)
      EXPECT_TRUE(f.find(u"secret") == std::u16string::npos && f.find(u"victim") == std::u16string::npos)
          << when << ": the letter lists " << zvplatform::Utf16ToUtf8(f);
    WCHAR label[64] = {};
    if (GetVolumeInformationW(u"E:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0)) {
      EXPECT_NE(std::u16string(label), u"OUTSIDE_SECRET") << when;
    }
    std::vector<char> sector(zvsim::kSectorBytes);
    if (zvsim::ReadSectors(u'E', 16, 1, sector.data()) == Result::Ok) {
      EXPECT_EQ(std::string(sector.data(), sector.size()).find("OUTSIDE_SECRET"), std::string::npos) << when;
    }
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(zvtesting::HostTree(outsideImages_), imagesBefore_) << "an outside image was changed";
    EXPECT_EQ(zvtesting::HostTree(outsideDrives_), drivesBefore_) << "the outside view was changed";
  }

  zvtesting::MachineBuilder machine_;
  zvtesting::ScratchFolder scratch_;
  std::string view_, images_, inside_;
  const std::string outsideImages_ = scratch_ / "images";
  const std::string outsideDrives_ = scratch_ / "drives";
  std::map<std::string, std::string> imagesBefore_, drivesBefore_;
};

// The folder of the drive's images made a link out after the session was written: the damage
// mark changed an outside image, and the letter showed the outside disc's files and label.
// A write that could not reach the folder left the drive busy for good.
TEST_F(OpticalLinksTest, ImagesFolderLinkedOutIsNeitherMarkedNorShown) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdRw), Result::Ok);
  fs::create_directories(images_);
  {
    zvtesting::LinkedOut linked(images_, outsideImages_);
    EXPECT_EQ(Write(), Result::IoError);
  }
  ASSERT_EQ(Write(), Result::Ok);
  ASSERT_EQ(zvsim::InjectFault(u'E', "damage", Result::Ok, 1), Result::Ok);
  {
    zvtesting::LinkedOut linked(images_, outsideImages_);
    EXPECT_NE(zvsim::CloseSession(u'E', true), Result::Ok) << "the session's image is not there";
    ExpectNothingOutsideShown("closed with the images linked out");
    std::vector<std::uint8_t> bytes;
    EXPECT_NE(zvsim::ReadSessionImage(u'E', 1, &bytes), Result::Ok);
  }
  ExpectOutsideUntouched();
  // With the folder back, the same drive closes its session and shows its own disc.
  ASSERT_EQ(zvsim::CloseSession(u'E', true), Result::Ok);
  std::vector<std::u16string> files;
  ASSERT_EQ(zvsim::ListFiles(u'E', &files), Result::Ok);
  EXPECT_EQ(files, (std::vector<std::u16string>{u"dir\\", u"dir\\deep.txt", u"inside.txt"}));
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(zvsim::ReadSessionImage(u'E', 1, &bytes), Result::Ok);
  EXPECT_EQ(bytes.size() % zvsim::kSectorBytes, 0u);
  ExpectOutsideUntouched();
}

// The machine's drives/ made a link out: ejecting, loading and closing a session removed the
// outside E/'s files and extracted the disc there, and listing the letter showed the outside names.
TEST_F(OpticalLinksTest, DrivesFolderLinkedOutIsNeitherEmptiedNorFilledNorListed) {
  ASSERT_EQ(zvsim::LoadMedium(u'E', MediumKind::CdRw), Result::Ok);
  ASSERT_EQ(Write(), Result::Ok);
  ASSERT_EQ(zvsim::CloseSession(u'E', true), Result::Ok);
  const std::string drives = machine_.Folder() + "/drives";
  {
    zvtesting::LinkedOut linked(drives, outsideDrives_);
    ExpectNothingOutsideShown("listed with drives/ linked out");
    ASSERT_EQ(Write(), Result::Ok);
    EXPECT_NE(zvsim::CloseSession(u'E', true), Result::Ok) << "the letter's view cannot be made";
    ExpectNothingOutsideShown("closed with drives/ linked out");
    zvsim::Eject(u'E');
    zvsim::LoadMedium(u'E', MediumKind::CdRw);
    ExpectOutsideUntouched();
  }
  ASSERT_EQ(Write(), Result::Ok);
  ASSERT_EQ(zvsim::CloseSession(u'E', true), Result::Ok);
  std::vector<std::u16string> files;
  ASSERT_EQ(zvsim::ListFiles(u'E', &files), Result::Ok);
  EXPECT_EQ(files, (std::vector<std::u16string>{u"dir\\", u"dir\\deep.txt", u"inside.txt"}));
  ExpectOutsideUntouched();
}

// Both folders swapped for links out and back while discs are written, damaged, closed, listed,
// read and ejected: no outside file is opened, made, changed or removed, and nothing outside is
// shown (raced, outside images were damaged 62 times in 300 and the outside view emptied 9).
TEST_F(OpticalLinksTest, FoldersSwappedForLinksOutAreNeverWorkedOn) {
  zvtesting::OutsideWatch watch;
  for (const std::string& folder : {outsideImages_, outsideDrives_, outsideDrives_ + "/E", outsideDrives_ + "/E/sub"})
    watch.Add(folder);
  int closed = 0;
  {
    zvtesting::FolderSwapper swapper({{images_, outsideImages_}, {view_, outsideDrives_ + "/E"}});
    for (int i = 0; i < 150; ++i) {
      zvsim::Eject(u'E');
      if (zvsim::LoadMedium(u'E', MediumKind::CdRw) != Result::Ok || Write() != Result::Ok) continue;
      zvsim::InjectFault(u'E', "damage", Result::Ok, 1);
      closed += zvsim::CloseSession(u'E', true) == Result::Ok;
      ExpectNothingOutsideShown("raced");
    }
    EXPECT_GT(swapper.Stop(), 0u);
  }
  EXPECT_GT(closed, 0) << "the drive's own folders were caught too";
  EXPECT_EQ(watch.Events(), "") << "the outside folders saw files opened, made, changed or removed";
  ExpectOutsideUntouched();
}

}  // namespace
