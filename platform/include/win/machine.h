// The simulated machine as programs see it: which machine folder the process works on, and the
// embedded default machine. Everything else about the machine is answered by the Win32 calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zvplatform {

// A fresh, empty folder under the host's temporary folder ($TMPDIR or /tmp); empty on failure,
// with the cause in the thread's last error.
std::string NewMachineFolder(const std::string& prefix);
// The machine folder named by any path that leads to it (a link on the way to it, say): the real
// path of its longest part that exists, with the rest as written. Only what lies inside the machine
// folder is held to it. A program that builds a machine and then works on it names it by this path
// throughout, so that a link on the way changed meanwhile leads none of its steps elsewhere.
std::string RealMachineFolder(const std::string& folder);
// Writes the embedded default machine into `folder`: C: fixed NTFS "SYSTEM" with C:\WINDOWS
// (explorer.exe, system32), D: CD-ROM without medium. On failure the cause is the last error.
bool WriteDefaultMachine(const std::string& folder);
// The default machine grown with what a copy needs: D: a simulated CD/DVD writer (tray closed, no
// medium), S: a fixed NTFS drive "DATA" (empty), E: a USB flash disk "USB" (disk 0 on the USB bus,
// `usbBytes` with one FAT32 partition from 1 MiB on, its region not formatted yet), the network
// share \\ZVNAS\Backup open to everyone, `modules` (Windows name, host file: our burning-engine
// simulators) in the module folder, and the ORL and Vesk editions' products (WriteORLEdition,
// WriteVeskEdition). On failure the cause is the last error.
// `realDrives` become real drives burnt through the libburn module; a real D: replaces the
// simulated writer. The folder of a pseudo-drive's file is made, and the pipe of one with a
// readback file (when it is not there yet).
// `sources` (letter, absolute host folder) become fixed drives showing those folders, read-only;
// a source on S: replaces the data drive.
struct RealDrive {
  char16_t letter = 0;
  std::string address;   // libburn's: "/dev/sr0", or "stdio:PATH" with PATH in the machine folder
  std::string readback;  // a pipe's: the file of the machine folder its far end fills; "" for none
};
bool WriteCopyMachine(const std::string& folder, const std::vector<std::pair<std::u16string, std::string>>& modules,
                      std::uint64_t usbBytes, const std::vector<RealDrive>& realDrives = {},
                      const std::vector<std::pair<char16_t, std::string>>& sources = {});
// Whether `path` (relative to the machine folder `folder`, or absolute) names a file inside the
// folder by its text alone: no "..", nothing elsewhere.
bool InMachineFolder(const std::string& folder, const std::string& path);
// Adds the ORL edition's product to the machine in `folder`: below the common application-data
// folder "Zarvel\Orlinde One" with "parameters\Archiver_Settings.xml", the user settings file
// "parameters\OrlindeOneSettings.xml" (log folder "%ProgramData%\Zarvel\Orlinde One\Logs"), the
// folders "Database" and "Logs"; the install folder "C:\Program Files\Zarvel\Orlinde One" with the
// boot files below "RPFiles\recovery"; the values "InstallDir" and "Settings" of
// HKLM\SOFTWARE\Zarvel\Orlinde One (in the 32-bit view). On failure the cause is the last error.
bool WriteORLEdition(const std::string& folder);
// Adds the Vesk edition to the machine in `folder` (drive C: required): the Kellarin install folder
// C:\Program Files\Vesk\Kellarin with its settings folder Components\VQMCpn (VQMCpncfg.xml with a
// section per Windows generation, boot.img, the boot files of BOOTDISK_VISTA and BOOTDISK_7, both
// exclusion lists, VQM\AUTORUN.INF and VQM\Media.ico), the recovery folders C:\System Recovery and
// C:\System Recovery Vista, and "InstallPath" under HKLM\SOFTWARE\Vesk\Kellarin (below Wow6432Node
// on a WOW64 machine, where a 32-bit installer writes it). On failure the cause is the last error.
bool WriteVeskEdition(const std::string& folder);
// Works on the machine in `folder` from now on (wins over ZV_MACHINE); "" returns to ZV_MACHINE.
void UseMachine(const std::string& folder);
// Why there is no usable machine, with how to make one; empty when there is one.
std::string MachineProblem();
// Not a Windows call: why there is no usable machine, without the advice, for a program that says it
// in its own words (the platform then says nothing of it); empty when there is one.
std::string MachineReason();
// Removes a machine folder made by NewMachineFolder (never follows links).
bool RemoveMachineFolder(const std::string& folder);
// Not a Windows call: an outside library that opens a file by its host path (the ODBC driver of
// an Access database) needs the host file behind a Windows path. Answers the host path, with every
// link resolved, of an existing file on one of the machine's drives or shares; false with the last
// error set when the path cannot be resolved (2, 3, ...), names a folder (5), or leads off its
// drive or share through a link (5).
bool HostFileOfPath(const std::u16string& windowsPath, std::string* hostPath);

}  // namespace zvplatform
