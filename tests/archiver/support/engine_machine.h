// The archiver engine's copy tests: the device machine (fixed disks, a USB stick, an optical drive
// R: driven by our PrimoSDK simulator) with an edition installed, the stand-in tools a copy starts,
// source trees on H:, a client list, and the engine over the edition's factory, its log written at
// every level to the edition's log folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archiver/ZRVArchiver.h"
#include "archiver/editions/ZVArchiverFactory.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVCrypto.h"
#include "foundation/ZVLog.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "tests/archiver/support/recording_archiver_observer.h"
#include "tests/foundation/fstrings_testing.h"
#include "tests/filecopier/support/device_machine.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/modules.h"
#include "win/system.h"
#include "win/text.h"

namespace zvtesting {

// The engine with what it keeps to itself in reach.
class OpenArchiver : public ZrvGenericArchiver::ZRVArchiver {
 public:
  using ZRVArchiver::ZRVArchiver;
  using ZRVArchiver::m_SourceList;
};

// A whole text file as the INI writer writes it: UTF-16LE with its byte-order mark.
inline std::string Utf16File(const std::string& text) { return fstest::Utf16Le(zvplatform::Utf8ToUtf16(text)); }

class EngineMachineTest : public ::testing::Test {
 protected:
  static constexpr const char16_t* kList = u"C:\\Lists\\sources.xml";

  ~EngineMachineTest() override {
    engine_.reset();
    zvlib::CZVLog::GetInstance()->Close(FALSE);
    zvplatform::SetProgramPath(u"");
  }

  // The device machine with `windows` (major, minor, build), the stand-in tools, the log settings
  // and the sources: a tree H:\src of `files` files of `kib` KiB and H:\one.txt.
  void BuildMachine(DWORD major, DWORD minor, DWORD build, int files = 3, std::size_t kib = 200) {
    m_.Windows(major, minor, build);
    BuildDeviceMachine(m_, u'R');
    m_.File(u"C:\\WINDOWS\\explorer.exe", "MZ").Directory(u"C:\\WINDOWS\\system32");
    m_.Drive(u'H').Capacity(u'H', 2048ull << 20).FreeSpace(u'H', 1024ull << 20);
    for (int i = 0; i < files; ++i) {
      std::string bytes(kib * 1024, static_cast<char>('a' + i));
      bytes[static_cast<std::size_t>(i) * 331] = '!';
      m_.File(u"H:\\src\\" + std::u16string(i % 2 ? u"deep\\" : u"") + zvplatform::Format(u"f%d.bin", i), bytes);
    }
    m_.File(u"H:\\one.txt", "one");
    std::string ini = "\xFF\xFE";
    for (char c : std::string("[log]\r\nloglevel=63\r\n")) ini += {c, '\0'};
    // The log settings beside the program, which lives in the module folder with the burning
    // libraries it loads from its own folder.
    m_.File(u"C:\\Program Files\\ZRV\\ZV_LOG.INI", ini);
    zvplatform::SetProgramPath(u"C:\\Program Files\\ZRV\\client.exe");
    // The system partition with the boot configuration store that "bcdedit.exe /export" copies.
    m_.Drive(u'S', DriveKind::Fixed, u"NTFS", u"System Reserved")
        .VolumeGuid(u'S', u"{5a56c0de-5e5e-4000-8000-000000000053}")
        .File(u"S:\\Boot\\BCD", "the system's BCD store");
    m_.Tool(u"bcdedit.exe", ZV_BCDEDIT_TOOL).Tool(u"format.com", ZV_FORMAT_TOOL).Tool(u"convert.exe", ZV_CONVERT_TOOL);
    m_.File(kList,
            "<?xml version=\"1.0\"?>\n<Factory>\n"
            "  <FILE><FullPath>H:\\src\\*.*</FullPath><TargetPath>\\data\\</TargetPath><Location>Any</Location></FILE>\n"
            "  <FILE><FullPath>H:\\one.txt</FullPath><TargetPath>\\</TargetPath><Location>First</Location></FILE>\n"
            "</Factory>\n");
    // The Windows generation is identified once per process: this machine's, not an earlier test's.
    ASSERT_TRUE(zvfilecopier::FCUtils::GetOSVersionString());
  }
  std::u16string CommonAppData() {
    WCHAR path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
    return path;
  }
  // A new engine over the factory of `kind`, initialised with `mask` and observed.
  void Init(FactoriesEnum kind, DWORD mask) {
    factory_.SetType(kind);
    engine_ = std::make_unique<OpenArchiver>();
    ASSERT_EQ(engine_->SetFactory(&factory_), S_OK);
    ASSERT_EQ(engine_->Initialize(mask), S_OK);
    ASSERT_EQ(engine_->SetObserver(&observer_), S_OK);
  }
  // The log lines so far (the log is closed and stays so).
  std::vector<std::u16string> LogLines() {
    zvlib::CZVLog& log = *zvlib::CZVLog::GetInstance();
    const std::u16string file = log.GetCurrentFile();
    log.Close(FALSE);
    EXPECT_FALSE(file.empty()) << "the engine opened no log";
    std::vector<std::u16string> lines;
    if (file.empty()) return lines;
    // Each line without its time stamp ("[...]", however long the settings make it) and indentation.
    const std::string bytes = m_.ReadFile(file);
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t end = text.find(u"\r\n", pos);
      if (end == std::u16string::npos) end = text.size();
      std::u16string line = text.substr(pos, end - pos);
      pos = end + 2;
      if (!line.empty() && line[0] == u'[' && line.find(u']') != std::u16string::npos) line.erase(0, line.find(u']') + 1);
      const std::size_t first = line.find_first_not_of(u' ');
      lines.push_back(first == std::u16string::npos ? u"" : line.substr(first));
    }
    return lines;
  }
  static bool Has(const std::vector<std::u16string>& lines, const std::u16string& want) {
    for (const auto& line : lines)
      if (line == want) return true;
    return false;
  }
  // A line that starts so (an error line ends with the last error when there is one).
  static bool HasStart(const std::vector<std::u16string>& lines, const std::u16string& want) {
    for (const auto& line : lines)
      if (line.starts_with(want)) return true;
    return false;
  }
  std::string Sql(const std::u16string& database, const std::string& query) const {
    std::string out = RunTool({"sqlite3", m_.HostPath(database), query}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Through the file API: a target may have a letter given at run time, which the builder does not know.
  static bool Exists(const std::u16string& path) { return fstest::FileExists(path); }
  static std::string Read(const std::u16string& path) { return fstest::ReadBytes(path).value_or("<missing>"); }
  // The copy at `copy` has the bytes of `source`.
  static void ExpectCopy(const std::u16string& source, const std::u16string& copy) {
    const DWORD crc = zvlib::ComputeFileCrc32(copy.c_str());
    EXPECT_NE(crc, 0xFFFFFFFFu) << zvplatform::Utf16ToUtf8(copy) << " is missing";
    EXPECT_EQ(crc, zvlib::ComputeFileCrc32(source.c_str())) << zvplatform::Utf16ToUtf8(copy);
  }

  zvplatform::ScopedVirtualTime time_{SYSTEMTIME{2026, 12, 13, 0, 4, 0, 0, 0}};
  MachineBuilder m_;
  RecordingArchiverObserver observer_;                // outlives the engine
  ZrvGenericArchiver::ZVArchiverFactory factory_;     // outlives the engine, as in the COM object
  std::unique_ptr<OpenArchiver> engine_;
};

}  // namespace zvtesting
