// The client's terminal helpers and the simulated writer's discs.
#include "client/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "client/failures.h"
#include "filecopier/FCUtils.h"
#include "optical/iso/ZVIso.h"
#include "sim/burner.h"
#include "sim/opticaldrive.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/text.h"
#include "win/volumes.h"

namespace zvclient {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;  // the signal that stops the copy, 0 before it
bool g_inputEnded = false;
bool g_automatic = false;  // --auto: the end of the input stops no wait

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first stop signal only sets the flag; any second one ends the process at once.
void OnInterrupt(int signal) {
  g_interrupted = signal;
  for (int s : kStopSignals) std::signal(s, SIG_DFL);
}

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
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
  // A pipe whose reader went away fails the write that meets it (EPIPE), which the burn reports:
  // the process is never ended by it in silence.
  std::signal(SIGPIPE, SIG_IGN);
  // Unbuffered, so that a wait for input never sits on a line already read.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
}

bool Interrupted() { return g_interrupted != 0; }

const char* InterruptName() {
  switch (g_interrupted) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "Ctrl-C";
  }
}

bool InputEnded() { return g_inputEnded; }

void Complain(const char* format, ...) {
  std::fflush(stdout);
  std::fputs("zvclient: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void Tell(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

std::string U8(const std::u16string& s) { return zvplatform::Utf16ToUtf8(s); }

std::string Megabytes(unsigned long long bytes) {
  char buffer[32];
  // Below a tenth of a megabyte the tenths would say 0.0: kilobytes, rounded up, say what is there.
  if (bytes > 0 && bytes < 104858)
    std::snprintf(buffer, sizeof buffer, "%llu KB", (bytes + 1023) / 1024);
  else
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buffer;
}

std::string Bar(int percent, int width) {
  const int full = std::clamp(percent, 0, 100) * width / 100;
  return "[" + std::string(static_cast<std::size_t>(full), '#') + std::string(static_cast<std::size_t>(width - full), '.') + "]";
}

namespace {

// One line of input, trimmed and in lower case.
std::string Trimmed(const char* line) {
  std::string text = line;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One line of the answer, trimmed and in lower case; false at the end of the input or at Ctrl-C.
bool ReadAnswer(std::string* answer) {
  // The wait ends at an answer or at Ctrl-C, which restarted reads would not see.
  for (;;) {
    if (Interrupted()) {
      std::fprintf(stderr, "  (%s: stopping)\n", InterruptName());
      return false;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 100);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) {
    g_inputEnded = true;
    std::fprintf(stderr, "  (no answer: stopping)\n");
    return false;
  }
  *answer = Trimmed(line);
  return true;
}

// A question on standard error, after what standard output holds so far.
void Prompt(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

void AnswerAutomatically(bool automatic) { g_automatic = automatic; }

bool StopTyped() {
  if (g_inputEnded) return !g_automatic;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, 0) <= 0) return false;
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) {
    g_inputEnded = true;
    if (g_automatic) return false;
    std::fprintf(stderr, "  (no answer: stopping)\n");
    return true;
  }
  const std::string text = Trimmed(line);
  return text == "q" || text == "n" || text == "no";
}

bool FarEndWaitStopped(char16_t letter, std::string* said) {
  bool endless = false;
  const std::string wait = zvsim::BurnerWait(letter, &endless);
  if (!wait.empty() && wait != *said)
    Tell("  %c: waits for %s%s", char(letter), wait.c_str(), endless ? " (q or Ctrl-C stops)" : "");
  *said = wait;
  // Every wait reads q: the one for a reader, and the verification's for its readback file.
  return !wait.empty() && StopTyped();
}

bool AskEnter(const std::string& prompt) {
  Prompt(prompt);
  for (;;) {
    std::string answer;
    if (!ReadAnswer(&answer)) return false;
    if (answer.empty() || answer == "y" || answer == "yes") return true;
    if (answer == "q" || answer == "n" || answer == "no") return false;
    std::fprintf(stderr, "  Enter goes on, q stops\n");
  }
}

bool AskYes(const std::string& prompt) {
  Prompt(prompt);
  std::string answer;
  if (!ReadAnswer(&answer)) return false;
  if (answer == "y" || answer == "yes") return true;
  std::fprintf(stderr, "  (no)\n");
  return false;
}

CopyErrorAnswer AskAboutCopyError(const std::string& prompt) {
  Prompt(prompt);
  for (;;) {
    std::string answer;
    if (!ReadAnswer(&answer)) return CopyErrorAnswer::Stop;
    if (answer.empty() || answer == "r" || answer == "retry" || answer == "y" || answer == "yes")
      return CopyErrorAnswer::Retry;
    if (answer == "s" || answer == "skip") return CopyErrorAnswer::Skip;
    if (answer == "q" || answer == "stop") return CopyErrorAnswer::Stop;
    Prompt("  Enter retries, s skips, q stops");
  }
}

CopyErrorAnswer CopyErrorQuestion::Ask(const std::u16string& file, unsigned error) {
  const bool same = file == file_ && error == error_;
  same_ = same ? same_ + 1 : 0;
  file_ = file;
  error_ = error;
  if (same_ > kMostSameRetries) {
    Tell("  %s failed %d times in a row with error %u: it counts as failed", U8(file).c_str(), same_ + 1, error);
    same_ = 0;
    file_.clear();
    return CopyErrorAnswer::Fail;
  }
  if (same_ < kMostSameRetries) return AskAboutCopyError(kCopyErrorQuestion);
  return AskAboutCopyError("  Enter retries the file a last time (it failed " + std::to_string(same_ + 1) +
                           " times in a row with this error; once more and it counts as failed), s skips it (it "
                           "stays off the medium), q stops");
}

bool AnswerUnasked(const std::string& question, bool destroys, bool yes) {
  const bool answer = !destroys || yes;
  const char* how = destroys ? (yes ? "--yes: yes" : "--auto: no; only --yes says yes to it") : "--auto: yes";
  Tell("%s\n  (%s)", question.c_str(), how);
  return answer;
}

bool LeaveOffChangedFile(const std::u16string& file, bool automatic, bool yes) {
  const bool gone = GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES;
  std::fprintf(stderr, "zvclient: %s: %s\n", zvplatform::Utf16ToUtf8(zvfilecopier::FCUtils::ShownPath(file)).c_str(),
               gone ? "gone since the copy was planned" : "changed while it was copied");
  const std::string question = "  y or yes copies without it (left off the media), anything else stops";
  return automatic || yes ? AnswerUnasked(question, true, yes) : AskYes(question);
}

std::string LeftOffLine(unsigned long atCheck, unsigned long whileCopied, unsigned long keptEarlier) {
  const unsigned long all = atCheck + whileCopied;
  if (all == 0) return "";
  const char* when = whileCopied == 0 ? "named at the check"
                     : atCheck == 0   ? (all == 1 ? "named as it was copied" : "named as they were copied")
                                      : "named at the check and as they were copied";
  const std::string kept =
      keptEarlier == 0 ? "" : "; the medium keeps its earlier copy of " + std::to_string(keptEarlier) + " of them";
  return "  left off: " + std::to_string(all) + (all == 1 ? " entry" : " entries") + " of the sources, " + when + kept +
         "\n";
}

bool OverwriteQuestion::Ask(const std::string& file, bool automatic, bool yes) {
  if (all_ >= 0) {
    Tell("  %s is already on the medium: %s, as answered for all", file.c_str(), all_ ? "overwritten" : "kept");
    return all_ == 1;
  }
  const std::string question = "  " + file +
                               " is already on the medium: y or yes overwrites it, all overwrites every one, none keeps "
                               "every one, anything else keeps it";
  // Answered by an option: said once for every file, as a repeated backup meets thousands.
  if (automatic || yes) {
    if (unasked_) return yes;
    unasked_ = true;
    return AnswerUnasked(question, true, yes);
  }
  Prompt(question);
  std::string answer;
  if (!ReadAnswer(&answer)) return false;
  if (answer == "all" || answer == "none") all_ = answer == "all";
  const bool overwrite = answer == "y" || answer == "yes" || answer == "all";
  if (!overwrite && answer != "none") std::fprintf(stderr, "  (no)\n");
  return overwrite;
}

unsigned long long ProgressLine::Now() const {
  if (!realTime_) return GetTickCount64();
  return static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void ProgressLine::Show(int phase, const char* name, int percent, int overall, unsigned long long doneMB,
                        unsigned long long totalMB) {
  const unsigned long long now = Now();
  const bool newPhase = phase != phase_;
  if (newPhase) {
    phase_ = phase;
    phaseStart_ = now;
    file_.clear();
  }
  const bool changed = newPhase || percent != percent_;
  name_ = name;
  percent_ = percent;
  overall_ = overall;
  doneMB_ = doneMB;
  totalMB_ = totalMB;
  if (terminal_) {
    if (changed) Draw(now);
    return;
  }
  // A log gets the first and the last line of a step and one every few seconds between.
  if (newPhase || (changed && percent == 100) || now - lastDraw_ >= kLineEveryMs) Draw(now);
}

void ProgressLine::SetFile(const std::string& file) {
  if (file == file_) return;
  file_ = file;
  // A new file alone redraws a terminal line now and then, never a line of a log.
  const unsigned long long now = Now();
  if (terminal_ && phase_ >= 0 && now - lastDraw_ >= 100) Draw(now);
}

namespace {

// The columns a line of UTF-8 takes: one a character.
std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The last `columns` characters of `text`.
std::string LastColumns(const std::string& text, std::size_t columns) {
  std::size_t at = text.size();
  for (std::size_t taken = 0; at > 0 && taken < columns;) {
    --at;
    if ((text[at] & 0xC0) != 0x80) ++taken;
  }
  return text.substr(at);
}

// The columns of the terminal on standard output; 0 when it does not say.
std::size_t TerminalColumns() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

std::string ProgressLine::Text(std::size_t inColumns) const {
  const auto head = [&](int bar) {
    char text[160];
    std::snprintf(text, sizeof text, "  medium %s %3d%% %-6s  overall %s %3d%%", Bar(percent_, bar).c_str(), percent_,
                  name_, Bar(overall_, bar).c_str(), overall_);
    return std::string(text);
  };
  std::string rate, left;
  const unsigned long long ms = lastDraw_ - phaseStart_;
  // A rate once a tenth of a second of the step has passed and something was done, and the step's
  // own rate at its end however short it was. A disc's image is built in real time while the
  // simulated drive's clock stands still: its rate is not known.
  const bool timed = realTime_ || phase_ != kImagePhase;
  if (timed && (ms >= 100 || (percent_ == 100 && ms > 0)) && doneMB_ > 0) {
    const double perSecond = static_cast<double>(doneMB_) * 1000.0 / static_cast<double>(ms);
    char tail[64];
    std::snprintf(tail, sizeof tail, "  %.1f MB/s", perSecond);
    rate = tail;
    if (percent_ < 100 && totalMB_ > doneMB_) {
      const auto seconds = static_cast<unsigned long long>(static_cast<double>(totalMB_ - doneMB_) / perSecond + 0.5);
      std::snprintf(tail, sizeof tail, "  %llu:%02llu left", seconds / 60, seconds % 60);
      left = tail;
    }
  }
  const std::string file = !file_.empty() && percent_ < 100 ? file_ : std::string();
  const std::string full = head(kBarWidth) + rate + left + (file.empty() ? "" : "  " + file);
  // A terminal's line ends a column before its edge, where the cursor would wrap to the next line.
  if (inColumns == 0 || Columns(full) < inColumns) return full;
  const std::size_t room = inColumns - 1;
  // Shortened as rsync and apt do: the file's path keeps its end, then the bars narrow, then the
  // time left, the rate and the file go, and at last the line is cut.
  constexpr std::size_t kLeastFileColumns = 12;
  for (const int bar : {kBarWidth, kNarrowBarWidth}) {
    const std::string figures = head(bar) + rate + left;
    if (!file.empty() && Columns(figures) + 2 + kLeastFileColumns <= room) {
      const std::size_t fileRoom = room - Columns(figures) - 2;
      return figures + "  " + (Columns(file) <= fileRoom ? file : "..." + LastColumns(file, fileRoom - 3));
    }
  }
  for (const std::string& text :
       {head(kNarrowBarWidth) + rate + left, head(kNarrowBarWidth) + rate, head(kNarrowBarWidth)})
    if (Columns(text) <= room) return text;
  const std::string narrow = head(kNarrowBarWidth);
  std::string cut;
  for (std::size_t at = 0, taken = 0; at < narrow.size(); ++at) {
    if ((narrow[at] & 0xC0) != 0x80 && taken++ == room) break;
    cut += narrow[at];
  }
  return cut;
}

void ProgressLine::Draw(unsigned long long now) {
  lastDraw_ = now;
  const std::string text = Text(terminal_ ? TerminalColumns() : 0);
  if (terminal_) {
    // Blanks over what a longer line drew before.
    const std::size_t width = Columns(text);
    const std::string pad = drawnWidth_ > width ? std::string(drawnWidth_ - width, ' ') : std::string();
    std::printf("\r%s%s", text.c_str(), pad.c_str());
    drawnWidth_ = width;
    open_ = true;
  } else {
    std::printf("%s\n", text.c_str());
  }
  std::fflush(stdout);
}

void ProgressLine::EndLine() {
  if (open_) std::printf("\n");
  open_ = false;
  drawnWidth_ = 0;
}

unsigned long long FileBytes(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {

// The first path at or below `path` (itself first, then a folder's entries in listing order) that
// `refused` takes, or "". A folder that cannot be listed is refused when `unlistedRefused`.
template <class Refused>
std::u16string FirstBelow(const std::u16string& path, Refused refused, bool unlistedRefused) {
  const bool folder = IsFolder(path);
  if (refused(path, folder)) return path;
  if (!folder) return u"";
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((path + u"\\*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return unlistedRefused ? path : u"";
  std::u16string found;
  do {
    const std::u16string name = fd.cFileName;
    if (name != u"." && name != u"..") found = FirstBelow(path + u"\\" + name, refused, unlistedRefused);
  } while (found.empty() && FindNextFileW(f, &fd));
  FindClose(f);
  return found;
}

}  // namespace

std::u16string FirstUnreadable(const std::u16string& path) {
  auto unreadable = [](const std::u16string& p, bool folder) {
    // A name of the host that is not UTF-8 lands on no medium either.
    if (zvfilecopier::FCUtils::ShownPath(p) != p) return true;
    if (folder) return false;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
  };
  return FirstBelow(path, unreadable, true);
}

std::u16string FirstNameADiscRefuses(const std::u16string& path) {
  zvlib::CZVString message, subject;
  // A folder lands under its own name: that first, then its tree as the image builder judges it.
  const std::u16string own = path.substr(path.find_last_of(u'\\') + 1);
  if (IsFolder(path) && FAILED(zviso::CheckJolietName(own, zvlib::CZVString(path), message))) return path;
  zviso::CheckPairsForDisc({{zvlib::CZVString(path), zvlib::CZVString()}}, message, subject);
  return subject;
}

std::u16string LargestFile(const std::u16string& path, unsigned long long* bytes) {
  std::u16string largest;
  *bytes = 0;
  auto weigh = [&](const std::u16string& p, bool folder) {
    const unsigned long long size = folder ? 0 : FileBytes(p);
    if (!folder && (largest.empty() || size > *bytes)) {
      largest = p;
      *bytes = size;
    }
    return false;
  };
  FirstBelow(path, weigh, false);
  return largest;
}

unsigned long long BytesBelow(const std::u16string& path) {
  if (!IsFolder(path)) return FileBytes(path);
  std::map<std::u16string, std::pair<int, unsigned long long>> folders;
  std::u16string top = path;
  while (top.size() > 3 && top.back() == u'\\') top.pop_back();
  Tally(top, folders);
  unsigned long long bytes = 0;
  for (const auto& entry : folders) bytes += entry.second.second;
  return bytes;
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
    std::printf("    %-40s %4d file%s %10s\n", U8(folder + u"\\").c_str(), tally.first, tally.first == 1 ? " " : "s",
                Megabytes(tally.second).c_str());
}

void SayPlan(DeviceInfoTypeEnum type, long count, unsigned long long discMB, const std::string& discKind,
             const std::string& sources, const std::string& target) {
  std::string media = std::to_string(count);
  if (type == DEVICE_TYPE_OPTICAL_DEVICE)
    media += " disc" + std::string(count == 1 ? "" : "s") + " of " + std::to_string(discMB) + " MB (blank " + discKind +
             (count == 1 ? ", written and verified)" : ", each written and verified in turn)");
  else
    media += std::string(count == 1 ? " medium: " : " media: ") +
             (type == DEVICE_TYPE_NETWORK_HARD_DRIVE ? "the share"
              : type == DEVICE_REMOVABLE_USB_DEVICE  ? "the USB disk"
                                                     : "the disk");
  std::printf("plan: %s for %s of sources onto %s\n", media.c_str(), sources.c_str(), target.c_str());
  std::fflush(stdout);
}

void DiscImages::Begin(std::u16string folder, std::vector<std::u16string> names) {
  while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
  folder_ = std::move(folder);
  pending_ = std::move(names);
}

std::u16string DiscImages::PathIn(std::u16string folder, const std::u16string& volume) {
  while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
  if (folder.empty() || volume.empty()) return u"";
  std::u16string name = volume;
  if (const auto cut = name.find_last_of(u"\\/:"); cut != std::u16string::npos) name.erase(0, cut + 1);
  return folder + (folder.back() == u'\\' ? u"" : u"\\") + name + u".iso";
}

// The image of the disc named `volume` (the disc's volume name names its image), or "".
std::u16string DiscImages::Path(const std::u16string& volume) const { return PathIn(folder_, volume); }

void DiscImages::Done(const std::u16string& volume) {
  pending_.clear();
  const std::u16string image = Path(volume);
  if (image.empty() || GetFileAttributesW(image.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const unsigned long long bytes = FileBytes(image);
  if (keep_) {
    ++kept_;
    keptBytes_ += bytes;
    keptOnHost_ = OnHost(image);
    std::printf("  its image stays: %s (%s)%s\n", U8(image).c_str(), Megabytes(bytes).c_str(), keptOnHost_.c_str());
    // The folder of the images, on the host: the image's own folder there.
    keptOnHost_.erase(std::min(keptOnHost_.size(), keptOnHost_.find_last_of('/')));
  } else if (DeleteFileW(image.c_str())) {
    std::printf("  its image %s (%s) is removed\n", U8(image).c_str(), Megabytes(bytes).c_str());
  } else {
    Tell("  its image %s (%s) could not be removed: error %u", U8(image).c_str(), Megabytes(bytes).c_str(),
                static_cast<unsigned>(GetLastError()));
  }
}

void DiscImages::SayLeft() const {
  for (const std::u16string& name : pending_) {
    const std::u16string unverified = Path(name);
    if (unverified.empty() || GetFileAttributesW(unverified.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    std::printf("  the image of the medium not verified stays: %s (%s)%s\n", U8(unverified).c_str(),
                Megabytes(FileBytes(unverified)).c_str(), OnHost(unverified).c_str());
    break;
  }
  if (kept_ > 0)
    std::printf("  images kept in %s: %d, %s in all%s\n", U8(folder_).c_str(), kept_, Megabytes(keptBytes_).c_str(),
                keptOnHost_.c_str());
  std::fflush(stdout);
}

namespace {

// A disc's kind in a sentence ("a CD-R", "a custom disc"); the drive tool takes the bare name.
std::string KindWord(zvsim::MediumKind kind) {
  return kind == zvsim::MediumKind::Custom ? "custom disc" : zvsim::KindName(kind);
}

}  // namespace

Drive::Drive(char16_t letter, unsigned mediumMB, bool automatic)
    : letter_(letter),
      mediumMB_(mediumMB),
      automatic_(automatic),
      real_(false) {
  real_ = zvsim::BurnerAddress(letter, &address_) == zvsim::Result::Ok;
}

std::string Drive::Named() const {
  const std::string drive = std::string(1, char(letter_)) + ":";
  return real_ ? drive + " (" + address_ + ")" : drive;
}

std::string Drive::SwapHint() const {
  const std::string l(1, char(letter_));
  if (real_) return "    " + l + ": is a real drive: take the disc out and put a blank one in";
  const char* machine = std::getenv("ZV_MACHINE");
  return "    in another terminal: " + std::string(machine ? "" : "ZV_MACHINE=<machine> ") + ZV_ZVDRIVE + " eject " + l +
         " && " + ZV_ZVDRIVE + " load " + l + " " + zvsim::KindName(Needed()) +
         (Sectors() ? " " + std::to_string(Sectors()) : std::string());
}

namespace {

// A real drive's media status as the engine reports it.
constexpr int kRealNone = 0, kRealBlank = 1, kRealWritten = 2;

}  // namespace

std::string Drive::BurnFailure() const {
  const std::string problem = real_ ? zvsim::BurnFailure(letter_) : std::string();
  return problem.empty() ? problem : ": " + problem;
}

std::string Drive::RealRefusal(int status, bool swapDue) const {
  if (status == kRealNone) return Named() + " holds no disc";
  if (status == kRealWritten) return Named() + " holds a written disc";
  // A disc refused after a burn that failed for want of room is no disc of the wrong kind.
  if (status == kRealBlank && swapDue && !BurnFailure().empty()) return Named() + " cannot be written" + BurnFailure();
  if (status == kRealBlank && swapDue)
    return Named() + " holds a blank disc of another kind than the copy's first, or one too small for its media" +
           KeptDiscsRoom();
  if (status == kRealBlank) return Named() + " holds a blank disc";
  return Named() + " holds a closed disc, or one written once, which is never written again";
}

std::string Drive::KeptDiscsRoom() const {
  // A pseudo-disc's room is its file system's free room, which the discs kept beside its file take
  // too: the user may move them elsewhere.
  // A device's disc is never read here: it is the writer's while the copy checks it.
  if (address_.compare(0, 6, "stdio:") != 0) return "";
  zvsim::BurnerView view;
  if (zvsim::DescribeBurner(letter_, &view) != zvsim::Result::Ok || !view.readback.empty() || view.kept.empty())
    return "";
  std::uint64_t bytes = 0;
  std::string names;
  constexpr std::size_t kNamed = 4;
  for (std::size_t i = 0; i < view.kept.size(); ++i) {
    bytes += view.kept[i].bytes;
    if (i < kNamed) names += (i ? ", " : "") + view.kept[i].path;
  }
  if (view.kept.size() > kNamed) names += " and " + std::to_string(view.kept.size() - kNamed) + " more";
  const bool one = view.kept.size() == 1;
  return "; the " + std::to_string(view.kept.size()) + (one ? " disc" : " discs") + " kept beside its file take" +
         (one ? "s " : " ") + Megabytes(bytes) + " of its file system's room: moved elsewhere, " +
         (one ? "it makes" : "they make") + " room for the next disc (" + names + ")";
}

bool Drive::EnsureRealBlank(const std::string& why, bool refused) {
  // Without the engine's word (a client through the COM server) the writer's refusal is all there
  // is: a refused pseudo-disc is swapped for a blank one (--auto), else the user is asked.
  if (!status_) {
    if (!refused) return true;
    if (automatic_ && zvsim::SwapBurnerDisc(letter_, nullptr) == zvsim::Result::Ok) {
      Tell("  %s: a blank disc goes into %c:", why.c_str(), char(letter_));
      return true;
    }
    if (automatic_) return false;
    return AskEnter("  " + why + ": insert a blank disc into " + std::string(1, char(letter_)) +
                    ": and press Enter (q to stop)\n" + SwapHint());
  }
  std::string said;  // the reason said last, not said again until it changes
  // One keep-aside or erase per disc put in: a disc still written after it is refused, never
  // kept or erased again in a loop with no one to answer (--auto, --yes).
  bool acted = false;
  for (bool swapDue = refused;; swapDue = false) {
    const int status = status_();
    if (status == kRealBlank && !swapDue) return true;
    // An empty drive under --auto: its writer waits for a person to put a disc in.
    if (status == kRealNone && automatic_ && !swapDue) return true;
    if (status == kRealWritten && !acted) {
      acted = true;
      // --auto keeps a written pseudo-disc beside its file and goes on with a fresh file.
      std::string kept;
      if (automatic_ && zvsim::SwapBurnerDisc(letter_, &kept, wanted_) == zvsim::Result::Ok && !kept.empty()) {
        Tell("  the %s disc is kept as %s", kept.find(".rejected") != std::string::npos ? "rejected" : "written",
             kept.c_str());
        continue;
      }
      // A medium the session wrote is never erased: the session would count it written, and its
      // files on no disc.
      if (const std::string own = OwnMedium(); !own.empty()) {
        if (const std::string reason = "  " + Named() + " holds " + own + ": it is not erased"; reason != said) {
          Tell("%s", reason.c_str());
          said = reason;
        }
        if (automatic_) return false;
        if (!AskEnter("  " + why + ": take it out, insert a blank disc into " + std::string(1, char(letter_)) +
                      ": and press Enter (q to stop)\n" + SwapHint())) {
          declined_ = true;
          return false;
        }
        acted = false;
        continue;
      }
      const std::string question = "  " + RealRefusal(status, swapDue) + "; erase it for " + why +
                                   "? y or yes erases it (its files are lost), anything else " +
                                   (automatic_ ? "stops" : "asks for a blank disc");
      said = question;
      if (automatic_ || yes_ ? AnswerUnasked(question, true, yes_) : AskYes(question)) {
        const bool erased = erase_ && erase_();
        Tell("  %s %s", Named().c_str(), erased ? "is erased" : ("could not be erased" + BurnLogHint()).c_str());
        if (erased) continue;
      }
      if (InputEnded() || Interrupted()) {
        declined_ = true;
        return false;
      }
    } else if (const std::string reason = "  " + RealRefusal(status, swapDue); reason != said) {
      std::fprintf(stderr, "%s\n", reason.c_str());
      said = reason;
    }
    if (automatic_) return false;
    if (!AskEnter("  " + why + ": insert a blank disc into " + std::string(1, char(letter_)) +
                  ": and press Enter (q to stop)\n" + SwapHint())) {
      declined_ = true;
      return false;
    }
    acted = false;
  }
}

bool Drive::NoteRefusal(const std::string& why) {
  Tell("  %s", Refusal().c_str());
  // A writer that refuses every blank disc --auto puts in would be given new ones for ever.
  constexpr int kMostRefusals = 3;
  if (!automatic_ || ++refusedInARow_ <= kMostRefusals) return true;
  std::fprintf(stderr, "  %c: its writer refused %d blank discs in a row for %s: stopping (the log says why)\n",
               char(letter_), kMostRefusals, why.c_str());
  return false;
}

bool Drive::EnsureBlank(const std::string& why, bool refused) {
  declined_ = false;
  if (real_) return EnsureRealBlank(why, refused);
  // A drive another program works on is neither loaded nor taken from: its disc is that program's.
  if (!Busy().empty()) return false;
  for (int round = 0;; ++round) {
    zvsim::DriveState s;
    if (zvsim::GetState(letter_, &s) != zvsim::Result::Ok) return false;
    const bool swapDue = refused && round == 0;
    // Only a disc the drive can write from its start will do: a written one, one whose session a
    // killed burn left open, or a kind the drive does not write is swapped (--auto) or refused.
    zvsim::DriveDescription d;
    const bool writes = zvsim::Describe(letter_, &d) == zvsim::Result::Ok && d.Writes(s.kind);
    // A disc of another kind or size than the copy's first is said, and never taken.
    const std::string other = !swapDue && s.medium && writes ? Mismatch(s) : std::string();
    if (!other.empty()) Tell("  %s", other.c_str());
    const bool fits = other.empty() && !swapDue && s.medium && writes;
    if (fits && s.status == zvsim::MediumStatus::Blank && !s.trackOpen) {
      if (s.tray == zvsim::Tray::Open) zvsim::CloseTray(letter_);
      return true;
    }
    // A medium the session wrote is never erased: the session would count it written, and its files
    // on no disc.
    // The disc's volume is read with the tray closed on it (a person who pressed Enter closed it).
    if (fits && s.status != zvsim::MediumStatus::Blank && s.tray == zvsim::Tray::Open) {
      zvsim::CloseTray(letter_);
      s.tray = zvsim::Tray::Closed;
    }
    const std::string own = fits && s.status != zvsim::MediumStatus::Blank ? OwnMedium() : std::string();
    if (!own.empty()) Tell("  %c: holds %s: it is not erased", char(letter_), own.c_str());
    if (own.empty() && fits && s.status != zvsim::MediumStatus::Blank && zvsim::IsRewritable(s.kind)) {
      // A written rewritable disc serves once erased, which only the user may allow.
      const std::string said = "  " + std::string(1, char(letter_)) + ": holds a written " + KindWord(s.kind);
      const std::string question = said + ": y or yes erases it for " + why + " (its files are lost), anything else " +
                                   (automatic_ ? "puts a blank disc in" : "asks for a blank disc");
      if (automatic_ || yes_ ? AnswerUnasked(question, true, yes_) : AskYes(question)) {
        if (s.tray == zvsim::Tray::Open) zvsim::CloseTray(letter_);
        const zvsim::Result r = zvsim::Erase(letter_);
        Tell("  %c: erased (%s)", char(letter_), zvsim::ResultName(r));
        if (r == zvsim::Result::Ok) continue;
      }
      if (InputEnded() || Interrupted()) return false;
    }
    if (automatic_ && round < 2) {
      if (s.medium) zvsim::Eject(letter_);
      const zvsim::Result r = zvsim::LoadMedium(letter_, Needed(), Sectors(), true);
      const std::string size = mediumMB_ ? " of " + std::to_string(mediumMB_) + " MB" : std::string();
      Tell("  %s: a blank %s%s goes into %c: (%s)", why.c_str(), KindWord(Needed()).c_str(), size.c_str(),
           char(letter_), zvsim::ResultName(r));
      continue;
    }
    if (automatic_) return false;
    // A disc that stays in the drive is said with why it will not do, unless its refusal or the
    // erase question said it already.
    if (s.medium && !swapDue && other.empty() && own.empty() &&
        !(writes && s.status != zvsim::MediumStatus::Blank && zvsim::IsRewritable(s.kind)))
      Tell("  %s", Unusable(s, writes).c_str());
    if (!AskEnter("  " + why + ": insert a blank disc into " + std::string(1, char(letter_)) +
                  ": and press Enter (q to stop)\n" + SwapHint())) {
      declined_ = true;
      return false;
    }
  }
}

void Drive::NoteFirstMedium() {
  if (real_) return;
  zvsim::DriveState s;
  if (noted_ || zvsim::GetState(letter_, &s) != zvsim::Result::Ok || !s.medium) return;
  noted_ = true;
  firstKind_ = static_cast<int>(s.kind);
  firstCapacity_ = s.capacity;
}

void Drive::SetFirstMedium(int kind, std::uint64_t capacity) {
  noted_ = true;
  firstKind_ = kind;
  firstCapacity_ = capacity;
}

zvsim::MediumKind Drive::Needed() const {
  return noted_ ? static_cast<zvsim::MediumKind>(firstKind_) : zvsim::MediumKind::CdR;
}

std::uint64_t DiscMB(std::uint64_t sectors) { return sectors * 2048 / 1048576; }

std::string VolumeIdentity(const std::u16string& root) {
  WCHAR label[MAX_PATH + 1] = {};
  DWORD serial = 0;
  if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr, 0)) return "";
  char number[16];
  std::snprintf(number, sizeof number, "%04X-%04X", static_cast<unsigned>(serial >> 16), static_cast<unsigned>(serial & 0xFFFF));
  return U8(label) + " " + number;
}

std::string Drive::BusyNote() const {
  zvsim::DriveState s;
  if (real_ || zvsim::GetState(letter_, &s) != zvsim::Result::Ok || !s.holder || s.holder == getpid()) return "";
  return " (busy: process " + std::to_string(s.holder) + " works on it)";
}

std::string Drive::Busy() const {
  const std::string note = BusyNote();
  return note.empty() ? "" : std::string(1, char(letter_)) + ": is in use by another program" + note;
}

std::string Drive::NoBlankDisc() const {
  const std::string busy = Busy();
  return busy.empty() ? "no blank disc in " + std::string(1, char(letter_)) + ":" : busy;
}

std::string Drive::OwnMedium() const {
  const bool named = unrecorded_ && !unrecorded_->empty();
  if ((!written_ || written_->empty()) && !named) return "";
  const std::string identity = VolumeIdentity(std::u16string(1, letter_) + u":\\");
  if (identity.empty()) return "";
  if (written_)
    for (const auto& [medium, own] : *written_)
      if (own == identity) return "medium " + std::to_string(medium) + " of this session (" + identity + ")";
  // Its volume name alone: a disc of another copy may bear it too, but a disc of the session must
  // never be erased.
  const std::string label = identity.substr(0, identity.rfind(' '));
  if (named)
    for (const auto& [medium, name] : *unrecorded_)
      if (name == label) return "medium " + std::to_string(medium) + " of this session (" + identity + ")";
  return "";
}

std::uint64_t Drive::PlannedMB() const {
  if (mediumMB_) return mediumMB_;
  return noted_ ? DiscMB(firstCapacity_) : leastMB_;
}

std::string Drive::Mismatch(const zvsim::DriveState& s) const {
  if (!s.medium) return "";
  const std::string drive = std::string(1, char(letter_)) + ":";
  const std::string kind = KindWord(s.kind);
  // Before the first medium any kind the drive writes will do.
  const std::string needed = KindWord(noted_ ? Needed() : s.kind);
  if (noted_ && static_cast<int>(s.kind) != firstKind_) return drive + " holds a " + kind + "; this copy needs a " + needed;
  // As the engine judges it: the disc's whole megabytes against the plan's medium.
  const std::uint64_t mb = DiscMB(s.capacity);
  if (mb >= PlannedMB()) return "";
  return drive + " holds a " + kind + " of " + Megabytes(s.capacity * 2048) + "; this copy needs a " + needed +
         " of at least " + std::to_string(PlannedMB()) + " MB";
}

std::string Drive::Refusal() const {
  const std::string drive = std::string(1, char(letter_)) + ":";
  if (real_)
    return status_ ? RealRefusal(status_(), true)
                   : drive + " holds a disc that its writer refused (see the log for the reason)";
  zvsim::DriveState s;
  if (zvsim::GetState(letter_, &s) != zvsim::Result::Ok || !s.medium) return drive + " holds no disc";
  const std::string kind = KindWord(s.kind);
  if (s.status != zvsim::MediumStatus::Blank)
    return drive + " holds a " + kind + " that is not blank (" + zvsim::StatusName(s.status) + ")";
  const std::string other = Mismatch(s);
  return other.empty() ? drive + " holds a " + kind + " that the writer refused" + BusyNote() : other;
}

std::string Drive::Unusable(const zvsim::DriveState& s, bool writes) const {
  const std::string holds = std::string(1, char(letter_)) + ": holds a ";
  const std::string kind = KindWord(s.kind);
  if (!writes) return holds + kind + ", which this drive does not write";
  if (s.trackOpen) return holds + kind + " whose last session a stopped burn left open";
  return holds + "written " + kind + ", which cannot be written again";
}

bool Drive::Empty() const {
  zvsim::DriveState s;
  return !real_ && zvsim::GetState(letter_, &s) == zvsim::Result::Ok && !s.medium;
}

bool Drive::Burnt() const {
  zvsim::DriveState s;
  return !real_ && zvsim::GetState(letter_, &s) == zvsim::Result::Ok && s.medium && !s.trackOpen &&
         (s.status == zvsim::MediumStatus::Closed || s.status == zvsim::MediumStatus::Appendable);
}

void Drive::EjectWritten() {
  // A written pseudo-disc stays beside its drive's file as <file>.<n>.
  if (real_) {
    std::string kept;
    if (zvsim::SwapBurnerDisc(letter_, &kept) == zvsim::Result::Ok && !kept.empty())
      Tell("  the written disc is kept as %s", kept.c_str());
    return;
  }
  zvsim::Eject(letter_);
}

}  // namespace zvclient
