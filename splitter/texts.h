// The splitter's own texts: log lines, names of the rules file and its attributes.
#pragma once

#include "win/types.h"

namespace zvfilecopier::texts {

// ---- rules file
inline constexpr const WCHAR* kRulesFileRoot = u"RulesFile";
inline constexpr const WCHAR* kRuleNode = u"Rule";
inline constexpr const WCHAR* kRuleID = u"RuleID";
inline constexpr const WCHAR* kAction = u"Action";
inline constexpr const WCHAR* kAllTogether = u"AllTogether";
inline constexpr const WCHAR* kLocation = u"Location";
inline constexpr const WCHAR* kSourcePath = u"SourcePath";
inline constexpr const WCHAR* kTargetPath = u"TargetPath";
inline constexpr const WCHAR* kInclude = u"INCLUDE";
inline constexpr const WCHAR* kExclude = u"EXCLUDE";
inline constexpr const WCHAR* kTrue = u"TRUE";
inline constexpr const WCHAR* kFalse = u"FALSE";
inline constexpr const WCHAR* kRulesFileName = u"Rules.xml";

// ---- media factory
inline constexpr const WCHAR* kFactoryCreateFailed =
    u"CZVMediaFactory::GetInstance() Error create new object CZVMediaFactory Catch Exception";
inline constexpr const WCHAR* kCreateMediaFilesEntry =
    u"CZVMediaFactory::CreateMediaFiles(LPCTSTR strOutputDir=%s,\t\t\t\t\t LPCTSTR strDispFlag=%s, DWORD dwType=%d, "
    u"DWORD dwSplitSize=%d,\t\t\t\t\t DWORD dwFirstMediaFreeSpaceSize=%d, int iGroupCount=%d,\t\t\t\t\t ZVFileDescMap "
    u"mpFileDescInAll,ZVFileDescMap mpFileDescInAny,\t\t\t\t\t ZVFileDescMap mpFileDescInFirst,ZVFileDescMap "
    u"mpFileDescInLast,\t\t\t\t\t ZVFileDescMap mpFileDescNotFirst,ZVFileDescMap mpFileDescNotLast)";
inline constexpr const WCHAR* kOutputDirNull = u"CZVMediaFactory::CreateMediaFiles(...) strOutputDir = NULL !";
inline constexpr const WCHAR* kDispFlagNull = u"CZVMediaFactory::CreateMediaFiles(...) strDispFlag = NULL !";
inline constexpr const WCHAR* kCreateMediaFilesAbort = u"CZVMediaFactory::CreateMediaFiles(...) ABORT request";
inline constexpr const WCHAR* kMakeFirstMediaEntry =
    u"CZVMediaFactory::MakeFirstMedia(DWORD dwSplitSize=%d,\t\t\t\t\t ZVFileDescMap &mpFileDescInFirst, ZVFileDescMap "
    u"&mpFileDescInAll,\t\t\t\t\t FileDescVector &vtFileDesc, FileDescVector vtFileDescNotLast,\t\t\t\t\t "
    u"GroupFileDescVector &vtGroupDesc)";
inline constexpr const WCHAR* kMakeLastMediaEntry =
    u"CZVMediaFactory::MakeLastMedia(DWORD dwSplitSize=%d,\t\t\t\t\t ZVFileDescMap &mpFileDescInLast, ZVFileDescMap "
    u"&mpFileDescInAll, \t\t\t\t\t FileDescVector &vtFileDesc, FileDescVector vtFileDescNotFirst,\t\t\t\t\t "
    u"GroupFileDescVector &vtGroupDesc)";
inline constexpr const WCHAR* kMakeMediaEntry =
    u"CZVMediaFactory::MakeMedia(DWORD dwSplitSize=%d, \t\t\t\t\t ZVFileDescMap &mpFileDescInAll, FileDescVector "
    u"&vtFileDesc,\t\t\t\t\t FileDescVector vtFileDescNotFirst, FileDescVector vtFileDescNotLast,\t\t\t\t\t "
    u"GroupFileDescVector &vtGroupDesc)";
// The three kinds of medium share this abort line.
inline constexpr const WCHAR* kMakeMediaAbort = u"CZVMediaFactory::MakeFirstMedia(...) ABORT request";
inline constexpr const WCHAR* kFillGroupEntry =
    u"CZVMediaFactory::FillMediaWithGroupFiles(DWORD dwSplitSize=%d, \t\t\t\t\t GroupFileDescVector &vtGroupDesc)";
inline constexpr const WCHAR* kFillGroupAbort = u"CZVMediaFactory::FillMediaWithGroupFiles(...) ABORT request";
inline constexpr const WCHAR* kFillOtherEntry =
    u"CZVMediaFactory::FillMediaWithOtherFiles(DWORD dwSplitSize=%d,\t\t\t\t\t FileDescVector &vtFileDesc)";
inline constexpr const WCHAR* kFillOtherAbort = u"CZVMediaFactory::FillMediaWithOtherFiles(...) ABORT request";
inline constexpr const WCHAR* kFitsNoMedium =
    u"CZVMediaFactory::CreateMediaFiles(...) FAILED %s (size=%I64dMB) fits on no medium of %dMB beside the "
    u"%I64dMB for every medium";
inline constexpr const WCHAR* kFileRefused =
    u"CZVMediaFactory::AddFileToMedia(...) FAILED the receiver did not record %s (reply=%d)";

}  // namespace zvfilecopier::texts
