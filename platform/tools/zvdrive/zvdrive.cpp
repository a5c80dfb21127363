// zvdrive: loads, ejects and shows the media of the simulated optical drives of the machine named
// by ZV_MACHINE, so that a person or a script can feed a multi-disc copy.
//   zvdrive list                     the drives and what is in them
//   zvdrive show X                   one drive: tray, locks, medium and the disc's files; for a
//                                    real drive its address, medium, kept pseudo-discs and files
//   zvdrive open X | close X         the tray
//   zvdrive load X KIND [SECTORS]    a blank medium (KIND: CD-R, CD-RW, DVD-R, DVD+R, DVD-RW, DVD+RW,
//                                    "DVD-R DL", "DVD+R DL", DVD-RAM, BD-R, BD-RE, custom SECTORS)
//   zvdrive eject X                  opens the tray and takes the medium out
//   zvdrive unlock X                 drops the tray locks a program left (one that was killed)
//   zvdrive help | --help            this usage
//   zvdrive --version                its version
// Exit codes: 0 done, 1 refused by the drive or no machine (the reason on stderr), 2 wrong use.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/burner.h"
#include "sim/opticaldrive.h"
#include "win/machine.h"
#include "win/text.h"
#include "win/volumes.h"

namespace {

constexpr const char* kVersion = "zvdrive 1.0 (the simulated optical drives of a zv machine)\n";

constexpr const char* kKinds =
    "CD-R, CD-RW, DVD-R, DVD+R, DVD-RW, DVD+RW, \"DVD-R DL\", \"DVD+R DL\", DVD-RAM, BD-R, BD-RE, or custom with its "
    "SECTORS";

constexpr const char* kUsage =
    "usage: zvdrive list | show X | open X | close X | load X KIND [SECTORS] | eject X | unlock X | help\n"
    "       (the machine named by ZV_MACHINE; KIND: CD-R, CD-RW, DVD-R, DVD+R, DVD-RW, DVD+RW,\n"
    "       \"DVD-R DL\", \"DVD+R DL\", DVD-RAM, BD-R, BD-RE, or custom with its SECTORS;\n"
    "       unlock drops the tray locks that a program left, one that was killed)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Help() {
  std::fputs(kUsage, stdout);
  return 0;
}

bool Letter(const std::string& text, char16_t* letter) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return false;
  const char c = text[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  *letter = static_cast<char16_t>(c >= 'a' ? c - 'a' + 'A' : c);
  return true;
}

std::string Name(char16_t letter) { return std::string(1, static_cast<char>(letter)) + ":"; }

std::string MediumLine(const zvsim::DriveState& s) {
  if (!s.medium) return "no medium";
  std::string line = std::string(zvsim::KindName(s.kind)) + ", " + zvsim::StatusName(s.status) +
                     (s.status == zvsim::MediumStatus::Incomplete ? " (a session written and never closed)" : "") +
                     ", " + std::to_string(s.used) + " of " + std::to_string(s.capacity) + " sectors used";
  if (s.sessions) line += ", " + std::to_string(s.sessions) + (s.sessions == 1 ? " session" : " sessions");
  if (!s.label.empty()) line += ", \"" + zvplatform::Utf16ToUtf8(s.label) + "\"";
  return line;
}

std::string Identity(const zvsim::DriveDescription& d) { return d.vendor + " " + d.product + " " + d.revision; }

// Why the drive refused, in words.
std::string Why(zvsim::Result r, char16_t letter) {
  const std::string x = Name(letter);
  switch (r) {
    case zvsim::Result::NoMachine: return "no simulated machine (ZV_MACHINE)";
    case zvsim::Result::NoDrive:
      // A drive of the machine that is no writer is said as what it is.
      switch (GetDriveTypeW((std::u16string(1, letter) + u":\\").c_str())) {
        case DRIVE_CDROM: return x + " is a CD-ROM drive that is no simulated writer (zvdrive list shows the writers)";
        case DRIVE_REMOVABLE: return x + " is a USB disk, no optical drive (zvdrive list shows the optical drives)";
        case DRIVE_FIXED: return x + " is a fixed disk, no optical drive (zvdrive list shows the optical drives)";
        case DRIVE_REMOTE: return x + " is a network drive, no optical drive (zvdrive list shows the optical drives)";
        default: return "no drive " + x + " (zvdrive list shows the drives)";
      }
    case zvsim::Result::TrayOpen: return "the tray of " + x + " is open";
    case zvsim::Result::NoMedium: return "no medium in " + x;
    case zvsim::Result::MediumPresent: return "a medium is already in " + x + " (zvdrive eject " + x.substr(0, 1) + " takes it out)";
    case zvsim::Result::Locked: return "the tray of " + x + " is held shut";
    case zvsim::Result::NotReady: return x + " is not ready yet";
    case zvsim::Result::NotWritable: return x + " cannot write that medium";
    case zvsim::Result::NotRewritable: return "the medium in " + x + " is not rewritable";
    case zvsim::Result::NothingWritten: return "nothing was written to the medium in " + x;
    case zvsim::Result::Full: return "the medium in " + x + " is full";
    case zvsim::Result::Cancelled: return "cancelled";
    case zvsim::Result::BadImage: return "the image cannot be read";
    case zvsim::Result::Busy: {
      zvsim::DriveState s;
      if (zvsim::GetState(letter, &s) == zvsim::Result::Ok && s.holder)
        return x + " is busy: process " + std::to_string(s.holder) + " works on it";
      return x + " is busy with another operation (perhaps of another program)";
    }
    case zvsim::Result::IoError: return "the drive's files on the host cannot be read or written";
    case zvsim::Result::BadArgument: return "a value the drive does not take";
    case zvsim::Result::Incomplete: return "the medium in " + x + " holds a session that was never closed";
    default: return zvsim::ResultName(r);
  }
}

int Refused(const std::string& what, zvsim::Result r, char16_t letter) {
  std::fprintf(stderr, "zvdrive: %s refused: %s\n", what.c_str(), Why(r, letter).c_str());
  return 1;
}

// A tray held shut says who may hold it and how to free it.
int RefusedLocked(const std::string& what, char16_t letter) {
  Refused(what, zvsim::Result::Locked, letter);
  zvsim::DriveState s;
  const unsigned locks = zvsim::GetState(letter, &s) == zvsim::Result::Ok ? s.locks : 0;
  std::fprintf(stderr,
               "  the tray is held shut (%u lock%s); if the program that locked it no longer runs (it was\n"
               "  killed), free the drive with: zvdrive unlock %s\n",
               locks, locks == 1 ? "" : "s", std::string(1, static_cast<char>(letter)).c_str());
  return 1;
}

int List() {
  const auto drives = zvsim::ListDrives();
  if (drives.empty()) {
    std::fputs("no simulated optical drives\n", stdout);
    return 0;
  }
  for (const auto& d : drives) {
    zvsim::DriveState s;
    if (zvsim::Result r = zvsim::GetState(d.letter, &s); r != zvsim::Result::Ok)
      return Refused(Name(d.letter), r, d.letter);
    std::printf("%s %s: tray %s, %s\n", Name(d.letter).c_str(), Identity(d).c_str(),
                s.tray == zvsim::Tray::Open ? "open" : "closed", MediumLine(s).c_str());
  }
  return 0;
}

void ShowFiles(char16_t letter) {
  std::vector<std::u16string> files;
  if (zvsim::ListFiles(letter, &files) == zvsim::Result::Ok) {
    std::puts("files:");
    for (const auto& f : files) std::printf("  %s\n", zvplatform::Utf16ToUtf8(f).c_str());
  }
}

// A real drive: its address, where its medium is read from, the kept pseudo-discs.
int ShowBurner(char16_t letter, const zvsim::BurnerView& v) {
  std::printf("drive %s real drive %s (burnt through the libburn module ZVODDIM2.DLL)\n", Name(letter).c_str(),
              v.address.c_str());
  // Nothing of a drive that cannot be used is ever opened: it has no medium to show.
  if (!v.problem.empty()) {
    std::printf("the drive cannot be opened: %s\n", v.problem.c_str());
    return 0;
  }
  if (!v.readback.empty()) std::printf("read back from: %s\n", v.readback.c_str());
  std::printf("medium: %s\n",
              v.medium ? ("ISO 9660 volume \"" + zvplatform::Utf16ToUtf8(v.label) + "\"").c_str() : "none that can be read");
  // An unfinished disc says so, and what of a volume it holds: it is no medium of a copy.
  for (const zvsim::KeptDisc& kept : v.kept)
    std::printf("kept: %s%s\n", kept.path.c_str(),
                kept.whole ? "" : (std::string(kept.rejected ? " (rejected: " : " (unfinished: ") + kept.contents + ")").c_str());
  ShowFiles(letter);
  return 0;
}

int Show(char16_t letter) {
  if (zvsim::BurnerView v; zvsim::DescribeBurner(letter, &v) == zvsim::Result::Ok) return ShowBurner(letter, v);
  zvsim::DriveDescription d;
  zvsim::DriveState s;
  if (zvsim::Result r = zvsim::Describe(letter, &d); r != zvsim::Result::Ok) return Refused("show " + Name(letter), r, letter);
  if (zvsim::Result r = zvsim::GetState(letter, &s); r != zvsim::Result::Ok) return Refused("show " + Name(letter), r, letter);
  std::printf("drive %s %s (host %d, target %d)\n", Name(letter).c_str(), Identity(d).c_str(), d.host, d.target);
  std::string writes;
  for (int k = 0; k < zvsim::kMediumKindCount; ++k)
    if (d.Writes(static_cast<zvsim::MediumKind>(k)))
      writes += (writes.empty() ? "" : ", ") + std::string(zvsim::KindName(static_cast<zvsim::MediumKind>(k)));
  std::printf("writes: %s\n", writes.c_str());
  std::printf("tray: %s\nlocks: %u\nmedium: %s\n", s.tray == zvsim::Tray::Open ? "open" : "closed", s.locks,
              MediumLine(s).c_str());
  ShowFiles(letter);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if ((command == "help" || command == "--help") && args.size() == 1) return Help();
  if (command == "--version" && args.size() == 1) {
    std::fputs(kVersion, stdout);
    return 0;
  }
  // Without a machine no drive can be reached: say how to name one.
  const char* machine = std::getenv("ZV_MACHINE");
  if (!machine || !*machine) {
    std::fputs("zvdrive: no machine: set ZV_MACHINE to a machine folder (zvclient machine FOLDER builds one and prints "
               "the line to use)\n",
               stderr);
    return 1;
  }
  if (!zvplatform::MachineProblem().empty()) return 1;  // the platform said why
  if (command == "list" && args.size() == 1) return List();
  char16_t letter = 0;
  if (args.size() < 2 || !Letter(args[1], &letter)) return Usage();
  const std::string what = command + " " + Name(letter);
  zvsim::Result r;
  if (command == "show" && args.size() == 2) return Show(letter);
  if (command == "open" && args.size() == 2) r = zvsim::OpenTray(letter);
  else if (command == "close" && args.size() == 2) r = zvsim::CloseTray(letter);
  else if (command == "eject" && args.size() == 2) r = zvsim::Eject(letter);
  else if (command == "unlock" && args.size() == 2) r = zvsim::ReleaseLocks(letter);
  else if (command == "load" && (args.size() == 3 || args.size() == 4)) {
    zvsim::MediumKind kind;
    if (!zvsim::KindFromName(args[2], &kind)) {
      std::fprintf(stderr, "zvdrive: no medium kind %s (%s)\n", args[2].c_str(), kKinds);
      return 2;
    }
    char* end = nullptr;
    const unsigned long long sectors = args.size() == 4 ? std::strtoull(args[3].c_str(), &end, 10) : 0;
    if (args.size() == 4 && (args[3].empty() || *end || args[3][0] == '-')) return Usage();
    r = zvsim::LoadMedium(letter, kind, sectors);
  } else {
    return Usage();
  }
  if (r == zvsim::Result::Locked) return RefusedLocked(what, letter);
  return r == zvsim::Result::Ok ? 0 : Refused(what, r, letter);
}
