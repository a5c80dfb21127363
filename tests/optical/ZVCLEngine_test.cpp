// The CL engine against our simulator of "CBS.dll" on simulated optical drives: binding and
// detection, the media and job-state tables, tray and lock, burns (events, the disc written, cancel,
// failures), checksum verification, erasing, write speeds, and whole burns through the writer's flows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "optical/engines/ZVCLEngine.h"
#include "platform/testing/optical_fixtures.h"
#include "sim/clsim.h"
#include "sim/opticaldrive.h"
#include "tests/optical/burn_fixture.h"
#include "win/files.h"

namespace zvtesting {
namespace {

using namespace zvlib;
using zvsim::MediumKind;

constexpr const char16_t* kModuleFolder = u"C:\\Program Files\\ZRV";

std::string HostBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A writer built by the test over the simulator's engine and drive, with its engine operations open.
class OpenCLWriter : public CZVCLWriter {
 public:
  using CZVCLWriter::CZVCLWriter;
  using CZVCLWriter::DoBurnISOImage;
  using CZVCLWriter::DoCloseTray;
  using CZVCLWriter::DoFormatRW;
  using CZVCLWriter::DoGetMediaInfo;
  using CZVCLWriter::DoLockTray;
  using CZVCLWriter::DoOpenTray;
  using CZVCLWriter::DoUnlockTray;
  using CZVCLWriter::DoVerifyFile;
  LONG OperationId() const { return m_pOperationState->m_nId; }
};

// A machine with writers on E (CD and DVD) and F (everything), the simulator in the module folder and
// held loaded by the test, so that its controls can be set before the engine binds it.
class CLTest : public WriterTestBase {
 protected:
  CLTest() {
    machine_.OpticalDrive(u'E', "CD-R,CD-RW,DVD+R,DVD+RW", "DVD-RW 8X")
        .OpticalDrive(u'F')
        .Directory(u"C:\\Work")
        .Module(u"CBS.dll", ZV_CBS_MODULE);
    modulesBefore_ = zvplatform::LoadedModuleCount();
    sim_.emplace();
    EXPECT_TRUE(sim_->Loaded());
    sim_->Reset();
  }
  ~CLTest() override {
    delete writer_;
    if (engine_) engine_->Release();
    if (loader_) loader_->Unload();
    delete loader_;
    sim_.reset();
    EXPECT_EQ(zvplatform::LoadedModuleCount(), modulesBefore_) << "the library stayed loaded";
  }

  void Answer(const char* call, HRESULT answer, unsigned count = 1) { sim_->SetAnswer(call, answer, count); }
  std::vector<std::string> CallLog() { return sim_->Calls(); }
  bool Called(const std::string& call) {
    for (const auto& line : CallLog())
      if (line == call) return true;
    return false;
  }
  void ClearCallLog() {
    // Keeps the settings: only the log is of interest from here on.
    callsSeen_ = CallLog().size();
  }
  std::vector<std::string> CallsSinceClear() {
    auto all = CallLog();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(callsSeen_, all.size())),
                                    all.end());
  }

  // The writer of drive `letter`, made directly over the library's engine.
  OpenCLWriter& Writer(WCHAR letter = u'E') {
    HRESULT load = E_FAIL;
    loader_ = new CComDllLoader(u"CBS.dll", &load);
    EXPECT_EQ(load, S_OK);
    EXPECT_EQ(loader_->CreateInstance(CLSID_CLEngine, nullptr, IID_ICLEngine, reinterpret_cast<void**>(&engine_)),
              S_OK);
    EXPECT_EQ(engine_->ScanDrives(0), S_OK);
    LONG count = 0;
    engine_->GetDriveCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ICLDrive* drive = nullptr;
      engine_->GetDrive(i, &drive);
      char found = 0;
      drive->GetDriveLetter(&found);
      if (found == static_cast<char>(letter)) {
        writer_ = new OpenCLWriter(engine_, drive);
        writer_->SetCallBack(&sink_);
        sink_.entries.clear();
        return *writer_;
      }
      drive->Release();
    }
    ADD_FAILURE() << "no drive";
    std::abort();
  }

  // An ISO image of a few files at C:\Work\<name>, `kilobytes` of data in all.
  std::u16string Image(const std::string& name, size_t kilobytes, char fill = 'a') {
    const std::string tree = machine_.HostPath(u"C:\\Work\\tree-" + zvplatform::Utf8ToUtf16(name));
    WriteTree(tree, {{"readme.txt", "read me\r\n"},
                     {"data/one.bin", std::string(kilobytes * 512, fill)},
                     {"data/two.bin", std::string(kilobytes * 512, static_cast<char>(fill + 1))}});
    const std::u16string image = u"C:\\Work\\" + zvplatform::Utf8ToUtf16(name);
    MakeIsoImage(tree, machine_.HostPath(image), "CLTEST");
    return image;
  }

  zvsim::DriveState State(WCHAR letter = u'E') {
    zvsim::DriveState state;
    EXPECT_EQ(zvsim::GetState(letter, &state), zvsim::Result::Ok);
    return state;
  }

  // The phases of the events of `code` that the engine sent (those without the writer).
  std::vector<LONG> EnginePhases(LONG code) const {
    std::vector<LONG> phases;
    for (const auto& e : sink_.entries)
      if (e.event.code == code && !e.event.withWriter) phases.push_back(e.event.phase);
    return phases;
  }
  const EventRecorder::Entry* LastOf(LONG code, LONG phase) const {
    const EventRecorder::Entry* found = nullptr;
    for (const auto& e : sink_.entries)
      if (e.event.code == code && e.event.phase == phase) found = &e;
    return found;
  }

  size_t modulesBefore_ = 0;
  std::optional<zvsim::ClSim> sim_;
  CComDllLoader* loader_ = nullptr;
  ICLEngine* engine_ = nullptr;
  OpenCLWriter* writer_ = nullptr;
  EventRecorder sink_;
  size_t callsSeen_ = 0;
};

// ---- names and inquiry texts

TEST(CLErrorNameTest, TellingRowsAndUnknownCodes) {
  const std::pair<HRESULT, const char16_t*> cases[] = {
      {static_cast<HRESULT>(0xEB020B81u), u"E_RUNNING_020B"},
      {static_cast<HRESULT>(0xEB020B8Eu), u"E_USER_ABORT_020B"},
      {static_cast<HRESULT>(0xEB020B88u), u"E_BURN_FAIL_020B"},
      {static_cast<HRESULT>(0x80004002u), u"E_NOINTERFACE"},
      {static_cast<HRESULT>(0x6B020B82u), u"I_DISC_EDITABLE_020B"},
      {static_cast<HRESULT>(0x6B020B81u), u"I_DISC_NOT_EDITABLE_020B"},
      // The codes the simulator answers carry the names of their rows.
      {CL_E_LOCKDRV, u"E_LOCKDRV_0200"},
      {CL_E_DRV_NOTREADY, u"E_DRV_NOTREADY_0202"},
      {CL_E_INVALID_DISC, u"E_INVALID_DISC_0202"},
      {CL_E_DISC_NOTBLANK, u"E_DISC_NOTBLANK_0202"},
      {CL_E_INVALID_IMAGE, u"E_INVALID_IMAGE_0202"},
      {CL_E_STATE, u"E_STATE_0203"},
      {CL_E_OVER_SIZE, u"E_OVER_SIZE_0208"},
      {CL_E_HCM_QERASE, u"E_HCM_QERASE_020B"},
      {CL_E_HCM_READ, u"E_HCM_READ_020B"},
      {CL_E_FILE_IO, u"E_FILE_IO_020B"},
      // Neighbours of rows and codes of no row.
      {static_cast<HRESULT>(0xEB020B80u), u"E_OUTOFMEMORY_020B"},
      {CL_JOB_RUNNING, u"Unknown error"},
      {S_OK, u"Unknown error"},
      {E_FAIL, u"Unknown error"},
      {static_cast<HRESULT>(0xFFFFFFFFu), u"Unknown error"},
  };
  for (auto [code, name] : cases) EXPECT_EQ(std::u16string(CLErrorName(code)), name) << std::hex << code;
}

// Each text ends at its terminator or at the end of its field, whichever comes first: a record whose
// fields are full never lets one text run into the next or past the record.
TEST(CLInquiryTest, TextsAreReadWithinTheirFields) {
  struct Case {
    std::string vendor, product, revision;  // bytes laid into the fields, cut to their widths
    std::u16string model;
  };
  const Case cases[] = {
      {"ZVSIM", "DVD-RW 8X", "1.00", u"ZVSIMDVD-RW 8X1.00"},
      {"VENDOR123", "PRODUCT-SEVENTEEN", "REV123", u"VENDOR123PRODUCT-SEVENTEENREV123"},
      {"", "", "", u""},
      {"A\0B", "", "9", u"A9"},
      {"\xC9quipe", "Graveur", "", u"\u00C9quipeGraveur"},  // the ANSI code page
  };
  for (const Case& c : cases) {
    // Poisoned bytes after the record: reading past it would show.
    struct {
      CLInquiry record;
      char after[8];
    } memory;
    std::memset(&memory, 'X', sizeof(memory));
    std::memset(&memory.record, 0, sizeof(memory.record));
    std::memcpy(memory.record.vendor, c.vendor.data(), std::min(c.vendor.size(), sizeof(memory.record.vendor)));
    std::memcpy(memory.record.product, c.product.data(), std::min(c.product.size(), sizeof(memory.record.product)));
    std::memcpy(memory.record.revision, c.revision.data(), std::min(c.revision.size(), sizeof(memory.record.revision)));
    EXPECT_EQ(std::u16string(CLInquiryModelName(memory.record)), c.model) << c.vendor;
  }
}

// ---- binding and detection

// Drives to writers: E and F write, G writes only a kind the library has no type for and gets no
// writer; the letters, model names and media masks come from the drives; a drive whose record
// fills its fields is read within them.
TEST_F(CLTest, DetectionTableTurnsDrivesIntoWriters) {
  machine_.OpticalDrive(u'G', "Custom").OpticalDrive(u'H', "CD-R,DVD-R");
  const std::string full = std::string(9, 'V') + std::string(17, 'P') + std::string(6, 'R');
  sim_->SetInquiry('F', full.data(), static_cast<unsigned>(full.size()));

  CZVODDManager* manager = CreateODDManager(ODD_ENGINE_CL);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetEngineType(), ODD_ENGINE_CL);
  struct Row {
    WCHAR letter;
    std::u16string model;
    DWORD media;
  };
  const Row expected[] = {
      {u'E', u"ZVSIMDVD-RW 8X1.00", 0x6 | 0x3 | 0x50 | 0x51},
      {u'F', u"VVVVVVVVVPPPPPPPPPPPPPPPPPRRRRRR",
       0x6 | 0x3 | 0x30 | 0x50 | 0x31 | 0x51 | 0x300 | 0x500 | 0x1000 | 0x6000000 | 0x6000001},
      {u'H', u"ZVSIMDVD-RW SIM1.00", 0x6 | 0x30},  // the mask 0x2 | 0x80
  };
  ASSERT_EQ(manager->GetWriterCount(), std::size(expected));
  for (unsigned i = 0; i < std::size(expected); ++i) {
    CZVWriter* writer = manager->GetWriter(i);
    EXPECT_EQ(writer->GetDriveLetter(), expected[i].letter);
    EXPECT_EQ(std::u16string(writer->GetModelName()), expected[i].model);
    EXPECT_EQ(writer->GetSupportedMedia(), expected[i].media) << std::hex << writer->GetSupportedMedia();
    unsigned index = 99;
    EXPECT_EQ(manager->GetWriterFromLetter(expected[i].letter, &index), writer);
  }
  // A refresh scans again and makes new writers.
  EXPECT_EQ(manager->RefreshWriters(), S_OK);
  EXPECT_EQ(manager->GetWriterCount(), std::size(expected));
  ReleaseODDManager(&manager);
}

// Each row of the media table on its own: a drive that reports the one disc-type bit writes exactly
// the row's media.
TEST_F(CLTest, EveryMediaTableRowGivesItsMedia) {
  const std::pair<ULONG, DWORD> rows[] = {
      {0x2, 0x6},           {0x4, 0x3},           {0x100, 0x50},        {0x80, 0x30},        {0x1000, 0x500},
      {0x2000, 0x300},      {0x400000, 0x10000},  {0x800000, 0x30000},  {0x1000000, 0x50000}, {0x2000000, 0x90000},
      {0x80000, 0x200000},  {0x4000000, 0x50001}, {0x8000000, 0x110001}, {0x10000, 0x2000000}, {0x40000, 0x6000000},
      {0x100000, 0x6000001}, {0x800, 0x1000},     {0x400, 0x51},        {0x200, 0x31},       {0x40, 0x10},
      {0x1, 0x2},
  };
  for (const auto& [bit, media] : rows) {
    sim_->SetWriteMask('E', bit);
    OpenCLWriter& writer = Writer();
    EXPECT_EQ(writer.GetSupportedMedia(), media) << std::hex << bit;
    delete writer_;
    writer_ = nullptr;
    engine_->Release();
    engine_ = nullptr;
    loader_->Unload();
    delete loader_;
    loader_ = nullptr;
  }
  // Bits outside the table add nothing.
  sim_->SetWriteMask('E', 0x8 | 0x10 | 0x20);
  EXPECT_EQ(Writer().GetSupportedMedia(), 0u);
}

// A detection without any writer fails with the library's code: a count refused, or a drive refused;
// a drive passed over once writers were found fails nothing.
TEST_F(CLTest, ADetectionWithoutWritersSaysWhy) {
  struct Case {
    const char* what;
    const char* call;
    unsigned count;
    HRESULT detection;
    unsigned writers;
  };
  const Case cases[] = {
      {"every drive refused", "Engine.GetDrive", 2, CL_E_STATE, 0},
      {"no drive says what it writes", "Drive.GetWriteDiscTypes", 10, CL_E_STATE, 0},
      {"the count refused", "Engine.GetDriveCount", 1, CL_E_STATE, 0},
      {"the first drive refused", "Engine.GetDrive", 1, S_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->Reset();
    Answer(c.call, CL_E_STATE, c.count);
    CZVCLManager manager;
    EXPECT_EQ(manager.Create(), c.detection);
    EXPECT_EQ(manager.GetWriterCount(), c.writers);
    manager.Release();
  }
  // One drive refused and the other writing nothing: the refusal tells why, whichever comes first.
  for (const char* refused : {"0", "1"}) {
    SCOPED_TRACE(refused);
    sim_->Reset();
    sim_->SetWriteMask(refused[0] == '0' ? 'F' : 'E', 0);
    Answer((std::string("Engine.GetDrive ") + refused).c_str(), CL_E_STATE);
    CZVCLManager manager;
    EXPECT_EQ(manager.Create(), CL_E_STATE);
    EXPECT_EQ(manager.GetWriterCount(), 0u);
    manager.Release();
  }
  // The last drive refused after a writer was made: the engine keeps that writer.
  sim_->Reset();
  Answer("Engine.GetDrive 1", CL_E_STATE);
  CZVCLManager manager;
  EXPECT_EQ(manager.Create(), S_OK);
  ASSERT_EQ(manager.GetWriterCount(), 1u);
  EXPECT_EQ(manager.GetWriter(0)->GetDriveLetter(), u'E');
  manager.Release();
}

// A drive that cannot be asked is passed over; the others still get their writers.
TEST_F(CLTest, DriveThatFailsIsPassedOverAlone) {
  Answer("Engine.GetDrive", CL_E_STATE);
  LogCapture log(machine_, kModuleFolder);
  CZVODDManager* manager = CreateODDManager(ODD_ENGINE_CL);
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(manager->GetWriterCount(), 1u);
  EXPECT_EQ(manager->GetWriter(0)->GetDriveLetter(), u'F');
  ReleaseODDManager(&manager);
  EXPECT_TRUE(log.Has(u"Warning: Get drives failed with Error : -352189695 - \"E_STATE_0203\""));
}

// Whatever keeps the engine object from being made, detection fails with E_FAIL, the factory gives
// no manager, and nothing of the library stays loaded.
TEST_F(CLTest, BindingFailuresGiveNoEngine) {
  struct Case {
    const char* what;
    bool fileChanged;  // the test lets its own reference go, so that the engine loads the file anew
    std::function<void()> arrange;
    HRESULT detection;
  };
  const Case cases[] = {
      {"library missing", true, [] { EXPECT_TRUE(DeleteFileW(u"C:\\Program Files\\ZRV\\CBS.dll")); },
       E_FAIL},
      {"no DllGetClassObject", true, [this] { machine_.Module(u"CBS.dll", ZV_CBS_NOCLASS_MODULE); }, E_FAIL},
      {"class not served", false,
       [this] { Answer("Module.DllGetClassObject", CLASS_E_CLASSNOTAVAILABLE, 10); }, E_FAIL},
      {"engine interface refused", false, [this] { Answer("Module.DllGetClassObject", E_NOINTERFACE, 10); },
       E_FAIL},
      {"scan fails", false, [this] { Answer("Engine.ScanDrives", CL_E_LOCKDRV, 10); }, CL_E_LOCKDRV},
      {"count fails", false, [this] { Answer("Engine.GetDriveCount", CL_E_STATE, 10); }, CL_E_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fileChanged) sim_.reset();
    c.arrange();
    {
      LogCapture log(machine_, kModuleFolder);
      CZVCLManager manager;
      EXPECT_EQ(manager.Create(), c.detection);
      EXPECT_EQ(manager.Release(), S_OK);
      EXPECT_EQ(CreateODDManager(ODD_ENGINE_CL), nullptr);
      EXPECT_EQ(log.Has(u"Warning: CBS LOAD FAIL!"), c.detection == E_FAIL);
    }
    sim_.reset();
    EXPECT_EQ(zvplatform::LoadedModuleCount(), modulesBefore_);
    machine_.Module(u"CBS.dll", ZV_CBS_MODULE);
    sim_.emplace();
    sim_->Reset();
  }
}

// The library is taken from beside the archiver's own module only, never found by a search: with
// the program elsewhere, the copy in the module folder is not used.
TEST_F(CLTest, LibraryIsLoadedFromBesideTheProgramOnly) {
  LogCapture log(machine_);  // the program in C:\App
  CZVCLManager manager;
  EXPECT_EQ(manager.Create(), E_FAIL);
  manager.Release();
  EXPECT_TRUE(log.Has(u"Warning: CBS LOAD FAIL!"));
}

// ---- media information

TEST_F(CLTest, MediaCodesAndStatusTable) {
  struct Case {
    MediumKind kind;
    LONG type;
  };
  const Case kinds[] = {
      {MediumKind::CdR, 0x6},         {MediumKind::CdRw, 0x3},         {MediumKind::DvdPlusR, 0x50},
      {MediumKind::DvdMinusR, 0x30},  {MediumKind::DvdPlusRw, 0x51},   {MediumKind::DvdMinusRw, 0x31},
      {MediumKind::DvdPlusRDl, 0x500}, {MediumKind::DvdMinusRDl, 0x300}, {MediumKind::DvdRam, 0x1000},
      {MediumKind::BdR, 0x6000000},   {MediumKind::BdRe, 0x6000001},   {MediumKind::Custom, 0},
  };
  OpenCLWriter& writer = Writer(u'F');
  for (const Case& c : kinds) {
    zvsim::Eject(u'F');
    ASSERT_EQ(zvsim::LoadMedium(u'F', c.kind, c.kind == MediumKind::Custom ? 1000 : 0), zvsim::Result::Ok);
    ZVODDMediaInfo info;
    EXPECT_EQ(writer.DoGetMediaInfo(&info), S_OK);
    EXPECT_EQ(info.type, c.type) << zvsim::KindName(c.kind);
    EXPECT_EQ(info.status, 1) << zvsim::KindName(c.kind);
  }
  // Status: blank 1, appendable 2, closed 3.
  const std::u16string image = Image("small.iso", 64);
  for (auto [leaveOpen, status] : {std::pair{true, 2}, std::pair{false, 3}}) {
    zvsim::Eject(u'F');
    zvsim::LoadMedium(u'F', MediumKind::DvdPlusR);
    ASSERT_EQ(zvsim::WriteImageFile(u'F', image), zvsim::Result::Ok);
    ASSERT_EQ(zvsim::CloseSession(u'F', leaveOpen), zvsim::Result::Ok);
    ZVODDMediaInfo info;
    EXPECT_EQ(writer.DoGetMediaInfo(&info), S_OK);
    EXPECT_EQ(info.status, status);
  }
}

TEST_F(CLTest, MediaInfoFailuresAreAnswered) {
  OpenCLWriter& writer = Writer();
  LogCapture log(machine_, kModuleFolder);
  ZVODDMediaInfo info{7, 7};
  EXPECT_EQ(writer.DoGetMediaInfo(&info), CL_E_DRV_NOTREADY);  // no disc
  zvsim::LoadMedium(u'E', MediumKind::CdR);
  Answer("Service.GetDiscInfo", CL_E_STATE);
  EXPECT_EQ(writer.DoGetMediaInfo(&info), CL_E_STATE);
  Answer("Engine.CreateService", E_OUTOFMEMORY);
  EXPECT_EQ(writer.DoGetMediaInfo(&info), E_FAIL);
  EXPECT_EQ(info.type, 7);  // the record is left alone
  const auto lines = log.Lines();
  for (const char16_t* line : {u"Warning: Service mount disc fail, Error Code = 0xeb020204",
                               u"Warning: Service Get Disc Info fail, Error Code = 0xeb020301",
                               u"Info:    Can NOT create this service!"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << zvplatform::Utf16ToUtf8(line);
}

// ---- tray and lock

TEST_F(CLTest, TrayAndLock) {
  OpenCLWriter& writer = Writer();
  LogCapture log(machine_, kModuleFolder);
  EXPECT_EQ(writer.DoLockTray(), S_OK);
  EXPECT_EQ(writer.DoLockTray(), static_cast<HRESULT>(0x8007006Cu));
  EXPECT_EQ(State().locks, 1u);  // one lock reached the drive
  EXPECT_EQ(writer.DoOpenTray(), E_INVALIDARG);
  EXPECT_EQ(State().tray, zvsim::Tray::Closed);
  EXPECT_EQ(zvsim::OpenTray(u'E'), zvsim::Result::Locked);  // the drive itself refuses too

  EXPECT_EQ(writer.DoUnlockTray(), S_OK);
  EXPECT_EQ(writer.DoUnlockTray(), S_OK);
  EXPECT_EQ(State().locks, 0u);
  EXPECT_EQ(writer.DoOpenTray(), S_OK);
  EXPECT_EQ(State().tray, zvsim::Tray::Open);
  EXPECT_EQ(writer.DoCloseTray(), S_OK);
  EXPECT_EQ(State().tray, zvsim::Tray::Closed);
  Answer("Drive.CtrlTray", CL_E_LOCKDRV);
  EXPECT_EQ(writer.DoOpenTray(), CL_E_LOCKDRV);

  const auto lines = log.Lines();
  for (const char16_t* line : {u"Info:    CZVCLMANAGER : EjectTray()", u"Warning: Bad state, locked",
                               u"Info:    CZVCLMANAGER : LoadTray()",
                               u"Warning: CtrlTray failed with Error : -352190461 - \"E_LOCKDRV_0200\""})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << zvplatform::Utf16ToUtf8(line);
  EXPECT_EQ(CallLog().back(), "Drive.CtrlTray 1");
}

// ---- burn

// The image goes to the disc whole: the events say so step by step, the disc's session holds the
// image's bytes, its files show at the drive letter, and the copy is given up in its order.
TEST_F(CLTest, BurnWritesTheImageAndReportsEachStep) {
  const std::u16string image = Image("image.iso", 1200);  // a few steps of half a megabyte
  zvsim::LoadMedium(u'E', MediumKind::DvdPlusR);
  OpenCLWriter& writer = Writer();
  ClearCallLog();
  ASSERT_EQ(writer.BurnISOImage(image.c_str(), 1), S_OK);
  EXPECT_EQ(writer.OperationId(), CZVWriter::OPERATION_STATE_BURNT);

  std::vector<SeenEvent> expected{{24, 1, true}, {24, 1, false}};
  const size_t steps = sink_.Count(24) - 5;  // the progress events
  ASSERT_GE(steps, 3u);
  for (size_t i = 0; i < steps; ++i) expected.push_back({24, 2, false});
  expected.insert(expected.end(), {{24, 3, false}, {24, 4, false}, {24, 4, true}});
  EXPECT_EQ(sink_.Events(), expected) << Describe(sink_.Events());
  ULONGLONG previous = 0;
  for (const auto& e : sink_.entries) {
    if (e.event.phase != ZVODD_PHASE_PROGRESS) continue;
    EXPECT_EQ(e.info.total, 100u);
    EXPECT_GE(e.info.current, previous);
    previous = e.info.current;
  }
  EXPECT_EQ(previous, 100u);
  // Each answer came after a pause of 100 ms on the clock.
  const auto ticks = sink_.TicksOf(24);
  for (size_t i = 2; i + 1 < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 100u) << i;

  EXPECT_EQ(HostBytes(zvsim::SessionImagePath(u'E', 1)), HostBytes(machine_.HostPath(image)));
  EXPECT_EQ(State().status, zvsim::MediumStatus::Closed);
  std::vector<std::u16string> files;
  ASSERT_EQ(zvsim::ListFiles(u'E', &files), zvsim::Result::Ok);
  EXPECT_EQ(files, (std::vector<std::u16string>{u"data\\", u"data\\one.bin", u"data\\two.bin", u"readme.txt"}));

  const auto calls = CallsSinceClear();
  ASSERT_GE(calls.size(), 16u);
  const std::vector<std::string> head(calls.begin(), calls.begin() + 10);
  EXPECT_EQ(head, (std::vector<std::string>{"Drive.GetDiscType", "Engine.CreateImageDrive 0 0x80000000",
                                            "Engine.CreateService DiscCopy", "Service.QueryDiscCopy",
                                            "Service.AttachDrive",
                                            "Service.MountDisc", "Service.AttachImageDrive", "Service.MountImage",
                                            "Service.Start 5 1 0", "Service.Poll 100"}));
  const std::vector<std::string> tail(calls.end() - 6, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Service.Poll 100", "Service.GetResult", "Service.DetachImageDrive",
                                            "Service.UnmountImage", "Service.EndJob", "Service.DetachDrive"}));
}

// The disc's type chooses the image kind and the copy service.
TEST_F(CLTest, DiscTypeChoosesImageKindAndService) {
  const std::u16string image = Image("kinds.iso", 64);
  struct Case {
    MediumKind kind;
    const char* imageDrive;
    const char* service;
  };
  const Case cases[] = {
      {MediumKind::CdR, "Engine.CreateImageDrive 0 0x40000000", "Engine.CreateService CDCopy"},
      {MediumKind::CdRw, "Engine.CreateImageDrive 0 0x40000000", "Engine.CreateService CDCopy"},
      {MediumKind::DvdMinusR, "Engine.CreateImageDrive 0 0x80000000", "Engine.CreateService DiscCopy"},
      {MediumKind::DvdPlusRDl, "Engine.CreateImageDrive 0 0x80000000", "Engine.CreateService DiscCopy"},
      {MediumKind::BdR, "Engine.CreateImageDrive 0 0x20000000", "Engine.CreateService DiscCopy"},
      {MediumKind::BdRe, "Engine.CreateImageDrive 0 0x20000000", "Engine.CreateService DiscCopy"},
      {MediumKind::Custom, "Engine.CreateImageDrive 0 0x80000000", "Engine.CreateService DiscCopy"},
  };
  OpenCLWriter& writer = Writer(u'F');
  for (const Case& c : cases) {
    SCOPED_TRACE(zvsim::KindName(c.kind));
    zvsim::Eject(u'F');
    zvsim::LoadMedium(u'F', c.kind, c.kind == MediumKind::Custom ? 1000 : 0);
    ClearCallLog();
    ASSERT_EQ(writer.DoBurnISOImage(image.c_str(), 1), S_OK);
    const auto calls = CallsSinceClear();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1], c.imageDrive);
    EXPECT_EQ(calls[2], c.service);
    EXPECT_EQ(HostBytes(zvsim::SessionImagePath(u'F', 1)), HostBytes(machine_.HostPath(image)));
  }
}

// Every job state the copy reports becomes its event phase; a progress of 0.375 is 37 of 100.
TEST_F(CLTest, JobStatesMapToBurnPhases) {
  const std::vector<LONG> states{16, 64, 128, 160, 80, 96, 112, 144, 176, 192, 208, 32, 0, 48};
  const std::vector<float> progress{0.1f, 0.375f, 0.4f, 0.5f, 0.6f, 0.6f, 0.6f, 0.7f, 0.7f, 0.8f, 0.9f, 0.9f, 0.9f, 0.9f};
  const std::u16string image = Image("states.iso", 64);
  zvsim::LoadMedium(u'E', MediumKind::CdR);
  OpenCLWriter& writer = Writer();
  sim_->ScriptPolls(states, progress);
  ASSERT_EQ(writer.DoBurnISOImage(image.c_str(), 1), S_OK);
  const std::vector<LONG> phases = EnginePhases(24);
  const std::vector<LONG> scripted(phases.begin() + 1, phases.begin() + 12);
  EXPECT_EQ(scripted, (std::vector<LONG>{5, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3}));
  // States 32, 0 and 48 said nothing: the real job's own answers follow.
  EXPECT_EQ(phases[12], 2);
  EXPECT_EQ(sink_.entries[2].info.current, 37u);
  EXPECT_EQ(sink_.entries[2].info.total, 100u);
}

// The library's poll may come back at once: the engine still pauses before every next poll.
TEST_F(CLTest, EveryPollPausesEvenWhenTheLibraryDoesNot) {
  const std::u16string image = Image("pause.iso", 1200);
  zvsim::LoadMedium(u'E', MediumKind::DvdPlusR);
  OpenCLWriter& writer = Writer();
  sim_->SetPollWaits(false);
  const ULONGLONG start = GetTickCount64();
  ASSERT_EQ(writer.DoBurnISOImage(image.c_str(), 1), S_OK);
  size_t polls = 0;
  for (const auto& call : CallLog()) polls += call == "Service.Poll 100";
  EXPECT_GE(polls, 4u);
  EXPECT_GE(GetTickCount64() - start, 100u * polls);
}

// A cancel in the middle of the copy stops it: the library is asked once, the disc stays blank and
// takes a burn afterwards, and the burn answers the library's user-abort result.
TEST_F(CLTest, CancelMidBurnLeavesTheDiscUsable) {
  const std::u16string image = Image("cancel.iso", 1200);
  enum class How { SinkAborts, UserCancel };
  for (How how : {How::SinkAborts, How::UserCancel}) {
    SCOPED_TRACE(how == How::SinkAborts ? "sink" : "user");
    zvsim::Eject(u'E');
    zvsim::LoadMedium(u'E', MediumKind::DvdPlusR);
    OpenCLWriter& writer = writer_ ? *writer_ : Writer();
    sink_.entries.clear();
    int progressSeen = 0;
    sink_.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo& info) {
      if (code != ZVODD_OPERATION_BURN_ISO || info.phase != ZVODD_PHASE_PROGRESS || ++progressSeen != 2) return;
      if (how == How::SinkAborts)
        sink_.answer = E_ABORT;
      else
        writer.UserCancel();
    };
    ClearCallLog();
    EXPECT_EQ(writer.DoBurnISOImage(image.c_str(), 1), CL_E_USER_ABORT);
    sink_.onEvent = nullptr;
    sink_.answer = S_OK;
    writer.SetUserCancel(false);

    size_t cancels = 0;
    for (const auto& call : CallsSinceClear()) cancels += call == "Service.Cancel";
    EXPECT_EQ(cancels, 1u);
    const std::vector<LONG> phases = EnginePhases(24);
    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(std::vector<LONG>(phases.end() - 2, phases.end()), (std::vector<LONG>{5, 6}));
    EXPECT_EQ(sink_.entries.back().info.code, CL_E_USER_ABORT);
    const zvsim::DriveState state = State();
    EXPECT_EQ(state.status, zvsim::MediumStatus::Blank);
    EXPECT_EQ(state.used, 0u);
    EXPECT_FALSE(state.trackOpen);
  }
  sink_.entries.clear();
  ASSERT_EQ(writer_->DoBurnISOImage(image.c_str(), 1), S_OK);
  EXPECT_EQ(HostBytes(zvsim::SessionImagePath(u'E', 1)), HostBytes(machine_.HostPath(image)));
}

// Each failure ends the burn with its code, in the answer and in the failure event.
TEST_F(CLTest, BurnFailuresAreReportedWithTheirCodes) {
  const std::u16string image = Image("fail.iso", 64);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    HRESULT result;
    LONG code;  // of the engine's phase 6 event
    std::u16string logged;
  };
  const Case cases[] = {
      {"no disc", [] { zvsim::Eject(u'E'); }, CL_E_DRV_NOTREADY, CL_E_DRV_NOTREADY,
       u"Warning: Get disc type fail, Error Code = 0xeb020204.- \"E_DRV_NOTREADY_0202\""},
      {"no copy service", [this] { Answer("Engine.CreateService", E_OUTOFMEMORY); }, E_FAIL, 2,
       u"Info:    Can NOT create this service!"},
      {"no copy interface", [this] { Answer("Service.QueryDiscCopy", E_NOINTERFACE); }, E_NOINTERFACE,
       E_NOINTERFACE, u"Warning: Query interface IID_IDiscCopy fail, ErrorCode = 0x80004002.- \"E_NOINTERFACE\""},
      {"image refused", [this] { Answer("Service.MountImage", CL_E_INVALID_IMAGE); }, CL_E_INVALID_IMAGE,
       CL_E_INVALID_IMAGE, u"Warning: Service mount ISO image fail, Error Code = 0xeb02020f.- \"E_INVALID_IMAGE_0202\""},
      {"start refused", [this] { Answer("Service.Start", CL_E_BURN_FAIL); }, CL_E_BURN_FAIL, CL_E_BURN_FAIL,
       u"Warning: Burn Fail, Error Code = 0xeb020b88.- \"E_BURN_FAIL_020B\""},
      {"disc too small",
       [] {
         zvsim::Eject(u'E');
         zvsim::LoadMedium(u'E', MediumKind::CdR, 10);
       },
       CL_E_OVER_SIZE, CL_E_OVER_SIZE, u"Warning: Burn Fail, Error Code = 0xeb02080f.- \"E_OVER_SIZE_0208\""},
      {"disc closed",
       [] {
         zvsim::WriteImageFile(u'E', u"C:\\Work\\fail.iso");
         zvsim::CloseSession(u'E');
       },
       CL_E_DISC_NOTBLANK, CL_E_DISC_NOTBLANK, u"Warning: Burn Fail, Error Code = 0xeb020206.- \"E_DISC_NOTBLANK_0202\""},
      {"session left open by a killed burn", [] { zvsim::WriteImageFile(u'E', u"C:\\Work\\fail.iso"); },
       CL_E_DISC_NOTAPPENDABLE, CL_E_DISC_NOTAPPENDABLE,
       u"Warning: Burn Fail, Error Code = 0xeb020208.- \"E_DISC_NOTAPPENDABLE_0202\""},
  };
  OpenCLWriter& writer = Writer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zvsim::Eject(u'E');
    zvsim::LoadMedium(u'E', MediumKind::CdR);
    c.arrange();
    sink_.entries.clear();
    LogCapture log(machine_, kModuleFolder);
    EXPECT_EQ(writer.DoBurnISOImage(image.c_str(), 1), c.result);
    ASSERT_FALSE(sink_.entries.empty());
    EXPECT_EQ(sink_.entries.back().event, (SeenEvent{24, 6, false}));
    EXPECT_EQ(sink_.entries.back().info.code, c.code);
    EXPECT_TRUE(log.Has(c.logged));
  }
}

// The library's buffer holds a path of 260 characters: one of 260 is burnt, a longer one is refused
// before the library sees it, never cut to the file that its first 260 characters name.
TEST_F(CLTest, AnImagePathLongerThanTheBufferIsRefusedNotCut) {
  const std::u16string image = Image("long.iso", 64);
  const std::u16string folder = u"C:\\Work\\" + std::u16string(100, u'd') + u"\\" + std::u16string(100, u'e');
  machine_.Directory(folder);
  const std::u16string fits = folder + u"\\" + std::u16string(260 - folder.size() - 5, u'f') + u".iso";
  ASSERT_EQ(fits.size(), 260u);
  ASSERT_TRUE(CopyFileW(image.c_str(), fits.c_str(), TRUE));
  const std::u16string tooLong = fits + u"x";
  ASSERT_TRUE(CopyFileW(image.c_str(), tooLong.c_str(), TRUE));

  OpenCLWriter& writer = Writer();
  zvsim::LoadMedium(u'E', MediumKind::DvdPlusR);
  LogCapture log(machine_, kModuleFolder);
  ClearCallLog();
  const HRESULT refused = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(writer.DoBurnISOImage(tooLong.c_str(), 1), refused);
  ASSERT_FALSE(sink_.entries.empty());
  EXPECT_EQ(sink_.entries.back().event, (SeenEvent{24, 6, false}));
  EXPECT_EQ(sink_.entries.back().info.code, refused);
  EXPECT_TRUE(CallsSinceClear().empty());
  EXPECT_EQ(State().sessions + State().used, 0u);
  EXPECT_TRUE(log.Has(u"Warning: Image path too long (261 characters, at most 260): " + tooLong));

  EXPECT_EQ(writer.DoBurnISOImage(fits.c_str(), 1), S_OK);
  EXPECT_EQ(HostBytes(zvsim::SessionImagePath(u'E', 1)), HostBytes(machine_.HostPath(image)));
}

// ---- verification

TEST_F(CLTest, VerificationComparesTheChecksumsOfImageAndDisc) {
  const std::u16string image = Image("verify.iso", 1200);
  const std::u16string other = Image("other.iso", 1200, 'q');
  zvsim::LoadMedium(u'E', MediumKind::DvdPlusR);
  OpenCLWriter& writer = Writer();
  ASSERT_EQ(writer.DoBurnISOImage(image.c_str(), 1), S_OK);
  LogCapture log(machine_, kModuleFolder);

  sink_.entries.clear();
  EXPECT_EQ(writer.DoVerifyFile(image.c_str()), S_OK);
  ASSERT_GE(sink_.entries.size(), 4u);
  EXPECT_EQ(sink_.entries.front().event, (SeenEvent{2, 1, false}));
  EXPECT_EQ(sink_.entries.back().event, (SeenEvent{2, 4, false}));
  bool imageHalf = false, discHalf = false;
  for (const auto& e : sink_.entries) {
    if (e.event.phase != ZVODD_PHASE_PROGRESS) continue;
    EXPECT_EQ(e.info.total, 600u);
    EXPECT_LE(e.info.current, 600u);
    imageHalf |= e.info.current <= 300;
    discHalf |= e.info.current > 300;
  }
  EXPECT_TRUE(imageHalf && discHalf);
  EXPECT_TRUE(Called("Service.StartDiscChecksum 0 " +
                     std::to_string((HostBytes(machine_.HostPath(image)).size() + 2047) / 2048) + " 1"));
  // The image file was closed: it can be deleted.
  EXPECT_TRUE(DeleteFileW(image.c_str()));

  sink_.entries.clear();
  EXPECT_EQ(writer.DoVerifyFile(other.c_str()), E_FAIL);
  EXPECT_EQ(sink_.entries.back().event, (SeenEvent{2, 6, false}));
  EXPECT_EQ(sink_.entries.back().info.code, 4);
  EXPECT_TRUE(DeleteFileW(other.c_str()));

  sink_.entries.clear();
  EXPECT_EQ(writer.DoVerifyFile(u"C:\\Work\\missing.iso"), E_FAIL);
  EXPECT_EQ(sink_.entries.back().info.code, 3);

  Answer("Engine.CreateService", E_OUTOFMEMORY);
  EXPECT_EQ(writer.DoVerifyFile(other.c_str()), E_FAIL);
  EXPECT_EQ(sink_.entries.back().info.code, 2);

  const auto lines = log.Lines();
  for (const char16_t* line : {u"Info:    Verify OK!\n Burning Service - OK", u"Info:    Verify Fail! \n Burning Service - Fail",
                               u"Info:    No Drive Selected!"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << zvplatform::Utf16ToUtf8(line);
}

TEST_F(CLTest, VerificationOfAnUnreadableDiscFails) {
  const std::u16string image = Image("unread.iso", 64);
  zvsim::LoadMedium(u'E', MediumKind::CdR);
  OpenCLWriter& writer = Writer();
  ASSERT_EQ(writer.DoBurnISOImage(image.c_str(), 1), S_OK);
  zvsim::InjectFault(u'E', "read", zvsim::Result::IoError);
  sink_.entries.clear();
  EXPECT_EQ(writer.DoVerifyFile(image.c_str()), CL_E_FILE_IO);
  EXPECT_EQ(sink_.entries.back().event, (SeenEvent{2, 6, false}));
  EXPECT_EQ(sink_.entries.back().info.code, CL_E_FILE_IO);
  EXPECT_TRUE(DeleteFileW(image.c_str()));
}

// ---- erasing

TEST_F(CLTest, FormatErasesARewritableDisc) {
  const std::u16string image = Image("erase.iso", 64);
  OpenCLWriter& writer = Writer();
  for (auto [quick, start] : {std::pair{1, "Service.Start 2 0 0"}, std::pair{0, "Service.Start 1 0 0"}}) {
    zvsim::Eject(u'E');
    zvsim::LoadMedium(u'E', MediumKind::CdRw);
    ASSERT_EQ(writer.DoBurnISOImage(image.c_str(), 1), S_OK);
    sink_.entries.clear();
    ClearCallLog();
    EXPECT_EQ(writer.DoFormatRW(quick), S_OK);
    EXPECT_EQ(State().status, zvsim::MediumStatus::Blank);
    EXPECT_EQ(State().sessions, 0u);
    const auto phases = EnginePhases(3);
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases.front(), 1);
    EXPECT_EQ(phases[1], 2);
    EXPECT_EQ(phases.back(), 4);
    const auto calls = CallsSinceClear();
    EXPECT_NE(std::find(calls.begin(), calls.end(), start), calls.end());
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"Service.EndJob", "Service.DetachDrive"}));
  }
}

TEST_F(CLTest, FormatRefusals) {
  const std::u16string image = Image("refuse.iso", 64);
  struct Case {
    const char* what;
    MediumKind kind;
    bool written;
    std::function<void()> arrange;
    HRESULT result;
    std::u16string logged;
  };
  const Case cases[] = {
      {"blank", MediumKind::CdRw, false, nullptr, E_FAIL, u"Info:    This disc is blank."},
      {"write-once", MediumKind::CdR, true, nullptr, E_FAIL, u"Info:    This disc is not erasable."},
      {"no erase interface", MediumKind::CdRw, true, [this] { Answer("Service.QueryErase", E_NOINTERFACE); },
       E_FAIL, u"Warning: Query interface IID_ICLErase fail, ErrorCode = 0x80004002.- \"E_NOINTERFACE\""},
      {"status unknown", MediumKind::CdRw, true, [this] { Answer("Service.GetDiscStatus", CL_E_STATE); },
       CL_E_STATE, u"Warning: Get disc status fail, Error Code = 0xeb020301.- \"E_STATE_0203\""},
      {"erase fails", MediumKind::CdRw, true, [] { zvsim::InjectFault(u'E', "erase", zvsim::Result::IoError); },
       CL_E_FILE_IO, u"Warning: FORMAT RW fail, Error Code = 0xeb020ba6.- \"E_FILE_IO_020B\""},
  };
  OpenCLWriter& writer = Writer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zvsim::Eject(u'E');
    zvsim::LoadMedium(u'E', c.kind);
    if (c.written) {
      ASSERT_EQ(writer.DoBurnISOImage(image.c_str(), 1), S_OK);
    }
    if (c.arrange) c.arrange();
    const zvsim::DriveState before = State();
    sink_.entries.clear();
    LogCapture log(machine_, kModuleFolder);
    EXPECT_EQ(writer.DoFormatRW(1), c.result);
    EXPECT_EQ(sink_.entries.back().event, (SeenEvent{3, 6, false}));
    EXPECT_EQ(State().sessions, before.sessions);
    EXPECT_TRUE(log.Has(c.logged));
  }
}

// Erase states: 16 aborted, 32 progress, others nothing.
TEST_F(CLTest, EraseStatesMapToPhases) {
  const std::u16string image = Image("estates.iso", 64);
  zvsim::LoadMedium(u'E', MediumKind::CdRw);
  OpenCLWriter& writer = Writer();
  ASSERT_EQ(writer.DoBurnISOImage(image.c_str(), 1), S_OK);
  const std::vector<LONG> states{16, 32, 64, 80};
  const std::vector<float> progress{0.1f, 0.2f, 0.3f, 0.4f};
  sink_.entries.clear();
  sim_->ScriptPolls(states, progress);
  ASSERT_EQ(writer.DoFormatRW(1), S_OK);
  const auto phases = EnginePhases(3);
  ASSERT_GE(phases.size(), 4u);
  EXPECT_EQ(std::vector<LONG>(phases.begin(), phases.begin() + 3), (std::vector<LONG>{1, 5, 2}));
  EXPECT_EQ(phases[3], 2);  // 64 and 80 said nothing: the job's own erasing state follows
}

// ---- write speeds

TEST_F(CLTest, SpeedsAreSetWhenTheDriveCanAndFailuresAreReported) {
  zvsim::LoadMedium(u'E', MediumKind::DvdPlusR);
  OpenCLWriter& writer = Writer();
  double speed = -1;
  EXPECT_EQ(writer.GetSpeed(&speed), S_OK);
  EXPECT_EQ(speed, 16.0);
  struct Case {
    double requested;
    std::function<void()> arrange;
    HRESULT result;
    double inForce;
    bool set;  // SetWriteSpeed reached the library
  };
  const Case cases[] = {
      {8, nullptr, S_OK, 8, true},
      {10, nullptr, S_OK, 8, true},     // the drive takes the fastest listed speed below
      {20, nullptr, S_OK, 16, false},   // faster than any: nothing set, the last listed speed
      {8, [this] { Answer("Service.SetWriteSpeed", CL_E_STATE); }, CL_E_STATE, -1, true},
      {8, [this] { Answer("Service.GetCurrentWriteSpeed", CL_E_STATE); }, CL_E_STATE, -1, true},
      {8, [this] { Answer("Service.GetWriteSpeed", CL_E_STATE); }, CL_E_STATE, -1, false},
      {8, [this] { Answer("Service.MountDisc", CL_E_DRV_NOTREADY); }, CL_E_DRV_NOTREADY, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    if (c.arrange) c.arrange();
    ClearCallLog();
    double inForce = -1;
    EXPECT_EQ(writer.SetSpeed(c.requested, &inForce), c.result);
    EXPECT_EQ(inForce, c.inForce);
    const auto calls = CallsSinceClear();
    bool set = false;
    for (const auto& call : calls) set |= call.rfind("Service.SetWriteSpeed", 0) == 0;
    EXPECT_EQ(set, c.set);
    // The library is asked for the speed requested, not for the one it will take.
    if (c.set) {
      EXPECT_NE(std::find(calls.begin(), calls.end(), "Service.SetWriteSpeed " + std::to_string(float(c.requested))),
                calls.end());
    }
    // Every speed listed is asked for, the count with the speed value 1350.
    if (c.result == S_OK) {
      const auto at = std::find(calls.begin(), calls.end(), std::string("Service.GetWriteSpeedCount 1350"));
      ASSERT_GE(calls.end() - at, 4);
      EXPECT_EQ(std::vector<std::string>(at, at + 4),
                (std::vector<std::string>{"Service.GetWriteSpeedCount 1350", "Service.GetWriteSpeed 0",
                                          "Service.GetWriteSpeed 1", "Service.GetWriteSpeed 2"}));
    }
  }
  EXPECT_TRUE(Called("Service.GetWriteSpeedCount 1350"));
}

// ---- whole burns through the writer's flows

class CLEndToEndTest : public CLTest {
 protected:
  CLEndToEndTest() {
    machine_.Directory(u"C:\\Temp")
        .File(u"C:\\Src\\readme.txt", "read me\r\n")
        .File(u"C:\\Src\\Drivers\\net\\e1000.inf", std::string(700000, 'n'))
        .File(u"C:\\Src\\Drivers\\video.inf", std::string(900000, 'v'));
    zvsim::LoadMedium(u'E', MediumKind::DvdPlusR);
  }
  CZVWriter* FromManager() {
    manager_ = CreateODDManager(ODD_ENGINE_CL);
    EXPECT_NE(manager_, nullptr);
    CZVWriter* writer = manager_->GetWriterFromLetter(u'E', nullptr);
    EXPECT_NE(writer, nullptr);
    writer->SetTempFolder(u"C:\\Temp");
    writer->SetCallBack(&sink_);
    return writer;
  }
  ~CLEndToEndTest() override { ReleaseODDManager(&manager_); }

  const ZVPathList sources_{u"C:\\Src\\readme.txt", u"C:\\Src\\Drivers"};
  const ZVPathList destinations_{u"\\", u"\\Drivers\\"};
  CZVODDManager* manager_ = nullptr;
};

TEST_F(CLEndToEndTest, BuildBurnCloseAndVerifyATree) {
  CZVWriter* writer = FromManager();
  ZVODDMediaInfo info;
  ASSERT_EQ(writer->WaitMedia(&info), S_OK);
  EXPECT_EQ(info.type, 0x50);
  EXPECT_EQ(info.status, 1);
  ASSERT_EQ(writer->LockTray(), S_OK);
  ASSERT_EQ(writer->BurnFiles(sources_, destinations_, u"", u"BACKUP"), S_OK);
  ASSERT_EQ(writer->UnlockTray(), S_OK);
  EXPECT_EQ(State().status, zvsim::MediumStatus::Closed);
  EXPECT_EQ(State().locks, 0u);
  EXPECT_FALSE(machine_.Exists(u"C:\\Temp\\Image.iso.iso"));  // the image was removed after the burn
  std::vector<std::u16string> files;
  ASSERT_EQ(zvsim::ListFiles(u'E', &files), zvsim::Result::Ok);
  EXPECT_EQ(files, (std::vector<std::u16string>{u"Drivers\\", u"Drivers\\net\\", u"Drivers\\net\\e1000.inf",
                                                u"Drivers\\video.inf", u"readme.txt"}));
  EXPECT_EQ(writer->VerifyMedia(sources_, destinations_), S_OK);
  ASSERT_EQ(writer->GetMediaInfo(&info), S_OK);
  EXPECT_EQ(info.status, 3);
}

TEST_F(CLEndToEndTest, CancelDuringTheBurnLeavesAUsableDiscAndAnswersTheCancel) {
  CZVWriter* writer = FromManager();
  int progressSeen = 0;
  sink_.onEvent = [&](ZVODDEventEnum code, const ZVODDEventInfo& info) {
    if (code == ZVODD_OPERATION_BURN_ISO && info.phase == ZVODD_PHASE_PROGRESS && ++progressSeen == 2)
      writer->UserCancel();
  };
  EXPECT_EQ(writer->BurnFiles(sources_, destinations_, u"", u"BACKUP"), CL_E_USER_ABORT);
  EXPECT_EQ(State().status, zvsim::MediumStatus::Blank);
  EXPECT_EQ(State().used, 0u);
  EXPECT_TRUE(Called("Service.Cancel"));

  sink_.onEvent = nullptr;
  ASSERT_EQ(writer->ForceOperationState(CZVWriter::OPERATION_STATE_IDLE), S_OK);
  ASSERT_EQ(writer->BurnFiles(sources_, destinations_, u"", u"BACKUP"), S_OK);
  EXPECT_EQ(writer->VerifyMedia(sources_, destinations_), S_OK);
}

}  // namespace
}  // namespace zvtesting
