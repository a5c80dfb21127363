// zvclient's main job through ICOMArchiver. Sections: small helpers; the server (registration and
// creation by ProgID); the devices; the job.
#include "client/comcopy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "archiver/editions/ORLConfig.h"
#include "client/ConsoleObserver.h"
#include "client/console.h"
#include "client/copyjob.h"
#include "client/failures.h"
#include "client/sourcelist.h"
#include "filecopier/ZVFileCopier.h"
#include "filecopier/fcresults.h"
#include "foundation/ZVSystem.h"
#include "win/errorinfo.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"

namespace zvclient {

namespace {

constexpr char16_t kServerModule[] = u"COMZRVArchiver.dll";
constexpr char16_t kProgId[] = u"COMZRVArchiver.COMArchiver";
// The kinds a client of this machine may choose: writers, disks and USB disks. A network share
// cannot be a target through ICOMArchiver: no method of it sets the share's path.
constexpr DevicesTypeEnum kAllowedDevices =
    DevicesTypeEnum(ARCHIVER_DEVICE_ODD | ARCHIVER_DEVICE_HDD | ARCHIVER_DEVICE_USB);

// ---- small helpers

// One reference to an interface, released when it goes.
template <class I>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  I** Out() {
    Reset();
    return &p_;
  }
  I* operator->() const { return p_; }
  I* get() const { return p_; }

 private:
  I* p_ = nullptr;
};

std::u16string Take(BSTR b) {
  std::u16string text = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return text;
}

const char* EditionName(int edition) { return edition == VESK_FACTORY ? "Vesk" : edition == ORL_FACTORY ? "ORL" : "?"; }

bool Same(const std::u16string& a, const char16_t* b) { return zvplatform::ToLower(a) == b; }

// Where the ORL edition's recovery files lie in `mode` (outside its factory state), as the edition
// answers it; "" when it cannot say (the product's key names no install folder).
std::u16string OrlRecoveryFiles(int mode) {
  ZrvGenericArchiver::ORLConfig edition;
  edition.SetMode(mode);
  wstring16 location;
  bool isRecoveryPartition = false;
  return SUCCEEDED(edition.GetRPFilesLocation(location, isRecoveryPartition)) ? location : u"";
}

// ---- the server

// What regsvr32 does: the module from the machine's module folder, its DllRegisterServer.
HRESULT RegisterServer() {
  HMODULE module = LoadLibraryW(kServerModule);
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  using Entry = HRESULT (*)();
  auto entry = reinterpret_cast<Entry>(GetProcAddress(module, "DllRegisterServer"));
  const HRESULT hr = entry ? entry() : CO_E_ERRORINDLL;
  FreeLibrary(module);
  return hr;
}

// ---- the devices

struct Device {
  ULONG position = 0;  // in the client's list
  DeviceInfoTypeEnum type = DEVICE_TYPE_UNKNOWN;
  std::u16string letter, name, media;
  ULONG engineIndex = 0;
};

bool Describe(IArchiverDeviceInfo* info, Device& out) {
  BSTR b = nullptr;
  if (FAILED(info->GetType(&out.type))) return false;
  if (SUCCEEDED(info->GetDeviceLetter(&b))) out.letter = Take(b);
  if (SUCCEEDED(info->GetName(&b))) out.name = Take(b);
  if (SUCCEEDED(info->GetLoadedMediaText(&b))) out.media = Take(b);
  info->GetDeviceIndex(&out.engineIndex);
  return true;
}

const char* Kind(DeviceInfoTypeEnum type) {
  switch (type) {
    case DEVICE_TYPE_OPTICAL_DEVICE: return "optical";
    case DEVICE_TYPE_LOCAL_HARD_DRIVE: return "disk";
    case DEVICE_REMOVABLE_USB_DEVICE: return "USB disk";
    case DEVICE_TYPE_NETWORK_HARD_DRIVE: return "network";
    default: return "?";
  }
}

bool Matches(const Device& d, const std::u16string& target) {
  if (Same(target, u"cd") || Same(target, u"dvd")) return d.type == DEVICE_TYPE_OPTICAL_DEVICE;
  if ((target.size() == 2 && target[1] == u':') || target.size() == 1)
    return !d.letter.empty() && zvplatform::ToUpper(d.letter.substr(0, 1)) == zvplatform::ToUpper(target.substr(0, 1));
  return false;
}

// ---- the job

class ArchiveJob {
 public:
  explicit ArchiveJob(const ArchiveOptions& o) : options_(o) {}

  ~ArchiveJob() {
    // The archiver first: its engine's clean-up still calls the observer it holds, which must
    // no longer call the archiver that is going.
    if (observer_) observer_->ForgetArchiver();
    archiver_.Reset();
    zvfilecopier::ZVFileCopier::LetGoOfLetter(hold_);
    if (observer_) observer_->Release();
    if (comStarted_) CoUninitialize();
    RemoveRunFiles();
  }

  // What the run left in the engine's image folder.
  void SayImagesLeft() {
    if (observer_) observer_->SayImagesLeft();
  }

  int Run() {
    const auto start = std::chrono::steady_clock::now();
    for (const std::u16string& source : options_.folders)
      if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Complain("no source %s on this machine", U8(source).c_str());
        return kExitFailed;
      }
    options_.folders = SourcesCopiedOnce(options_.folders);
    if (!CreateArchiver() || !SetUp() || !ChooseTarget() || !AddSources()) return kExitFailed;
    // A disk takes the copy as one medium, whose room Check judges: it is judged before the plan is
    // said, so that a plan said (and a dry run that ends well) means the copy fits. A disc is checked
    // once it is in the drive.
    const bool optical = target_.type == DEVICE_TYPE_OPTICAL_DEVICE;
    HRESULT hr = S_OK;
    if (!optical || options_.dryRun) {
      hr = archiver_->Check();
      if (observer_->Stopped()) return StoppedBeforeStart();
      if (FAILED(hr)) return Fail("Check", hr);
    }
    if (!SayPlan()) return kExitFailed;
    if (options_.dryRun) {
      std::printf("%s\n", kDryRunDone);
      return kExitDone;
    }
    // The disc goes in before Check: Check chooses the burning engine for the kind of disc loaded,
    // and Prepare takes the disc (its kind, its room, whether it must be erased).
    if (optical) {
      if (!FirstDisc()) return drive_->Declined() ? StoppedBeforeStart() : kExitFailed;
      hr = archiver_->Check();
    }
    // A stop asked before Start stops before Start: nothing is copied.
    if (observer_->Stopped()) return StoppedBeforeStart();
    if (FAILED(hr)) return Fail("Check", hr);
    hr = archiver_->Prepare();
    // A disc taken out after it was accepted, before the plan judged it, is waited for again as
    // one taken out a moment earlier is.
    while (FAILED(hr) && drive_ && drive_->Empty() && !observer_->Stopped()) {
      if (!FirstDisc()) return drive_->Declined() ? StoppedBeforeStart() : kExitFailed;
      hr = archiver_->Prepare();
    }
    if (observer_->Stopped()) return StoppedBeforeStart();
    if (FAILED(hr)) return Fail("Prepare", hr);
    LONG count = 0;
    archiver_->GetMediaCountForType(MEDIA_TYPE_CURRENT, &count);
    observer_->SetMediaCount(count);
    count_ = count;
    // The plan Prepare made, for the disc in the drive and with the edition's own files.
    std::printf("planned: %ld medi%s\n", static_cast<long>(count), count == 1 ? "um" : "a");
    std::fflush(stdout);
    if (observer_->Stopped()) return StoppedBeforeStart();
    hr = archiver_->Start();
    return Finish(hr, start);
  }

 private:
  bool CreateArchiver() {
    comStarted_ = SUCCEEDED(CoInitialize(nullptr));
    HRESULT hr = RegisterServer();
    if (FAILED(hr)) return Failed("DllRegisterServer of COMZRVArchiver.dll", hr);
    CLSID clsid{};
    if (FAILED(hr = CLSIDFromProgID(kProgId, &clsid))) return Failed("CLSIDFromProgID", hr);
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICOMArchiver,
                          reinterpret_cast<void**>(archiver_.Out()));
    if (FAILED(hr)) return Failed("CoCreateInstance of COMZRVArchiver.COMArchiver", hr);
    BSTR version = nullptr;
    archiver_->GetFileCopierVersion(&version);
    WCHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    // The engine's version text starts with blanks.
    std::string engine = U8(Take(version));
    engine.erase(0, engine.find_first_not_of(' '));
    std::printf("zvclient: COMZRVArchiver.dll registered; %s %s created (copy engine %s)\n", U8(kProgId).c_str(),
                U8(text).c_str(), engine.c_str());
    return true;
  }

  bool SetUp() {
    HRESULT hr = archiver_->Initialize(FactoriesEnum(options_.edition), kAllowedDevices);
    if (FAILED(hr)) return Failed("Initialize", hr);
    std::printf("edition: %s\n", EditionName(options_.edition));
    observer_ = new ConsoleObserver(archiver_.get(), nullptr, options_.automatic, options_.showDiscs);
    observer_->SetYes(options_.yes);
    observer_->SetDryRun(options_.dryRun);
    observer_->images.Keep(options_.keepImages);
    if (FAILED(hr = archiver_->SetObserver(observer_))) return Failed("SetObserver", hr);
    if (options_.mode != ARCHIVER_MODE_UNSET && FAILED(hr = archiver_->SetMode(ArchiverModeEnum(options_.mode))))
      return Failed("SetMode", hr);
    if (FAILED(hr = archiver_->RefreshTargets())) return Failed("RefreshTargets", hr);
    return true;
  }

  bool ChooseTarget() {
    ULONG count = 0;
    archiver_->GetDeviceCount(&count);
    // Said with the run, or on standard error with the failure when none is the target asked for.
    std::string list = "targets of this machine:\n";
    std::u16string optical;  // the letters of the writers listed
    int chosen = -1;
    for (ULONG i = 0; i < count; ++i) {
      Ref<IArchiverDeviceInfo> info;
      Device d;
      d.position = i;
      if (FAILED(archiver_->GetDeviceInfo(i, info.Out())) || !Describe(info.get(), d)) continue;
      char line[512];
      std::snprintf(line, sizeof line, "  %lu  %s:  %-9s %s\n", static_cast<unsigned long>(i),
                    d.letter.empty() ? "-" : U8(d.letter).c_str(), Kind(d.type), U8(d.name).c_str());
      list += line;
      if (d.type == DEVICE_TYPE_OPTICAL_DEVICE && !d.letter.empty()) optical += zvplatform::ToUpper(d.letter[0]);
      if (chosen < 0 && Matches(d, options_.target)) {
        chosen = static_cast<int>(i);
        target_ = d;
      }
    }
    list += UnusableBurnerLines([&](char16_t letter) { return optical.find(letter) != std::u16string::npos; });
    // A drive another copy holds may be on no device of the list (a USB disk whose partitions its
    // preparation makes anew): it is in use, not missing.
    if (chosen < 0 && options_.target.size() <= 2 && !Same(options_.target, u"cd") &&
        zvfilecopier::ZVFileCopier::IsLetterHeldByAnotherCopy(options_.target[0])) {
      const std::string letter = U8(zvplatform::ToUpper(options_.target.substr(0, 1))) + ":";
      PrintFailure("SelectTargetDevice", zvfilecopier::ERROR_TARGET_IN_USE, letter);
      return false;
    }
    if (chosen < 0) {
      Complain("no target \"%s\" on this machine", U8(options_.target).c_str());
      std::fputs(list.c_str(), stderr);
      return false;
    }
    std::fputs(list.c_str(), stdout);
    HRESULT hr = archiver_->SelectTargetDevice(static_cast<ULONG>(chosen));
    if (FAILED(hr)) return Failed("SelectTargetDevice", hr);
    if (target_.type == DEVICE_TYPE_OPTICAL_DEVICE) {
      drive_ = std::make_unique<Drive>(target_.letter[0], 0, options_.automatic);
      drive_->SetYes(options_.yes);
      drive_->SetLeastMB(LeastDiscMB());
      observer_->SetDrive(drive_.get());
    }
    std::printf("target: %s\n", TargetText().c_str());
    return true;
  }

  // The plan as the archiver's planner makes it of the sources, said before a disc is asked for:
  // for a disc target, discs of the room of a blank disc already in the drive, else of the CD-R the
  // client asks for (702 MB), as Prepare plans for the disc it finds. A plan the planner cannot make fails there with --dry-run; a copy finds the
  // same cause in Check or Prepare, which say it as they always have.
  bool SayPlan() {
    const bool optical = target_.type == DEVICE_TYPE_OPTICAL_DEVICE;
    LONGLONG discMB = static_cast<LONGLONG>(DiscMB(zvsim::DefaultCapacity(zvsim::MediumKind::CdR)));
    std::string kind = "CD";
    LONG count = 0;
    HRESULT hr;
    if (optical) {
      Ref<IArchiverDeviceInfo> info;
      LONGLONG room = 0;
      BSTR text = nullptr;
      if (SUCCEEDED(archiver_->GetTargetInfo(info.Out())) && info.get() && SUCCEEDED(info->GetAvailableSpace(&room)) &&
          room > 0 && SUCCEEDED(info->GetLoadedMediaText(&text))) {
        discMB = room;
        kind = U8(Take(text));
      }
      hr = archiver_->GetMediaCountForSize(static_cast<ULONGLONG>(discMB), &count);
    } else {
      hr = archiver_->GetMediaCountForType(MEDIA_TYPE_CURRENT, &count);
    }
    const char* what = optical ? "GetMediaCountForSize" : "GetMediaCountForType";
    // A file that no medium takes is said with the plan, before any disc is asked for.
    if (optical && (hr == zvfilecopier::ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM || hr == kFileTooLargeForADisc))
      return Failed(what, hr, LargerThanMediumSubject(options_.folders, discMB));
    if (FAILED(hr)) return !options_.dryRun || Failed(what, hr);
    observer_->SetDiscSize(optical ? static_cast<unsigned long long>(discMB) : 0);
    zvclient::SayPlan(target_.type, count, static_cast<unsigned long long>(discMB), kind, SourcesSize(), TargetText());
    return true;
  }

  // How much the sources hold: to the byte for folders and files alone, else as the archiver
  // counts it, in whole megabytes (a smaller copy is not said to hold none).
  std::string SourcesSize() const {
    if (options_.lists.empty() && !options_.recoveryPartition) {
      unsigned long long bytes = 0;
      for (const std::u16string& source : options_.folders) bytes += BytesBelow(source);
      return Megabytes(bytes);
    }
    ULONGLONG totalMB = 0;
    archiver_->GetSourceTotalSize(&totalMB);
    return totalMB == 0 ? std::string("less than 1 MB") : std::to_string(totalMB) + " MB";
  }

  // The least room of a first disc on which the planner can plan a medium: the largest file of the
  // sources (whole, as a disc takes a file), and a whole megabyte, as the engine counts a disc's room.
  // The files of lists and of the recovery files are the archiver's to know.
  std::uint64_t LeastDiscMB() const {
    constexpr unsigned long long kMB = 1048576;
    unsigned long long largest = 0;
    for (const std::u16string& source : options_.folders) {
      unsigned long long bytes = 0;
      if (!LargestFile(source, &bytes).empty()) largest = std::max(largest, bytes);
    }
    return std::max<std::uint64_t>(1, (largest + kMB - 1) / kMB);
  }

  // For a disc target, a blank disc in the drive for the first medium.
  bool FirstDisc() {
    // The drive is held before a disc is put in: a drive another copy writes is refused untouched.
    if (drive_ && !hold_ && !zvfilecopier::ZVFileCopier::HoldLetter(drive_->Letter(), hold_)) {
      PrintFailure("Check", zvfilecopier::ERROR_TARGET_IN_USE, TargetText());
      return false;
    }
    if (!drive_ || drive_->EnsureBlank("medium 1")) return true;
    if (!drive_->Declined()) Complain("%s", drive_->NoBlankDisc().c_str());
    return false;
  }

  bool AddSources() {
    HRESULT hr;
    if (!options_.folders.empty()) {
      std::string error;
      const std::vector<std::u16string> lists = WriteSourceLists(options_.folders, &error);
      if (lists.empty()) {
        Complain("%s", error.c_str());
        return false;
      }
      for (const std::u16string& list : lists) {
        std::printf("sources: the client's list %s\n", U8(list).c_str());
        if (FAILED(hr = AddList(list))) return Failed("AddSourcesFromXml", hr, U8(list));
      }
    }
    for (const std::u16string& list : options_.lists) {
      std::printf("sources: the list %s\n", U8(list).c_str());
      if (FAILED(hr = AddList(list))) return Failed("AddSourcesFromXml", hr, U8(list));
    }
    if (options_.recoveryPartition) {
      // The ORL edition takes its recovery partition itself only in its factory state; in its other
      // modes the recovery files below its install folder.
      std::u16string location;
      if (options_.edition == ORL_FACTORY && options_.mode != ORL_FACTORY_STATE) {
        location = OrlRecoveryFiles(options_.mode);
        std::printf("sources: the edition's recovery files %s\n",
                    location.empty() ? "below its install folder" : U8(location).c_str());
      } else {
        BSTR where = nullptr;
        archiver_->GetRPLocation(&where);
        location = Take(where);
        std::printf("sources: the recovery partition%s%s\n", location.empty() ? "" : " ", U8(location).c_str());
      }
      if (FAILED(hr = archiver_->AddSourcesFromRP())) return Failed("AddSourcesFromRP", hr, U8(location));
    }
    return true;
  }

  HRESULT AddList(const std::u16string& path) {
    BSTR b = SysAllocString(path.c_str());
    const HRESULT hr = archiver_->AddSourcesFromXml(b);
    SysFreeString(b);
    return hr;
  }

  std::string TargetText() const {
    std::string text = U8(target_.letter) + ": " + U8(target_.name);
    return text;
  }

  // Called right after the failed call: its error object is the thread's until the next call.
  bool Failed(const char* what, HRESULT hr, const std::string& subject = "") {
    // A file that no medium takes is said with its size and the medium's, which the server does not say.
    const std::u16string server =
        hr == zvfilecopier::ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM || hr == kFileTooLargeForADisc ? u"" : ServerSubject();
    // A source changed since the plan is named by its path: said as `zvclient copy` says it.
    const std::string told = server.empty()                                                ? std::string()
                             : hr == zvfilecopier::ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED ? ChangedSourceSubject(server)
                                                                                          : U8(server);
    if (observer_) observer_->EndLine();
    PrintFailure(what, hr, !told.empty() ? told : subject.empty() ? Subject(hr) : subject);
    return false;
  }

  // What the server's error object says the failure concerns (a file, a setting, a list's entry);
  // "" when it left none.
  std::u16string ServerSubject() const {
    Ref<ISupportErrorInfo> support;
    if (!archiver_.get() ||
        FAILED(archiver_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(support.Out()))) ||
        support->InterfaceSupportsErrorInfo(IID_ICOMArchiver) != S_OK)
      return u"";
    Ref<IErrorInfo> info;
    if (GetErrorInfo(0, info.Out()) != S_OK) return u"";
    BSTR description = nullptr;
    if (FAILED(info->GetDescription(&description))) return u"";
    return Take(description);
  }

  int Fail(const char* what, HRESULT hr) {
    Failed(what, hr);
    return kExitFailed;
  }

  // The file or device a failure concerns, as far as the client can tell: the source of a failure
  // of the sources, else the target.
  std::string Subject(HRESULT hr) const {
    if (hr == zvfilecopier::ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM || hr == kFileTooLargeForADisc) {
      LONGLONG mediumMB = 0;
      Ref<IArchiverDeviceInfo> info;
      if (SUCCEEDED(archiver_->GetTargetInfo(info.Out())) && info.get()) info->GetCapacity(&mediumMB);
      return LargerThanMediumSubject(options_.folders, mediumMB);
    }
    if (const std::optional<std::string> source = SourceSubject(hr, options_.folders)) return *source;
    return target_.letter.empty() ? "" : TargetText();
  }

  int StoppedBeforeStart() {
    observer_->EndLine();
    std::string what = "nothing was copied to " + TargetText();
    if (!observer_->changed.empty()) what += " (it was " + observer_->changed + ")";
    Complain("stopped before the copy began: %s", what.c_str());
    return kExitStopped;
  }


  int Finish(HRESULT hr, std::chrono::steady_clock::time_point start) {
    observer_->EndLine();
    const int written = observer_->media;
    // The engine reports the end of Start also when the user declined the next medium.
    const bool complete = SUCCEEDED(hr) && written >= count_;
    if (observer_->aborted && !complete) {
      Complain("aborted after medium %d of %ld: %s", written, count_, WhatWasWritten(written).c_str());
      return kExitStopped;
    }
    if (observer_->declined && !complete) {
      Complain("stopped after medium %d of %ld", written, count_);
      return kExitStopped;
    }
    if (FAILED(hr)) return Fail("Start", hr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("zvclient: copy complete\n");
    if (observer_->aborted) std::printf("  (%s came when every medium was written)\n", InterruptName());
    std::printf("  media:    %d of %ld, on %s\n", written, count_, TargetText().c_str());
    std::printf("  files:    %d\n", observer_->files);
    std::printf("%s", LeftOffLine(observer_->leftOffAtCheck, observer_->leftOff).c_str());
    std::printf("  bytes:    %llu (%s)\n", observer_->bytes, Megabytes(observer_->bytes).c_str());
    std::printf("  time:     %.1f s\n", seconds);
    return kExitDone;
  }

  // After an abort: which media are whole, which was begun, which were not written.
  std::string WhatWasWritten(int written) const {
    std::string text = written == 0   ? std::string("no medium is whole")
                       : written == 1 ? std::string("medium 1 is whole")
                                      : "media 1 to " + std::to_string(written) + " are whole";
    int next = written + 1;
    if (observer_->begun && next <= count_) {
      // A stop that came while the disc was burnt may let the burn end: the disc is then whole
      // and closed, but unverified.
      const bool burnt = drive_ && drive_->Burnt();
      text += "; medium " + std::to_string(next) + (burnt ? " was burnt and not verified" : " was begun and is not whole");
      ++next;
    }
    if (next == count_) text += "; medium " + std::to_string(next) + " was not written";
    else if (next < count_) text += "; media " + std::to_string(next) + " to " + std::to_string(count_) + " were not written";
    return text;
  }

  ArchiveOptions options_;
  std::unique_ptr<Drive> drive_;
  ConsoleObserver* observer_ = nullptr;  // one reference of ours
  Ref<ICOMArchiver> archiver_;
  Device target_;
  long count_ = 0;
  bool comStarted_ = false;
  HANDLE hold_ = nullptr;  // the disc target's, from before its first disc until the run ends
};

}  // namespace

int RunArchive(const ArchiveOptions& options) {
  RemoveFilesOfEndedRuns();
  ArchiveJob job(options);
  const int code = job.Run();
  job.SayImagesLeft();
  return code;
}

}  // namespace zvclient
