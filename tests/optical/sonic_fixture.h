// Test support for the PrimoSDK engine: a machine with simulated drives and our "primosdk.dll"
// in its module folder, the simulator's control, and access to the engine's protected parts.
#pragma once

#include <memory>

#include "optical/engines/ZVSonicManager.h"
#include "optical/engines/ZVSonicWriter.h"
#include "sim/primosim.h"
#include "tests/optical/engine_fixture.h"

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
};

// The unit of a drive as the machine builder declares it: host adapter 1, target id letter - 'A'.
inline DWORD UnitOf(WCHAR letter) { return 1u << 24 | static_cast<DWORD>(letter - u'A') << 16 | letter; }

// The machine of the engine tests with our library installed.
class SonicTestBase : public EngineTestBase {
 protected:
  void InstallLibrary(const char* hostFile = ZV_PRIMOSDK_MODULE) {
    machine_.Module(u"primosdk.dll", hostFile);
    sim_ = std::make_unique<zvsim::PrimoSim>();
    ASSERT_TRUE(sim_->Loaded());
  }

  std::unique_ptr<zvsim::PrimoSim> sim_;
};

}  // namespace zvtesting
