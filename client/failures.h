// What a failure code means, said to the person at the keyboard: a sentence for each code of the
// copy engine, the archiver and the system that a copy meets, with the file or device concerned.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace zvclient {

// Check's answers for a source name a disc's Joliet directory cannot hold: a character it refuses,
// or more characters than it holds.
constexpr HRESULT kNameADiscRefuses = static_cast<HRESULT>(0x8007007Bu);
constexpr HRESULT kNameTooLongForADisc = static_cast<HRESULT>(0x800700CEu);

// "0x800401A7"
std::string Hex(HRESULT hr);

// A sentence for `hr` (no trailing period), followed by `subject` (the file, list or drive it
// concerns; may be empty) after a colon. A code of no table gives the system's message for it.
std::string Meaning(HRESULT hr, const std::string& subject = "");

// The source a failure of the sources concerns: the file the check could not open or whose name a
// disc refuses, the source that is gone or whose path is too long; "" when it cannot be told. No
// value for a code that is not about the sources (the target is then the subject).
std::optional<std::string> SourceSubject(HRESULT hr, const std::vector<std::u16string>& sources);

// The log of a run: "ZV_LOG.INI" beside the program (written when missing) names the files of the
// process log, which the client's copy engine and the COM server's archiver both write; the client's
// own log is opened when `own` (copy and resume; through COM the archiver opens its own).
void StartLog(bool own);
// The file of the run's log, the newest of its files; "" when there is none.
std::string LogFile();

// "zvclient: <what> failed: <meaning> (0x........)", on standard error.
void PrintFailure(const std::string& what, HRESULT hr, const std::string& subject = "");

}  // namespace zvclient
