// The process log written to a file of the test machine at every level, for tests that look for
// the lines an operation writes:
//   m.Drive(u'C'); AddVerboseLogSettings(m); m.Build();
//   ScopedLog log(m, u"name");  ...  for (auto& line : log.Lines()) ...
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZVLog.h"
#include "platform/testing/machine_builder.h"
#include "tests/foundation/log_lines.h"
#include "win/modules.h"

namespace zvtesting {

// "C:\App\ZV_LOG.INI" (UTF-16LE, every level) beside the program, and the folder "C:\Logs", on
// the machine's drive C:, before or after the machine is built.
inline void AddVerboseLogSettings(MachineBuilder& m) {
  m.Directory(u"C:\\App").Directory(u"C:\\Logs");
  std::string ini = "\xFF\xFE";
  for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
  m.File(u"C:\\App\\ZV_LOG.INI", ini);
}

// Opens the log as "C:\Logs\<name>" with the program "C:\App\client.exe"; Lines closes it.
class ScopedLog {
 public:
  ScopedLog(const MachineBuilder& m, const std::u16string& name) : m_(m) {
    zvplatform::SetProgramPath(u"C:\\App\\client.exe");
    zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
    log.SetLogFile(zvlib::CZVString(u"C:\\Logs\\" + name));
    EXPECT_TRUE(log.Open(TRUE, FALSE));
    file_ = log.GetCurrentFile();
  }
  ~ScopedLog() { Close(); }
  ScopedLog(const ScopedLog&) = delete;
  ScopedLog& operator=(const ScopedLog&) = delete;

  std::vector<std::u16string> Lines() {
    Close();
    return LogLines(m_.HostPath(file_));
  }

 private:
  void Close() {
    if (closed_) return;
    closed_ = true;
    zvlib::CZVLog::GetInstance()->Close(FALSE);
    zvplatform::SetProgramPath(u"");
  }
  const MachineBuilder& m_;
  std::u16string file_;
  bool closed_ = false;
};

}  // namespace zvtesting
