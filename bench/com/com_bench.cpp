// bench_com: the cost of the COM layer on a whole copy. The same archive copy of 20 000 small files
// (0..4 KiB) onto a fixed disk with the ORL edition, once through ICOMArchiver (the library
// registered and its object created by ProgID, a client observer that answers every question) and
// once through the archiver engine ZRVArchiver called directly, one timed run each after an untimed
// warm-up. Each copy is checked (file count, then `diff -r -q` against the sources) before the
// ratio engine time / COM time is printed beside its goal.
//   bench_com [files]   the number of small files (20 000 by default; fewer for a quick check)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "archiver/ZRVArchiver.h"
#include "archiver/editions/ZVArchiverFactory.h"
#include "comserver/COMZRVArchiverLib.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "platform/testing/disk_fixtures.h"
#include "win/clock.h"
#include "win/com.h"
#include "win/machine.h"
#include "win/modules.h"

namespace {

using zvbench::Clock;
using zvbench::Die;
using zvbench::Run;
using zvbench::Seconds;
constexpr double kGoal = 0.98;
constexpr char16_t kList[] = u"C:\\Lists\\sources.xml";
constexpr char16_t kModulePath[] = u"C:\\Program Files\\ZRV\\COMZRVArchiver.dll";

void Check(HRESULT hr, const char* what) {
  if (hr != S_OK) Die(std::string(what) + " (" + std::to_string(static_cast<unsigned>(hr)) + ")");
}

// Small files of 0..4 KiB in folders of 100.
void MakeTree(const std::filesystem::path& root, int files) {
  std::mt19937_64 random(2026);
  std::vector<char> bytes;
  for (int i = 0; i < files; ++i) {
    const std::filesystem::path folder = root / ("set" + std::to_string(i / 1000)) / ("dir" + std::to_string(i / 100 % 10));
    if (i % 100 == 0) std::filesystem::create_directories(folder);
    bytes.resize(random() % (4 * 1024 + 1));
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(folder / ("file" + std::to_string(i) + ".dat"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// The engine's observer: every question answered as the client below answers it.
class EngineObserver final : public ZrvGenericArchiver::ZVArchiverObserver {
 public:
  void FileAlreadyExists(const wstring16&, bool& overwrite) override { overwrite = true; }
  void CopyMediaSucceeded(bool& goOn) override { goOn = true; }
  void TargetWillBeFormatedInNTFS(bool& goOn) override { goOn = true; }
  void TargetDeviceNotAvailable() override {}
  void DeviceListHasChanged() override {}
  void CopyHasFinished() override {}
  void CheckWaitMediaAbort(bool& abort) override { abort = false; }
};

// A client's observer that does nothing but answer: yes to going on and to overwriting.
class ClientObserver final : public IZRVArchiverObserver {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IZRVArchiverObserver)) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }  // lives on the stack of main
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT NotifyUser(ULONG, ULONG) override { return S_OK; }
  HRESULT CopyError(BSTR, ULONG, VARIANT_BOOL*, VARIANT_BOOL*) override { return S_OK; }
  HRESULT FileCopied(BSTR, BSTR) override { return S_OK; }
  HRESULT ProgressInfo(ULONGLONG, LONG, ULONGLONG, ULONGLONG) override { return S_OK; }
  HRESULT CopyMediaSucceeded(VARIANT_BOOL* v) override { return *v = VARIANT_TRUE, S_OK; }
  HRESULT CopyFailed(VARIANT_BOOL*) override { return S_OK; }
  HRESULT VerifFailed(VARIANT_BOOL*) override { return S_OK; }
  HRESULT FileAlreadyExists(BSTR, VARIANT_BOOL* v) override { return *v = VARIANT_TRUE, S_OK; }
  HRESULT UserMustCloseTray(VARIANT_BOOL*) override { return S_OK; }
  HRESULT TargetWillBeConvertedToNTFS(VARIANT_BOOL*) override { return S_OK; }
  HRESULT DriveMediaCreated(BSTR, BSTR, ULONGLONG, BSTR, ULONGLONG*) override { return S_OK; }
  HRESULT OpticalMediaCreated(BSTR, BSTR, ULONGLONG*) override { return S_OK; }
  HRESULT NetworkMediaCreated(BSTR, BSTR, BSTR, BSTR, ULONGLONG*) override { return S_OK; }
  HRESULT CopyHasFinished() override { return S_OK; }
  HRESULT RWDiscWillBeFormatted(VARIANT_BOOL*) override { return S_OK; }
  HRESULT TargetDeviceNotAvailable() override { return S_OK; }
  HRESULT DeviceListHasChanged() override { return S_OK; }
  HRESULT FileCopyProgress(BSTR, BSTR, ULONGLONG, ULONGLONG, LONG) override { return S_OK; }
  HRESULT TargetWillBeFormatedInNTFS(VARIANT_BOOL* v) override { return *v = VARIANT_TRUE, S_OK; }
  HRESULT CheckWaitMediaAbort(VARIANT_BOOL*) override { return S_OK; }
};

// The whole session on the engine, from Initialize to the end of Start; answers its time.
double ThroughEngine() {
  ZrvGenericArchiver::ZVArchiverFactory factory;  // outlives the engine, as in the COM object
  EngineObserver observer;
  factory.SetType(ORL_FACTORY);
  const auto start = Clock::now();
  {
    ZrvGenericArchiver::ZRVArchiver engine;
    Check(engine.SetFactory(&factory), "SetFactory");
    Check(engine.Initialize(ARCHIVER_DEVICE_HDD), "engine Initialize");
    Check(engine.SetObserver(&observer), "engine SetObserver");
    Check(engine.RefreshTargets(), "engine RefreshTargets");
    Check(engine.SetMode(ORL_EHC), "engine SetMode");
    Check(engine.SelectTargetDeviceFromLetter(u'E'), "engine SelectTargetDeviceFromLetter");
    Check(engine.AddSourcesFromXml(kList), "engine AddSourcesFromXml");
    Check(engine.Check(), "engine Check");
    Check(engine.Prepare(), "engine Prepare");
    Check(engine.Start(), "engine Start");
  }
  return Seconds(start);
}

// The same session through the registered library's object, created by ProgID.
double ThroughCom() {
  ClientObserver observer;
  BSTR list = SysAllocString(kList);
  BSTR letter = SysAllocString(u"E");
  const auto start = Clock::now();
  CLSID clsid{};
  Check(CLSIDFromProgID(u"COMZRVArchiver.COMArchiver", &clsid), "CLSIDFromProgID");
  void* p = nullptr;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICOMArchiver, &p), "CoCreateInstance");
  auto* archiver = static_cast<ICOMArchiver*>(p);
  Check(archiver->Initialize(ORL_FACTORY, ARCHIVER_DEVICE_HDD), "COM Initialize");
  Check(archiver->SetObserver(&observer), "COM SetObserver");
  Check(archiver->RefreshTargets(), "COM RefreshTargets");
  Check(archiver->SetMode(ORL_EHC), "COM SetMode");
  Check(archiver->SelectTargetDeviceFromLetter(letter), "COM SelectTargetDeviceFromLetter");
  Check(archiver->AddSourcesFromXml(list), "COM AddSourcesFromXml");
  Check(archiver->Check(), "COM Check");
  Check(archiver->Prepare(), "COM Prepare");
  Check(archiver->Start(), "COM Start");
  archiver->Release();
  const double seconds = Seconds(start);
  SysFreeString(list);
  SysFreeString(letter);
  return seconds;
}

// The copy on E: holds the tree, file for file; then it is removed for the next run.
void CheckAndClear(zvtesting::MachineBuilder& machine, const std::string& tree, int files, const char* side) {
  const std::string copy = machine.HostPath(u"E:\\data");
  int count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(copy))
    if (entry.is_regular_file()) ++count;
  if (count != files) Die(std::string(side) + ": " + std::to_string(count) + " files copied, the count");
  if (zvtesting::RunTool({"diff", "-r", "-q", tree, copy}).status != 0) Die(std::string(side) + ": the copy differs;");
  for (const auto& entry : std::filesystem::directory_iterator(machine.HostPath(u"E:\\"))) std::filesystem::remove_all(entry.path());
}

}  // namespace

int main(int argc, char** argv) {
  zvbench::Name() = "bench_com";
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (files < 1) Die("a file count of at least 1");
  zvtesting::MachineBuilder machine;
  machine.Windows(5, 1, 2600);
  // The device tests' machine, with a data volume (E:) large enough for the copy.
  constexpr std::uint64_t MiB = 1 << 20;
  const std::string ide = zvtesting::AddDisk(machine, 0, 256 * MiB, "IDE");
  zvtesting::Sfdisk(ide, "label: dos\n2048,16M,7\n,,5\n,200M,c\n");
  const auto parts = zvtesting::SfdiskDump(ide);
  zvtesting::FormatNtfs(ide, parts[0].start * 512, 16 * MiB, "SYSTEM");
  zvtesting::FormatFat(ide, parts[2].start * 512, 200 * MiB, "DATA");
  const std::string usb = zvtesting::AddDisk(machine, 2, 32 * MiB, "USBSTOR");
  zvtesting::Sfdisk(usb, "label: dos\n2048,16M,c\n,,7\n");
  zvtesting::FormatFat(usb, 2048 * 512, 16 * MiB, "STICK");
  machine.Drive(u'C', zvtesting::DriveKind::Fixed, u"NTFS", u"SYSTEM").DiskRegion(u'C', 0, 1).Capacity(u'C', 16 * MiB)
      .FreeSpace(u'C', 10 * MiB);
  machine.Drive(u'E', zvtesting::DriveKind::Fixed, u"FAT", u"DATA").DiskRegion(u'E', 0, 2).Capacity(u'E', 200 * MiB)
      .FreeSpace(u'E', 200 * MiB);
  machine.Drive(u'F', zvtesting::DriveKind::Removable, u"FAT", u"STICK").DiskRegion(u'F', 2, 1).Capacity(u'F', 16 * MiB)
      .FreeSpace(u'F', 16 * MiB);
  machine.Share(u"nas", u"backup").OpticalDrive(u'R');
  machine.Build();
  machine.Module(u"primosdk.dll", ZV_PRIMOSDK_MODULE);
  machine.File(u"C:\\WINDOWS\\explorer.exe", "MZ").Directory(u"C:\\WINDOWS\\system32");
  machine.Capacity(u'C', 8192ull << 20).FreeSpace(u'C', 4096ull << 20);
  machine.Drive(u'H').Capacity(u'H', 2048ull << 20).FreeSpace(u'H', 1024ull << 20);
  if (!zvplatform::WriteORLEdition(machine.Folder())) Die("WriteORLEdition");
  machine.Module(u"COMZRVArchiver.dll", ZV_COMZRVARCHIVER_MODULE);
  machine.File(kList,
               "<?xml version=\"1.0\"?>\n<Factory>\n"
               "  <FILE><FullPath>H:\\tree\\*.*</FullPath><TargetPath>\\data\\</TargetPath><Location>Any</Location></FILE>\n"
               "</Factory>\n");
  const std::string tree = machine.HostPath(u"H:\\tree");
  MakeTree(tree, files);
  zvplatform::ScopedVirtualTime virtualTime(SYSTEMTIME{2026, 12, 13, 0, 9, 0, 0, 0});

  Check(CoInitialize(nullptr), "CoInitialize");
  HMODULE module = LoadLibraryW(kModulePath);
  if (!module) Die("LoadLibraryW");
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  if (!reg) Die("DllRegisterServer lookup");
  Check(reg(), "DllRegisterServer");

  // Warm-up: the first copy of freshly written data is slow whoever makes it.
  ThroughEngine();
  CheckAndClear(machine, tree, files, "warm-up");
  Run({"sync"});
  const double com = ThroughCom();
  CheckAndClear(machine, tree, files, "COM");
  Run({"sync"});
  const double engine = ThroughEngine();
  CheckAndClear(machine, tree, files, "engine");
  std::printf("%d small files onto a fixed disk: engine %.2f s, COM %.2f s, engine/COM %.3f (goal >= %.2f)\n", files,
              engine, com, engine / com, kGoal);
  return 0;
}
