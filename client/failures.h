// What a failure code means, said to the person at the keyboard: a sentence for each code of the
// copy engine, the archiver and the system that a copy meets, with the file or device concerned.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/burner.h"
#include "win/types.h"

namespace zvclient {

// Check's answers for a source a disc cannot hold as it is: a name with a character a disc's Joliet
// directory refuses or ending in a dot or a blank, a name longer than it holds, two entries on one
// name, a last-write time outside the years a directory record holds.
constexpr HRESULT kNameADiscRefuses = static_cast<HRESULT>(0x8007007Bu);
constexpr HRESULT kNameTooLongForADisc = static_cast<HRESULT>(0x800700CEu);
constexpr HRESULT kNamesOnOneNameOfADisc = static_cast<HRESULT>(0x800700B7u);
constexpr HRESULT kTimeADiscRefuses = static_cast<HRESULT>(0x8007076Du);
// Check's answer for an entry the target already holds of the other kind than the source the copy
// puts there (a folder where a file goes, a file where a folder goes).
constexpr HRESULT kTargetEntryOfOtherKind = static_cast<HRESULT>(0x8007010Bu);
// The image builder's answer for a file of 4 GiB or more, which no disc's ISO 9660 tree takes.
constexpr HRESULT kFileTooLargeForADisc = static_cast<HRESULT>(0x80040FA0u);

// "0x800401A7"
std::string Hex(HRESULT hr);

// A sentence for `hr` (no trailing period), followed by `subject` (the file, list or drive it
// concerns; may be empty) after a colon. A code of no table gives the system's message for it.
std::string Meaning(HRESULT hr, const std::string& subject = "");

// The source a failure of the sources concerns: the file the check could not open or whose name a
// disc refuses, the source that is gone or whose path is too long; "" when it cannot be told. No
// value for a code that is not about the sources (the target is then the subject).
std::optional<std::string> SourceSubject(HRESULT hr, const std::vector<std::u16string>& sources);

// The subject of a file that no medium holds whole: the largest file of the sources, its size and
// the medium's ("H:\big\huge.bin, 1572864 bytes, for a medium of 1 MB").
std::string LargerThanMediumSubject(const std::vector<std::u16string>& sources, long long mediumMB);

// The subject of a disc refused as too small for what its medium needs: the drive, both figures
// and the log ("F: … holds 5 MB, the medium needs 6 MB (the log … says more)").
std::string DiscTooSmallSubject(const std::string& drive, long long roomMB, long long neededMB);

// The subject of a source changed since the copy was planned, as the copy engine names it: its
// path, and that it is gone when it is ("S:\Tree\two\c.bin: gone since the copy was planned").
std::string ChangedSourceSubject(const std::u16string& source);

// ", on the host <path>": where a file of the machine that the user is told to open (a log, a
// disc's image) lies on this computer; "" when it cannot be told.
std::string OnHost(const std::u16string& windowsPath);

// The log of a run: "ZV_LOG.INI" beside the program (written when missing) names the files of the
// process log, which the client's copy engine and the COM server's archiver both write; the client's
// own log is opened when `own` (copy and resume; through COM the archiver opens its own).
void StartLog(bool own);
// The file of the run's log, the newest of its files; "" when there is none.
std::string LogFile();
// The file of the burning engine's log: the module over libburn keeps a log of its own beside the
// program's, the newest file but the program's own; "" when there is none.
std::string BurnLogFile();
// " (libburn's reason is in the log <file>)", or what is true without a log.
std::string BurnLogHint();

// "zvclient: <what> failed: <meaning> (0x........)", on standard error.
void PrintFailure(const std::string& what, HRESULT hr, const std::string& subject = "");

// The real drives of the machine that have no writer, each with why (the machine's reason, or
// libburn's with the log that holds it), as lines of a target list: "  F: (ADDRESS) cannot be used:
// REASON". `listed` tells a drive that has a writer.
std::string UnusableBurnerLines(const std::function<bool(char16_t)>& listed);

}  // namespace zvclient
