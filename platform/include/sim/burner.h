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

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/opticaldrive.h"

namespace zvsim {

struct BurnerBinding {
  char16_t letter = 0;
  std::string address;  // as libburn takes it: "/dev/sr0" or "stdio:" and an absolute host path
  // Why the address cannot be used, as the machine sees it (a pseudo-drive's file out of the
  // machine folder, a device that does not exist); the address is then as machine.xml writes it
  // and nothing there is ever opened.
  std::string problem;
};

// The real drives of the active machine, in letter order, those that cannot be used too.
std::vector<BurnerBinding> ListBurners();
// NoDrive when the letter is bound to no real drive (one that cannot be used gives its address as
// machine.xml writes it).
Result BurnerAddress(char16_t letter, std::string* address);
// The drive's file as machine.xml names it ("discs/pipe"), as the client's lines name it.
Result BurnerNamedFile(char16_t letter, std::string* named);

// Why the burning engine cannot use the drive, in libburn's words, kept for the user by the
// process ("" again once it can).
void NoteBurnerProblem(char16_t letter, const std::string& reason);
std::string BurnerProblem(char16_t letter);
// Why the drive's last burn failed where libburn's words do not say it (the host file system of a
// pseudo-drive full); "" again after a burn that did not fail so.
void NoteBurnFailure(char16_t letter, const std::string& reason);
std::string BurnFailure(char16_t letter);

// A burn onto the drive begins and ends. For a drive read through a readback file, from the
// beginning on the letter shows the file only once it changed since then and holds the primary
// volume descriptor (sector 16, 2048 bytes) that the burn wrote, given at its end; a failed burn
// gives none, and its disc never shows. Nothing for any other drive.
Result BurnerWriteBegins(char16_t letter);
Result BurnerWriteEnded(char16_t letter, const std::string& primaryDescriptor);

// The far end of a pipe drive. libburn's own open of the pipe waits for a reader without end, deaf
// to every stop: a burn first waits here, a few times a second, until a reader has the pipe open,
// and the drive keeps it open for writing until EndBurnerReader, so that libburn's open finds the
// reader at once and the reader sees the end of the disc only after it. `goOn` is asked at every
// poll; false ends the wait (Cancelled). Ok at once for a drive that is no pipe.
Result AwaitBurnerReader(char16_t letter, const std::function<bool()>& goOn);
void EndBurnerReader(char16_t letter);
// What the drive waits for while a burn or its verification waits for the far end, as the user
// is told ("a reader of discs/pipe"); "" when it waits for nothing. `endless`: a wait that only a
// stop ends (for a reader), not one that gives up by itself (for the readback file).
std::string BurnerWait(char16_t letter, bool* endless = nullptr);

// A drive read through a readback file: the verification of the last burn waits for the far end
// to put the disc there, as long as the file changes, until it holds the volume that burn wrote.
// Ok then (at once for any other drive); NotReady once the file stood unchanged for a few seconds,
// with why in `why` ("discs/G.iso holds 16720 of 39097 sectors of the disc this burn wrote");
// Cancelled when `goOn` answered false.
Result AwaitBurnerReadback(char16_t letter, const std::function<bool()>& goOn, std::string* why);
// Why the last such wait of the process gave up on the drive ("" when it did not), for the user.
std::string BurnerReadbackProblem(char16_t letter);

// Takes the written pseudo-disc out of a stdio: drive on a regular file: a whole disc (its file
// holds all of the ISO 9660 volume it begins with) is kept as "<file>.<n>", n the medium's number
// in its volume name (ZVBACKUP_2: 2; none: 1), or "<file>.<n>.<k>" (the first free k from 2 on)
// when an earlier disc keeps that name; anything else (a burn cut short, data of no volume) as
// "<file>.unfinished", or "<file>.unfinished.<k>": never under a medium's name. Named in `keptAs`.
// The drive holds a blank disc again. Ok with nothing kept when there was no file. NotWritable for
// a drive that is a device or a pipe: a person swaps that disc. A whole disc of medium
// `wantedMedium`, taken out while that medium is asked for again (its burn was rejected: a source
// changed, its verification failed), is kept as "<file>.rejected" or "<file>.rejected.<k>".
Result SwapBurnerDisc(char16_t letter, std::string* keptAs, int wantedMedium = 0);

// A pseudo-disc kept beside its drive's file.
struct KeptDisc {
  std::string path;      // the host file
  bool whole = true;     // named by its medium number; false: kept as unfinished or rejected
  bool rejected = false; // a whole disc of a medium whose burn was rejected
  std::string contents;  // of an unfinished one: "ZVBACKUP_2, 16720 of 39097 sectors", "no ISO 9660 volume"
  std::uint64_t bytes = 0;  // the room its file takes
};

// The room of a pseudo-disc on a file, `space` being its file system's free room as libburn
// reckons it: its share of what the file system must hold while the disc is written and read, the
// disc's image (built in a temporary folder of a fixed drive) and the letter's file view where
// they lie on that file system too. `space` unchanged for any other drive.
std::uint64_t PseudoDiscRoom(char16_t letter, std::uint64_t space);
// Whether the file at `windowsPath` (a file of the machine's drives) lies on the host file system of
// the pseudo-disc of `letter`, a stdio: drive on a regular file: the room it takes is the disc's.
bool TakesPseudoDiscRoom(char16_t letter, const std::u16string& windowsPath);

// A real drive as zvdrive shows it.
struct BurnerView {
  std::string address;   // libburn's
  std::string problem;   // why the drive cannot be used (BurnerBinding); nothing else is then said
  std::string readback;  // the host file its medium is read from when that is not the drive's own
  bool medium = false;   // the medium holds an ISO 9660 volume: the letter's files
  std::u16string label;  // its volume name
  std::vector<KeptDisc> kept;  // the kept pseudo-discs: the whole ones by medium number, then the unfinished
};
Result DescribeBurner(char16_t letter, BurnerView* out);

// Erases the pseudo-disc of a stdio: drive on a regular file: the file is emptied, so that the next
// disc written into it ends the file. Ok when there is no file; NotWritable for a device or a pipe.
Result EmptyBurnerDisc(char16_t letter);

}  // namespace zvsim
