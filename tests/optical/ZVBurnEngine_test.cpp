// The libburn engine module "ZVODDIM2.DLL", loaded through the factory export: only the drives the
// machine names, libburn's pseudo-drives on a regular file (random access) and on a pipe
// (sequential, write-only) standing for real drives; images burnt, read back by xorriso and
// through the drive letter; the media status, the errors of libburn in the log, a cancel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/ZVLog.h"
#include "optical/ZVODDManager.h"
#include "optical/modules/ZVODDIM2/ZVBurnMedia.h"
#include "host/host.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "sim/burner.h"
#include "tests/foundation/log_lines.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"
#include "win/volumes.h"

#ifdef ZV_BURN_MODULE
namespace zvtesting {
namespace {

using namespace zvlib;
namespace host = zvplatform::host;

constexpr LONG kCustom = 0x8000000;

// A sink that answers E_ABORT to the first progress of a burn.
class CancellingSink : public CZVWriterCallBack {
 public:
  HRESULT OnEvent(ZVODDEventEnum code, ZVODDEventInfo* info) override {
    if (code == ZVODD_OPERATION_BURN_ISO && info->phase == ZVODD_PHASE_PROGRESS) {
      ++progress;
      return E_ABORT;
    }
    return S_OK;
  }
  int progress = 0;
};

class BurnEngineTest : public ::testing::Test {
 protected:
  static constexpr SYSTEMTIME kStart{2026, 12, 6, 12, 9, 0, 0, 0};

  BurnEngineTest() : time_(kStart) {
    machine_.Default();
    // The log of the program and of the module, in C:\Logs.
    machine_.Directory(u"C:\\App").Directory(u"C:\\Logs").Directory(u"C:\\Temp");
    std::string ini = "\xFF\xFE";
    for (char c : std::string("[log]\r\nloglevel=63\r\npath=C:\\Logs\\burn\r\n")) ini += {c, '\0'};
    machine_.File(u"C:\\App\\ZV_LOG.INI", ini);
    machine_.File(u"C:\\src\\a.txt", "first file\n").File(u"C:\\src\\sub\\b.bin", std::string(70000, 'b'));
    machine_.File(u"C:\\src\\sub\\deeper\\c.txt", "third\n");
  }
  ~BurnEngineTest() override {
    if (manager_) ReleaseODDManager(&manager_);
  }

  // G: bound to a libburn address; the module installed under its name.
  void Build(const std::string& address, const std::string& extra = "") {
    machine_.Drive(u'G', zvplatform::machine::DriveKind::CdRom, u"CDFS").Medium(u'G', true);
    machine_.RawXml("<burner letter=\"G\" address=\"" + address + "\"" + extra + "/>");
    machine_.Module(u"ZVODDIM2.DLL", ZV_BURN_MODULE);
    machine_.Build();
    host::MakeDirs(machine_.Folder() + "/discs");
    zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  }

  CZVWriter* Writer() {
    manager_ = CreateODDManager(ODD_ENGINE_IM2);
    if (!manager_ || manager_->GetWriterCount() != 1) return nullptr;
    CZVWriter* writer = manager_->GetWriter(0);
    writer->SetTempFolder(u"C:\\Temp");
    return writer;
  }

  // The writer once the medium in its drive has been looked at; null when either failed.
  CZVWriter* WriterWithMedium() {
    CZVWriter* writer = Writer();
    ZVODDMediaInfo info;
    if (!writer) return nullptr;
    const HRESULT hr = writer->WaitMedia(&info);
    EXPECT_EQ(hr, S_OK) << "WaitMedia";
    return hr == S_OK ? writer : nullptr;
  }

  // Every line the program and the module logged.
  std::vector<std::u16string> LogText() {
    std::vector<std::u16string> lines;
    if (manager_) ReleaseODDManager(&manager_);  // the module's log closes with it
    CZVLog::GetInstance()->Close(FALSE);
    std::vector<host::DirEntry> entries;
    host::Calls().listDir((machine_.Folder() + "/drives/C/Logs").c_str(), &entries);
    for (const auto& e : entries) {
      logFiles_ += e.name + " ";
      auto more = LogLines(machine_.Folder() + "/drives/C/Logs/" + e.name);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
  }

  static bool Contains(const std::vector<std::u16string>& lines, const std::u16string& part) {
    for (const auto& l : lines)
      if (l.find(part) != std::u16string::npos) return true;
    return false;
  }

  // xorriso's checks of a written pseudo-disc: every block readable, the tree equal to C:\src.
  void ExpectDiscHoldsSources(const std::string& disc) {
    const ToolResult check = RunTool({"xorriso", "-abort_on", "NEVER", "-indev", disc, "-check_media", "--"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("Media region : "), check.out.find("Media region :")) << check.out;
    const std::string out = machine_.Folder() + "/extracted";
    const ToolResult extract = RunTool({"xorriso", "-osirrox", "on", "-indev", disc, "-extract", "/", out});
    EXPECT_EQ(extract.status, 0) << extract.out;
    const ToolResult diff = RunTool({"diff", "-r", machine_.Folder() + "/drives/C/src", out + "/src"});
    EXPECT_EQ(diff.status, 0) << diff.out;
    host::RemoveTree(out);
  }

  void ExpectDiscLeftOpenRefused(bool pipe) {
    Build(pipe ? "stdio:discs/pipe" : "stdio:discs/d.iso");
    if (pipe) {
      ASSERT_EQ(mkfifo((machine_.Folder() + "/discs/pipe").c_str(), 0600), 0);
    }
    CZVWriter* writer = WriterWithMedium();
    ASSERT_NE(writer, nullptr);
    writer->SetFlags(false);
    ASSERT_EQ(writer->SetBurnMode(BURN_MODE_BUILD_ISO_ONLY), S_OK);
    ASSERT_EQ(writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"OPEN"), S_OK);
    writer->ForceOperationState(CZVWriter::OPERATION_STATE_IDLE);
    const CZVString image = writer->TempImagePath();
    EXPECT_TRUE(FAILED(writer->BurnISOImage(image.c_str(), 0)));
    EXPECT_TRUE(Contains(LogText(), u"libburn refuses to write this medium: SAO: multi session capability lacking, "
                                    u"TAO: multi session capability lacking"));
    if (!pipe) {
      EXPECT_FALSE(std::ifstream(machine_.Folder() + "/discs/d.iso").good());
    }
  }

  MachineBuilder machine_;
  zvplatform::ScopedVirtualTime time_;
  CZVODDManager* manager_ = nullptr;
  std::string logFiles_;
};

TEST_F(BurnEngineTest, FactoryLoadsTheModuleWithTheNamedDrivesOnly) {
  // H: is a CD-ROM letter with an address libburn is never given (listed with why); J: names no
  // cdrom letter.
  machine_.Drive(u'H', zvplatform::machine::DriveKind::CdRom, u"CDFS").Medium(u'H', true);
  machine_.RawXml("<burner letter=\"H\" address=\"/tmp/elsewhere\"/>");
  machine_.RawXml("<burner letter=\"J\" address=\"stdio:discs/f.iso\"/>");
  Build("stdio:discs/d.iso");
  const auto bound = zvsim::ListBurners();
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].address, "stdio:" + machine_.Folder() + "/discs/d.iso");
  EXPECT_EQ(bound[0].problem, "");
  EXPECT_EQ(bound[1].address, "/tmp/elsewhere");
  EXPECT_EQ(bound[1].problem, "only a pseudo-drive (stdio:PATH) or a device below /dev/ is ever opened");
  CZVWriter* writer = Writer();
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(manager_->GetEngineType(), ODD_ENGINE_IM2);
  EXPECT_NE(manager_->GetModule(), nullptr);
  EXPECT_EQ(writer->GetDriveLetter(), u'G');
  EXPECT_EQ(std::u16string(writer->GetModelName()), u"YOYODYNE WARP DRIVE FX01");
  EXPECT_EQ(writer->GetSupportedMedia(), static_cast<DWORD>(kCustom));
  // Nothing is written by looking: the pseudo-disc is blank and no file appears.
  ZVODDMediaInfo info;
  EXPECT_EQ(writer->WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, kCustom);
  EXPECT_EQ(info.status, kBurnStatusBlank);
  EXPECT_FALSE(std::ifstream(machine_.Folder() + "/discs/d.iso").good());
  EXPECT_EQ(writer->IsBurnOnTheFlyAvailable(), S_OK);
}

TEST_F(BurnEngineTest, RandomAccessPseudoDiscHoldsTheImageReadableEverywhere) {
  Build("stdio:discs/d.iso");
  CZVWriter* writer = Writer();
  ASSERT_NE(writer, nullptr);
  // No file view before a burn: the pseudo-disc holds no file system.
  EXPECT_EQ(GetFileAttributesW(u"G:\\src"), INVALID_FILE_ATTRIBUTES);
  ZVODDMediaInfo info;
  ASSERT_EQ(writer->WaitMedia(&info), S_OK);
  writer->SetFlags(false);  // the image stays, to be compared with the disc
  ASSERT_EQ(writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"DISC_ONE"), S_OK);
  const std::string disc = machine_.Folder() + "/discs/d.iso";
  ExpectDiscHoldsSources(disc);
  // One track of Mode 1 data in 2048-byte blocks, nothing added: the disc is the image, byte for byte.
  const std::string image = machine_.HostPath(writer->TempImagePath());
  EXPECT_EQ(RunTool({"cmp", image, disc}).status, 0) << image;
  // The letter shows the disc's files, read-only; the volume name is the disc's.
  HANDLE file = CreateFileW(u"G:\\src\\sub\\deeper\\c.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char text[16] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(file, text, sizeof text, &got, nullptr));
  EXPECT_EQ(std::string(text, got), "third\n");
  CloseHandle(file);
  EXPECT_EQ(CreateFileW(u"G:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  WCHAR label[64] = {};
  EXPECT_TRUE(GetVolumeInformationW(u"G:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(std::u16string(label), u"DISC_ONE");
  // A written pseudo-disc holds data: a copy asks before it writes over it.
  writer->ForceOperationState(CZVWriter::OPERATION_STATE_IDLE);
  ASSERT_EQ(writer->WaitMedia(&info), S_OK);
  EXPECT_EQ(info.status, kBurnStatusErasable);
  // What the module asked of libburn: one closed session, a Mode 1 data track, the fastest speed.
  const auto lines = LogText();
  std::u16string burning;
  for (const auto& l : lines)
    if (l.find(u"burning: ") != std::u16string::npos) burning = l.substr(l.find(u"burning: "));
  // libburn's own write speed of a pseudo-drive is 0 whatever is asked.
  EXPECT_EQ(zvplatform::Utf16ToUtf8(burning),
            "burning: write type TAO, block type 256, multi-session 0, speed 0 kB/s (libburn: 0 kB/s)");
}

// A disc left open for another session: libburn itself refuses it on both pseudo-drives (neither
// takes a second session), the reason is logged and nothing is written.
TEST_F(BurnEngineTest, ADiscLeftOpenIsRefusedByLibburnOnAFile) { ExpectDiscLeftOpenRefused(false); }
TEST_F(BurnEngineTest, ADiscLeftOpenIsRefusedByLibburnOnAPipe) { ExpectDiscLeftOpenRefused(true); }

// Our verification reads the disc through its letter: a disc that verified, then one byte of a
// file's content changed on it, fails.
TEST_F(BurnEngineTest, ADamagedByteOnTheDiscFailsItsVerification) {
  Build("stdio:discs/d.iso");
  CZVWriter* writer = WriterWithMedium();
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"DAMAGED"), S_OK);
  EXPECT_EQ(writer->VerifyMedia({u"C:\\src"}, {u"\\src"}), S_OK);
  const std::string disc = machine_.Folder() + "/discs/d.iso";
  std::string bytes;
  {
    std::ifstream in(disc, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t at = bytes.find(std::string(70000, 'b'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 40000] = 'B';
  std::ofstream(disc, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(writer->ForceOperationState(CZVWriter::OPERATION_STATE_BURNT), S_OK);
  EXPECT_TRUE(FAILED(writer->VerifyMedia({u"C:\\src"}, {u"\\src"})));
}

// On the fly: libisofs's image goes straight to libburn, no image file is made, and the disc is the
// one an image burn makes: a folder lands under its own name, the volume is named, xorriso reads it.
TEST_F(BurnEngineTest, OnTheFlyBurnWritesNoImageFileAndTheDiscHoldsTheSources) {
  Build("stdio:discs/d.iso");
  machine_.File(u"C:\\one.txt", "a single file\n");
  CZVWriter* writer = WriterWithMedium();
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->SetBurnMode(BURN_MODE_ON_THE_FLY), S_OK);
  ASSERT_EQ(writer->BurnFiles({u"C:\\src", u"C:\\one.txt"}, {u"\\src", u"\\files"}, u"", u"ON_THE_FLY"), S_OK);
  ExpectDiscHoldsSources(machine_.Folder() + "/discs/d.iso");
  std::vector<host::DirEntry> temp;
  host::Calls().listDir((machine_.Folder() + "/drives/C/Temp").c_str(), &temp);
  EXPECT_TRUE(temp.empty()) << temp.front().name;
  HANDLE file = CreateFileW(u"G:\\files\\one.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  WCHAR label[64] = {};
  EXPECT_TRUE(GetVolumeInformationW(u"G:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(std::u16string(label), u"ON_THE_FLY");
  const auto lines = LogText();
  EXPECT_TRUE(Contains(lines, u"CZVBurnWriter:DoBurnOnTheFly()"));
  EXPECT_FALSE(Contains(lines, u"DoBurnISOImage"));
  EXPECT_TRUE(Contains(lines, u"burning: write type TAO, block type 256, multi-session 0"));
}

// A folder burnt on the fly under another name lands under that name, as in an image burn (it once
// landed under the source's name, and the verification against the plan failed).
TEST_F(BurnEngineTest, OnTheFlyBurnPutsARenamedFolderUnderItsNewName) {
  Build("stdio:discs/d.iso");
  CZVWriter* writer = WriterWithMedium();
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->SetBurnMode(BURN_MODE_ON_THE_FLY), S_OK);
  ASSERT_EQ(writer->BurnFiles({u"C:\\src"}, {u"\\backup\\src copy"}, u"", u"RENAMED"), S_OK);
  const std::string out = machine_.Folder() + "/extracted";
  const ToolResult extract =
      RunTool({"xorriso", "-osirrox", "on", "-indev", machine_.Folder() + "/discs/d.iso", "-extract", "/", out});
  ASSERT_EQ(extract.status, 0) << extract.out;
  const ToolResult diff = RunTool({"diff", "-r", machine_.Folder() + "/drives/C/src", out + "/backup/src copy"});
  EXPECT_EQ(diff.status, 0) << diff.out;
  EXPECT_EQ(writer->VerifyMedia({u"C:\\src"}, {u"\\backup\\src copy"}), S_OK);
}

// A source that shrinks while libburn takes the image fails the burn on the fly, though libburn
// itself wrote every sector it was given: the file is cut at the burn's first progress, when
// libisofs's ring buffer (16 MiB) cannot yet have taken it whole.
TEST_F(BurnEngineTest, OnTheFlyBurnOfASourceThatShrinksFails) {
  Build("stdio:discs/d.iso");
  const std::string big = machine_.Folder() + "/drives/C/src/zz.bin";
  machine_.File(u"C:\\src\\zz.bin", std::string(48u << 20, 'z'));
  class Cutter : public CZVWriterCallBack {
   public:
    explicit Cutter(std::string path) : path_(std::move(path)) {}
    HRESULT OnEvent(ZVODDEventEnum code, ZVODDEventInfo* info) override {
      if (code == ZVODD_OPERATION_BURN_ISO && info->phase == ZVODD_PHASE_PROGRESS && !cut_)
        cut_ = truncate(path_.c_str(), 1) == 0;
      return S_OK;
    }
    std::string path_;
    bool cut_ = false;
  } cutter(big);
  CZVWriter* writer = Writer();
  ASSERT_NE(writer, nullptr);
  writer->SetCallBack(&cutter);
  ZVODDMediaInfo info;
  ASSERT_EQ(writer->WaitMedia(&info), S_OK);
  ASSERT_EQ(writer->SetBurnMode(BURN_MODE_ON_THE_FLY), S_OK);
  EXPECT_TRUE(FAILED(writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"X")));
  writer->SetCallBack(nullptr);
  EXPECT_TRUE(cutter.cut_);
  EXPECT_TRUE(Contains(LogText(), u"DoBurnOnTheFly failed"));
}

TEST_F(BurnEngineTest, SequentialTargetBehindAPipeIsWrittenOnce) {
  const std::string pipe = "discs/pipe";
  Build("stdio:" + pipe, " readback=\"discs/pipe.iso\"");
  ASSERT_EQ(mkfifo((machine_.Folder() + "/" + pipe).c_str(), 0600), 0);
  // The far end of the pipe: what the drive writes lands in pipe.iso.
  std::thread reader([this, pipe] {
    std::ifstream in(machine_.Folder() + "/" + pipe, std::ios::binary);
    std::ofstream out(machine_.Folder() + "/discs/pipe.iso", std::ios::binary);
    out << in.rdbuf();
  });
  CZVWriter* writer = Writer();
  ASSERT_NE(writer, nullptr);
  ZVODDMediaInfo info;
  ASSERT_EQ(writer->WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, kCustom);
  EXPECT_EQ(info.status, kBurnStatusBlank);
  EXPECT_EQ(writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"PIPED"), S_OK);
  // A burn that never opened the pipe leaves the reader waiting: an open without waiting ends it.
  const int unblock = open((machine_.Folder() + "/" + pipe).c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) close(unblock);
  reader.join();
  ExpectDiscHoldsSources(machine_.Folder() + "/discs/pipe.iso");
  EXPECT_NE(GetFileAttributesW(u"G:\\src\\a.txt"), INVALID_FILE_ATTRIBUTES);
  const auto lines = LogText();
  EXPECT_TRUE(Contains(lines, u"drive role 3"));
  EXPECT_TRUE(Contains(lines, u"burning: write type TAO, block type 256, multi-session 0"));
}

// A pipe named without a readback file: what went through it cannot be read back, so the letter
// shows no disc (the pipe is never opened for reading, which would wait for a writer) and the
// verification fails.
TEST_F(BurnEngineTest, APipeWithoutReadbackShowsNoDiscAndFailsItsVerification) {
  const std::string pipe = machine_.Folder() + "/discs/pipe";
  Build("stdio:discs/pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string through;
  std::thread reader([&pipe, &through] {
    std::ifstream in(pipe, std::ios::binary);
    through.assign(std::istreambuf_iterator<char>(in), {});
  });
  CZVWriter* writer = WriterWithMedium();
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"GONE"), S_OK);
  const int unblock = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) close(unblock);
  reader.join();
  EXPECT_GT(through.size(), 70000u);
  EXPECT_EQ(GetFileAttributesW(u"G:\\src"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(FAILED(writer->VerifyMedia({u"C:\\src"}, {u"\\src"})));
}

TEST_F(BurnEngineTest, LibburnFailureReachesTheLogWithItsText) {
  // A pseudo-drive whose file cannot be made: its folder is a file.
  Build("stdio:discs/blocked/d.iso");
  std::ofstream(machine_.Folder() + "/discs/blocked") << "in the way";
  CZVWriter* writer = Writer();
  ASSERT_NE(writer, nullptr);
  ZVODDMediaInfo info;
  writer->WaitMedia(&info);
  EXPECT_TRUE(FAILED(writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"X")));
  const auto lines = LogText();
  EXPECT_TRUE(Contains(lines, u"libburn ")) << "no libburn message in the log";
  EXPECT_TRUE(Contains(lines, u"DoBurnISOImage failed"));
}

// A failed burn's thread outlives the drive's idle state by half a second: the burn waits for it,
// so that the next burn (here on another drive, grabbed where the first one was) and the end of
// libburn with the manager find no operation going on.
TEST_F(BurnEngineTest, AFailedBurnHasEndedWhenItReturns) {
  machine_.Drive(u'H', zvplatform::machine::DriveKind::CdRom, u"CDFS").Medium(u'H', true);
  machine_.RawXml("<burner letter=\"H\" address=\"stdio:discs/h.iso\"/>");
  Build("stdio:discs/blocked/d.iso");
  std::ofstream(machine_.Folder() + "/discs/blocked") << "in the way";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    manager_ = CreateODDManager(ODD_ENGINE_IM2);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->GetWriterCount(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
      CZVWriter* writer = manager_->GetWriter(i);
      writer->SetTempFolder(u"C:\\Temp");
      ZVODDMediaInfo info;
      writer->WaitMedia(&info);
      const HRESULT hr = writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"X");
      if (writer->GetDriveLetter() == u'G') EXPECT_TRUE(FAILED(hr));
      else EXPECT_EQ(hr, S_OK);
    }
    ReleaseODDManager(&manager_);
    ExpectDiscHoldsSources(machine_.Folder() + "/discs/h.iso");
    std::remove((machine_.Folder() + "/discs/h.iso").c_str());
  }
  EXPECT_FALSE(Contains(LogText(), u"still going on"));
}

TEST_F(BurnEngineTest, CancelAtTheFirstProgressStopsTheBurn) {
  Build("stdio:discs/d.iso");
  machine_.File(u"C:\\src\\big.bin", std::string(24u << 20, 'z'));
  CZVWriter* writer = Writer();
  ASSERT_NE(writer, nullptr);
  CancellingSink sink;
  writer->SetCallBack(&sink);
  ZVODDMediaInfo info;
  ASSERT_EQ(writer->WaitMedia(&info), S_OK);
  EXPECT_EQ(writer->BurnFiles({u"C:\\src"}, {u"\\src"}, u"", u"X"), E_ABORT);
  EXPECT_GE(sink.progress, 1);
  writer->SetCallBack(nullptr);
  // The burn stopped short of the image's end: the disc is shorter than the file it would hold.
  std::ifstream disc(machine_.Folder() + "/discs/d.iso", std::ios::binary | std::ios::ate);
  EXPECT_LT(static_cast<long long>(disc.tellg()), 24ll << 20);
  EXPECT_TRUE(Contains(LogText(), u"User Abort"));
}

TEST(BurnMediaTest, ProfilesAsMediaFlags) {
  struct Case {
    int profile, role;
    DWORD flags;
    bool overwritable;
  } cases[] = {
      {0x09, 1, 0x2, false},        {0x0a, 1, 0x3, false},        {0x11, 1, 0x10, false},
      {0x1b, 1, 0x10, false},       {0x1a, 1, 0x11, true},        {0x12, 1, 0x11, true},
      {0x2b, 1, 0x100, false},      {0x41, 1, 0x2000000, false},  {0x43, 1, 0x2000001, true},
      {0x08, 1, 0, false},          {0xffff, 2, kCustom, true},   {0xffff, 3, kCustom, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BurnMediaFlags(c.profile, c.role), c.flags) << std::hex << c.profile;
    EXPECT_EQ(BurnOverwritable(c.profile, c.role), c.overwritable) << std::hex << c.profile;
  }
}

}  // namespace
}  // namespace zvtesting
#endif  // ZV_BURN_MODULE
