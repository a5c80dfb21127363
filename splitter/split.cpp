// The splitter object: sets a split up from a rules file, rules text or a rule list (written as a
// rules file first), and runs the estimate through the catalog and the media factory.
//
// Sections: life; big files; the rules-file form; the rule-list form (the rules writer); estimate.
#include "splitter/split.h"

#include <string>

#include "win/com.h"
#include "splitter/bigfile.h"
#include "splitter/catalog.h"
#include "splitter/systemfiles.h"
#include "splitter/rules.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

namespace {
const WCHAR* Text(LPCTSTR p) { return p ? p : u""; }

std::u16string FieldText(const WCHAR (&field)[MAX_PATH]) {
  std::size_t n = 0;
  while (n < MAX_PATH && field[n]) ++n;
  return std::u16string(field, n);
}
}  // namespace

// ---- life

CZVSplit::CZVSplit() {
  splitlog::Entering(texts::kSplitCtor);
  m_pRulesReader = CZVRulesReader::GetInstance();
  m_pFileDescCatalog = CZVFileDescCatalog::GetInstance();
  splitlog::Exiting(0);
}

CZVSplit::~CZVSplit() {
  splitlog::Entering(texts::kSplitDtor);
  splitlog::Exiting(0);
}

// ---- big files

HRESULT CZVSplit::SetSplitBigFile(BOOL bSplit, DWORD dwSplitSize, LPCTSTR lpszSplitFileList) {
  splitlog::Entering(texts::kSetSplitBigFileEntry, dwSplitSize, Text(lpszSplitFileList));
  CZVSplitBigFile* big = CZVSplitBigFile::GetInstance();
  if (!big) {
    splitlog::Error(texts::kBigFileNoInstance);
    return splitlog::Exiting(E_FAIL);
  }
  if (bSplit && !lpszSplitFileList) {
    splitlog::Error(texts::kBigFileListNull);
    return splitlog::Exiting(E_INVALIDARG);
  }
  return splitlog::Exiting(big->SetSplitBigFile(bSplit ? bSplit : FALSE, dwSplitSize, lpszSplitFileList));
}

HRESULT CZVSplit::RecoverFiles(WCHAR chDriveLetter, LPCTSTR strSplitListFile) {
  if (!strSplitListFile) {
    splitlog::Error(texts::kRecoverNull);
    return E_INVALIDARG;
  }
  if (!PathExists(strSplitListFile)) {
    splitlog::Error(texts::kRecoverMissing, strSplitListFile);
    return E_INVALIDARG;
  }
  CZVSplitBigFile* big = CZVSplitBigFile::GetInstance();
  if (!big) return E_FAIL;
  return big->RecoverFiles(strSplitListFile, chDriveLetter);
}

// ---- the rules-file form

BOOL CZVSplit::SetupSplit(LPCTSTR strVolumeID, LPCTSTR strRulesFilePath, LPCTSTR strDispFlag, DWORD dwType,
                          DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir,
                          SPLITCB lpCB, LPVOID lpUserParam) {
  // The path or text may be this object's own m_strRulesFilePath: copy it before anything changes.
  const std::u16string rules = Text(strRulesFilePath);
  splitlog::Entering(texts::kSetupFileEntry, Text(strVolumeID), rules, Text(strDispFlag), dwType, dwSplitSize,
                     dwFirstMediaFreeSpace, dwOutputMethod);
  m_lpCB = lpCB;
  m_lpUserParam = lpUserParam;
  m_dwSplitSize = 0;
  // Every setup starts from an empty rules catalog: rules of a setup that failed or never reached
  // an estimate must not leak into this one.
  CZVRulesFactory::GetInstance()->ResetRulesCatalog();

  const bool isText = !rules.empty() && rules.front() == u'<';
  if (!isText && (rules.empty() || !PathExists(rules))) return splitlog::Exiting(FALSE);
  m_strDispFlag = Text(strDispFlag);
  m_dwType = dwType;
  m_strRulesFilePath = rules;
  if (strOutputDir) m_strOutputDir = strOutputDir;
  // The reader reads what the caller named, never a rules file of its own choosing.
  if (FAILED(m_pRulesReader->ReadRules(rules.c_str()))) return splitlog::Exiting(FALSE);

  m_pFileDescCatalog->ResetFileCatalog();
  m_dwFirstMediaFreeSpace = dwFirstMediaFreeSpace;
  m_dwSplitSize = dwSplitSize;
  m_dwOutputMethod = dwOutputMethod;
  CZVMediaFactory::GetInstance()->m_dwOutputMethod = dwOutputMethod;
  m_bReady = TRUE;
  return splitlog::Exiting(TRUE);
}

// ---- the rule-list form: the rules writer

namespace {

// Adds an attribute with its value; logs the line of whichever step failed.
bool WriteAttribute(zvlib::IZVXmlNode* node, const WCHAR* name, const WCHAR* value, const WCHAR* addFailed,
                    const WCHAR* setFailed, const std::u16string& file) {
  zvlib::IZVXmlAttribute* attr = nullptr;
  if (FAILED(node->AddAttribute(name, &attr)) || !attr) {
    splitlog::Error(addFailed, file);
    return false;
  }
  bool ok = !value || SUCCEEDED(attr->SetStringValue(value));
  if (!ok) splitlog::Error(setFailed, file);
  attr->Release();
  return ok;
}

bool WriteChild(zvlib::IZVXmlNode* node, const WCHAR* name, const std::u16string& text, const WCHAR* addFailed,
                const WCHAR* setFailed, const std::u16string& file) {
  zvlib::IZVXmlNode* child = nullptr;
  if (FAILED(node->AddChild(name, &child)) || !child) {
    splitlog::Error(addFailed, file);
    return false;
  }
  bool ok = SUCCEEDED(child->SetText(text.c_str()));
  if (!ok) splitlog::Error(setFailed, file);
  child->Release();
  return ok;
}

// Texts of the locations 1 to 6 with the line of a failed write of each.
struct LocationText {
  const WCHAR* text;
  const WCHAR* setFailed;
};
const LocationText kLocationTexts[] = {
    {texts::kLocFirst, texts::kSetFirstFailed},    {texts::kLocLast, texts::kSetLastAnyNotLastFailed},
    {texts::kLocAll, texts::kSetAllFailed},        {texts::kLocAny, texts::kSetLastAnyNotLastFailed},
    {texts::kLocNotFirst, texts::kSetNotFirstFailed}, {texts::kLocNotLast, texts::kSetLastAnyNotLastFailed},
};

bool WriteRule(zvlib::IZVXmlNode* root, const ZVRule& rule, const std::u16string& file) {
  zvlib::IZVXmlNode* node = nullptr;
  if (FAILED(root->AddChild(texts::kRuleNode, &node)) || !node) {
    splitlog::Error(texts::kAddRuleFailed, file);
    return false;
  }
  const std::u16string id = std::u16string(zvplatform::Format(u"%d", static_cast<int>(rule.RuleID)));
  const bool forced = rule.LocationNotForced == 0 && rule.Location >= ZVLOC_FIRST && rule.Location <= ZVLOC_NOTLAST;
  const LocationText* loc = forced ? &kLocationTexts[rule.Location - 1] : nullptr;
  // A location that is not imposed keeps the blank a new attribute holds, and reads back as Any.
  bool ok = WriteAttribute(node, texts::kRuleID, id.c_str(), texts::kAddRuleIDFailed, texts::kSetRuleIDFailed, file) &&
            WriteAttribute(node, texts::kAction, rule.Action ? texts::kInclude : texts::kExclude,
                           texts::kAddActionFailed, rule.Action ? texts::kSetIncludeFailed : texts::kSetExcludeFailed,
                           file) &&
            WriteAttribute(node, texts::kAllTogether, rule.AllTogether ? texts::kTrue : texts::kFalse,
                           texts::kAddAllTogetherFailed, rule.AllTogether ? texts::kSetTrueFailed : texts::kSetFalseFailed,
                           file) &&
            WriteAttribute(node, texts::kLocation, loc ? loc->text : nullptr, texts::kAddLocationFailed,
                           loc ? loc->setFailed : texts::kSetLastAnyNotLastFailed, file) &&
            WriteChild(node, texts::kSourcePath, FieldText(rule.SourcePath), texts::kAddSourceFailed,
                       texts::kSetSourceFailed, file) &&
            WriteChild(node, texts::kTargetPath, FieldText(rule.TargetPath), texts::kAddTargetFailed,
                       texts::kSetTargetFailed, file);
  node->Release();
  return ok;
}

}  // namespace

BOOL CZVSplit::SetupSplit(LPCTSTR strVolumeID, RuleVector& vtRules, LPCTSTR strDispFlag, DWORD dwType,
                          DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir,
                          SPLITCB lpCB, LPVOID lpUserParam) {
  splitlog::Entering(texts::kSetupVectorEntry, Text(strVolumeID), Text(strDispFlag), dwType, dwSplitSize,
                     dwFirstMediaFreeSpace, dwOutputMethod);
  m_lpCB = lpCB;
  m_lpUserParam = lpUserParam;
  CZVMediaFactory::GetInstance()->m_lpCB = lpCB;
  CZVMediaFactory::GetInstance()->m_lpUserParam = lpUserParam;
  m_dwSplitSize = 0;

  zvlib::IZVXml* xml = zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML);
  if (!xml) return splitlog::Exiting(FALSE);
  if (vtRules.empty()) {
    splitlog::Error(texts::kVectorEmpty);
    xml->Release();
    return splitlog::Exiting(FALSE);
  }
  std::u16string file = strOutputDir ? std::u16string(strOutputDir) : TempFolder();
  if (!file.empty() && file.back() != u'\\') file += u'\\';
  file += texts::kRulesFileName;

  // The document is built in memory and the file written once, by a save that puts a complete file
  // in place: a failure leaves the rules file that was there, never an empty "RulesFile".
  zvlib::IZVXmlNode* root = nullptr;
  if (FAILED(xml->LoadFromText(texts::kRulesFileSkeleton)) || FAILED(xml->GetRootNode(&root)) || !root) {
    splitlog::Error(texts::kCreateXmlFailed, file);
    xml->Release();
    return splitlog::Exiting(FALSE);
  }
  bool ok = true;
  for (const ZVRule& rule : vtRules)
    if (!(ok = WriteRule(root, rule, file))) break;
  root->Release();
  if (!ok) {
    xml->Release();
    return splitlog::Exiting(FALSE);
  }

  if (dwOutputMethod <= 10) {
    HRESULT saved = xml->SaveFile(file.c_str());
    xml->Release();
    if (FAILED(saved)) {
      splitlog::Error(texts::kSaveFailed, file);
      return splitlog::Exiting(FALSE);
    }
    return splitlog::Exiting(SetupSplit(strVolumeID, file.c_str(), strDispFlag, dwType, dwSplitSize,
                                        dwFirstMediaFreeSpace, dwOutputMethod, strOutputDir, m_lpCB, lpUserParam));
  }
  BSTR text = nullptr;
  HRESULT got = xml->GetXml(&text);
  if (FAILED(got) || !text) {
    splitlog::Error(texts::kSaveTextFailed);
    SysFreeString(text);
    xml->Release();
    return splitlog::Exiting(FALSE);
  }
  m_strRulesFilePath = text;
  SysFreeString(text);
  xml->Release();
  DeleteRulesFile(file);
  const std::u16string rulesText = m_strRulesFilePath;
  return splitlog::Exiting(SetupSplit(strVolumeID, rulesText.c_str(), strDispFlag, dwType, dwSplitSize,
                                      dwFirstMediaFreeSpace, dwOutputMethod - 10, strOutputDir, m_lpCB, lpUserParam));
}

// ---- estimate

LONG CZVSplit::EstimateSplit() {
  splitlog::Entering(texts::kEstimateEntry);
  if (!m_bReady) {
    splitlog::Error(texts::kEstimateNotReady);
    return splitlog::Exiting(LONG{0});
  }
  // The catalog and the layout are shared: the units hold for this split only.
  CZVMediaFactory* factory = CZVMediaFactory::GetInstance();
  m_pFileDescCatalog->m_units = m_units;
  factory->m_units = m_units;
  LONG result = m_pFileDescCatalog->SplitIntoMedias(m_strDispFlag.c_str(), m_dwType, m_dwSplitSize,
                                                    m_dwFirstMediaFreeSpace, m_dwOutputMethod, m_strOutputDir.c_str(),
                                                    m_lpCB, m_lpUserParam);
  m_pFileDescCatalog->m_units = MediumUnits();
  factory->m_units = MediumUnits();
  CZVRulesFactory::GetInstance()->ResetRulesCatalog();
  factory->m_iMediaCount = result;
  m_llLastMediumUsed = result > 0 ? factory->m_llMediaUsed : 0;
  return splitlog::ExitingCode(result);
}

}  // namespace zvfilecopier
