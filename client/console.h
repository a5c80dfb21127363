// The terminal side shared by the client's jobs: texts of sizes and bars, the user's answers, the
// per-folder tally of a written medium, and the blank discs of the simulated writer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace zvclient {

// Installs the Ctrl-C handler: the signal only sets a flag (a second Ctrl-C ends the process).
void CatchInterrupt();
// Whether Ctrl-C was pressed since CatchInterrupt.
bool Interrupted();

std::string U8(const std::u16string& s);
std::string Megabytes(unsigned long long bytes);
std::string Bar(int percent, int width);

// A line from standard input: false at its end, when it asks to stop ("q"), or when Ctrl-C
// interrupted the wait.
bool AskEnter(const std::string& prompt);

unsigned long long FileBytes(const std::u16string& path);
bool IsFolder(const std::u16string& path);

// Prints what a written medium holds below `root`, folder by folder: files and bytes.
void PrintFolders(const std::u16string& root);

// The simulated CD/DVD writer of the machine: blank discs in and written discs out.
class Drive {
 public:
  Drive(char16_t letter, unsigned mediumMB, bool automatic) : letter_(letter), mediumMB_(mediumMB), automatic_(automatic) {}

  // Sectors of the simulated blank disc: the medium's data plus room for the file system; 0 (a
  // medium of 0 MB) gives a disc of the kind's own size.
  std::uint64_t Sectors() const { return mediumMB_ ? (std::uint64_t(mediumMB_) * 5 / 4 + 2) * 512 : 0; }

  // How a person swaps the disc from another terminal.
  std::string SwapHint() const;

  // A blank disc in the closed tray: loaded by the client with `automatic`, else asked of the
  // user. False when the user stops.
  bool EnsureBlank(const std::string& why);

  // Takes the written disc out (automatic swaps).
  void EjectWritten();

  char16_t Letter() const { return letter_; }
  bool Automatic() const { return automatic_; }

 private:
  char16_t letter_;
  unsigned mediumMB_;
  bool automatic_;
};

}  // namespace zvclient
