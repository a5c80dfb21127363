// Test support shared by the tests of the vendor engines: a default machine with a simulated DVD
// writer on E:, source trees and ISO images made by genisoimage, the disc as the drive shows it,
// the events the sink saw, and log and call-log lookups.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/optical_fixtures.h"
#include "sim/opticaldrive.h"
#include "tests/optical/burn_fixture.h"
#include "tests/optical/writer_fixture.h"

namespace zvtesting {

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EngineTestBase : public WriterTestBase {
 protected:
  EngineTestBase() {
    machine_.OpticalDrive(u'E');
    machine_.Directory(u"C:\\Work").Directory(u"C:\\Temp");
  }

  // Source files (relative path -> content) and an ISO image of them made by genisoimage.
  std::string MakeImage(const std::map<std::string, std::string>& files, const std::u16string& image,
                        const std::string& label = "DISC") {
    const std::string tree = machine_.HostPath(u"C:\\Work") + "/tree";
    WriteTree(tree, files);
    MakeIsoImage(tree, machine_.HostPath(image), label);
    return ReadHostFile(machine_.HostPath(image));
  }

  // The disc's files as the drive shows them.
  static std::vector<std::u16string> DiscFiles(WCHAR letter) {
    std::vector<std::u16string> files;
    EXPECT_EQ(zvsim::ListFiles(letter, &files), zvsim::Result::Ok);
    return files;
  }

  static zvsim::DriveState State(WCHAR letter = u'E') {
    zvsim::DriveState s;
    EXPECT_EQ(zvsim::GetState(letter, &s), zvsim::Result::Ok);
    return s;
  }

  // The log capture reports the program in C:\App; the engines load their libraries from the
  // folder of the program that holds them, which the COM server has in the module folder.
  static void ProgramInModuleFolder() { zvplatform::SetProgramPath(u"C:\\Program Files\\ZRV\\client.exe"); }

  // A log line that starts with `prefix` (error lines may end with the thread's last error).
  static bool LogStarts(LogCapture& log, const std::u16string& prefix) {
    for (const auto& line : log.Lines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  static bool HasCall(const std::vector<std::string>& calls, const std::string& call) {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }

  // Events of one code as the sink saw them: (phase, current, total, code).
  struct Seen {
    LONG phase;
    ULONGLONG current;
    ULONGLONG total;
    LONG code;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> EventsOf(LONG code) const {
    std::vector<Seen> out;
    for (const auto& e : sink_.entries)
      if (e.event.code == code) out.push_back({e.info.phase, e.info.current, e.info.total, e.info.code});
    return out;
  }

  // Open, close, lock (the tray then stays shut), unlock and open again through the engine of a
  // test writer, each checked on the drive.
  template <class TestWriter>
  void ExpectTrayCycle(TestWriter& writer) {
    ASSERT_EQ(zvsim::LoadMedium(u'E', zvsim::MediumKind::CdR), zvsim::Result::Ok);
    EXPECT_EQ(writer.DoOpenTray(), S_OK);
    EXPECT_EQ(State().tray, zvsim::Tray::Open);
    EXPECT_EQ(writer.DoCloseTray(), S_OK);
    EXPECT_EQ(State().tray, zvsim::Tray::Closed);
    EXPECT_EQ(writer.DoLockTray(), S_OK);
    EXPECT_EQ(State().locks, 1u);
    EXPECT_EQ(writer.DoOpenTray(), E_FAIL) << "a locked tray stays shut";
    EXPECT_EQ(writer.DoUnlockTray(), S_OK);
    EXPECT_EQ(State().locks, 0u);
    EXPECT_EQ(writer.DoOpenTray(), S_OK);
  }

  // What a test backs up: the lists the copy engine gives the writer and the disc they make.
  struct Backup {
    zvlib::ZVPathList sources;
    zvlib::ZVPathList destinations;
    std::vector<std::u16string> disc;
  };
  // A folder with a subfolder into \Data and a file at the root.
  Backup BackupTree() {
    machine_.File(u"C:\\Src\\Data\\one.bin", std::string(700000, '1'))
        .File(u"C:\\Src\\Data\\deep\\two.bin", std::string(3000, '2'))
        .File(u"C:\\Src\\setup.exe", "MZ");
    return {{u"C:\\Src\\Data", u"C:\\Src\\setup.exe"},
            {u"\\Data\\", u"\\"},
            {u"Data\\", u"Data\\deep\\", u"Data\\deep\\two.bin", u"Data\\one.bin", u"setup.exe"}};
  }

  // BurnFiles in `mode`: the disc holds the tree under `label`, and the writer's verification passes.
  void BurnAndVerify(zvlib::CZVWriter* writer, const Backup& backup, zvlib::ZVODDBurnMode mode, const char16_t* label) {
    writer->SetTempFolder(u"C:\\Temp");
    ASSERT_EQ(writer->SetBurnMode(mode), S_OK);
    ASSERT_EQ(writer->BurnFiles(backup.sources, backup.destinations, u"", label), S_OK);
    EXPECT_EQ(DiscFiles(u'E'), backup.disc);
    EXPECT_EQ(State().label, label);
    EXPECT_EQ(writer->VerifyMedia(backup.sources, backup.destinations), S_OK);
    EXPECT_FALSE(machine_.Exists(u"C:\\Temp\\Image.iso.iso"));
  }

  // BurnFiles of one big file in `mode`, cancelled by the copy engine from inside the first burn
  // progress: the burn fails and writes nothing (`cancelled` checks the library's side); back in
  // Idle, the same medium takes the burn and verifies.
  void CancelThenBurnAgain(zvlib::CZVWriter* writer, zvlib::ZVODDBurnMode mode, const std::function<void()>& cancelled) {
    machine_.File(u"C:\\Src\\big.bin", std::string(3 << 20, 'x'));
    const zvlib::ZVPathList sources = {u"C:\\Src\\big.bin"};
    const zvlib::ZVPathList destinations = {u"\\"};
    writer->SetTempFolder(u"C:\\Temp");
    ASSERT_EQ(writer->SetBurnMode(mode), S_OK);
    sink_.onEvent = [&](zvlib::ZVODDEventEnum code, const zvlib::ZVODDEventInfo& info) {
      if (code == zvlib::ZVODD_OPERATION_BURN_ISO && info.phase == zvlib::ZVODD_PHASE_PROGRESS) writer->UserCancel();
    };
    EXPECT_EQ(writer->BurnFiles(sources, destinations, u"", u"X"), E_FAIL);
    sink_.onEvent = nullptr;
    cancelled();
    EXPECT_EQ(State().sessions, 0u);
    ASSERT_EQ(writer->ForceOperationState(zvlib::CZVWriter::OPERATION_STATE_IDLE), S_OK);
    ASSERT_EQ(writer->BurnFiles(sources, destinations, u"", u"X"), S_OK);
    EXPECT_EQ(DiscFiles(u'E'), std::vector<std::u16string>{u"big.bin"});
    EXPECT_EQ(writer->VerifyMedia(sources, destinations), S_OK);
  }

  EventRecorder sink_;
};

// The writer tests of one engine: its manager created over the simulator that `Base` installs, a
// writer of the test's own on E: (NewWriter) with the sink installed, and the manager's writer on
// E: when a test wants the writer's public flows.
template <class Base, class Manager, class Writer>
class EngineWriterTest : public Base {
 protected:
  virtual std::unique_ptr<Writer> NewWriter(Manager& manager) = 0;

  void SetUp() override {
    this->InstallLibrary();
    ASSERT_EQ(manager_.Create(), S_OK);
    writer_ = NewWriter(manager_);
    writer_->SetCallBack(&this->sink_);
    this->sink_.entries.clear();
  }
  void TearDown() override {
    writer_.reset();
    manager_.Release();
  }

  zvlib::CZVWriter* Found() {
    unsigned index = 0;
    zvlib::CZVWriter* w = manager_.GetWriterFromLetter(u'E', &index);
    if (w) w->SetCallBack(&this->sink_);
    this->sink_.entries.clear();
    return w;
  }

  Manager manager_;
  std::unique_ptr<Writer> writer_;
};

}  // namespace zvtesting
