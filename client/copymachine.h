// The client's default machine: the platform's copy machine (a CD/DVD writer on D:, a data drive
// S:, a USB flash disk on E:, the share \\ZVNAS\Backup, both editions' files, the COM server
// COMZRVArchiver.dll and our burning-engine simulators) with the USB disk formatted and a
// generated sample tree on S:\Sample, large enough for three small CDs, and S:\Recordings, which
// with it fills three whole CDs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "win/machine.h"

namespace zvclient {

constexpr char16_t kSampleTree[] = u"S:\\Sample";
// Recordings of a few hundred MB each (sparse on the host): with the sample tree, three CDs' worth.
constexpr char16_t kRecordingsTree[] = u"S:\\Recordings";
constexpr int kRecordingsPerYear = 2;
constexpr char16_t kDefaultShare[] = u"\\\\ZVNAS\\Backup";
constexpr std::uint64_t kUsbDiskBytes = 256ull << 20;

// Builds the machine in `folder` and makes it the process's machine. False with the reason in
// `error`.
// `realDrives` are burnt through the libburn module, installed beside the
// simulators. `sources` (letter, absolute host folder) show host folders a user named, read-only; S:
// among them replaces the data drive, and no sample tree is written.
bool BuildClientMachine(const std::string& folder, std::string* error,
                        const std::vector<zvplatform::RealDrive>& realDrives = {},
                        const std::vector<std::pair<char16_t, std::string>>& sources = {});

// Creates a folder of the active machine with its missing parents. False with the reason in `error`.
bool MakeFolders(const std::u16string& path, std::string* error);

// Writes the sample tree below `root` (a Windows path on the active machine): the same names and
// bytes on every run. Answers the bytes written, or -1 with the reason in `error`.
long long WriteSampleTree(const std::u16string& root, std::string* error);

// Writes the recordings below `root`: the same names and bytes on every run. Answers the bytes,
// or -1 with the reason in `error`.
long long WriteRecordings(const std::u16string& root, std::string* error);

}  // namespace zvclient
