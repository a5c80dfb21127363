// Test support for the RecDev engine: a machine with our "RecDev.dll" in its module folder, the
// simulator's control, and access to the engine's protected parts.
#pragma once

#include <memory>

#include "optical/engines/ZVRecDevManager.h"
#include "optical/engines/ZVRecDevWriter.h"
#include "sim/recdevsim.h"
#include "tests/optical/engine_fixture.h"

namespace zvtesting {

class TestRecDevManager : public zvlib::CZVRecDevManager {
 public:
  zvlib::CRecDevWrapper* Wrapper() { return &m_Wrapper; }
};

// A writer of its own on a drive of the manager, with the engine's operations reachable.
class TestRecDevWriter : public zvlib::CZVRecDevWriter {
 public:
  TestRecDevWriter(TestRecDevManager& manager, const RECDEV_DEVICE_ADDRESS& address, WCHAR letter)
      : CZVRecDevWriter(address, letter, manager.Wrapper()) {}
  using CZVRecDevWriter::DoBurnISOImage;
  using CZVRecDevWriter::DoCloseTray;
  using CZVRecDevWriter::DoFormatRW;
  using CZVRecDevWriter::DoGetMediaInfo;
  using CZVRecDevWriter::DoLockTray;
  using CZVRecDevWriter::DoOpenTray;
  using CZVRecDevWriter::DoUnlockTray;
  using CZVRecDevWriter::DoUserCancel;
};

// The address the simulator gives a drive that the machine builder declares (host 1, target
// letter - 'A').
inline RECDEV_DEVICE_ADDRESS AddressOf(WCHAR letter) {
  return RECDEV_DEVICE_ADDRESS{1, 1, 0, static_cast<BYTE>(letter - u'A'), 0, {}};
}

class RecDevTestBase : public EngineTestBase {
 protected:
  void InstallLibrary(const char* hostFile = ZV_RECDEV_MODULE) {
    machine_.Module(u"RecDev.dll", hostFile);
    sim_ = std::make_unique<zvsim::RecDevSim>();
    ASSERT_TRUE(sim_->Loaded());
  }

  std::unique_ptr<zvsim::RecDevSim> sim_;
};

}  // namespace zvtesting
