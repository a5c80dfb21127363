// FCUtils: small static services of the copy engine that the engine, its targets and the edition
// code share: the Windows generation a copy is made for, file and folder sizes and times, free
// space, folder deletion and the start of a helper program.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace zvfilecopier {

class FolderListings;

struct FCUtils {
  // Engine number of the configuration (XML text, parameters) to the engine factory's flag:
  // -1 stays -1 (keep the engine in use), 1 the optional engine modules (16), 2 PrimoSDK (2),
  // 3 CL (8), 4 RecDev (4), 5 Mock (32), anything else none (0).
  static int ToEngineFlag(int inValue);

  // ---- the Windows generation: "WinXP", "WinVista" or "Win7"
  static bool IsPE();
  // Identifies the running Windows (in a preinstallation environment the one installed on disk)
  // and stores its generation text; false, leaving the text empty, when the version is unknown.
  static bool GetOSVersionString();
  // The generation of the Windows installed on disk; false, the text unchanged, when there is none.
  static bool GetOSVersionStringPE();
  // Identify once when nothing is stored yet, then compare the stored text.
  static bool IsXP();
  static bool IsVista();
  static bool IsSeven();
  // The stored generation text; empty until an identification succeeded.
  static const wstring16& OSVersionText();

  // ---- files and folders
  // True when FindFirstFileW finds the path (wildcards allowed).
  static bool FileExists(const wstring16& inPath);
  // The file or folder a path reaches, as one full path: every link on the way followed, ".." and
  // trailing dots gone, each name as it is written on its drive ("S:\P\Music" for
  // "s:\p\x\..\music", "\\?\S:\P\Music" or a link to that folder); empty when it cannot be opened.
  // Two sources are one, or one lies inside the other, by these paths.
  static wstring16 ResolvedPath(const wstring16& inPath);
  // Whether a path whose last component is `name` reaches the entry a listing names so: no
  // character Windows refuses, no last dot or blank it takes off, no device name, no half of a
  // surrogate pair (a host name that is no UTF-8 shows as one).
  static bool ReachedAsListed(std::u16string_view name);
  // The key of a path or name compared as Windows compares names (each letter folded).
  static wstring16 Folded(const wstring16& inText);
  // Size in bytes; -1 when the path cannot be queried.
  static LONGLONG GetFileSize(const wstring16& inPath);
  // Adds the full path of every file and folder below the folder, recursively. A link to a folder
  // inside its drive is entered as that folder (as every walk of the copy enters it).
  static void ListFolderFiles(const wstring16& inFolder, std::set<wstring16>& ioFiles);
  // The same walk keeping only the files (the walk knows which entries are folders).
  static void ListFilesBelow(const wstring16& inFolder, std::set<wstring16>& ioFiles);
  // The largest file below the folder: its path and size; size -1 without any file.
  static LONGLONG LargestFileBelow(const wstring16& inFolder, wstring16& outPath);
  // Total bytes and number of the files (not folders) below the folder; the folders listed
  // through `ioListings` when given (read once for several walks).
  static LONGLONG GetFolderSize(const wstring16& inFolder, FolderListings* ioListings = nullptr);
  static LONGLONG CountFolderFiles(const wstring16& inFolder);
  // 0 when every folder below `inFolder` can be listed whole, else the system's code with that
  // folder in `outFolder`. A link to a folder is entered, as the walks of the copy enter it: a link
  // that leads nowhere it may go (out of its drive, or back into its own path) is a folder whose
  // files would be missing from the copy.
  static DWORD FindUnlistableFolder(const wstring16& inFolder, wstring16& outFolder);
  // What one walk finds below a folder: the files' count and bytes, the largest file, the files
  // `inCounted` accepts (by full path), and the first folder that cannot be listed (FindUnlistableFolder's
  // answer; the walk stops there, so the other fields are partial). Planning reads a tree of tens
  // of thousands of files once instead of once for each of these.
  // A file below a folder as a walk found it: its path below the folder ("sub\\a.bin"), size and
  // last-write time (FILETIME units: a rewrite within the second shows).
  struct FolderFileState {
    wstring16 path;
    ULONGLONG size = 0;
    LONGLONG lastWrite = 0;
    bool operator==(const FolderFileState&) const = default;
  };
  struct FolderSummary {
    std::vector<FolderFileState> states;  // every file counted, in the walk's order
    LONGLONG files = 0;
    ULONGLONG bytes = 0;
    LONGLONG largest = -1;  // -1 without any file
    wstring16 largestPath;
    ULONGLONG counted = 0;
    DWORD error = 0;
    wstring16 unlistable;
  };
  // Calls `inWork(i)` for each i below `inCount`, on this thread and on up to `inMostThreads` - 1
  // helper threads, each taking the next i not yet taken; returns once every call has returned. A
  // helper that cannot be started leaves its share to the others.
  static void ForEachOnThreads(std::size_t inCount, unsigned inMostThreads,
                               const std::function<void(std::size_t)>& inWork);
  // With `ioListings`, the walk reads its folders' listings from there (made there when missing).
  static FolderSummary SummarizeFolder(const wstring16& inFolder,
                                       const std::function<bool(const wstring16&)>& inCounted = {},
                                       FolderListings* ioListings = nullptr);
  // The files below `inFolder` whose state differs from `inPlanned` (a walk's states, in any
  // order): changed in size or last-write time, gone, or new; `now` or `planned` is null for a file
  // that is new or gone. Empty when nothing changed; a folder that cannot be listed now gives one
  // entry for it with neither. `outBytes`, when given, gets the bytes of the folder's files now
  // (when it was listed whole).
  struct FolderFileChange {
    wstring16 path;  // full path
    std::optional<FolderFileState> planned, now;
  };
  static std::vector<FolderFileChange> FolderChanges(const wstring16& inFolder,
                                                     const std::vector<FolderFileState>& inPlanned,
                                                     ULONGLONG* outBytes = nullptr);
  // Last-write time in seconds since 1970 UTC; on failure 0 and the system error as an HRESULT.
  static HRESULT GetLastModifDateForPath(const wstring16& inPath, LONGLONG& outTime);
  // Free space of a volume in MB (rounded down); 0 when it cannot be read.
  static ULONGLONG GetFreeSpace(const wstring16& inRootPath);
  // Deletes a folder with everything below it (read-only files too) or a file; true when it is gone.
  static bool DeleteFolder(const wstring16& inPath);
  // True when `inText` occurs in `inPath`, ignoring case.
  // A path as a log or a person reads it: an unpaired surrogate (a host name's byte that is not
  // UTF-8) as "<U+DCFF>".
  static wstring16 ShownPath(const wstring16& inPath);
  static bool ContainsNoCase(const wstring16& inText, const wstring16& inPath);

  // ---- helper programs
  // How long RunProgram waits for a program by default (ms of the platform clock).
  static constexpr DWORD kProgramWaitMs = 60 * 60 * 1000;
  // Starts a program of the machine's tool folder with exactly these arguments (each reaches the
  // program as one argument, whatever it holds; no shell), without a window, and waits for its end
  // for at most `inWaitMs`. The result is the launch value: above 32 when the program started,
  // else the system error of the launch when it is 32 or below, else 0. The exit code is the
  // program's; STILL_ACTIVE when it had not ended in time (it is then ended); the launch error
  // when it did not start; so it is 0 only for a program that ran and succeeded.
  static INT_PTR RunProgram(const wstring16& inProgram, const std::vector<wstring16>& inArguments, DWORD& outExitCode,
                            DWORD inWaitMs = kProgramWaitMs);
};

}  // namespace zvfilecopier
