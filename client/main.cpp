// zvclient: the command-line client on a simulated machine. Its main job drives a copy through the
// COM server (zvclient archive); without arguments it shows that job on a fresh default machine:
// the sample tree copied through ICOMArchiver onto three simulated CDs, each verified, and what
// each disc holds. copy and resume drive the copy engine directly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/comcopy.h"
#include "client/console.h"
#include "client/copyjob.h"
#include "client/copymachine.h"
#include "client/selfcheck.h"
#include "filecopier/typelib_enums.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  zvclient                        demonstration: a fresh default machine, its trees S:\\Sample and\n"
    "                                  S:\\Recordings copied through the COM server onto three simulated CDs\n"
    "                                  in D:, each verified and listed (zvclient archive S:\\Sample\n"
    "                                  S:\\Recordings --to cd --auto --show)\n"
    "  zvclient archive [SOURCE...] --to TARGET [--list XML]... [--rp] [--edition orl|vesk] [--mode N]\n"
    "                   [--auto] [--show]\n"
    "  zvclient copy SOURCE... --to TARGET [--session NAME] [--auto] [--medium MB] [--show]\n"
    "  zvclient resume SESSION [--auto] [--show]\n"
    "  zvclient machine [FOLDER]       builds the default machine (in a new temporary folder without FOLDER)\n"
    "  zvclient selfcheck [--keep]     the platform's self-check on a bare default machine\n"
    "\n"
    "archive drives the copy through COM: it registers COMZRVArchiver.dll, creates\n"
    "COMZRVArchiver.COMArchiver by its ProgID, initializes the edition (default orl), lists the devices,\n"
    "selects TARGET (cd or a drive letter; a network share cannot be a target through COM) and adds the\n"
    "sources: each SOURCE through a client source list it writes, each --list as it is, and with --rp the\n"
    "edition's recovery files; then Check, Prepare and Start. --mode N sets the archiving mode\n"
    "(ArchiverModeEnum; 100 is the ORL factory state, in which --rp copies the recovery partition R:\n"
    "itself, else the ORL edition's recovery files below its install folder). Ctrl-C aborts the copy.\n"
    "copy and resume drive the copy engine directly.\n"
    "\n"
    "SOURCE is a file or folder of the machine (S:\\Sample). TARGET names the medium:\n"
    "  E:            a disk or USB disk by its drive letter (the whole copy goes on it)\n"
    "  cd            the CD/DVD writer: the copy is planned over as many discs as needed\n"
    "  share         the network share \\\\ZVNAS\\Backup, or the UNC path of another share \\\\SERVER\\SHARE\n"
    "--session NAME  first part of the session name (default \"Session\"); the full name is printed\n"
    "--auto          swaps the discs itself; otherwise each next disc is asked for: swap it with\n"
    "                zvdrive in another terminal and press Enter (q, or the end of input, stops;\n"
    "                the session stays open for `zvclient resume`)\n"
    "--medium MB     size of one simulated disc (default 16; copy and resume only: through COM a disc\n"
    "                holds what its kind holds, 650 MB for a CD)\n"
    "--show          lists what each written disc holds\n"
    "\n"
    "archive, copy and resume work on the machine named by ZV_MACHINE; without it archive and copy build a\n"
    "default machine and print its folder. Exit codes: 0 done, 1 failed, 2 wrong use, 3 stopped (copy and\n"
    "resume: resumable; archive: by the user or Ctrl-C).\n";

std::u16string Wide(const char* s) { return zvplatform::Utf8ToUtf16(s); }

int Usage() {
  std::fprintf(stderr, "%s", kUsage);
  return zvclient::kExitUsage;
}

// The engine's waits poll with Sleep: in virtual time they cost nothing.
void UseVirtualTime() { zvplatform::Clock::UseVirtualTime(zvplatform::Clock::Now(), GetTickCount64()); }

std::string ErrorText(DWORD code) {
  return std::to_string(code) + " (" + zvplatform::Utf16ToUtf8(zvplatform::SystemMessage(code)) + ")";
}

// A machine for copy and resume: ZV_MACHINE, else (for copy) a new default machine that stays.
bool PickMachine(bool mayBuild) {
  const char* named = std::getenv("ZV_MACHINE");
  if (named && *named) {
    const std::string problem = zvplatform::MachineProblem();
    if (!problem.empty()) std::printf("zvclient: %s\n", problem.c_str());
    return problem.empty();
  }
  if (!mayBuild) {
    std::printf("zvclient: set ZV_MACHINE to the machine folder of the session\n");
    return false;
  }
  const std::string folder = zvplatform::NewMachineFolder("zv-machine-");
  std::string error;
  if (folder.empty() || !zvclient::BuildClientMachine(folder, &error)) {
    std::printf("zvclient: %s\n", folder.empty() ? ("no machine folder: error " + ErrorText(GetLastError())).c_str()
                                                 : error.c_str());
    return false;
  }
  std::printf("zvclient: new default machine in %s (ZV_MACHINE=%s to work on it again)\n", folder.c_str(),
              folder.c_str());
  return true;
}

int Demo(bool keep) {
  const std::string folder = zvplatform::NewMachineFolder("zv-demo-");
  std::string error;
  if (folder.empty() || !zvclient::BuildClientMachine(folder, &error)) {
    std::printf("zvclient: %s\n", folder.empty() ? ("no machine folder: error " + ErrorText(GetLastError())).c_str()
                                                 : error.c_str());
    if (!folder.empty()) zvplatform::RemoveMachineFolder(folder);
    return zvclient::kExitFailed;
  }
  std::printf("zvclient: demonstration on a fresh default machine in %s\n", folder.c_str());
  std::printf("  D: CD/DVD writer (PrimoSDK simulator), E: USB disk, S: data drive, R: recovery partition,\n"
              "  \\\\ZVNAS\\Backup share; the ORL and Vesk editions; the COM server COMZRVArchiver.dll\n");
  std::printf("  zvclient archive S:\\Sample S:\\Recordings --to cd --auto --show\n");
  std::fflush(stdout);
  zvclient::CatchInterrupt();
  UseVirtualTime();
  zvclient::ArchiveOptions o;
  o.folders = {zvclient::kSampleTree, zvclient::kRecordingsTree};
  o.target = u"cd";
  o.automatic = true;
  o.showDiscs = true;
  const int result = zvclient::RunArchive(o);
  zvplatform::UseMachine("");
  if (keep) std::printf("  machine kept in %s (ZV_MACHINE=%s)\n", folder.c_str(), folder.c_str());
  else zvplatform::RemoveMachineFolder(folder);
  return result;
}

int Machine(const char* where) {
  std::string folder = where ? where : zvplatform::NewMachineFolder("zv-machine-");
  std::string error;
  if (folder.empty() || !zvclient::BuildClientMachine(folder, &error)) {
    std::printf("zvclient: %s\n", folder.empty() ? "no machine folder" : error.c_str());
    return zvclient::kExitFailed;
  }
  std::printf("zvclient: default machine in %s\n  export ZV_MACHINE=%s\n", folder.c_str(), folder.c_str());
  return zvclient::kExitDone;
}

int Archive(int argc, char** argv) {
  zvclient::ArchiveOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--to" && hasValue) o.target = Wide(argv[++i]);
    else if (a == "--list" && hasValue) o.lists.push_back(Wide(argv[++i]));
    else if (a == "--rp") o.recoveryPartition = true;
    else if (a == "--edition" && hasValue) {
      const std::string e = argv[++i];
      if (e == "orl") o.edition = ORL_FACTORY;
      else if (e == "vesk") o.edition = VESK_FACTORY;
      else return Usage();
    } else if (a == "--mode" && hasValue) o.mode = std::atoi(argv[++i]);
    else if (a == "--auto") o.automatic = true;
    else if (a == "--show") o.showDiscs = true;
    else if (a.rfind("--", 0) == 0) return Usage();
    else o.folders.push_back(Wide(argv[i]));
  }
  if (o.target.empty() || (o.folders.empty() && o.lists.empty() && !o.recoveryPartition))
    return Usage();
  if (!PickMachine(true)) return zvclient::kExitFailed;
  zvclient::CatchInterrupt();
  UseVirtualTime();
  return zvclient::RunArchive(o);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return Demo(false);
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf("%s", kUsage);
    return zvclient::kExitDone;
  }
  if (command == "demo") return Demo(argc > 2 && std::strcmp(argv[2], "--keep") == 0);
  if (command == "selfcheck") return RunSelfCheck(argc > 2 && std::strcmp(argv[2], "--keep") == 0);
  if (command == "machine") return Machine(argc > 2 ? argv[2] : nullptr);
  if (command == "archive") return Archive(argc, argv);
  if (command != "copy" && command != "resume") return Usage();

  zvclient::CopyOptions o;
  std::vector<std::u16string> words;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--to" && hasValue) o.target = Wide(argv[++i]);
    else if (a == "--session" && hasValue) o.session = Wide(argv[++i]);
    else if (a == "--medium" && hasValue) o.mediumMB = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--auto") o.automatic = true;
    else if (a == "--show") o.showDiscs = true;
    else if (a.rfind("--", 0) == 0) return Usage();
    else words.push_back(Wide(argv[i]));
  }
  if (command == "copy") {
    if (words.empty() || o.target.empty() || o.mediumMB == 0) return Usage();
    o.sources = words;
    if (!PickMachine(true)) return zvclient::kExitFailed;
    UseVirtualTime();
    return zvclient::RunCopy(o);
  }
  if (words.size() != 1) return Usage();
  if (!PickMachine(false)) return zvclient::kExitFailed;
  UseVirtualTime();
  return zvclient::RunResume(words[0], o.automatic, o.showDiscs);
}
