// The client's terminal helpers and the simulated writer's discs.
#include "client/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "sim/opticaldrive.h"
#include "win/files.h"
#include "win/text.h"

namespace zvclient {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Files below a folder, by folder: (file count, bytes) keyed by the folder's path.
void Tally(const std::u16string& folder, std::map<std::u16string, std::pair<int, unsigned long long>>& out) {
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((folder + u"\\*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string name = fd.cFileName;
    if (name == u"." || name == u"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Tally(folder + u"\\" + name, out);
    } else {
      auto& entry = out[folder];
      entry.first += 1;
      entry.second += (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    }
  } while (FindNextFileW(f, &fd));
  FindClose(f);
}

}  // namespace

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  // Unbuffered, so that a wait for input never sits on a line already read.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
}

bool Interrupted() { return g_interrupted != 0; }

std::string U8(const std::u16string& s) { return zvplatform::Utf16ToUtf8(s); }

std::string Megabytes(unsigned long long bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buffer;
}

std::string Bar(int percent, int width) {
  const int full = percent * width / 100;
  return "[" + std::string(static_cast<std::size_t>(full), '#') + std::string(static_cast<std::size_t>(width - full), '.') + "]";
}

bool AskEnter(const std::string& prompt) {
  std::printf("%s\n", prompt.c_str());
  std::fflush(stdout);
  // The wait ends at an answer or at Ctrl-C, which restarted reads would not see.
  for (;;) {
    if (Interrupted()) {
      std::printf("  (Ctrl-C: stopping)\n");
      return false;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 100);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) {
    std::printf("  (no answer: stopping)\n");
    return false;
  }
  return line[0] != 'q' && line[0] != 'Q';
}

unsigned long long FileBytes(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool IsFolder(const std::u16string& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void PrintFolders(const std::u16string& root) {
  std::map<std::u16string, std::pair<int, unsigned long long>> folders;
  std::u16string top = root;
  if (!top.empty() && top.back() == u'\\') top.pop_back();
  Tally(top, folders);
  for (const auto& [folder, tally] : folders)
    std::printf("    %-40s %4d files %10s\n", U8(folder + u"\\").c_str(), tally.first, Megabytes(tally.second).c_str());
}

std::string Drive::SwapHint() const {
  const std::string l(1, char(letter_));
  const char* machine = std::getenv("ZV_MACHINE");
  return "    in another terminal: " + std::string(machine ? "" : "ZV_MACHINE=<machine> ") + ZV_ZVDRIVE + " eject " + l +
         " && " + ZV_ZVDRIVE + " load " + l + " CD-R" + (Sectors() ? " " + std::to_string(Sectors()) : std::string());
}

bool Drive::EnsureBlank(const std::string& why) {
  for (int round = 0;; ++round) {
    zvsim::DriveState s;
    if (zvsim::GetState(letter_, &s) != zvsim::Result::Ok) return false;
    // Only a disc the drive can write from its start will do: a written one, one whose session a
    // killed burn left open, or a kind the drive does not write is swapped (--auto) or refused.
    zvsim::DriveDescription d;
    const bool writes = zvsim::Describe(letter_, &d) == zvsim::Result::Ok && d.Writes(s.kind);
    if (s.medium && s.status == zvsim::MediumStatus::Blank && !s.trackOpen && writes) {
      if (s.tray == zvsim::Tray::Open) zvsim::CloseTray(letter_);
      return true;
    }
    if (automatic_ && round < 2) {
      if (s.medium) zvsim::Eject(letter_);
      const zvsim::Result r = zvsim::LoadMedium(letter_, zvsim::MediumKind::CdR, Sectors(), true);
      const std::string size = mediumMB_ ? " of " + std::to_string(mediumMB_) + " MB" : std::string();
      std::printf("  %s: a blank CD-R%s goes into %c: (%s)\n", why.c_str(), size.c_str(), char(letter_),
                  zvsim::ResultName(r));
      continue;
    }
    if (automatic_) return false;
    if (!AskEnter("  " + why + ": insert a blank disc into " + std::string(1, char(letter_)) +
                  ": and press Enter (q to stop)\n" + SwapHint()))
      return false;
  }
}

void Drive::EjectWritten() { zvsim::Eject(letter_); }

}  // namespace zvclient
