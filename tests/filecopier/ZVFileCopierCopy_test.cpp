// The copy engine's public operations onto the real targets its device manager finds on a simulated
// machine (support/device_machine.h): a fixed disk, a USB disk image made bootable at Prepare, a
// network share taking images named by volume, and a simulated CD writer driven through the
// PrimoSDK engine's simulator over three discs swapped at each prompt. Every file must land on the
// medium the plan gave it, equal to its source.
#include "filecopier/ZVFileCopier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "filecopier/FCUtils.h"
#include "filecopier/fcresults.h"
#include "filecopier/targets/ZVHDDDevice.h"
#include "filecopier/targets/ZVODDDevice.h"
#include "foundation/ZVCrypto.h"
#include "foundation/ZVLog.h"
#include "optical/iso/ZVIso.h"
#include "optical/ZVODDManager.h"
#include "platform/testing/disk_fixtures.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/optical_fixtures.h"
#include "platform/testing/tools.h"
#include "platform/testing/win32_test.h"
#include "sim/opticaldrive.h"
#include "tests/filecopier/support/device_machine.h"
#include "tests/filecopier/support/process_log.h"
#include "tests/filecopier/support/recording_observer.h"
#include "tests/foundation/log_lines.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/volumes.h"
#include "win/text.h"

namespace zvfilecopier {
namespace {

using Events = std::vector<std::pair<int, int>>;

constexpr const char16_t* kDb = u"C:\\db\\session.db";
constexpr std::size_t kKiB = 1024;
constexpr HRESULT kCanceled = static_cast<HRESULT>(0x800400F1);
constexpr int kPrimoSDK = 2;

// One planned file: where it comes from, the folder it goes to on the medium, and which medium.
struct Planned {
  std::u16string source, destination;
  int medium;
};

std::u16string FileNameOf(const std::u16string& path) { return path.substr(path.find_last_of(u'\\') + 1); }

// Six files of 400 KiB in a tree (two per medium of 1 MB) and one small file, on the machine of the
// device tests with its optical drive on R:, the PrimoSDK engine for every kind of disc.
class RealTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Windows(6, 1, 7601);
    zvtesting::BuildDeviceMachine(m_, u'R');
    m_.Directory(u"C:\\db").Directory(u"C:\\WINDOWS\\system32").File(u"C:\\WINDOWS\\explorer.exe", "MZ");
    // A fixed drive outside the disks, with room for the temporary folders.
    m_.Drive(u'H').Capacity(u'H', 2048ull << 20).FreeSpace(u'H', 1024ull << 20).Directory(u"H:\\tmp");
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 6; ++i) {
      const std::u16string folder = i < 3 ? u"H:\\src\\" : u"H:\\src\\docs\\deep\\";
      std::string bytes(400 * kKiB, names[i][0]);
      bytes[i * 977] = '!';  // no two files alike
      m_.File(folder + zvplatform::Utf8ToUtf16(names[i]) + u".bin", bytes);
    }
    m_.File(u"H:\\src\\docs\\readme.txt", "read me");
    config_.DatabaseLocation = kDb;
    config_.VerifMode = 1;
    config_.AllowNetwork = true;
    config_.Primary = config_.Secondary = config_.Failover = kPrimoSDK;
    config_.CD_default = config_.DVD_default = config_.Custom_default = kPrimoSDK;
  }
  void TearDown() override { engine_.reset(); }

  // A new engine with the device manager it makes itself, initialised, observed and targeted at
  // the device of `letter`, or at the network entry for 0.
  ZVDevice* MakeEngine(WCHAR letter) {
    engine_ = std::make_unique<ZVFileCopier>();
    EXPECT_EQ(engine_->Initialize(config_), S_OK);
    EXPECT_EQ(engine_->SetObserver(&observer_), S_OK);
    if (letter) {
      EXPECT_EQ(engine_->SelectTargetDeviceFromLetter(letter), S_OK);
    } else {
      for (DWORD i = 0; i < engine_->GetDeviceCount(); ++i) {
        ZVDeviceInfo info;
        if (SUCCEEDED(engine_->GetDeviceInfo(i, info)) && info.m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE) {
          EXPECT_EQ(engine_->SelectTargetDevice(i), S_OK);
        }
      }
    }
    EXPECT_NE(engine_->m_TargetDevice, nullptr);
    return engine_->m_TargetDevice;
  }
  // Plans the tree into \backup and answers the plan as the session database holds it.
  std::vector<Planned> Plan() {
    EXPECT_EQ(engine_->AddElement(u"H:\\src", u"\\backup", 4), S_OK);
    EXPECT_EQ(engine_->CheckCopyIntegrity(), S_OK);
    EXPECT_EQ(engine_->Prepare(), S_OK);
    observer_.Clear();
    return Rows();
  }
  // The plan as the session database holds it.
  std::vector<Planned> Rows() const {
    std::vector<Planned> plan;
    const std::string rows = Sql(
        "SELECT f.SourcePath, f.DestinationPath, m.MediaIndex FROM File f JOIN Media m ON f.MediaId=m.id "
        "ORDER BY m.MediaIndex, f.SourcePath;");
    for (std::size_t at = 0; at < rows.size();) {
      std::size_t end = rows.find('\n', at);
      if (end == std::string::npos) end = rows.size();
      const std::string line = rows.substr(at, end - at);
      at = end + 1;
      const std::size_t bar1 = line.find('|'), bar2 = line.rfind('|');
      plan.push_back({zvplatform::Utf8ToUtf16(line.substr(0, bar1)),
                      zvplatform::Utf8ToUtf16(line.substr(bar1 + 1, bar2 - bar1 - 1)), std::stoi(line.substr(bar2 + 1))});
    }
    return plan;
  }
  // The process log at every level into `name`; answers its file (CZVLog::Close ends it).
  zvlib::CZVString OpenLog(const char16_t* name) { return zvtesting::OpenProcessLog(m_, name); }
  std::string Sql(const std::string& query) const {
    std::string out = zvtesting::RunTool({"sqlite3", m_.HostPath(kDb), query}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The plan's files one by one: a planned folder stands for every file below it, which lands below
  // the folder's destination.
  std::vector<Planned> Files(const std::vector<Planned>& plan) const {
    std::vector<Planned> files;
    for (const Planned& p : plan) {
      std::u16string folder = p.destination;
      if (folder.empty() || folder.back() != u'\\') folder += u'\\';
      if (!PathIsDirectoryW(p.source.c_str())) {
        files.push_back({p.source, folder + FileNameOf(p.source), p.medium});
        continue;
      }
      const std::filesystem::path host(m_.HostPath(p.source));
      std::vector<std::string> below;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(host))
        if (entry.is_regular_file()) below.push_back(entry.path().lexically_relative(host).string());
      std::sort(below.begin(), below.end());
      for (std::string relative : below) {
        for (char& c : relative) c = c == '/' ? '\\' : c;
        const std::u16string r = zvplatform::Utf8ToUtf16(relative);
        files.push_back({p.source + u"\\" + r, folder + r, p.medium});
      }
    }
    return files;
  }
  std::size_t Files(const std::vector<Planned>& plan, int medium) const {
    std::size_t n = 0;
    for (const Planned& f : Files(plan)) n += f.medium == medium ? 1 : 0;
    return n;
  }
  // Every planned file of `medium` lies under `root` with the CRC of its source.
  void ExpectOnMedium(const std::vector<Planned>& plan, int medium, const std::u16string& root) const {
    ASSERT_GT(Files(plan, medium), 0u) << medium;
    for (const Planned& f : Files(plan)) {
      if (f.medium != medium) continue;
      const std::u16string copy = root + f.destination;
      const DWORD crc = zvlib::ComputeFileCrc32(copy.c_str());
      EXPECT_NE(crc, 0xFFFFFFFFu) << zvplatform::Utf16ToUtf8(copy) << " is missing";
      EXPECT_EQ(crc, zvlib::ComputeFileCrc32(f.source.c_str())) << zvplatform::Utf16ToUtf8(copy);
    }
  }
  // The session is committed: status 2 and no file or medium rows left.
  void ExpectCommitted() {
    EXPECT_EQ(Sql("SELECT Status FROM Session; SELECT count(*) FROM File; SELECT count(*) FROM Media;"), "2\n0\n0");
    EXPECT_EQ(engine_->GetState()->m_Id, FC_STATE_FINISHED);
    EXPECT_EQ(observer_.Count("CopyHasFinished"), 1u);
  }

  zvplatform::ScopedVirtualTime time_{SYSTEMTIME{2026, 12, 6, 12, 9, 0, 0, 0}};
  zvtesting::MachineBuilder m_;
  FCConfig config_;
  zvtesting::RecordingObserver observer_;  // outlives the engine
  std::unique_ptr<ZVFileCopier> engine_;
};

// ---- a folder-backed disk

// The fixed disk E:, a FAT partition of the IDE disk image.
class DiskCopyTest : public RealTargetTest {
 protected:
  ZVDevice* MakeDisk() { return MakeEngine(u'E'); }
};

TEST_F(DiskCopyTest, WholeTreeOnOneMediumVerifiedAndCommitted) {
  MakeDisk();
  const std::vector<Planned> plan = Plan();
  EXPECT_EQ(Files(plan, 1), 7u) << "a disk takes the whole copy";
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  ExpectOnMedium(plan, 1, u"E:");
  EXPECT_TRUE(m_.Exists(u"E:\\backup\\docs\\deep\\f.bin")) << "the folder's files below its destination";
  ExpectCommitted();
  EXPECT_EQ(observer_.Events(), (Events{{FC_EVENT_STARTED, FC_SUBTYPE_START},
                                        {FC_EVENT_COPY, FC_SUBTYPE_START},
                                        {FC_EVENT_VERIFYING, FC_SUBTYPE_START},
                                        {FC_EVENT_VERIFYING, FC_SUBTYPE_END},
                                        {FC_EVENT_FINISHED, FC_SUBTYPE_END}}));
  // The medium, then each of its files, reported after the copy and before the end.
  const std::vector<std::string>& calls = observer_.Calls();
  std::size_t created = 0, copied = 0, finished = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind("DriveMediaCreated(E:\\,", 0) == 0) created = i;
    if (calls[i].rfind("FileCopied(", 0) == 0 && !copied) copied = i;
    if (calls[i] == "CopyHasFinished()") finished = i;
  }
  EXPECT_GT(created, 0u);
  EXPECT_GT(copied, created);
  EXPECT_GT(finished, copied);
  EXPECT_EQ(observer_.Count("FileCopied"), 7u);
  EXPECT_EQ(observer_.CallsOf("CopyProgress").back(), "CopyProgress(100)");
}

// The client cancels from inside the copy's progress: the copy stops with the cancel code, the
// session stays open with nothing committed past the cancel, and a reset keeps or clears the
// sources, after which the kept sources copy again in full.
TEST_F(DiskCopyTest, CancelFromAProgressCallbackThenResetAndCopyAgain) {
  MakeDisk();
  std::vector<Planned> plan = Plan();
  bool cancelled = false;
  observer_.OnCall("CopyProgress", [&] {
    if (observer_.Count("CopyProgress") == 2 && !cancelled) cancelled = SUCCEEDED(engine_->Cancel());
  });
  EXPECT_EQ(engine_->StartCopy(), kCanceled);
  EXPECT_EQ(observer_.Count("CopyHasFinished"), 0u);
  EXPECT_EQ(Sql("SELECT Status FROM Session;"), "1");
  EXPECT_LT(std::stoi(Sql("SELECT count(*) FROM File WHERE State=3;")), 7);

  ASSERT_EQ(engine_->Reset(true), S_OK);
  EXPECT_EQ(engine_->GetState()->m_Id, FC_STATE_OBSERVER_SET);
  EXPECT_EQ(engine_->FileContainer().Elements().size(), 1u);
  EXPECT_EQ(Sql("SELECT count(*) FROM Session;"), "0");
  // The temporary-folder finder follows the target: none after the reset, E: once chosen again.
  EXPECT_EQ(engine_->GetTmpFolderFinder()->GetTargetDrive(), 0);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  EXPECT_EQ(engine_->GetTmpFolderFinder()->GetTargetDrive(), u'E');
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  observer_.Clear();
  // The first run left files behind: they are overwritten.
  observer_.AnswerAlways("FileAlreadyExists", {true});
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  ExpectOnMedium(plan, 1, u"E:");
  ExpectCommitted();

  ASSERT_EQ(engine_->Reset(false), S_OK);
  EXPECT_TRUE(engine_->FileContainer().IsEmpty());
}

// A file changed on the target after the copy fails verification: without a retry the copy ends
// with the verification's failure; with one the medium is copied again and passes.
TEST_F(DiskCopyTest, VerificationFailureWithAndWithoutRetry) {
  MakeDisk();
  std::vector<Planned> plan = Plan();
  const auto spoil = [&] {
    HANDLE h = CreateFileW(u"E:\\backup\\a.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "X", 1, &n, nullptr));
    CloseHandle(h);
  };
  int spoiled = 0;
  observer_.OnCall("CopyFinished", [&] {
    if (spoiled++ == 0) spoil();
  });
  EXPECT_TRUE(FAILED(engine_->StartCopy()));
  EXPECT_EQ(observer_.Count("VerifFailed"), 1u);
  EXPECT_EQ(observer_.Count("CopyHasFinished"), 0u);
  EXPECT_EQ(Sql("SELECT Status FROM Session;"), "1");

  ASSERT_EQ(engine_->Reset(true), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  observer_.Clear();
  observer_.AnswerAlways("FileAlreadyExists", {true});
  spoiled = 0;
  observer_.AnswerNext("VerifFailed", {true});
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(observer_.Count("CopyFinished"), 2u);
  ExpectOnMedium(plan, 1, u"E:");
  ExpectCommitted();
}

// A disk volume of 4 KiB clusters is filled in its own units: each one-byte file takes a cluster,
// each folder the clusters of its entries (a short entry and a long-name part for each of these
// names), the root included. Media of 1 MB on a drive of 1 MB: 251 files and their folder fill
// one to its last cluster, and the 252nd goes on a second medium; the copy of each fits. (Planned
// by bytes, the 252 bytes were one medium, which the drive's 256 clusters could not take.)
TEST_F(DiskCopyTest, SmallFilesFillAVolumeOfFourKiBClustersToItsLastCluster) {
  constexpr int kPerMedium = 251;  // 256 clusters: the root, 4 of \backup's entries, 251 files
  const std::string image = m_.Folder() + "/disks/0.img";
  const auto parts = zvtesting::SfdiskDump(image);
  zvtesting::FormatFat(image, parts[2].start * 512, 20 * zvtesting::kDeviceMachineMiB, "DATA", 8);
  m_.Capacity(u'E', 1 << 20).FreeSpace(u'E', 1 << 20);  // the machine's free space as an empty drive's
  config_.CustomMediaSize = 1;
  std::filesystem::create_directories(m_.HostPath(u"H:\\fill"));
  for (int i = 0; i < kPerMedium + 1; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "F%04d.BIN", i);
    std::ofstream(m_.HostPath(u"H:\\fill") + "/" + name, std::ios::binary) << char('a' + i % 26);
  }
  MakeDisk();
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"E:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters));
  ASSERT_EQ(sectorsPerCluster * bytesPerSector, 4096u);
  EXPECT_EQ(clusters, 256u);
  ASSERT_EQ(engine_->AddElement(u"H:\\fill", u"\\backup", 4), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  const std::vector<Planned> plan = Rows();
  ASSERT_EQ(engine_->GetCurrentMediaCount(), 2);
  EXPECT_EQ(Files(plan, 1), std::size_t{kPerMedium});
  EXPECT_EQ(Files(plan, 2), 1u);
  // The first medium fills the drive to its last cluster; the second takes an emptied drive, as a
  // disk swapped for another.
  int media = 0;
  observer_.OnCall("DriveMediaCreated", [&] {
    ++media;
    ExpectOnMedium(plan, media, u"E:");
    if (media != 1) return;
    const HANDLE more = CreateFileW(u"E:\\more.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(more, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(more, "x", 1, &written, nullptr)) << "the drive is full";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    CloseHandle(more);
    DeleteFileW(u"E:\\more.bin");
  });
  observer_.OnCall("CopyMediaSucceeded", [&] { std::filesystem::remove_all(m_.HostPath(u"E:\\backup")); });
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(media, 2);
  ExpectCommitted();
}

// ---- a network share taking images named by volume

TEST_F(RealTargetTest, ShareTakesOneImageNamedByVolumePerMedium) {
  config_.CopyModeEnum = 3;
  config_.VerifMode = 0;
  config_.CustomMediaSize = 1;
  config_.NumberVolumeNames = true;
  config_.TargetCopyText = u"\\\\nas\\backup\\images";
  ASSERT_TRUE(CreateDirectoryW(u"\\\\nas\\backup\\images", nullptr));
  MakeEngine(0);
  GenericParam path;
  path.SetString(u"\\\\nas\\backup");
  ASSERT_EQ(engine_->SetTargetParameter(ZVHDDDevice::PARAM_NETWORK_PATH, path), S_OK);
  engine_->m_VolumeName = u"SET";
  const std::vector<Planned> plan = Plan();
  ASSERT_EQ(engine_->GetCurrentMediaCount(), 3);
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  ExpectCommitted();
  EXPECT_EQ(observer_.Count("NetworkMediaCreated"), 3u);
  EXPECT_EQ(observer_.CallsOf("NetworkMediaCreated").front(),
            "NetworkMediaCreated(\\\\nas\\backup,Network Location,,)");
  for (int medium = 1; medium <= 3; ++medium) {
    const std::u16string image = u"\\\\nas\\backup\\images\\SET_" + zvplatform::Format(u"%d", medium) + u".iso";
    ASSERT_TRUE(m_.Exists(image)) << medium;
    std::vector<std::string> expected;
    for (const Planned& f : Files(plan))
      if (f.medium == medium) {
        std::string path = zvplatform::Utf16ToUtf8(f.destination);
        for (char& c : path) c = c == '\\' ? '/' : c;
        expected.push_back(path);
      }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(zvtesting::XorrisoFiles(m_.HostPath(image)), expected) << medium;
  }
  EXPECT_FALSE(m_.Exists(u"\\\\nas\\backup\\backup")) << "an image copy writes no files";
}

// ---- a USB disk image made bootable at Prepare

// The stick F: on disk 2 is wiped and given one bootable NTFS partition before the copy.
TEST_F(RealTargetTest, UsbDiskIsPreparedBootableAndTakesTheCopy) {
  const std::string image = m_.Folder() + "/disks/2.img";
  m_.Tool(u"format.com", ZV_FORMAT_TOOL).Tool(u"convert.exe", ZV_CONVERT_TOOL);
  ASSERT_TRUE(FCUtils::GetOSVersionString());
  ZVDevice* target = MakeEngine(u'F');
  ASSERT_EQ(target->m_Info.m_Type, DEVICE_REMOVABLE_USB_DEVICE);
  observer_.AnswerAlways("TargetWillBeFormatedInNTFS", {true});
  ASSERT_EQ(engine_->SetTargetBootable(true, u"USBBoot", true, false, false), S_OK);
  const std::vector<Planned> plan = Plan();
  const WCHAR letter = target->m_Info.m_DeviceLetter;
  ASSERT_NE(letter, 0);
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  ExpectOnMedium(plan, 1, std::u16string(1, letter) + u":");
  ExpectCommitted();
  EXPECT_EQ(observer_.CallsOf("DriveMediaCreated").size(), 1u);
  const auto parts = zvtesting::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].bootable);
  const zvtesting::ToolResult blkid =
      zvtesting::RunTool({"blkid", "-p", "-O", std::to_string(parts[0].start * 512), "-s", "TYPE", "-o", "value", image});
  EXPECT_EQ(blkid.out, "ntfs\n");
}

// ---- a simulated CD writer through the PrimoSDK engine's simulator

class DiscCopyTest : public RealTargetTest {
 protected:
  void SetUp() override {
    RealTargetTest::SetUp();
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    config_.CustomMediaSize = 1;
    config_.CopyModeEnum = 1;  // an image built in the temporary folder, then burnt
    config_.TargetCopyText = u"H:\\tmp";
  }
  ZVDevice* MakeDrive() {
    ZVDevice* drive = MakeEngine(u'R');
    EXPECT_EQ(drive->m_Info.m_Type, DEVICE_TYPE_OPTICAL_DEVICE);
    return drive;
  }
  // The disc in R: as the drive shows it: its files' paths below the root.
  static std::vector<std::u16string> Disc() {
    std::vector<std::u16string> files;
    EXPECT_EQ(zvsim::ListFiles(u'R', &files), zvsim::Result::Ok);
    return files;
  }
  // At each prompt for the next disc: the disc just written holds its medium's files, equal to
  // their sources; then it goes out and a blank one comes in.
  // The disc is read when the engine reports it made (the tray opens before the prompt).
  // Each medium written, the next blank disc goes in: of the first one's kind, as a copy asks.
  void SwapAtEachPrompt(const std::vector<Planned>& plan, zvsim::MediumKind kind = zvsim::MediumKind::CdR) {
    observer_.OnCall("OpticalMediaCreated", [this, &plan] {
      ++discsDone_;
      ExpectOnMedium(plan, discsDone_, u"R:");
      discs_.push_back(Disc());
    });
    observer_.OnCall("CopyMediaSucceeded", [kind] {
      ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
      ASSERT_EQ(zvsim::LoadMedium(u'R', kind), zvsim::Result::Ok);
    });
  }

  // How many lines of the closed log `file` begin with `start`.
  long LinesStarting(const zvlib::CZVString& file, const std::u16string& start) const {
    const auto lines = zvtesting::LogLines(m_.HostPath(file));
    return std::count_if(lines.begin(), lines.end(), [&](const std::u16string& l) { return l.rfind(start, 0) == 0; });
  }
  static void ExpectBlankDisc() {
    zvsim::DriveState state;
    ASSERT_EQ(zvsim::GetState(u'R', &state), zvsim::Result::Ok);
    EXPECT_EQ(state.status, zvsim::MediumStatus::Blank);
    EXPECT_EQ(state.sessions, 0u);
    EXPECT_EQ(state.used, 0u);
  }

  int discsDone_ = 0;
  std::vector<std::vector<std::u16string>> discs_;
};

TEST_F(DiscCopyTest, ThreeDiscsEachVerifiedByReadingItBack) {
  MakeDrive();
  engine_->m_VolumeName = u"SET";
  config_.NumberVolumeNames = true;
  const_cast<FCConfig&>(engine_->Config()).NumberVolumeNames = true;
  const std::vector<Planned> plan = Plan();
  ASSERT_EQ(engine_->GetCurrentMediaCount(), 3);
  for (int medium = 1; medium <= 3; ++medium) EXPECT_GE(Files(plan, medium), 1u) << medium;
  SwapAtEachPrompt(plan);
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(discsDone_, 3);
  ASSERT_EQ(discs_.size(), 3u);
  for (int medium = 1; medium <= 3; ++medium) {
    std::size_t files = 0;
    for (const std::u16string& path : discs_[medium - 1]) files += path.back() == u'\\' ? 0 : 1;
    EXPECT_EQ(files, Files(plan, medium)) << "disc " << medium << " holds only its medium's files";
  }
  zvsim::DriveState state;
  ASSERT_EQ(zvsim::GetState(u'R', &state), zvsim::Result::Ok);
  EXPECT_EQ(state.label, u"SET_3");
  ExpectCommitted();
  EXPECT_EQ(observer_.CallsOf("OpticalMediaCreated"),
            (std::vector<std::string>{"OpticalMediaCreated(R:\\,SET_1)", "OpticalMediaCreated(R:\\,SET_2)",
                                      "OpticalMediaCreated(R:\\,SET_3)"}));
  // Per disc: copy, verification, then the prompt, the wait and the judgement of the next disc.
  const Events perDisc{{FC_EVENT_COPY, FC_SUBTYPE_START},
                       {FC_EVENT_VERIFYING, FC_SUBTYPE_START},
                       {FC_EVENT_VERIFYING, FC_SUBTYPE_END}};
  const Events between{{FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_END},
                       {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_START},
                       {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_END}};
  Events expected{{FC_EVENT_STARTED, FC_SUBTYPE_START}};
  for (int disc = 1; disc <= 3; ++disc) {
    expected.insert(expected.end(), perDisc.begin(), perDisc.end());
    if (disc < 3) expected.insert(expected.end(), between.begin(), between.end());
  }
  expected.push_back({FC_EVENT_FINISHED, FC_SUBTYPE_END});
  // The engine's own events; the writer's events in between are the optical target's.
  Events seen;
  for (const auto& e : observer_.Events())
    if (e.first == FC_EVENT_STARTED || e.first == FC_EVENT_COPY || e.first == FC_EVENT_VERIFYING ||
        e.first == FC_EVENT_REQUEST_NEW_MEDIA || e.first == FC_EVENT_MEDIA_VALIDATION || e.first == FC_EVENT_FINISHED)
      seen.push_back(e);
  EXPECT_EQ(seen, expected);
}

// ';' is legal in a Windows name but not in a disc's Joliet directory: the copy is refused at
// Check, with the file named in the log among the sources the user may leave off, before any disc
// is used. A disk takes the same sources.
TEST_F(DiscCopyTest, ANameTheDiscCannotHoldIsRefusedAtCheckBeforeAnyDisc) {
  m_.File(u"H:\\src\\docs\\a;b.txt", "semicolon");
  m_.File(u"H:\\src\\docs\\a_b.txt", "its neighbour");
  const zvlib::CZVString file = OpenLog(u"C:\\Logs\\check");
  MakeDrive();
  ASSERT_EQ(engine_->AddElement(u"H:\\src", u"\\backup", 4), S_OK);
  EXPECT_EQ(engine_->CheckCopyIntegrity(), ERROR_CHECK_OPEN_FILES_CHECK);
  zvlib::CZVLog::GetInstance()->Close(FALSE);
  EXPECT_EQ(LinesStarting(file, u"Error: A source no medium can hold: H:\\src\\docs\\a;b.txt (name with a character "
                                u"the Joliet directory cannot hold (U+003B))"),
            1);
  ExpectBlankDisc();
  EXPECT_NE(engine_->GetState()->m_Id, FC_STATE_CHECKED);

  engine_.reset();
  MakeEngine(u'E');
  ASSERT_EQ(engine_->AddElement(u"H:\\src", u"\\backup", 4), S_OK);
  EXPECT_EQ(engine_->CheckCopyIntegrity(), S_OK);
}

// Sources a disc cannot hold as they are, refused at Check with the entries named before any disc
// is used, on every way onto a disc: burnt through an image or on the fly, and an image written
// onto a disk. Names ending in a dot or a blank (Windows drops those from a path, so no target
// can hold them: named among the sources the user may leave off, on a disk too), two names of one
// folder that differ only in case (one would be lost), last-write times outside the years a
// directory record holds (another date would be recorded). A disk copy takes the times.
TEST_F(DiscCopyTest, WhatADiscCannotHoldIsRefusedAtCheckOnEveryWayOntoADisc) {
  constexpr long long k2156 = 5869584000;   // 2156-01-01 00:00:00 UTC
  constexpr long long k2300 = 10413792000;  // 2300-01-01 00:00:00 UTC
  auto dotOrBlank = [](const std::u16string& path) {
    return u"A source no medium can hold: " + path + u" (a name that ends in a dot or a blank, which Windows takes off)";
  };
  // A time is named among the sources no medium holds, which the user may leave off.
  auto late = [](const std::u16string& year, const std::u16string& path) {
    return u"A source no medium can hold: " + path + u" (last-write time a disc cannot record (year " + year +
           u", a disc records 1900 to 2155))";
  };
  struct Case {
    std::string tree;                    // below H:\odd
    std::vector<std::string> names;      // made in the tree's folder through the host (a trailing '/' makes a folder)
    long long time;                      // of the last name; 0: left as made
    HRESULT code;
    std::u16string message;              // the log line's text (before " - ErrCode" when it has a code)
  } cases[] = {
      {"dot", {"a.txt."}, 0, ERROR_CHECK_OPEN_FILES_CHECK, dotOrBlank(u"H:\\odd\\dot\\a.txt.")},
      {"blank", {"b.txt "}, 0, ERROR_CHECK_OPEN_FILES_CHECK, dotOrBlank(u"H:\\odd\\blank\\b.txt ")},
      {"lonely", {"lonely."}, 0, ERROR_CHECK_OPEN_FILES_CHECK, dotOrBlank(u"H:\\odd\\lonely\\lonely.")},
      {"folder", {"sub./"}, 0, ERROR_CHECK_OPEN_FILES_CHECK, dotOrBlank(u"H:\\odd\\folder\\sub.")},
      {"case", {"README.TXT", "Readme.txt"}, 0, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
       u"Two entries land on one name of the medium, which folds case, and one would be lost: "
       u"H:\\odd\\case\\README.TXT and "
       u"H:\\odd\\case\\Readme.txt"},
      {"folders", {"Docs/", "DOCS/"}, 0, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
       u"Two entries land on one name of the medium, which folds case, and one would be lost: "
       u"H:\\odd\\folders\\DOCS and "
       u"H:\\odd\\folders\\Docs"},
      {"y2156", {"late.txt"}, k2156, ERROR_CHECK_OPEN_FILES_CHECK, late(u"2156", u"H:\\odd\\y2156\\late.txt")},
      // A time past 2262, where a count of nanoseconds since 1970 would end, is named with its year.
      {"y2300", {"later/"}, k2300, ERROR_CHECK_OPEN_FILES_CHECK, late(u"2300", u"H:\\odd\\y2300\\later")},
  };
  for (const Case& k : cases) {
    const std::string folder = m_.HostPath(u"H:\\odd\\" + zvplatform::Utf8ToUtf16(k.tree));
    m_.File(u"H:\\odd\\" + zvplatform::Utf8ToUtf16(k.tree) + u"\\fine.txt", "fine");
    for (const std::string& name : k.names) {
      const std::string host = folder + "/" + name;
      if (name.back() == '/') {
        std::filesystem::create_directories(host);
        std::ofstream(host + "inner.txt") << "inner";
      } else {
        std::ofstream(host) << name;
      }
      // touch, since the standard library's file clock holds no time after 2262.
      if (k.time) {
        ASSERT_EQ(zvtesting::RunTool({"touch", "-d", "@" + std::to_string(k.time), host}).status, 0);
      }
    }
  }
  // (target, copy mode): an image burnt, a burn on the fly, an image onto a disk.
  const std::pair<WCHAR, int> ways[] = {{u'R', 0}, {u'R', 1}, {u'E', 3}};
  for (const Case& k : cases) {
    for (const auto& [letter, mode] : ways) {
      SCOPED_TRACE(k.tree + " onto " + std::string(1, static_cast<char>(letter)) + " mode " + std::to_string(mode));
      const zvlib::CZVString file = OpenLog(u"C:\\Logs\\check");
      config_.CopyModeEnum = mode;
      engine_.reset();
      MakeEngine(letter);
      ASSERT_EQ(engine_->AddElement((u"H:\\odd\\" + zvplatform::Utf8ToUtf16(k.tree)).c_str(), u"\\backup", 4), S_OK);
      EXPECT_EQ(engine_->CheckCopyIntegrity(), k.code);
      EXPECT_NE(engine_->GetState()->m_Id, FC_STATE_CHECKED);
      zvlib::CZVLog::GetInstance()->Close(FALSE);
      EXPECT_EQ(LinesStarting(file, u"Error: " + k.message), 1);
      ExpectBlankDisc();
      std::filesystem::remove(m_.HostPath(file));
    }
    // A disk holds them as they are, but for names that differ only in case: its names fold case
    // as a disc's do.
    config_.CopyModeEnum = 0;
    engine_.reset();
    MakeEngine(u'E');
    ASSERT_EQ(engine_->AddElement((u"H:\\odd\\" + zvplatform::Utf8ToUtf16(k.tree)).c_str(), u"\\backup", 4), S_OK);
    const HRESULT clash = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    EXPECT_EQ(engine_->CheckCopyIntegrity(), k.code == clash || k.time == 0 ? k.code : S_OK) << k.tree;
  }
}

// The files of a disc's session image as `isoinfo -l` lists them (with `joliet` its Joliet
// hierarchy): attributes, size, date and name, without the sector each starts at.
std::vector<std::string> IsoFiles(const std::string& image, bool joliet) {
  std::vector<std::string> argv{"isoinfo", "-l", "-i", image};
  if (joliet) argv.push_back("-J");
  const zvtesting::ToolResult r = zvtesting::RunTool(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> files;
  std::size_t at = 0;
  for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = r.out.substr(at, end - at);
    if (line.rfind("-", 0) != 0) continue;
    const std::size_t open = line.find('['), close = line.find(']');
    if (open != std::string::npos && close != std::string::npos) line.erase(open, close - open + 1);
    files.push_back(line);
  }
  return files;
}

// A burn on the fly gives the disc that a burn through an image gives: each file, and each folder
// from the one copied down, with its own last-write time (one of 2001 keeps 2001, not the burn's;
// an empty folder, nested or not, too), the root dated at the burn, its names without ";1" (a
// Joliet name of 103 units stays 103), and the disc closed.
TEST_F(DiscCopyTest, OnTheFlyGivesTheDiscThatAnImageGives) {
  const std::u16string longName = std::u16string(99, u'n') + u".txt";
  ASSERT_EQ(longName.size(), 103u);
  m_.File(u"H:\\same\\old.txt", "of 2001").File(u"H:\\same\\sub\\" + longName, "long");
  m_.File(u"H:\\same\\sub\\deep\\deep.txt", "deep").Directory(u"H:\\same\\sub\\void").Directory(u"H:\\same\\empty");
  ASSERT_EQ(zvtesting::RunTool({"touch", "-d", "@989150400", m_.HostPath(u"H:\\same\\old.txt")}).status, 0);
  // Folders at noon UTC of their day, the deepest first: a folder's date moves when its content does.
  const struct {
    const char16_t* source;
    const char* seconds;
    const char* path;  // on the disc
    const char* date;  // as isoinfo shows it
  } folders[] = {
      {u"H:\\same\\sub\\deep", "@1046692800", "/SAME/SUB/DEEP/", "Mar 3 2003"},
      {u"H:\\same\\sub\\void", "@1081080000", "/SAME/SUB/VOID/", "Apr 4 2004"},
      {u"H:\\same\\sub", "@1012651200", "/SAME/SUB/", "Feb 2 2002"},
      {u"H:\\same\\empty", "@1115294400", "/SAME/EMPTY/", "May 5 2005"},
      {u"H:\\same", "@1002974400", "/SAME/", "Oct 13 2001"},
  };
  for (const auto& f : folders) ASSERT_EQ(zvtesting::RunTool({"touch", "-d", f.seconds, m_.HostPath(f.source)}).status, 0);
  std::vector<std::string> listed[2][2];  // [through an image, on the fly][ISO 9660, Joliet]
  std::map<std::string, std::string> dated[2][2];
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "through an image" : "on the fly");
    config_.CopyModeEnum = mode;
    engine_.reset();
    MakeDrive();
    ASSERT_EQ(engine_->AddElement(u"H:\\same", u"\\same", 4), S_OK);
    ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
    ASSERT_EQ(engine_->Prepare(), S_OK);
    ASSERT_EQ(engine_->StartCopy(), S_OK);
    zvsim::DriveState state;
    ASSERT_EQ(zvsim::GetState(u'R', &state), zvsim::Result::Ok);
    EXPECT_EQ(state.status, zvsim::MediumStatus::Closed);
    ASSERT_EQ(state.sessions, 1u);
    for (const bool joliet : {false, true}) {
      listed[mode][joliet] = IsoFiles(zvsim::SessionImagePath(u'R', 1), joliet);
      dated[mode][joliet] = zvtesting::IsoinfoFolderDates(zvsim::SessionImagePath(u'R', 1), joliet);
    }
    ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  }
  for (const bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "Joliet" : "ISO 9660");
    ASSERT_EQ(listed[0][joliet].size(), 3u);
    EXPECT_EQ(listed[1][joliet], listed[0][joliet]);
    for (const int mode : {0, 1}) {
      for (const auto& f : folders) EXPECT_EQ(dated[mode][joliet][f.path], f.date) << mode << " " << f.path;
    }
    EXPECT_EQ(dated[1][joliet], dated[0][joliet]);
    EXPECT_EQ(dated[1][joliet].size(), 6u);
    for (const std::string& line : listed[1][joliet]) {
      EXPECT_EQ(line.find(";1"), std::string::npos) << line;
      if (line.find("old.txt") != std::string::npos || line.find("OLD.TXT") != std::string::npos) {
        EXPECT_NE(line.find(" 2001 "), std::string::npos) << line;
      }
    }
  }
  EXPECT_NE(listed[1][true][1].find(zvplatform::Utf16ToUtf8(longName)), std::string::npos) << listed[1][true][1];
}

// A burn on the fly puts each source where its destination says, as a burn through an image does:
// a folder under its destination's name (not the source's), at any depth or at the root, and a
// file into its destination folder. The on-the-fly disc once held the source's name, failed its
// verification against the plan, and the copy ended E_FAIL.
TEST_F(DiscCopyTest, OnTheFlyPutsEachSourceWhereItsDestinationSays) {
  m_.File(u"H:\\same\\one.txt", "one").File(u"H:\\same\\sub\\two.txt", "two").File(u"H:\\loose.txt", "loose");
  const struct {
    const char16_t* source;
    const char16_t* destination;
    const char* expected;  // a path on the disc, through the Joliet names
  } cases[] = {
      {u"H:\\same", u"\\backup", "/backup/sub/two.txt"},
      {u"H:\\same", u"\\a\\b", "/a/b/sub/two.txt"},
      {u"H:\\same", u"\\", "/sub/two.txt"},
      {u"H:\\loose.txt", u"\\docs", "/docs/loose.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.destination));
    std::string listed[2];
    for (const int mode : {0, 1}) {
      SCOPED_TRACE(mode == 0 ? "through an image" : "on the fly");
      config_.CopyModeEnum = mode;
      engine_.reset();
      MakeDrive();
      ASSERT_EQ(engine_->AddElement(c.source, c.destination, 4), S_OK);
      ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
      ASSERT_EQ(engine_->Prepare(), S_OK);
      ASSERT_EQ(engine_->StartCopy(), S_OK);
      const zvtesting::ToolResult r =
          zvtesting::RunTool({"isoinfo", "-f", "-J", "-i", zvsim::SessionImagePath(u'R', 1)});
      ASSERT_EQ(r.status, 0) << r.out;
      listed[mode] = r.out;
      ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
      ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    }
    EXPECT_NE(listed[0].find(std::string(c.expected) + "\n"), std::string::npos) << listed[0];
    EXPECT_EQ(listed[1], listed[0]);
  }
}

// A disc that fails its verification holds a burn and takes no other. A write-once disc is ejected
// and a blank one asked for (the observer's wait loads it), and the medium is written again there.
// The copy then completes with every disc verified, and the drive never refused a write.
TEST_F(DiscCopyTest, AFlippedByteOnTheFirstDiscIsWrittenAgainOnABlankDisc) {
  config_.Failover_count = 2;  // the retry stays on the engine that wrote the disc
  config_.CopyModeEnum = 0;    // through an image, which closes the disc
  MakeDrive();
  const std::vector<Planned> plan = Plan();
  SwapAtEachPrompt(plan);
  int burns = 0;
  observer_.OnCall("CopyFinished", [&] {
    if (++burns != 1) return;
    // One byte of the first file of disc 1, as the drive reads it back.
    const std::string host = m_.HostPath(u"R:" + Files(plan)[0].destination);
    std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good()) << host;
    char c = 0;
    f.seekg(100);
    f.get(c);
    f.seekp(100);
    f.put(static_cast<char>(c ^ 0x5A));
  });
  observer_.AnswerNext("VerifFailed", {true});
  // The wait polls the observer, which swaps the ejected disc for a blank one.
  int polls = 0;
  observer_.OnCall("CheckWaitMediaAbort", [&] {
    zvsim::DriveState s;
    ASSERT_EQ(zvsim::GetState(u'R', &s), zvsim::Result::Ok);
    if (++polls == 1) {
      ASSERT_TRUE(s.medium);
      EXPECT_EQ(s.tray, zvsim::Tray::Open) << "the failed disc is ejected";
      EXPECT_EQ(s.status, zvsim::MediumStatus::Closed);
    }
    if (s.medium && s.status != zvsim::MediumStatus::Blank) {
      ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
      ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    }
  });
  ASSERT_EQ(zvsim::ClearCallLog(u'R'), zvsim::Result::Ok);
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(observer_.Count("VerifFailed"), 1u);
  EXPECT_EQ(observer_.Count("RWDiscWillBeFormatted"), 0u);
  EXPECT_EQ(discsDone_, 3);
  ExpectCommitted();
  for (const std::string& line : zvsim::CallLog(u'R')) EXPECT_EQ(line.find("NotWritable"), std::string::npos) << line;
  // After the failed verification: the request for a disc, the blank one judged, the medium verified.
  Events seen;
  for (const auto& e : observer_.Events())
    if (e.first == FC_EVENT_VERIFYING || e.first == FC_EVENT_REQUEST_NEW_MEDIA || e.first == FC_EVENT_MEDIA_VALIDATION)
      seen.push_back(e);
  ASSERT_GE(seen.size(), 8u);
  EXPECT_EQ(Events(seen.begin(), seen.begin() + 8),
            (Events{{FC_EVENT_VERIFYING, FC_SUBTYPE_START},
                    {FC_EVENT_VERIFYING, FC_SUBTYPE_ERROR},
                    {FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_START},
                    {FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_END},
                    {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_START},
                    {FC_EVENT_MEDIA_VALIDATION, FC_SUBTYPE_END},
                    {FC_EVENT_VERIFYING, FC_SUBTYPE_START},
                    {FC_EVENT_VERIFYING, FC_SUBTYPE_END}}));
}

// A rewritable disc that fails its verification is erased where it lies once the client agrees,
// and written again; a client that does not agree stops the copy and the disc keeps its data.
TEST_F(DiscCopyTest, ARewritableDiscThatFailsItsVerificationIsErasedOnAYes) {
  config_.Failover_count = 2;  // the retry stays on the engine that wrote the disc
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdRw), zvsim::Result::Ok);
    observer_.Clear();
    discsDone_ = 0;
    engine_.reset();
    MakeDrive();
    const std::vector<Planned> plan = Plan();
    SwapAtEachPrompt(plan, zvsim::MediumKind::CdRw);
    int burns = 0;
    observer_.OnCall("CopyFinished", [&] {
      if (++burns != 1) return;
      std::fstream f(m_.HostPath(u"R:" + Files(plan)[0].destination), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(10);
      f.put('~');
    });
    observer_.AnswerNext("VerifFailed", {true});
    observer_.AnswerNext("RWDiscWillBeFormatted", {yes});
    ASSERT_EQ(zvsim::ClearCallLog(u'R'), zvsim::Result::Ok);
    const HRESULT hr = engine_->StartCopy();
    EXPECT_EQ(observer_.Count("RWDiscWillBeFormatted"), 1u);
    std::vector<std::string> log = zvsim::CallLog(u'R');
    const auto erased = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Erase", 0) == 0; });
    if (yes) {
      EXPECT_EQ(hr, S_OK);
      ASSERT_NE(erased, log.end());
      EXPECT_EQ(*erased, "Erase -> Ok");
      EXPECT_EQ(observer_.Count("CheckWaitMediaAbort"), 0u) << "the same disc, erased, takes the medium again";
      EXPECT_EQ(discsDone_, 3);
      ExpectCommitted();
    } else {
      EXPECT_EQ(hr, kCanceled);
      EXPECT_EQ(erased, log.end());
      zvsim::DriveState s;
      ASSERT_EQ(zvsim::GetState(u'R', &s), zvsim::Result::Ok);
      EXPECT_EQ(s.sessions, 1u);
      EXPECT_EQ(discsDone_, 0);
    }
  }
}

// The client declines after the first disc: the session stays open for a resume; a new engine in
// the same process takes it up and writes the two other discs.
TEST_F(DiscCopyTest, DecliningAfterTheFirstDiscThenResuming) {
  MakeDrive();
  const std::vector<Planned> plan = Plan();
  SwapAtEachPrompt(plan);
  observer_.AnswerNext("CopyMediaSucceeded", {false});
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(discsDone_, 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM File WHERE State=1;"), std::to_string(Files(plan, 2) + Files(plan, 3)));
  const std::u16string session = engine_->SessionDatabase().GetCurrentSessionName();
  engine_.reset();

  MakeDrive();
  ASSERT_EQ(engine_->Resume(session.c_str()), S_OK);
  EXPECT_EQ(engine_->GetMediaNumber(), 2);
  ASSERT_EQ(engine_->StartResumedSession(), S_OK);
  EXPECT_EQ(discsDone_, 3);
  EXPECT_EQ(Sql("SELECT count(*) FROM File;"), "0");
}

// A copy whose burn fails is retried as the client asks, on the failover engine from the count
// configured (the device manager re-creates the drive's device); a medium of an earlier copy
// does not judge the first disc of the next one.
TEST_F(DiscCopyTest, BurnFailureRetriedAndTheNextCopyJudgesItsFirstDiscAfresh) {
  config_.Failover_count = 1;
  MakeDrive();
  const std::vector<Planned> plan = Plan();
  ASSERT_EQ(zvsim::InjectFault(u'R', "write", zvsim::Result::IoError), zvsim::Result::Ok);
  observer_.AnswerAlways("CopyFailed", {true});
  observer_.OnCall("CopyFailed", [] {
    ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
  });
  SwapAtEachPrompt(plan);
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(observer_.Count("CopyFailed"), 1u);
  EXPECT_TRUE(engine_->IsFailoverDone());
  ASSERT_NE(engine_->m_TargetDevice, nullptr);
  EXPECT_EQ(engine_->m_TargetDevice->m_Info.m_DeviceLetter, u'R');
  EXPECT_EQ(discsDone_, 3);
  ExpectCommitted();

  // A DVD now: the CDs of the copy before must not refuse it.
  ASSERT_EQ(engine_->Reset(false), S_OK);
  ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
  ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::DvdPlusR), zvsim::Result::Ok);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'R'), S_OK);
  ASSERT_EQ(engine_->m_TargetDevice->RefreshInfo(), S_OK);
  ASSERT_EQ(engine_->AddElement(u"H:\\src\\docs\\readme.txt", u"\\", 4), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  EXPECT_EQ(engine_->Prepare(), S_OK);
}

}  // namespace
}  // namespace zvfilecopier

namespace zvfilecopier {
namespace {

// However many files its sources hold, a copy lists each of their folders a few times only: the
// check once for all its steps (what no medium holds, the size, the split that measures them in the
// disk's units); the plan once for its own walk and the split; the medium for the check that its files
// are as planned (which measures them too), its copy, the check after it, its verification and the
// check after that (the report of the files copied takes them from the plan).
TEST_F(DiskCopyTest, EachFolderOfTheSourcesIsListedAFewTimesOnly) {
  MakeDisk();
  const zvtesting::ScopedFault listings("FindFirstFileW", ERROR_GEN_FAILURE, u"H:\\src\\docs\\deep\\*",
                                        std::numeric_limits<unsigned>::max());
  Plan();
  EXPECT_EQ(listings.Calls(), 2u);
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  EXPECT_EQ(listings.Calls(), 2u + 5u);
  ExpectCommitted();
}

// The check of a repeated backup reads the target's copy of a folder and the folder itself once for
// all its steps: the entries of the other kind, what no medium holds, the size, the measure and the
// room the replaced files give back.
TEST_F(DiskCopyTest, TheCheckOfARepeatedBackupListsEachFolderOnce) {
  MakeDisk();
  Plan();
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  ASSERT_EQ(engine_->Reset(true), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  const zvtesting::ScopedFault sources("FindFirstFileW", ERROR_GEN_FAILURE, u"H:\\src\\docs\\deep\\*",
                                       std::numeric_limits<unsigned>::max());
  const zvtesting::ScopedFault copies("FindFirstFileW", ERROR_GEN_FAILURE, u"E:\\backup\\docs\\deep\\*",
                                      std::numeric_limits<unsigned>::max());
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  EXPECT_EQ(sources.Calls(), 1u);
  EXPECT_EQ(copies.Calls(), 1u);
}

// The check of a repeated backup lists a folder's subfolders, on both sides, a few at once ahead of
// its look at them: each look still reads its own folder's listing, and the first entry of the other
// kind in the walk's order is the one named.
TEST_F(DiskCopyTest, TheCheckOfATreeListedAheadNamesTheFirstEntryOfTheOtherKind) {
  const std::vector<std::u16string> folders{u"a", u"b", u"c", u"d", u"e"};
  for (const std::u16string& folder : folders)
    for (const char16_t* file : {u"x.txt", u"y.txt"}) m_.File(u"H:\\tree\\" + folder + u"\\" + file, "1");
  MakeDisk();
  ASSERT_EQ(engine_->AddElement(u"H:\\tree", u"\\tree", 4), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  ASSERT_EQ(engine_->Prepare(), S_OK);
  ASSERT_EQ(engine_->StartCopy(), S_OK);
  ASSERT_EQ(engine_->Reset(true), S_OK);
  ASSERT_EQ(engine_->SelectTargetDeviceFromLetter(u'E'), S_OK);
  // The target's c\y.txt and e\x.txt became folders, and the source's d\x.txt a folder where the
  // target holds its file.
  for (const char16_t* path : {u"E:\\tree\\e\\x.txt", u"E:\\tree\\c\\y.txt", u"H:\\tree\\d\\x.txt"}) {
    const std::filesystem::path host = m_.HostPath(path);
    std::filesystem::remove(host);
    std::filesystem::create_directory(host);
  }
  EXPECT_EQ(engine_->CheckCopyIntegrity(), HRESULT_FROM_WIN32(ERROR_DIRECTORY));
  EXPECT_EQ(engine_->FailedSource(), u"E:\\tree\\c\\y.txt is a folder where the copy puts the file H:\\tree\\c\\y.txt");
}

// The files of a tree too large for one thread are opened on helper threads while the walk lists
// them: whichever thread opens it, each file that cannot be read is named once, in the walk's order,
// and no other file is.
TEST_F(DiskCopyTest, EveryUnreadableFileOfAManyFileTreeIsNamedOnceInTheWalksOrder) {
  const std::filesystem::path many = m_.HostPath(u"H:\\many");
  std::filesystem::create_directories(many);
  const std::vector<int> links{0, 1, 511, 512, 513, 1024, 1500, 1536, 1537, 1699};
  std::vector<std::u16string> expected;
  for (int i = 0; i < 1700; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.bin", i);
    if (std::find(links.begin(), links.end(), i) == links.end()) {
      std::ofstream(many / name) << i;
      continue;
    }
    std::filesystem::create_symlink("nowhere", many / name);
    expected.push_back(u"H:\\many\\" + zvplatform::Utf8ToUtf16(name) +
                       u": a link to nothing inside its drive (missing, or outside the drive)");
  }
  MakeDisk();
  ASSERT_EQ(engine_->AddElement(u"H:\\many", u"\\many", 4), S_OK);
  EXPECT_EQ(engine_->CheckCopyIntegrity(), ERROR_CHECK_OPEN_FILES_CHECK);
  std::vector<std::u16string> named;
  for (const ZVFileCopier::UnfitSource& u : engine_->GetUnfitSources()) named.push_back(u.path + u": " + u.why);
  EXPECT_EQ(named, expected);
}

// A file larger than a medium cannot be placed whole: the copy is refused at Prepare instead of
// leaving the file out and reporting success.
TEST_F(DiskCopyTest, AFileLargerThanAMediumIsRefusedAtPrepare) {
  m_.File(u"H:\\big\\huge.bin", std::string(1536 * kKiB, 'h')).File(u"H:\\big\\small.txt", "s");
  config_.CustomMediaSize = 1;
  MakeDisk();
  ASSERT_EQ(engine_->AddElement(u"H:\\big", u"\\", 4), S_OK);
  ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
  const zvlib::CZVString file = OpenLog(u"C:\\Logs\\big");
  EXPECT_EQ(engine_->Prepare(), static_cast<HRESULT>(0x800700DF));
  zvlib::CZVLog::GetInstance()->Close(FALSE);
  const auto lines = zvtesting::LogLines(m_.HostPath(file));
  const std::u16string refusal = u"Error: Source file larger than a medium of 1 MB: H:\\big\\huge.bin (1572864 bytes)";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::u16string& l) { return l.rfind(refusal, 0) == 0; }),
            1);
  EXPECT_EQ(Sql("SELECT count(*) FROM File; SELECT count(*) FROM Media;"), "0\n0");
  EXPECT_EQ(engine_->StartCopy(), E_ACCESSDENIED);
}

// A disk takes a copy as one medium, and its volume stores each file in whole clusters: Check
// measures the sources as the plan lays them out, not by their bytes. E: has 512-byte clusters
// and 10 MB free; the sources are a 4 MB file and files of 513 bytes, two clusters each. 2 000
// of them take 6 MB and fit beside the 2 MB kept free; 4 500 hold 6 MB of bytes but take 8 MB, so
// they do not (by bytes they passed, and the plan then put a second medium on the full disk).
TEST_F(DiskCopyTest, CheckMeasuresTheSourcesInTheClustersOfTheVolume) {
  const std::string image = m_.Folder() + "/disks/0.img";
  const auto parts = zvtesting::SfdiskDump(image);
  zvtesting::FormatFat(image, parts[2].start * 512, 20 * zvtesting::kDeviceMachineMiB, "DATA", 1);
  m_.FreeSpace(u'E', 10 << 20);
  std::filesystem::create_directories(m_.HostPath(u"H:\\mix\\small"));
  std::ofstream(m_.HostPath(u"H:\\mix\\big.bin"), std::ios::binary) << std::string(4 << 20, 'b');
  const struct {
    int files;
    HRESULT check;
    LONGLONG sourcesMB;
  } cases[] = {{2000, S_OK, 6}, {4500, ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET, 8}};
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    for (; made < c.files; ++made) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d.BIN", made % 10000);
      std::ofstream(m_.HostPath(u"H:\\mix\\small") + "/" + name, std::ios::binary) << std::string(513, 's');
    }
    config_.CustomMediaSize = 10;
    MakeDisk();
    ASSERT_EQ(engine_->m_TargetDevice->GetTargetInterface()->GetClusterBytes(), 512u);
    ASSERT_EQ(engine_->AddElement(u"H:\\mix", u"\\backup", 4), S_OK);
    EXPECT_EQ(engine_->CheckCopyIntegrity(), c.check);
    EXPECT_EQ(engine_->GetTargetSpace().sourcesBytes >> 20, c.sourcesMB);
    EXPECT_EQ(engine_->GetTargetSpace().roomBytes >> 20, 10);
    if (FAILED(c.check)) continue;
    // The plan measures alike: the sources Check let pass take one medium of the room it found.
    ASSERT_EQ(engine_->Prepare(), S_OK);
    EXPECT_EQ(engine_->GetCurrentMediaCount(), 1);
  }
}

// A repeat of a backup replaces every file it copies, and their room counts as free, but for the
// largest one's: its earlier copy holds its room until its new copy is whole. The tree (2.4 MB) is
// on E: as the last copy left it, and E: has 3 MB free: the same copy again needs its 2 MB and the
// 2 MB kept free, which the 3 MB and the replaced files' 2 MB less the largest one's hold. Copies
// of the same files elsewhere on E: are not replaced and free nothing.
TEST_F(DiskCopyTest, ARepeatedCopyCountsTheRoomOfTheFilesItReplacesAsFree) {
  const struct {
    const char16_t* earlier;
    HRESULT check;
    LONGLONG roomMB;
  } cases[] = {{u"\\backup", S_OK, 4}, {u"\\other", ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.earlier));
    std::filesystem::remove_all(m_.HostPath(u"E:\\backup"));
    std::filesystem::remove_all(m_.HostPath(u"E:\\other"));
    m_.FreeSpace(u'E', 5 << 20);
    MakeDisk();
    ASSERT_EQ(engine_->AddElement(u"H:\\src", c.earlier, 4), S_OK);
    ASSERT_EQ(engine_->CheckCopyIntegrity(), S_OK);
    ASSERT_EQ(engine_->Prepare(), S_OK);
    observer_.AnswerAlways("FileAlreadyExists", {true});
    ASSERT_EQ(engine_->StartCopy(), S_OK);
    m_.FreeSpace(u'E', 3 << 20);
    MakeDisk();
    ASSERT_EQ(engine_->AddElement(u"H:\\src", u"\\backup", 4), S_OK);
    EXPECT_EQ(engine_->CheckCopyIntegrity(), c.check);
    EXPECT_EQ(engine_->GetTargetSpace().sourcesBytes >> 20, 2);
    EXPECT_EQ(engine_->GetTargetSpace().roomBytes >> 20, c.roomMB);
    if (FAILED(c.check)) continue;
    ASSERT_EQ(engine_->Prepare(), S_OK);
    const std::vector<Planned> plan = Rows();
    observer_.Clear();
    observer_.AnswerAlways("FileAlreadyExists", {true});
    ASSERT_EQ(engine_->StartCopy(), S_OK);
    EXPECT_EQ(engine_->GetState()->m_Id, FC_STATE_FINISHED);
    ExpectOnMedium(plan, 1, u"E:");
  }
}

// ---- media filled in their own units

// Files of one size below H:\fill, named alike (every directory record of one size), planned into
// \backup on discs of 1 MB, 512 sectors: each medium's image is what the writer burns.
class DiscFillTest : public DiscCopyTest, public ::testing::WithParamInterface<int> {
 protected:
  static constexpr std::uint64_t kDiscSectors = 512;
  static std::u16string Name(int i) {
    char name[24];  // room for any int, though the trees stay below 10 000 files
    std::snprintf(name, sizeof name, "F%04d.BIN", i);
    return u"H:\\fill\\" + zvplatform::Utf8ToUtf16(name);
  }
  // Written straight to the host: the builder's own writes wait for the disk, file by file.
  void MakeFiles(int from, int to) {
    std::filesystem::create_directories(m_.HostPath(u"H:\\fill"));
    for (int i = from; i < to; ++i)
      std::ofstream(m_.HostPath(Name(i)), std::ios::binary) << std::string(static_cast<std::size_t>(GetParam()), char('a' + i % 26));
  }
  static BOOL Ignore(int, DWORD_PTR, DWORD, LPVOID) { return TRUE; }
  // Sectors of the image the builder makes of `files` (each into the folder of its destination).
  std::uint64_t ImageSectors(const std::vector<Planned>& files) {
    zviso::IZVIso* builder = zviso::CreateIsoBuilder(1, &Ignore, nullptr);
    for (const Planned& f : files)
      EXPECT_EQ(builder->AddPath(f.source.c_str(), f.destination.substr(0, f.destination.rfind(u'\\')).c_str()), S_OK);
    EXPECT_EQ(builder->BuildIso(u"H:\\tmp\\probe.iso", u""), S_OK);
    delete builder;
    const auto bytes = std::filesystem::file_size(m_.HostPath(u"H:\\tmp\\probe.iso"));
    EXPECT_EQ(bytes % 2048, 0u);
    DeleteFileW(u"H:\\tmp\\probe.iso");
    return bytes / 2048;
  }
  std::uint64_t FirstFiles(int n) {
    std::vector<Planned> files;
    for (int i = 0; i < n; ++i) files.push_back({Name(i), u"\\backup\\" + FileNameOf(Name(i)), 1});
    return ImageSectors(files);
  }
  // Plans H:\fill onto the discs; answers each medium's image sectors.
  std::vector<std::uint64_t> PlanImages() {
    MakeDrive();
    EXPECT_EQ(engine_->AddElement(u"H:\\fill", u"\\backup", 4), S_OK);
    EXPECT_EQ(engine_->CheckCopyIntegrity(), S_OK);
    EXPECT_EQ(engine_->Prepare(), S_OK);
    const std::vector<Planned> files = Files(Rows());
    std::vector<std::uint64_t> images;
    for (int medium = 1; medium <= engine_->GetCurrentMediaCount(); ++medium) {
      std::vector<Planned> on;
      for (const Planned& f : files)
        if (f.medium == medium) on.push_back(f);
      images.push_back(ImageSectors(on));
    }
    engine_.reset();
    EXPECT_TRUE(DeleteFileW(kDb));  // the next plan alone in a new database
    return images;
  }
};

// As many files as an image of the disc's size holds are planned on one disc, which they fill to
// within the last file's sectors; one file more makes two media, each image within its disc.
// (Planned by bytes, the 12 000 one-byte files of a 16 MB medium made an image of 12 628 sectors
// for a disc of 11 264.)
TEST_P(DiscFillTest, WhatAnImageOfTheDiscHoldsIsPlannedOnOneDiscAndOneFileMoreOnTwo) {
  const std::uint64_t perFile = (static_cast<std::uint64_t>(GetParam()) + 2047) / 2048;
  MakeFiles(0, 700);
  int fits = 0;  // the most files whose image the disc holds
  for (int lo = 1, hi = 700; lo <= hi;) {
    const int mid = (lo + hi) / 2;
    if (FirstFiles(mid) <= kDiscSectors) {
      fits = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  ASSERT_GT(fits, 100);
  ASSERT_LT(fits, 699);
  for (int i = fits; i < 700; ++i) ASSERT_TRUE(DeleteFileW(Name(i).c_str()));
  const std::uint64_t full = FirstFiles(fits);
  EXPECT_GT(full + perFile, kDiscSectors) << "the disc is filled to within one file";

  EXPECT_EQ(PlanImages(), std::vector<std::uint64_t>{full});

  MakeFiles(fits, fits + 1);
  const std::vector<std::uint64_t> two = PlanImages();
  ASSERT_EQ(two.size(), 2u);
  for (std::uint64_t sectors : two) EXPECT_LE(sectors, kDiscSectors);
}

INSTANTIATE_TEST_SUITE_P(FileSizes, DiscFillTest, ::testing::Values(1, 2047, 2048, 2049),
                         [](const ::testing::TestParamInfo<int>& info) { return "Bytes" + std::to_string(info.param); });


// ---- a source that changes as its own medium is written

// How a file of the plan changes at the moment its medium starts (the copy engine's
// FC_EVENT_COPY start, right before the target reads anything).
enum class Change { Rewritten, Truncated, Deleted };

// How one target meets a file of the plan that changes as its medium begins.
struct ChangeCase {
  const char* what;
  WCHAR letter;  // R: the disc, E: the disk, 0 the share
  int copyMode;
  Change change;
  bool skip;  // the observer's answer: left off, else the copy stops
};

// Each target reads a medium whose file changed as the medium began: it is named to the observer
// (CopyError with 0x800400F8), and the copy stops there naming it, or on a skip leaves it off the
// medium and counts it. A file rewritten with as many new bytes was once burnt and verified
// against its new content, one truncated burnt at 0 bytes, and one deleted left off in silence:
// each under S_OK with the medium reported whole.
class ChangedSourceTest : public RealTargetTest {
 protected:
  void Run(std::initializer_list<ChangeCase> cases);
};

TEST_F(ChangedSourceTest, OnADiscThroughAnImageOrOnTheFly) {
  Run({{"through an image, rewritten, stop", u'R', 0, Change::Rewritten, false},
       {"through an image, truncated, left off", u'R', 0, Change::Truncated, true},
       {"on the fly, deleted, stop", u'R', 1, Change::Deleted, false},
       {"on the fly, rewritten, left off", u'R', 1, Change::Rewritten, true}});
}

TEST_F(ChangedSourceTest, OnADiskAndAShare) {
  Run({{"disk, rewritten, stop", u'E', 0, Change::Rewritten, false},
       {"disk, deleted, left off", u'E', 0, Change::Deleted, true},
       {"disk, truncated, left off", u'E', 0, Change::Truncated, true},
       {"share, deleted, stop", 0, 0, Change::Deleted, false},
       {"share, rewritten, left off", 0, 0, Change::Rewritten, true}});
}

void ChangedSourceTest::Run(std::initializer_list<ChangeCase> cases) {
  config_.CustomMediaSize = 1;
  config_.TargetCopyText = u"H:\\tmp";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.reset();
    observer_ = zvtesting::RecordingObserver();
    DeleteFileW(kDb);
    const bool disc = c.letter == u'R';
    if (disc) {
      zvsim::Eject(u'R');
      ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    }
    config_.CopyModeEnum = c.copyMode;
    MakeEngine(c.letter);
    if (!c.letter) {
      GenericParam path;
      path.SetString(u"\\\\nas\\backup");
      ASSERT_EQ(engine_->SetTargetParameter(ZVHDDDevice::PARAM_NETWORK_PATH, path), S_OK);
    }
    const std::vector<Planned> plan = Plan();
    // The disc's second medium, the one medium of a disk or share: its first file below a folder.
    const int medium = disc ? 2 : 1;
    std::u16string file, onMedium;
    for (const Planned& f : Files(plan))
      if (f.medium == medium && f.source.find(u"\\docs\\") != std::u16string::npos && file.empty()) {
        file = f.source;
        onMedium = f.destination;
      }
    ASSERT_FALSE(file.empty());
    const std::string original = m_.ReadFile(file);
    const std::u16string copy = (c.letter ? std::u16string{c.letter, u':'} : std::u16string(u"\\\\nas\\backup")) + onMedium;
    // What an earlier case's copy left there.
    const std::string held = !disc && m_.Exists(copy) ? m_.ReadFile(copy) : "<none>";
    int copies = 0;
    observer_.OnCall("NotifyUser", [&] {
      if (observer_.Events().back() != std::pair<int, int>{FC_EVENT_COPY, FC_SUBTYPE_START} || ++copies != medium) return;
      if (c.change == Change::Deleted) {
        ASSERT_TRUE(DeleteFileW(file.c_str()));
        return;
      }
      HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      const std::string bytes = c.change == Change::Rewritten ? std::string(original.size(), 'n') : "";
      EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
      // A time the plan cannot hold, as a later write would give it.
      FILETIME later{0, 0x01F00000};
      EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &later));
      CloseHandle(h);
    });
    std::vector<std::u16string> lastDisc;
    observer_.OnCall("OpticalMediaCreated", [&] { ASSERT_EQ(zvsim::ListFiles(u'R', &lastDisc), zvsim::Result::Ok); });
    observer_.OnCall("CopyMediaSucceeded", [] {
      ASSERT_EQ(zvsim::Eject(u'R'), zvsim::Result::Ok);
      ASSERT_EQ(zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    });
    // A disc written again without the file goes in blank.
    observer_.OnCall("CheckWaitMediaAbort", [] {
      zvsim::DriveState state;
      if (zvsim::GetState(u'R', &state) == zvsim::Result::Ok && state.status != zvsim::MediumStatus::Blank) {
        zvsim::Eject(u'R');
        zvsim::LoadMedium(u'R', zvsim::MediumKind::CdR);
      }
    });
    if (c.skip) observer_.AnswerAlways("CopyError", {false, true});
    const HRESULT copied = engine_->StartCopy();
    const std::string named = "CopyError(" + zvplatform::Utf16ToUtf8(file) + ",2147746040,0,0)";
    ASSERT_EQ(observer_.CallsOf("CopyError"), std::vector<std::string>{named}) << "named once, as it changed";
    const std::string reported = "FileCopied(" + zvplatform::Utf16ToUtf8(file) + ",)";
    const std::vector<std::string> reports = observer_.CallsOf("FileCopied");
    EXPECT_EQ(std::count(reports.begin(), reports.end(), reported), 0) << "a file that changed is never reported copied";
    if (!c.skip) {
      EXPECT_EQ(copied, static_cast<HRESULT>(0x800400F8));
      EXPECT_EQ(engine_->FailedSource(), file);
      EXPECT_EQ(observer_.Count("OpticalMediaCreated") + observer_.Count("DriveMediaCreated") +
                    observer_.Count("NetworkMediaCreated"),
                static_cast<std::size_t>(medium - 1))
          << "the medium it was on is not reported written";
      EXPECT_NE(Sql("SELECT count(*) FROM File;"), "0") << "the session stays, to be resumed";
    } else {
      EXPECT_EQ(copied, S_OK);
      EXPECT_EQ(engine_->GetLeftOffCount(), 1u);
      EXPECT_EQ(engine_->GetSkippedCount(), 0u);
      ExpectCommitted();
      if (disc) {
        // The medium's disc was written again without it.
        std::u16string path = onMedium.substr(1);
        EXPECT_EQ(std::count(lastDisc.begin(), lastDisc.end(), path), 0) << zvplatform::Utf16ToUtf8(path);
      } else if (c.change == Change::Deleted) {
        // Never written by this run: the copy the target held before stays as it was.
        EXPECT_EQ(m_.Exists(copy) ? m_.ReadFile(copy) : "<none>", held);
      } else {
        EXPECT_FALSE(m_.Exists(copy)) << "its copy is taken off the medium";
      }
    }
    // The source as it was, for the next case.
    m_.File(file, original);
  }
}

}  // namespace
}  // namespace zvfilecopier
