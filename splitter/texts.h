// The splitter's own texts: log lines, names of the rules file and its attributes.
#pragma once

#include "win/types.h"

namespace zvfilecopier::texts {

// ---- rules file
// A rules file without rules, as the XML classes make a new document with that root.
inline constexpr const WCHAR* kRulesFileSkeleton = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RulesFile>\n</RulesFile>";
// Element and attribute names for the rules XML. The failure texts further down describe RuleID,
// Action, AllTogether and Location as attributes of the Rule node, and SourcePath and TargetPath
// as child nodes of it.
inline constexpr const WCHAR* kRuleNode = u"Rule";
inline constexpr const WCHAR* kRuleID = u"RuleID";
inline constexpr const WCHAR* kAction = u"Action";
inline constexpr const WCHAR* kAllTogether = u"AllTogether";
inline constexpr const WCHAR* kLocation = u"Location";
inline constexpr const WCHAR* kSourcePath = u"SourcePath";
inline constexpr const WCHAR* kTargetPath = u"TargetPath";
// Upper-case values: INCLUDE and EXCLUDE here, then TRUE and FALSE. Any text compared with them
// has to use this exact spelling unless the comparison ignores case.
inline constexpr const WCHAR* kInclude = u"INCLUDE";
inline constexpr const WCHAR* kExclude = u"EXCLUDE";
inline constexpr const WCHAR* kTrue = u"TRUE";
inline constexpr const WCHAR* kFalse = u"FALSE";
// A bare file name with no folder. TempFolder() returns a path that ends with a backslash, so
// appending this name to it gives a full path without adding a separator.
inline constexpr const WCHAR* kRulesFileName = u"Rules.xml";

// ---- media factory
inline constexpr const WCHAR* kFactoryCreateFailed =
    u"CZVMediaFactory::GetInstance() Error create new object CZVMediaFactory Catch Exception";
// Six placeholders in this order: two %s strings (output folder and display flag), then four %d
// integers. The six map parameters after them are literal text and are not formatted. The runs of
// \t escapes become real tabs in the logged line.
inline constexpr const WCHAR* kCreateMediaFilesEntry =
    u"CZVMediaFactory::CreateMediaFiles(LPCTSTR strOutputDir=%s,\t\t\t\t\t LPCTSTR strDispFlag=%s, DWORD dwType=%d, "
    u"DWORD dwSplitSize=%d,\t\t\t\t\t DWORD dwFirstMediaFreeSpaceSize=%d, int iGroupCount=%d,\t\t\t\t\t ZVFileDescMap "
    u"mpFileDescInAll,ZVFileDescMap mpFileDescInAny,\t\t\t\t\t ZVFileDescMap mpFileDescInFirst,ZVFileDescMap "
    u"mpFileDescInLast,\t\t\t\t\t ZVFileDescMap mpFileDescNotFirst,ZVFileDescMap mpFileDescNotLast)";
// Fixed messages with no placeholders, so they need no argument list.
inline constexpr const WCHAR* kOutputDirNull = u"CZVMediaFactory::CreateMediaFiles(...) strOutputDir = NULL !";
inline constexpr const WCHAR* kDispFlagNull = u"CZVMediaFactory::CreateMediaFiles(...) strDispFlag = NULL !";
// The media-factory abort lines differ only in the method name they print. kMakeMediaAbort prints
// MakeFirstMedia whichever kind of medium is being made.
inline constexpr const WCHAR* kCreateMediaFilesAbort = u"CZVMediaFactory::CreateMediaFiles(...) ABORT request";
// Only dwSplitSize is formatted, through one %d. The rest of the parameter list is literal text.
inline constexpr const WCHAR* kMakeFirstMediaEntry =
    u"CZVMediaFactory::MakeFirstMedia(DWORD dwSplitSize=%d,\t\t\t\t\t ZVFileDescMap &mpFileDescInFirst, ZVFileDescMap "
    u"&mpFileDescInAll,\t\t\t\t\t FileDescVector &vtFileDesc, FileDescVector vtFileDescNotLast,\t\t\t\t\t "
    u"GroupFileDescVector &vtGroupDesc)";
inline constexpr const WCHAR* kMakeLastMediaEntry =
    u"CZVMediaFactory::MakeLastMedia(DWORD dwSplitSize=%d,\t\t\t\t\t ZVFileDescMap &mpFileDescInLast, ZVFileDescMap "
    u"&mpFileDescInAll, \t\t\t\t\t FileDescVector &vtFileDesc, FileDescVector vtFileDescNotFirst,\t\t\t\t\t "
    u"GroupFileDescVector &vtGroupDesc)";
// Like the first-medium and last-medium entries, this takes just the split size. The vectors and
// maps named in the text are not printed.
inline constexpr const WCHAR* kMakeMediaEntry =
    u"CZVMediaFactory::MakeMedia(DWORD dwSplitSize=%d, \t\t\t\t\t ZVFileDescMap &mpFileDescInAll, FileDescVector "
    u"&vtFileDesc,\t\t\t\t\t FileDescVector vtFileDescNotFirst, FileDescVector vtFileDescNotLast,\t\t\t\t\t "
    u"GroupFileDescVector &vtGroupDesc)";
// The three kinds of medium share this abort line.
inline constexpr const WCHAR* kMakeMediaAbort = u"CZVMediaFactory::MakeFirstMedia(...) ABORT request";
// One %d for the split size; the group vector is only named.
inline constexpr const WCHAR* kFillGroupEntry =
    u"CZVMediaFactory::FillMediaWithGroupFiles(DWORD dwSplitSize=%d, \t\t\t\t\t GroupFileDescVector &vtGroupDesc)";
inline constexpr const WCHAR* kFillGroupAbort = u"CZVMediaFactory::FillMediaWithGroupFiles(...) ABORT request";
inline constexpr const WCHAR* kFillOtherEntry =
    u"CZVMediaFactory::FillMediaWithOtherFiles(DWORD dwSplitSize=%d,\t\t\t\t\t FileDescVector &vtFileDesc)";
inline constexpr const WCHAR* kFillOtherAbort = u"CZVMediaFactory::FillMediaWithOtherFiles(...) ABORT request";
// Argument order is a string, then %I64d, %d and %I64d. Both %I64d slots read 64-bit values and
// the middle slot reads an int. A 32-bit value in a %I64d slot, or a 64-bit value in the %d slot,
// misaligns every argument after it. Example: an 800 MB entry, 700 MB media and 10 MB needed on
// every medium are passed as name, 800, 700, 10.
inline constexpr const WCHAR* kFitsNoMedium =
    u"CZVMediaFactory::CreateMediaFiles(...) FAILED %s (size=%I64dMB) fits on no medium of %dMB beside the "
    u"%I64dMB for every medium";
// %s is the entry's name and %d the reply value the receiver gave back.
inline constexpr const WCHAR* kFileRefused =
    u"CZVMediaFactory::AddFileToMedia(...) FAILED the receiver did not record %s (reply=%d)";

}  // namespace zvfilecopier::texts

namespace zvfilecopier::texts {

// ---- file-description catalog
inline constexpr const WCHAR* kCatalogGetInstance = u"CZVFileDescCatalog::GetInstance()";
inline constexpr const WCHAR* kCatalogCreateFailed =
    u"CZVFileDescCatalog::GetInstance() Error create new object CZVFileDescCatalog Catch Exception";
// Constructor, destructor and reset markers. They contain no placeholders.
inline constexpr const WCHAR* kCatalogCtor = u"CZVFileDescCatalog::CZVFileDescCatalog()";
inline constexpr const WCHAR* kCatalogDtor = u"CZVFileDescCatalog::~CZVFileDescCatalog()";
inline constexpr const WCHAR* kResetFileCatalog = u"CZVFileDescCatalog::ResetFileCatalog(void)";
// No placeholders; the text is logged exactly as it stands.
inline constexpr const WCHAR* kCreateFileDescFailed =
    u"FileDesc *CZVFileDescCatalog::CreateFilDesc(CZVPathRules *zvPathRules)\t\t\t\t\t\t\t Create new object FileDesc "
    u"FAILED";
// These three texts differ only in which argument they report as NULL: the rule, the file name or
// the target path.
inline constexpr const WCHAR* kCreateFileDescNullRule =
    u"CZVFileDescCatalog::CreateFileDesc(CZVPathRules *pZVPathRules,\t\t\t\t\t\t\t LPCTSTR strFileName, LPCTSTR "
    u"strTargetPath) pZVPathRules=NULL !";
inline constexpr const WCHAR* kCreateFileDescNullName =
    u"CZVFileDescCatalog::CreateFileDesc(CZVPathRules *pZVPathRules,\t\t\t\t\t\t\t LPCTSTR strFileName, LPCTSTR "
    u"strTargetPath) strFileName=NULL !";
inline constexpr const WCHAR* kCreateFileDescNullTarget =
    u"CZVFileDescCatalog::CreateFileDesc(CZVPathRules *pZVPathRules,\t\t\t\t\t\t\t LPCTSTR strFileName, LPCTSTR "
    u"strTargetPath) strTargetPath=NULL !";
// The folder counterparts of the three texts above, again one per NULL argument.
inline constexpr const WCHAR* kCreateDirDescNullRule =
    u"CZVFileDescCatalog::CreateDirDesc(CZVPathRules *pZVPathRules,\t\t\t\t\t\t\t LPCTSTR strFileName, LPCTSTR "
    u"strTargetPath) pZVPathRules=NULL !";
inline constexpr const WCHAR* kCreateDirDescNullName =
    u"CZVFileDescCatalog::CreateDirDesc(CZVPathRules *pZVPathRules,\t\t\t\t\t\t\t LPCTSTR strFileName, LPCTSTR "
    u"strTargetPath) strFileName=NULL !";
inline constexpr const WCHAR* kCreateDirDescNullTarget =
    u"CZVFileDescCatalog::CreateDirDesc(CZVPathRules *pZVPathRules,\t\t\t\t\t\t\t LPCTSTR strFileName, LPCTSTR "
    u"strTargetPath) strTargetPath=NULL !";
// %s for the file and %d for its size. %d reads an int, so a 64-bit size must be narrowed to int
// before it is passed, and only sizes up to 2147483647 are shown as they are.
inline constexpr const WCHAR* kWimTooBig =
    u"CZVFileDescCatalog::AddSingleFileToCatalog(...)\t\t\t\t\t\t\t\t\t\t WIM Size too Big %s (size=%d)";
// This text and kSkipBigFileAllAny print the same words. The only difference is one extra space
// before the tab run in the AllAny form, which is the only way to tell them apart in a log.
inline constexpr const WCHAR* kSkipBigFile =
    u"CZVFileDescCatalog::AddSingleFileToCatalog(...)\t\t\t\t\t\t\t\t\t\t   Skip Big File %s (size=%d)";
inline constexpr const WCHAR* kSkipBigFileAllAny =
    u"CZVFileDescCatalog::AddSingleFileToCatalog(...) \t\t\t\t\t\t\t\t\t\t   Skip Big File %s (size=%d)";
// One %s: the file name.
inline constexpr const WCHAR* kAddFilesEntry =
    u"CZVFileDescCatalog::AddFilesToCatalog(CZVPathRules *pZVPathRules, \t\t\t\t\t LPCTSTR strFileName=%s)";
// %d for the split size, then %s for the folder path, in that order. kSplitDirEntry below keeps
// the same order.
inline constexpr const WCHAR* kAddDirEntry =
    u"CZVFileDescCatalog::AddDirToCatalog(DWORD dwSplitSize=%d,\t\t\t\t\t CZVPathRules *pZVPathRules, LPCTSTR "
    u"strFilePath=%s)";
// NULL reports for the rule or the path argument. The SplitDir and AddFile texts that follow form
// the same pairs.
inline constexpr const WCHAR* kAddDirNullRule =
    u"CZVFileDescCatalog::AddDirToCatalog(DWORD dwSplitSize,\t\t\t\t\t\t\t CZVPathRules *pZVPathRules, LPCTSTR "
    u"strFilePath) pZVPathRules=NULL !";
inline constexpr const WCHAR* kAddDirNullPath =
    u"CZVFileDescCatalog::AddDirToCatalog(DWORD dwSplitSize,\t\t\t\t\t\t\t CZVPathRules *pZVPathRules, LPCTSTR "
    u"strFilePath) strFilePath=NULL !";
inline constexpr const WCHAR* kSplitDirEntry =
    u"CZVFileDescCatalog::SplitDirToCatalog(DWORD dwSplitSize=%d,\t\t\t\t\t CZVPathRules *pZVPathRules, LPCTSTR "
    u"strFilePath=%s)";
inline constexpr const WCHAR* kSplitDirNullRule =
    u"CZVFileDescCatalog::SplitDirToCatalog(DWORD dwSplitSize,\t\t\t\t\t\t\t CZVPathRules *pZVPathRules, LPCTSTR "
    u"strFilePath) pZVPathRules=NULL !";
inline constexpr const WCHAR* kSplitDirNullPath =
    u"CZVFileDescCatalog::SplitDirToCatalog(DWORD dwSplitSize,\t\t\t\t\t\t\t CZVPathRules *pZVPathRules, LPCTSTR "
    u"strFilePath) strFilePath=NULL !";
inline constexpr const WCHAR* kAddFileNullRule =
    u"CZVFileDescCatalog::AddFileToCatalog(DWORD dwSplitSize,\t\t\t\t\t\t\t CZVPathRules *pZVPathRules, LPCTSTR "
    u"strFileName) pZVPathRules=NULL !";
inline constexpr const WCHAR* kAddFileNullPath =
    u"CZVFileDescCatalog::AddFileToCatalog(DWORD dwSplitSize,\t\t\t\t\t\t\t CZVPathRules *pZVPathRules, LPCTSTR "
    u"strFileName) strFileName=NULL !";
// Only the path is formatted; the exclusion vector appears as literal text.
inline constexpr const WCHAR* kDeleteSingleEntry =
    u"CZVFileDescCatalog::DeleteSingleFileFromCatalog(LPCTSTR strFilePath=%s,\t\t\t\t\t MediaDescriptEnumVector "
    u"vtExclude)";
inline constexpr const WCHAR* kDeleteSingleNull =
    u"CZVFileDescCatalog::DeleteSingleFileFromCatalog(LPCTSTR strFilePath,\t\t\t\t\t\t MediaDescriptEnumVector "
    u"vtExclude) strFilePath=NULL !";
// Same shape as the single-file texts: the entry line formats the path, and the NULL line is
// fixed.
inline constexpr const WCHAR* kDeleteFilesEntry =
    u"CZVFileDescCatalog::DeleteFilesFromCatalog(LPCTSTR strFilePath=%s,\t\t\t\t\t MediaDescriptEnumVector vtExclude)";
inline constexpr const WCHAR* kDeleteFilesNull =
    u"CZVFileDescCatalog::DeleteFilesFromCatalog(LPCTSTR strFilePath,\t\t\t\t\t\t MediaDescriptEnumVector vtExclude) "
    u"strFilePath=NULL !";
// A fixed text; its parameter list is printed literally.
inline constexpr const WCHAR* kDirSizeNull = u"CZVFileDescCatalog::DirSize(LPCTSTR pstrPath, __int64 &iSize) pstrPath = NULL !";
inline constexpr const WCHAR* kAddToMediaNull =
    u"CZVFileDescCatalog::AddToMediaCatalog(CZVPathRules *pzvPathRules) pzvPathRules=NULL !";
// Fixed entry text with no placeholders, followed by a fixed NULL report.
inline constexpr const WCHAR* kDeleteFromMediaEntry = u"CZVFileDescCatalog::DeleteFromMediaCatalog(CZVPathRules zvPathRules)";
inline constexpr const WCHAR* kDeleteFromMediaNull =
    u"CZVFileDescCatalog::DeleteFromMediaCatalog(CZVPathRules *pzvPathRules) pzvPathRules=NULL !";
// The extension keeps its leading dot. Appending it to "image" gives "image.wim", and a suffix
// test with it does not match a name such as "xwim".
inline constexpr const WCHAR* kSystemVolumeInformation = u"System Volume Information";
inline constexpr const WCHAR* kWimExtension = u".wim";

// ---- rule application
inline constexpr const WCHAR* kSplitExcludeAbort = u"CZVFileDescCatalog::SplitExcludeDir(...) ABORT request";
// Pairs with kSplitExcludeAbort; neither takes an argument.
inline constexpr const WCHAR* kSplitIncludeAbort = u"CZVFileDescCatalog::SplitIncludeDir(...) ABORT request";

}  // namespace zvfilecopier::texts

namespace zvfilecopier::texts {

// ---- split size validation
inline constexpr const WCHAR* kSplitIntoMediasEntry =
    u"CZVFileDescCatalog::SplitIntoMedias(LPCTSTR strDispFlag=%s,\t\t\t\t\t DWORD dwType=%d, DWORD dwSplitSize=%d, DWORD "
    u"dwFirstMediaFreeSpaceSize=%d, DWORD dwOutputMethod=%d, LPCTSTR strOutputDir=%s)";
// Takes the same six values as kSplitIntoMediasEntry in the same order: a string, four %d
// integers, then a string.
inline constexpr const WCHAR* kSplitIntoMediasFailed =
    u"DWORD CZVFileDescCatalog::SplitIntoMedias(LPCTSTR strDispFlag=%s,\t\t\t\t\t\t\t DWORD dwType=%d, DWORD "
    u"dwSplitSize=%d, \t\t\t\t\t\t\t DWORD dwFirstMediaFreeSpaceSize=%d, DWORD dwOutputMethod=%d, LPCTSTR "
    u"strOutputDir=%s)";
// Three %d values: split size, first-medium free space and output method.
inline constexpr const WCHAR* kValidateEntry =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d,\t\t\t\t\t DWORD dwFirstMediaFreeSpaceSize=%d,\t\t\t\t\t "
    u"DWORD dwOutputMethod=%d)";
inline constexpr const WCHAR* kValidateWimTooBig =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED WIM size too big";
// Fixed abort text for the size validation.
inline constexpr const WCHAR* kValidateAbort = u"CZVFileDescCatalog::ValidateSplitSize(...) ABORT request";
// Six %d values in MB. The first is the split size, then the big-file, first, last, group and all
// totals in the order the text names them.
inline constexpr const WCHAR* kValidateSizes =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%dMB)\t\t\t\t\tiSizeBigFile=%dMB iSizeFirst=%dMB "
    u"iSizeLast=%dMB iSizeGroup=%dMB iSizeAll=%dMB";
// The order here is %d then %s, the reverse of kFitsNoMedium, so the size comes before the file
// name in the arguments.
inline constexpr const WCHAR* kValidateBiggest =
    u"CZVFileDescCatalog::ValidateSplitSize(...) \t\t\t\t\tiSizeBigFile=%dMB FileName= %s";
// FAILED1 to FAILED9 all take the split size first. Numbers 1, 2, 5, 6 and 8 add one more %d.
// Numbers 3, 4, 7 and 9 print their comparison as literal text and need only the split size.
inline constexpr const WCHAR* kFailed1 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED1\t\t\t\t\t\t\t -> iSizeBigFile=%d";
inline constexpr const WCHAR* kFailed2 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED2 \t\t\t\t\t\t\t -> iSizeFirst=%d";
inline constexpr const WCHAR* kFailed3 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED3\t\t\t\t\t\t\t -> (iSizeAll+iSizeFirst) > "
    u"dwSplitSize";
inline constexpr const WCHAR* kFailed4 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED4\t\t\t\t\t\t\t -> (iSizeAll+iSizeBigFile) > "
    u"dwSplitSize";
// The second value is a sum: a first-medium total of 600 and free space of 100 are passed as 700.
inline constexpr const WCHAR* kFailed5 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED5\t\t\t\t\t\t\t -> "
    u"iSizeFirst+dwFirstMediaFreeSpaceSize=%d";
inline constexpr const WCHAR* kFailed6 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED6\t\t\t\t\t\t\t -> iSizeLast=%d";
inline constexpr const WCHAR* kFailed7 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED7\t\t\t\t\t\t\t -> (iSizeAll+iSizeLast) > "
    u"dwSplitSize";
inline constexpr const WCHAR* kFailed8 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED8\t\t\t\t\t\t\t -> iSizeGroup=%d";
inline constexpr const WCHAR* kFailed9 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED9\t\t\t\t\t\t\t -> (iSizeAll+iSizeGroup) > "
    u"dwSplitSize";
// An entry that no medium can take beside the entries for every medium.
inline constexpr const WCHAR* kFailed10 =
    u"CZVFileDescCatalog::ValidateSplitSize(DWORD dwSplitSize=%d)FAILED10\t\t\t\t\t\t\t -> (iSizeAll+iSizeBigEntry) > "
    u"dwSplitSize, %s (size=%dMB) fits on no medium";
// Only the split size is formatted; the five reference parameters are text.
inline constexpr const WCHAR* kCheckSizeEntry =
    u"CZVFileDescCatalog::CheckSize(DWORD dwSplitSize=%d,__int64 &iSizeBigFile, \t\t\t\t\t __int64 &iSizeFirst, __int64 "
    u"&iSizeLast, __int64 &iSizeGroup, __int64 &iSizeAll)";

}  // namespace zvfilecopier::texts

namespace zvfilecopier::texts {

// ---- rules catalog and reader
inline constexpr const WCHAR* kLocFirst = u"First";
// These are the six Location words. NotFirst and NotLast contain First and Last, so a substring
// test instead of a whole-word comparison would mix them up.
inline constexpr const WCHAR* kLocLast = u"Last";
inline constexpr const WCHAR* kLocAll = u"All";
inline constexpr const WCHAR* kLocAny = u"Any";
inline constexpr const WCHAR* kLocNotFirst = u"NotFirst";
inline constexpr const WCHAR* kLocNotLast = u"NotLast";
// Creation failures for the factory and the reader; no placeholders.
inline constexpr const WCHAR* kRulesFactoryCreateFailed =
    u"CZVRulesFactory::GetInstance() Error create new object CZVRulesFactory Catch Exception";
inline constexpr const WCHAR* kRulesReaderCreateFailed =
    u"CZVRulesReader::GetInstance() Error create new object CZVRulesReader Catch Exception";
inline constexpr const WCHAR* kAddToCatalogNullNode = u"CZVRulesFactory::ADdToCatalog(...) pRuleNode=NULL !";
// %s is the path that was looked for and not found.
inline constexpr const WCHAR* kPathNotExist = u"CZVRulesFactory::ADdToCatalog(...) Path %s not exist";
inline constexpr const WCHAR* kCreatePathRulesFailed =
    u"CZVRulesFactory::ADdToCatalog(...) Create new object CZVPathRules FAILED catch exception";
// %s receives the getter's name, so one text serves every getter. kGetActionNullNode is a fixed
// text for GetAction alone.
inline constexpr const WCHAR* kGetterNullNode = u"CZVString CZVRulesFactory::%s(...) ERROR pRuleNode=NULL";
inline constexpr const WCHAR* kGetActionNullNode =
    u"CZVString CZVRulesFactory::GetAction(IZVXmlNode *pRuleNode,CZVString& strAction) ERROR pRuleNode=NULL";
// Each of these takes the method name as its first %s. The second value is the attribute name here
// and in kGetStringValueFailed, a %d child index in kGetChildAtFailed, and the node name in
// kGetTextFailed. kGetNameFailed takes only the method name.
inline constexpr const WCHAR* kGetAttributeFailed = u"CZVRulesFactory::%s(...) GetAttribute %s FAILED";
inline constexpr const WCHAR* kGetStringValueFailed = u"CZVRulesFactory::%s(...) GetStringValue on Attribute %s FAILED";
inline constexpr const WCHAR* kGetChildAtFailed = u"CZVRulesFactory::%s(...) GetChildAt %d FAILED";
inline constexpr const WCHAR* kGetNameFailed = u"CZVRulesFactory::%s(...) GetName FAILED";
inline constexpr const WCHAR* kGetTextFailed = u"CZVRulesFactory::%s(...) GetText on node %s FAILED";
inline constexpr const WCHAR* kResetRulesCatalog = u"CZVRulesFactory::ResetRulesCatalog(void)";
inline constexpr const WCHAR* kGetExcludeRules = u"CZVRulesFactory::GetExcludeRules(ZVRules &mpRules)";
inline constexpr const WCHAR* kGetGroupIDCount = u"CZVRulesFactory::GetGroupIDCount(void)";
// Six %s values in this order: action, location, source path, target path, rule ID, XPath.
inline constexpr const WCHAR* kMergeRuleEntry =
    u"CZVPathRules::MergeRule(LPCTSTR strAction=%s,LPCTSTR strLocation=%s,LPCTSTR strSourcePath=%s,LPCTSTR "
    u"strTargetPath=%s,LPCTSTR strRuleID=%s, LPCTSTR strXPath=%s)";
// The kRuleError lines make one block between this top line and kRuleErrorBottom, one field per
// line. The spaces before each equals sign line the values up in a column.
inline constexpr const WCHAR* kRuleErrorTop = u"*********** RULE NODE ERROR *****************";
inline constexpr const WCHAR* kRuleErrorEmpty = u"CZVPathRules::LogInvalidRule(...) %s";
inline constexpr const WCHAR* kRuleErrorAction = u"CZVPathRules::LogInvalidRule(...) Action           = %s";
inline constexpr const WCHAR* kRuleErrorLocation = u"CZVPathRules::LogInvalidRule(...) Location         = %s";
inline constexpr const WCHAR* kRuleErrorSource = u"CZVPathRules::LogInvalidRule(...) SourcePath       = %s";
inline constexpr const WCHAR* kRuleErrorTarget = u"CZVPathRules::LogInvalidRule(...) TargetPath       = %s";
inline constexpr const WCHAR* kRuleErrorID = u"CZVPathRules::LogInvalidRule(...) ID               = %s";
// kRuleErrorNoGroup and kRuleErrorGroup are the two AllTogether lines. Only the group form takes
// an argument, a %d group ID.
inline constexpr const WCHAR* kRuleErrorNoGroup = u"CZVPathRules::LogInvalidRule(...) AllTogether      = FALSE";
inline constexpr const WCHAR* kRuleErrorGroup =
    u"CZVPathRules::LogInvalidRule(...) AllTogether      = TRUE / GroupID=%d";
inline constexpr const WCHAR* kRuleErrorXPath = u"CZVPathRules::LogInvalidRule(...) XPath            = %s";
inline constexpr const WCHAR* kRuleErrorBottom = u"**********************************************";
inline constexpr const WCHAR* kReaderCtor = u"CZVRulesReader::CZVRulesReader()";
inline constexpr const WCHAR* kReaderDtor = u"CZVRulesReader::~CZVRulesReader()";
inline constexpr const WCHAR* kReaderGetInstance = u"CZVRulesReader::GetInstance()";
// %s is the rules file path. kReadRulesOpenFailed and kReadRulesNoRoot take it as well;
// kReadRulesNoXml, kReadRulesNoRule and kReadRulesAddFailed take no argument.
inline constexpr const WCHAR* kReadRulesEntry = u"CZVRulesReader::ReadRules(LPCTSTR strRulesFilePath=%s)";
inline constexpr const WCHAR* kReadRulesNoXml = u"CZVRulesReader::ReadRules(...) FAILED to get XML Interface";
inline constexpr const WCHAR* kReadRulesOpenFailed = u"CZVRulesReader::ReadRules(...) Open XML rules file %s FAILED";
inline constexpr const WCHAR* kReadRulesNoRoot = u"CZVRulesReader::ReadRules(...) Get Root on XML rules file %s FAILED";
inline constexpr const WCHAR* kReadRulesNoRule = u"CZVRulesReader::ReadRules(...) Get first rule node FAILED";
inline constexpr const WCHAR* kReadRulesAddFailed = u"CZVRulesReader::ReadRules(...) Add rule node to catalog FAILED";

}  // namespace zvfilecopier::texts

namespace zvfilecopier::texts {

// ---- splitter object
inline constexpr const WCHAR* kSplitCtor = u"CZVSplit::CZVSplit()";
inline constexpr const WCHAR* kSplitDtor = u"CZVSplit::~CZVSplit()";
// Two values: %d for the split size, then %s for the list path. bSplit is named but not formatted.
inline constexpr const WCHAR* kSetSplitBigFileEntry =
    u"CZVSplit::SetSplitBigFile\t\t\t\t\t (BOOL bSplit,DWORD dwSplitSize=%d,\t\t\t\t\t LPCTSTR lpszSplitFileList=%s)";
inline constexpr const WCHAR* kBigFileNoInstance =
    u"CZVSplit::SetSplitBigFile(...) CZVSplitBigFile::GetInstance() return NULL !";
inline constexpr const WCHAR* kBigFileListNull = u"CZVSplit::SetSplitBigFile(...) lpszSplitFileList=NULL !";
inline constexpr const WCHAR* kRecoverNull = u"CZVSplit::RecoverFiles(...) strSplitListFile = NULL !";
// %s is the list path that was not found.
inline constexpr const WCHAR* kRecoverMissing =
    u"CZVSplit::RecoverFiles(...) Split list not\t\t\t\t\t\t exist strSplitListFile = %s";
// Formats seven values: three strings (volume ID, rules file path, display flag), then four %d.
// The output folder, callback and user parameter appear only as literal text with their
// default-value remarks.
inline constexpr const WCHAR* kSetupFileEntry =
    u"CZVSplit::SetupSplit(LPCTSTR strVolumeID=%s,\t\t\t\t\t LPCTSTR strRulesFilePath=%s,LPCTSTR strDispFlag=%s,\t\t\t\t\t "
    u"DWORD dwType=%d, DWORD dwSplitSize=%d,\t\t\t\t\t DWORD dwFirstMediaFreeSpace=%d, DWORD dwOutputMethod=%d,\t\t\t\t\t "
    u"LPCTSTR strOutputDir/* = NULL*/,\t\t\t\t\t SPLITCB lpCB/* = NULL*/,\t\t\t\t\t LPVOID lpUserParam/* = NULL*/)";
// Formats six values: volume ID and display flag as strings, then four %d. The rule vector is
// named but not printed.
inline constexpr const WCHAR* kSetupVectorEntry =
    u"CZVSplit::SetupSplit(LPCTSTR strVolumeID=%s,\t\t\t\t\t RuleVector &vtRules,\t\t\t\t\t LPCTSTR strDispFlag=%s,\t\t\t\t\t "
    u"DWORD dwType=%d,\t\t\t\t\t DWORD dwSplitSize=%d,\t\t\t\t\t DWORD dwFirstMediaFreeSpace=%d,\t\t\t\t\t DWORD "
    u"dwOutputMethod=%d,\t\t\t\t\t LPCTSTR strOutputDir/* = NULL*/,\t\t\t\t\t SPLITCB lpCB/* = NULL*/,\t\t\t\t\t LPVOID "
    u"lpUserParam/* = NULL*/)";
inline constexpr const WCHAR* kEstimateEntry = u"CZVSplit::EstimateSplit(void)";
// Fixed text with no placeholders, like the empty-vector text after it.
inline constexpr const WCHAR* kEstimateNotReady = u"CZVSplit::EstimateSplit(void) Error Execute SetupSplit before estimation.";
inline constexpr const WCHAR* kVectorEmpty = u"CZVSplit::SetupSplit(...) FAILED RuleVector empty";
inline constexpr const WCHAR* kCreateXmlFailed = u"c FAILED to create Xml file %s";
// Every XML failure text from here through kSaveFailed takes the rules file path as its single %s.
inline constexpr const WCHAR* kAddRuleFailed = u"CZVSplit::SetupSplit(...) FAILED to add child node Rule to Xml file %s";
inline constexpr const WCHAR* kAddRuleIDFailed =
    u"CZVSplit::SetupSplit(...) FAILED to add attribute\t\t\t\t\t\t\t RuleID in node Rule for Xml file %s";
inline constexpr const WCHAR* kSetRuleIDFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set \t\t\t\t\t\t\t value to attribute RuleID in node Rule for Xml file %s";
inline constexpr const WCHAR* kAddActionFailed =
    u"CZVSplit::SetupSplit(...) FAILED to add attribute Action to node Rule in Xml file %s";
// There is one text for each Action value. They read alike apart from their spacing.
inline constexpr const WCHAR* kSetIncludeFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set value to attribute Action in node Rule for Xml file %s";
inline constexpr const WCHAR* kSetExcludeFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set  value to attribute Action in node Rule for Xml file %s";
inline constexpr const WCHAR* kAddAllTogetherFailed =
    u"CZVSplit::SetupSplit(...) FAILED to add attribute\t\t\t\t\t\t\t AllTogether to node Rule in Xml file %s";
// The AllTogether texts, and the Location texts after them, also differ only in their runs of tabs
// and spaces.
inline constexpr const WCHAR* kSetTrueFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set value \t\t\t\t\t\t\t\t to attribute AllTogether in node Rule for Xml file %s";
inline constexpr const WCHAR* kSetFalseFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set\t\t\t\t\t\t\t\t value to attribute AllTogether in node Rule for Xml file %s";
inline constexpr const WCHAR* kAddLocationFailed =
    u"CZVSplit::SetupSplit(...) FAILED to add attribute \t\t\t\t\t\t\t Location to node Rule in Xml file %s";
inline constexpr const WCHAR* kSetFirstFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set \t\t\t\t\t\t\t\t value to attribute Location in node Rule for Xml file %s";
inline constexpr const WCHAR* kSetLastAnyNotLastFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set value\t\t\t\t\t\t\t\t to attribute Location in node Rule for Xml file %s";
inline constexpr const WCHAR* kSetAllFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set value to\t\t\t\t\t\t\t\t attribute Location in node Rule for Xml file %s";
inline constexpr const WCHAR* kSetNotFirstFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set value \t\t\t\t\t\t\t\t to attribute Location in node Rule for Xml file %s";
inline constexpr const WCHAR* kAddSourceFailed =
    u"CZVSplit::SetupSplit(...) FAILED to add child\t\t\t\t\t\t\t node SourcePath in Node Rule for Xml file %s";
inline constexpr const WCHAR* kSetSourceFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set text\t\t\t\t\t\t\t to node SourcePath in Node Rule for Xml file %s";
inline constexpr const WCHAR* kAddTargetFailed =
    u"CZVSplit::SetupSplit(...) FAILED to add child \t\t\t\t\t\t\t node TargetPath in Node Rule for Xml file %s";
inline constexpr const WCHAR* kSetTargetFailed =
    u"CZVSplit::SetupSplit(...) FAILED to set text \t\t\t\t\t\t\t to child node TargetPath in Node Rule for Xml file %s";
inline constexpr const WCHAR* kSaveFailed = u"CZVSplit::SetupSplit(...) FAILED to save Xml file %s";
// Fixed text for saving the XML to a string instead of a file, so no path is formatted.
inline constexpr const WCHAR* kSaveTextFailed = u"CZVSplit::SetupSplit(...) FAILED to save Xml to text";

}  // namespace zvfilecopier::texts

namespace zvfilecopier::texts {

// ---- big-file splitter
inline constexpr const WCHAR* kBigFileGetInstance =
    u"CZVSplitBigFile::GetInstance() Error create new object CZVSplitBigFile Catch Exception";
// Takes the same two values as kSetSplitBigFileEntry: %d for the split size, then %s for the list
// path.
inline constexpr const WCHAR* kBigSetEntry =
    u"CZVSplitBigFile::SetSplitBigFile(\t\t\t\t\t BOOL bSplit,DWORD dwSplitSize=%d,\t\t\t\t\t LPCTSTR "
    u"lpszSplitFileList=%s)";
inline constexpr const WCHAR* kBigSetListNull = u"CZVSplitBigFile::SetSplitBigFile(...) lpszSplitFileList = NULL !";
// One %d: the split size that was refused.
inline constexpr const WCHAR* kBigSetTooSmall =
    u"CZVSplitBigFile::SetSplitBigFile(...) dwSplitSize=%d leaves no room for a part (more than 20 MB needed)";
// %s is the file that could not be created.
inline constexpr const WCHAR* kBigSetCannotCreate = u"CZVSplitBigFile::SetSplitBigFile(...) Can not create file %s";
// The load and section texts share the words "Error create section in file" and differ only in
// their tab runs. Both take the file path.
inline constexpr const WCHAR* kBigSetLoadFailed = u"CZVSplitBigFile::SetSplitBigFile(...) Error create section in file %s";
inline constexpr const WCHAR* kBigSetSectionFailed =
    u"CZVSplitBigFile::SetSplitBigFile(...)\t\t\t\t\t\t\t\t\t Error create section in file %s";
// No placeholders; the map and iterator are only named.
inline constexpr const WCHAR* kSplitFileEntry =
    u"CZVSplitBigFile::SplitFile(ZVFileDescMap &mapFileDesc, ZVFileDescMapIter &iter)";
inline constexpr const WCHAR* kSplitFileNoMemory =
    u"CZVSplitBigFile::SplitFile(...) error allocate memory for pBufferDataSplit Catch exception";
// %s is the file being written when the write failed.
inline constexpr const WCHAR* kSplitFileWriteError = u"CZVSplitBigFile::SplitFile(...) Write error in file %s";
inline constexpr const WCHAR* kSplitFileDescNull = u"CZVSplitBigFile::SplitFile(...) CreateFileDesc error return NULL";
inline constexpr const WCHAR* kRecoverEntry = u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile=%s)";
inline constexpr const WCHAR* kRecoverListNull = u"CZVSplitBigFile::RecoverFiles(...) strSplitListFile NULL";
// %c takes a single character: the drive letter as it was given.
inline constexpr const WCHAR* kRecoverBadDrive =
    u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Drive letter %c is not a letter";
inline constexpr const WCHAR* kRecoverOpenList =
    u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Open split file list %s FAILED";
// Two %s values, the key and then its value. The text reports that entry as skipped.
inline constexpr const WCHAR* kRecoverInvalidValue =
    u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Invalid Key Value for %s = %s File Skip";
// The create and open failures each take one file name.
inline constexpr const WCHAR* kRecoverCreate = u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Create file %s FAILED";
inline constexpr const WCHAR* kRecoverOpenPart = u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Open file %s FAILED";
inline constexpr const WCHAR* kRecoverNoMemory =
    u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Memory Allocation Error for pBufferDataSplit";
// A %d byte count first, then the %s file name. kRecoverRead uses the same order.
inline constexpr const WCHAR* kRecoverWrite =
    u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Write %d bytes in file %s FAILED";
inline constexpr const WCHAR* kRecoverRead =
    u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Read %d bytes in file %s FAILED";
// Two %s values: the current name, then the new name, as the sentence reads.
inline constexpr const WCHAR* kRecoverRename =
    u"CZVSplitBigFile::RecoverFiles(LPCTSTR strSplitListFile) Rename %s to %s FAILED, parts kept";
inline constexpr const WCHAR* kSplitListSection = u"Files";
// With 1 this gives "File1", and with 12 it gives "File12".
inline constexpr const WCHAR* kSplitListKey = u"File%d";
// Two strings and an int joined by '|': "a", "b" and 3 give "a|b|3".
inline constexpr const WCHAR* kSplitListValue = u"%s|%s|%d";
// Six unsigned shorts (%hu), each zero-padded to at least two digits: 7 gives "07" and 42 stays
// "42". The result is twelve characters when every value is below 100, and longer when any value
// is not.
inline constexpr const WCHAR* kSplitStamp = u"%02hu%02hu%02hu%02hu%02hu%02hu";
// Two strings and a part number: "x", "y" and 2 give "x.y.Part2".
inline constexpr const WCHAR* kPartName = u"%s.%s.Part%d";
// The folder of one list entry's parts, beside the list: list path and entry key (and a number when
// that name is taken).
inline constexpr const WCHAR* kPartFolder = u"%s.%s";
// kPartFolder with a number appended: "list", "File3" and 2 give "list.File3.2".
inline constexpr const WCHAR* kPartFolderAgain = u"%s.%s.%d";

}  // namespace zvfilecopier::texts
