// Test support for the burn flows, the verification and the engine factory: a mock writer that
// records what its engine was asked and exposes its state, and the lines of the library's log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZVLog.h"
#include "optical/engines/ZVMockEngine.h"
#include "optical/ZVWriterStates.h"
#include "platform/testing/machine_builder.h"
#include "tests/foundation/log_lines.h"
#include "tests/optical/writer_fixture.h"
#include "win/modules.h"
#include "win/files.h"
#include "win/text.h"

namespace zvtesting {

// The mock engine's writer, with its burns recorded and its state visible.
class RecordingMockWriter : public zvlib::CZVMockWriter {
 public:
  LONG OperationId() const { return m_pOperationState->m_nId; }
  bool CancelRequested() const { return m_bUserCancel; }
  void SetDeleteIso(bool on) { m_bDeleteIsoAfterBurn = on; }
  void SetLetter(WCHAR letter) { m_DriveLetter = letter; }
  static BOOL IsoProgress(int type, DWORD_PTR value1, DWORD value2, LPVOID writer) {
    return IsoBuildProgressCallback(type, value1, value2, writer);
  }

  std::vector<std::u16string> burntImages;
  std::vector<zvlib::ZVPathList> onTheFlyDestinations;
  // Replaces the image build's answer when set.
  bool scriptBuild = false;
  HRESULT buildAnswer = S_OK;

 protected:
  HRESULT DoBurnISOImage(const WCHAR* image, LONG closeDisc) override {
    burntImages.push_back(image);
    return CZVMockWriter::DoBurnISOImage(image, closeDisc);
  }
  HRESULT DoBurnOnTheFly(const zvlib::ZVPathList& s, const zvlib::ZVPathList& d, const zvlib::CZVString& b,
                         const zvlib::CZVString& v) override {
    onTheFlyDestinations.push_back(d);
    return CZVMockWriter::DoBurnOnTheFly(s, d, b, v);
  }
  HRESULT DoBuildISOImage(const zvlib::ZVPathList& s, const zvlib::ZVPathList& d, const zvlib::CZVString& b,
                          const zvlib::CZVString& v, const zvlib::CZVString& path) override {
    if (scriptBuild) return buildAnswer;
    return CZVMockWriter::DoBuildISOImage(s, d, b, v, path);
  }
};

// Opens the library's log at every level in C:\Logs for one test; Lines() closes it and reads it.
// The program (with the log's settings beside it) stands in `programFolder`: a test whose library
// loads modules from its own folder puts it in the machine's module folder.
class LogCapture {
 public:
  explicit LogCapture(MachineBuilder& machine, const std::u16string& programFolder = u"C:\\App")
      : machine_(machine) {
    machine.Directory(programFolder).Directory(u"C:\\Logs");
    std::string ini = "\xFF\xFE";
    for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
    machine.File(programFolder + u"\\ZV_LOG.INI", ini);
    zvplatform::SetProgramPath(programFolder + u"\\client.exe");
    zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
    log.SetLogFile(zvlib::CZVString(u"C:\\Logs\\burn"));
    EXPECT_TRUE(log.Open(TRUE, FALSE));
    file_ = log.GetCurrentFile();
  }
  ~LogCapture() { Close(); }
  std::vector<std::u16string> Lines() {
    Close();
    return LogLines(machine_.HostPath(file_));
  }
  bool Has(const std::u16string& line) {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }

 private:
  void Close() {
    if (open_) zvlib::CZVLog::GetInstance()->Close(FALSE);
    open_ = false;
    zvplatform::SetProgramPath(u"");
  }
  MachineBuilder& machine_;
  zvlib::CZVString file_;
  bool open_ = true;
};

}  // namespace zvtesting
