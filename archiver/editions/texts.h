// The edition policies' own texts: log lines and names of files, as the system writes them.
#pragma once

#include "win/types.h"

namespace edtexts {

// Folder protection.
inline constexpr const WCHAR* kProtectEntry = u"void Protect(LPCWSTR pstrDir = %s, BOOL bEnable = %i)";
inline constexpr const WCHAR* kProtectRecursiveEntry = u"void ProtectRecursive(LPCTSTR pstrDir = %s,BOOL bEnable = %i)";
inline constexpr const WCHAR* kPathTooLong = u"Path too long, left unchanged: %s";
inline constexpr const WCHAR* kLinkNotFollowed = u"Link not followed: %s";
inline constexpr const WCHAR* kSecurityPrivilege = u"SeSecurityPrivilege";
inline constexpr const WCHAR* kTakeOwnershipPrivilege = u"SeTakeOwnershipPrivilege";
inline constexpr const WCHAR* kRestorePrivilege = u"SeRestorePrivilege";

// The applications-and-drivers split check.

inline constexpr const WCHAR* kNoRulesGen = u"Can't instantiate iADRRulesGen";
inline constexpr const WCHAR* kVarBiggestAppSize = u"i64BiggestAppSize";
inline constexpr const WCHAR* kRulesSize = u"vtRules.size() : %d";
inline constexpr const WCHAR* kSplitPossible = u"Split is possible";
inline constexpr const WCHAR* kXmlLibraryFailed = u"Failed to load xml library";
inline constexpr const WCHAR* kAppDrivXml = u"appdriv.xml";
inline constexpr const WCHAR* kRuleWithoutFullPath = u"%s without a FullPath before it, ignored";
inline constexpr const WCHAR* kRuleTextTooLong = u"%s longer than a rule holds, skipped: %s";
inline constexpr const WCHAR* kNoSplitModule = u"Can't load ZVSplit";
inline constexpr const WCHAR* kSplitModule = u"ZVSplit.dll";
inline constexpr const WCHAR* kSplitFolder = u"ZVSplit";
inline constexpr const WCHAR* kVolumeID = u"VolumeID";
inline constexpr const WCHAR* kMediaCD = u"CD";
inline constexpr const WCHAR* kFullPath = u"FullPath";
inline constexpr const WCHAR* kTargetPath = u"TargetPath";
inline constexpr const WCHAR* kLocation = u"Location";

}  // namespace edtexts
