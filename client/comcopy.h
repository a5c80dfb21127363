// The client's main job through the COM server: zvclient registers COMZRVArchiver.dll, creates
// "COMZRVArchiver.COMArchiver" by its ProgID and drives a whole copy through ICOMArchiver: an
// edition, the devices, a target, the sources (folders through a client source list, client lists,
// the recovery partition), Check, Prepare and Start with a console observer, then a summary.
#pragma once

#include <string>
#include <vector>

namespace zvclient {

struct ArchiveOptions {
  int edition = 2;                        // FactoriesEnum: 1 Vesk, 2 ORL
  int mode = 0;                           // ArchiverModeEnum; 0 leaves the edition's own
  std::u16string target;                  // "cd" (the writer) or a drive letter "E:"
  std::vector<std::u16string> folders;    // folders or files, through a source list of ours
  std::vector<std::u16string> lists;      // the user's own source lists (root "Factory")
  bool recoveryPartition = false;         // the edition's recovery partition as a source
  bool automatic = false;                 // swap discs and answer questions without asking
  bool yes = false;                       // answer yes to the questions that destroy data
  bool showDiscs = false;                 // list what each written disc holds
  bool dryRun = false;                    // plan, say the plan and stop: no disc asked for, nothing written
  bool keepImages = false;                // keep the image of each disc once the disc is verified
};

// Works on the process's machine; answers an exit code (kExitDone, kExitFailed, kExitStopped).
int RunArchive(const ArchiveOptions& options);

}  // namespace zvclient
