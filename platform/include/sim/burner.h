// The real drives of the machine: a cdrom letter bound to a drive that a burning engine over
// libburn writes through, by the address libburn opens (a device "/dev/sr0", or a pseudo-drive
// "stdio:PATH" on a file or pipe). No other drive of the host is ever opened.
//
//   <drive letter="D" kind="cdrom" folder="drives/D" fs="CDFS" guid="{…}"/>
//   <burner letter="D" address="/dev/sr0"/>
//   <burner letter="F" address="stdio:discs/F.iso"/>
//   <burner letter="G" address="stdio:discs/pipe" readback="discs/G.iso"/>
//
// A stdio: path lies in the machine folder. The letter's file view is the ISO 9660 / Joliet tree
// of the medium (or of the `readback` file, for a drive that cannot read what it wrote: a pipe),
// read-only.
#pragma once

#include <string>
#include <vector>

#include "sim/opticaldrive.h"

namespace zvsim {

struct BurnerBinding {
  char16_t letter = 0;
  std::string address;  // as libburn takes it: "/dev/sr0" or "stdio:" and an absolute host path
};

// The real drives of the active machine, in letter order.
std::vector<BurnerBinding> ListBurners();
// NoDrive when the letter is bound to no real drive.
Result BurnerAddress(char16_t letter, std::string* address);

// Why the burning engine cannot use the drive, in libburn's words, kept for the user by the
// process ("" again once it can).
void NoteBurnerProblem(char16_t letter, const std::string& reason);
std::string BurnerProblem(char16_t letter);

// A burn onto the drive begins and ends. For a drive read through a readback file, from the
// beginning on the letter shows the file only once it changed since then and holds the primary
// volume descriptor (sector 16, 2048 bytes) that the burn wrote, given at its end; a failed burn
// gives none, and its disc never shows. Nothing for any other drive.
Result BurnerWriteBegins(char16_t letter);
Result BurnerWriteEnded(char16_t letter, const std::string& primaryDescriptor);

// Takes the written pseudo-disc out of a stdio: drive on a regular file: the file is kept as
// "<file>.<n>", n the medium's number in its volume name (ZVBACKUP_2: 2; none: 1), or
// "<file>.<n>.<k>" (the first free k from 2 on) when an earlier disc keeps that name; named in
// `keptAs`. The drive holds a blank disc again. Ok with nothing kept when there was no file. NotWritable for a drive that is a device
// or a pipe: a person swaps that disc.
Result SwapBurnerDisc(char16_t letter, std::string* keptAs);

// A real drive as zvdrive shows it.
struct BurnerView {
  std::string address;   // libburn's
  std::string readback;  // the host file its medium is read from when that is not the drive's own
  bool medium = false;   // the medium holds an ISO 9660 volume: the letter's files
  std::u16string label;  // its volume name
  std::vector<std::string> kept;  // the kept pseudo-discs (host files), by medium number
};
Result DescribeBurner(char16_t letter, BurnerView* out);

// Erases the pseudo-disc of a stdio: drive on a regular file: the file is emptied, so that the next
// disc written into it ends the file. Ok when there is no file; NotWritable for a device or a pipe.
Result EmptyBurnerDisc(char16_t letter);

}  // namespace zvsim
