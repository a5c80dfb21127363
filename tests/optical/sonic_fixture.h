// Test support for the PrimoSDK engine: a machine with simulated drives and our "primosdk.dll"
// in its module folder, the simulator's control, and access to the engine's protected parts.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "optical/engines/ZVSonicManager.h"
#include "optical/engines/ZVSonicWriter.h"
#include "platform/testing/optical_fixtures.h"
#include "sim/opticaldrive.h"
#include "sim/primosim.h"
#include "tests/optical/burn_fixture.h"
#include "tests/optical/writer_fixture.h"

namespace zvtesting {

class TestSonicManager : public zvlib::CZVSonicManager {
 public:
  DWORD Handle() const { return m_hPrimo; }
  zvlib::CPrimoSDKWrapper* Wrapper() { return &m_Wrapper; }
};

// A writer of its own on a drive of the manager, with the engine's operations reachable.
class TestSonicWriter : public zvlib::CZVSonicWriter {
 public:
  TestSonicWriter(TestSonicManager& manager, DWORD unit)
      : CZVSonicWriter(manager.Handle(), unit, u"test", manager.Wrapper()) {}
  using CZVSonicWriter::DoBurnISOImage;
  using CZVSonicWriter::DoBurnOnTheFly;
  using CZVSonicWriter::DoCloseTray;
  using CZVSonicWriter::DoFormatRW;
  using CZVSonicWriter::DoGetMediaInfo;
  using CZVSonicWriter::DoLockTray;
  using CZVSonicWriter::DoOpenTray;
  using CZVSonicWriter::DoUnlockTray;
  using CZVSonicWriter::DoVerifyFile;
  bool CancelRequested() const { return m_bUserCancel; }
};

// The unit of a drive as the machine builder declares it: host adapter 1, target id letter - 'A'.
inline DWORD UnitOf(WCHAR letter) { return 1u << 24 | static_cast<DWORD>(letter - u'A') << 16 | letter; }

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A default machine with a DVD writer on E: that writes every kind and our library installed.
class SonicTestBase : public WriterTestBase {
 protected:
  SonicTestBase() {
    machine_.OpticalDrive(u'E');
    machine_.Directory(u"C:\\Work").Directory(u"C:\\Temp");
  }

  void InstallLibrary(const char* hostFile = ZV_PRIMOSDK_MODULE) {
    machine_.Module(u"primosdk.dll", hostFile);
    sim_ = std::make_unique<zvsim::PrimoSim>();
    ASSERT_TRUE(sim_->Loaded());
  }

  // The manager through the factory, with the simulator installed first.
  zvlib::CZVODDManager* CreateEngine() {
    if (!sim_) InstallLibrary();
    return zvlib::CreateODDManager(zvlib::ODD_ENGINE_PRIMOSDK);
  }

  // Source files on C:\Src (relative path -> content) and an ISO image of them made by genisoimage.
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

  std::unique_ptr<zvsim::PrimoSim> sim_;
};

}  // namespace zvtesting
