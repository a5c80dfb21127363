// FCUtils: small static services of the copy engine that the engine, its targets and the edition
// code share: the Windows generation a copy is made for, file and folder sizes and times, free
// space, folder deletion and the start of a helper program.
#pragma once

#include <set>
#include <vector>

#include "win/types.h"

namespace zvfilecopier {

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
  // Size in bytes; -1 when the path cannot be queried.
  static LONGLONG GetFileSize(const wstring16& inPath);
  // Adds the full path of every file and folder below the folder, recursively. Links to folders
  // are listed but not entered.
  static void ListFolderFiles(const wstring16& inFolder, std::set<wstring16>& ioFiles);
  // Total bytes and number of the files (not folders) below the folder.
  static LONGLONG GetFolderSize(const wstring16& inFolder);
  static LONGLONG CountFolderFiles(const wstring16& inFolder);
  // Last-write time in seconds since 1970 UTC; on failure 0 and the system error as an HRESULT.
  static HRESULT GetLastModifDateForPath(const wstring16& inPath, LONGLONG& outTime);
  // Free space of a volume in MB (rounded down); 0 when it cannot be read.
  static ULONGLONG GetFreeSpace(const wstring16& inRootPath);
  // Deletes a folder with everything below it (read-only files too) or a file; true when it is gone.
  static bool DeleteFolder(const wstring16& inPath);
  // True when `inText` occurs in `inPath`, ignoring case.
  static bool ContainsNoCase(const wstring16& inText, const wstring16& inPath);
};

}  // namespace zvfilecopier
