// The process log opened at every level into a file of a simulated machine, for tests that read the
// lines an operation wrote (tests/foundation/log_lines.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZVLog.h"
#include "platform/testing/machine_builder.h"
#include "win/modules.h"

namespace zvtesting {

// Opens the process log into `name` on `machine`; answers its file (CZVLog::Close ends it).
inline zvlib::CZVString OpenProcessLog(MachineBuilder& machine, const char16_t* name) {
  std::string ini = "\xFF\xFE";  // UTF-16LE log settings: every level
  for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
  machine.File(u"C:\\App\\ZV_LOG.INI", ini).Directory(u"C:\\Logs");
  zvplatform::SetProgramPath(u"C:\\App\\client.exe");
  zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
  log.SetLogFile(zvlib::CZVString(name));
  EXPECT_TRUE(log.Open(TRUE, FALSE));
  zvplatform::SetProgramPath(u"");  // the device manager finds its modules by the test's own path
  return log.GetCurrentFile();
}

}  // namespace zvtesting
