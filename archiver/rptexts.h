// The archiver's own texts of the recovery partition and the temporary folders: the names it looks
// for on a partition, the exclusion-list format, and its log lines.
#pragma once

#include "win/types.h"

namespace ZrvGenericArchiver::rptexts {

// ---- names on the recovery partition
inline constexpr const WCHAR* kBrandEntry = u"Orlinde";  // directly below a drive path: E:\Orlinde
inline constexpr const WCHAR* kRecoveryLabel = u"RECOVERY";
inline constexpr const WCHAR* kMasterLogExclusion = u":\\Master.LOG";
inline constexpr const WCHAR* kBrandExclusion = u":\\Orlinde";
inline constexpr const WCHAR* kRecoveryExclusion = u":\\Recovery";

// Folder suffixes each lister lists one level deeper, in processing order.
inline constexpr const WCHAR* kXPFolders[] = {u"\\i386", u"\\i386\\Apps", u"\\preload", u"\\MiniNT", u"\\UPDGOI",
                                              u"\\System Recovery"};
inline constexpr const WCHAR* kSevenFolders[] = {u"\\preload", u"\\Recovery", u"\\Recovery\\WindowsRE", u"\\Sources"};

// The XPD manager's WinRE image, linked as the boot image of the Sources folder.
inline constexpr const WCHAR* kRecoveryFolder = u"\\Recovery";
inline constexpr const WCHAR* kSourcesFolder = u"\\Sources";
inline constexpr const WCHAR* kWinREImage = u"\\WindowsRE\\WinRE.WIM";
inline constexpr const WCHAR* kBootImage = u"\\Boot.WIM";

// The ORL layout: folders below the root, and the names that leave the result.
inline constexpr const WCHAR* kOrlPreload = u"preload";
inline constexpr const WCHAR* kOrlRecovery = u"recovery";
inline constexpr const WCHAR* kOrlBoot = u"boot";
inline constexpr const WCHAR* kOrlRemoved[] = {u"Boot", u"preload", u"Recovery"};

// ---- the exclusion list file
inline constexpr const WCHAR* kListRoot = u"Root";
inline constexpr const WCHAR* kListFile = u"FILE";
inline constexpr const WCHAR* kListFullPath = u"FullPath";

// ---- log lines
inline constexpr const WCHAR* kWalkFailed = u"listRecoveryPartitionGenericFileArray has failed.";
inline constexpr const WCHAR* kExcludingFile = u"Excluding file: %s";
inline constexpr const WCHAR* kEntryRefused = u"Exclusion entry refused, it leaves the listed root: %s";
inline constexpr const WCHAR* kEntryForm = u"Exclusion entry refused, expected the form %s: %s";
// The forms of an entry: the listers' entries name a path below the root after their colons, the
// ORL list's after the drive the path had at the factory.
inline constexpr const WCHAR* kListerEntryForm = u":\\folder\\name";
inline constexpr const WCHAR* kOrlEntryForm = u"C:\\folder\\name";
inline constexpr const WCHAR* kHardLinkFailed = u"HL failed.\n";
inline constexpr const WCHAR* kNoListerForGeneration = u"No recovery-partition lister for the Windows generation \"%s\"";
inline constexpr const WCHAR* kDoDetectRPEntry = u"ZVArchiver::DoDetectRP()";
inline constexpr const WCHAR* kOutRPPath = u"outRPPath: %s";
inline constexpr const WCHAR* kDoDetectRPNotFound = u"DoDetectRP Not Found";
inline constexpr const WCHAR* kNoMediaIn = u"No media in";
inline constexpr const WCHAR* kMediaIsIn = u"media is in";
inline constexpr const WCHAR* kCreateTempFolder = u"SHCreateDirectoryEx -> %s";
inline constexpr const WCHAR* kFoundTempPath = u"Found temp path: \"%s\"";

}  // namespace ZrvGenericArchiver::rptexts
