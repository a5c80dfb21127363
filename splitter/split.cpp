// The splitter object: sets a split up from a rules file, rules text or a rule list (written as a
// rules file first), and runs the estimate through the catalog and the media factory.
//
// Sections: life; big files; the rules-file form; the rule-list form (the rules writer); estimate.
#include "splitter/split.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "win/com.h"
#include "win/text.h"
#include "foundation/ZVXml.h"
#include "splitter/bigfile.h"
#include "splitter/catalog.h"
#include "splitter/systemfiles.h"
#include "splitter/rules.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

namespace {
const WCHAR* Text(LPCTSTR p) { return p ? p : u""; }

std::u16string_view FieldText(const WCHAR (&field)[MAX_PATH]) {
  std::size_t n = 0;
  while (n < MAX_PATH && field[n]) ++n;
  return std::u16string_view(field, n);
}

// One rule's fields, whichever form holds them.
struct RuleFields {
  LONG id, action, allTogether, location, locationNotForced;
  std::u16string_view source, target;
};
RuleFields FieldsOf(const ZVRule& r) {
  return {r.RuleID, r.Action, r.AllTogether, r.Location, r.LocationNotForced, FieldText(r.SourcePath),
          FieldText(r.TargetPath)};
}
RuleFields FieldsOf(const ZVPlanRule& r) {
  return {r.RuleID, r.Action, r.AllTogether, r.Location, r.LocationNotForced, r.SourcePath, r.TargetPath};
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
  // The reader reads what the caller named, never a rules file of its own choosing.
  return splitlog::Exiting(Setup(
      rules, [&] { return m_pRulesReader->ReadRules(rules.c_str()); }, strDispFlag, dwType, dwSplitSize,
      dwFirstMediaFreeSpace, dwOutputMethod, strOutputDir));
}

BOOL CZVSplit::Setup(const std::u16string& rules, const std::function<HRESULT()>& read, LPCTSTR strDispFlag,
                     DWORD dwType, DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod,
                     LPCTSTR strOutputDir) {
  m_strDispFlag = Text(strDispFlag);
  m_dwType = dwType;
  m_strRulesFilePath = rules;
  if (strOutputDir) m_strOutputDir = strOutputDir;
  if (FAILED(read())) return FALSE;

  m_pFileDescCatalog->ResetFileCatalog();
  m_dwFirstMediaFreeSpace = dwFirstMediaFreeSpace;
  m_dwSplitSize = dwSplitSize;
  m_dwOutputMethod = dwOutputMethod;
  CZVMediaFactory::GetInstance()->m_dwOutputMethod = dwOutputMethod;
  m_bReady = TRUE;
  return TRUE;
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

// The location text a rule is written with; none (a blank) for a location not imposed.
const LocationText* LocationOf(const RuleFields& rule) {
  const bool forced = rule.locationNotForced == 0 && rule.location >= ZVLOC_FIRST && rule.location <= ZVLOC_NOTLAST;
  return forced ? &kLocationTexts[rule.location - 1] : nullptr;
}

// The value a new attribute holds until it is set.
constexpr const WCHAR* kBlankAttribute = u" ";

std::u16string IdText(LONG id) { return std::u16string(zvplatform::Format(u"%d", static_cast<int>(id))); }

bool WriteRule(zvlib::IZVXmlNode* root, const RuleFields& rule, const std::u16string& file) {
  zvlib::IZVXmlNode* node = nullptr;
  if (FAILED(root->AddChild(texts::kRuleNode, &node)) || !node) {
    splitlog::Error(texts::kAddRuleFailed, file);
    return false;
  }
  const std::u16string id = IdText(rule.id);
  const LocationText* loc = LocationOf(rule);
  // A location that is not imposed keeps the blank a new attribute holds, and reads back as Any.
  bool ok = WriteAttribute(node, texts::kRuleID, id.c_str(), texts::kAddRuleIDFailed, texts::kSetRuleIDFailed, file) &&
            WriteAttribute(node, texts::kAction, rule.action ? texts::kInclude : texts::kExclude,
                           texts::kAddActionFailed, rule.action ? texts::kSetIncludeFailed : texts::kSetExcludeFailed,
                           file) &&
            WriteAttribute(node, texts::kAllTogether, rule.allTogether ? texts::kTrue : texts::kFalse,
                           texts::kAddAllTogetherFailed, rule.allTogether ? texts::kSetTrueFailed : texts::kSetFalseFailed,
                           file) &&
            WriteAttribute(node, texts::kLocation, loc ? loc->text : nullptr, texts::kAddLocationFailed,
                           loc ? loc->setFailed : texts::kSetLastAnyNotLastFailed, file) &&
            WriteChild(node, texts::kSourcePath, std::u16string(rule.source), texts::kAddSourceFailed,
                       texts::kSetSourceFailed, file) &&
            WriteChild(node, texts::kTargetPath, std::u16string(rule.target), texts::kAddTargetFailed,
                       texts::kSetTargetFailed, file);
  node->Release();
  return ok;
}

// Whether the XML classes write `text` as element text and read it back as it is: no character
// below a blank (line ends and tabs are changed or cut), no '<' (a CDATA marker is taken apart),
// no half of a surrogate pair, no non-character.
bool KeptAsItIs(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20 || c == u'<' || c == 0xFFFE || c == 0xFFFF || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// `text` as element text in UTF-8, escaped as the XML classes escape it.
void AppendElementText(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0x80) {  // the rest as UTF-8 (no character to escape there)
      out += zvplatform::Utf16ToUtf8(text.substr(i));
      return;
    }
    if (c == u'&')
      out += "&amp;";
    else if (c == u'>')
      out += "&gt;";
    else
      out += static_cast<char>(c);
  }
}

// The rules file of `rules` as the XML classes write it from the rules skeleton: the same bytes.
template <class Rules>
std::string RulesFileText(const Rules& rules) {
  const auto utf8 = [](const WCHAR* text) { return zvplatform::Utf16ToUtf8(std::u16string_view(text)); };
  const std::string include = utf8(texts::kInclude), exclude = utf8(texts::kExclude);
  const std::string yes = utf8(texts::kTrue), no = utf8(texts::kFalse), blank = utf8(kBlankAttribute);
  std::string locations[std::size(kLocationTexts)];
  for (std::size_t i = 0; i < std::size(kLocationTexts); ++i) locations[i] = utf8(kLocationTexts[i].text);
  std::string out = utf8(texts::kRulesFileSkeleton);
  const std::string end = "</RulesFile>";
  out.resize(out.size() - end.size());
  std::size_t size = out.size() + end.size() + 1;
  for (const auto& rule : rules) {
    const RuleFields f = FieldsOf(rule);
    size += 160 + 3 * (f.source.size() + f.target.size());
  }
  out.reserve(size);
  for (const auto& rule : rules) {
    const RuleFields f = FieldsOf(rule);
    const LocationText* loc = LocationOf(f);
    out += "<Rule RuleID=\"";
    out += std::to_string(f.id);
    out += "\" Action=\"";
    out += f.action ? include : exclude;
    out += "\" AllTogether=\"";
    out += f.allTogether ? yes : no;
    out += "\" Location=\"";
    out += loc ? locations[loc - kLocationTexts] : blank;
    out += "\"><SourcePath>";
    AppendElementText(out, f.source);
    out += "</SourcePath><TargetPath>";
    AppendElementText(out, f.target);
    out += "</TargetPath></Rule>";
  }
  out += end;
  out += '\n';
  return out;
}

// The rules into the catalog as the reader gives them back from their file `file`.
template <class Rules>
HRESULT CatalogRules(const Rules& rules, const std::u16string& file) {
  splitlog::Entering(texts::kReadRulesEntry, file);
  CZVRulesFactory* catalog = CZVRulesFactory::GetInstance();
  // The element's path as GetXPath writes it: numbered when the file holds more than one rule.
  const std::u16string path = std::u16string(u"/RulesFile/") + texts::kRuleNode;
  // The texts are made again in the same buffers for each rule: a drive root has a rule per entry.
  ZVRuleTexts r;
  const auto setNumber = [](CZVString& text, std::size_t at, int n) {  // as IdText writes it
    text.resize(at);
    const std::string digits = std::to_string(n);
    text.append(digits.begin(), digits.end());
  };
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const RuleFields f = FieldsOf(rules[i]);
    const LocationText* loc = LocationOf(f);
    r.strSourcePath.assign(f.source);
    r.strTargetPath.assign(f.target);
    r.strAction.assign(f.action ? texts::kInclude : texts::kExclude);
    r.strAllTogether.assign(f.allTogether ? texts::kTrue : texts::kFalse);
    r.strLocation.assign(loc ? loc->text : kBlankAttribute);
    setNumber(r.strRuleID, 0, static_cast<int>(f.id));
    r.strXPath.assign(path);
    if (rules.size() > 1) {
      r.strXPath += u'[';
      setNumber(r.strXPath, r.strXPath.size(), static_cast<int>(static_cast<LONG>(i + 1)));
      r.strXPath += u']';
    }
    if (FAILED(catalog->AddRuleTexts(r))) {
      splitlog::Error(texts::kReadRulesAddFailed);
      return splitlog::Exiting(E_FAIL);
    }
  }
  return splitlog::Exiting(S_OK);
}

}  // namespace

BOOL CZVSplit::SetupSplit(LPCTSTR strVolumeID, RuleVector& vtRules, LPCTSTR strDispFlag, DWORD dwType,
                          DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir,
                          SPLITCB lpCB, LPVOID lpUserParam) {
  return SetupFromList(strVolumeID, vtRules, strDispFlag, dwType, dwSplitSize, dwFirstMediaFreeSpace, dwOutputMethod,
                       strOutputDir, lpCB, lpUserParam);
}

BOOL CZVSplit::SetupSplit(LPCTSTR strVolumeID, const PlanRuleVector& vtRules, LPCTSTR strDispFlag, DWORD dwType,
                          DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod, LPCTSTR strOutputDir,
                          SPLITCB lpCB, LPVOID lpUserParam) {
  return SetupFromList(strVolumeID, vtRules, strDispFlag, dwType, dwSplitSize, dwFirstMediaFreeSpace, dwOutputMethod,
                       strOutputDir, lpCB, lpUserParam);
}

template <class Rules>
BOOL CZVSplit::SetupFromList(LPCTSTR strVolumeID, const Rules& vtRules, LPCTSTR strDispFlag, DWORD dwType,
                             DWORD dwSplitSize, DWORD dwFirstMediaFreeSpace, DWORD dwOutputMethod,
                             LPCTSTR strOutputDir, SPLITCB lpCB, LPVOID lpUserParam) {
  splitlog::Entering(texts::kSetupVectorEntry, Text(strVolumeID), Text(strDispFlag), dwType, dwSplitSize,
                     dwFirstMediaFreeSpace, dwOutputMethod);
  m_lpCB = lpCB;
  m_lpUserParam = lpUserParam;
  CZVMediaFactory::GetInstance()->m_lpCB = lpCB;
  CZVMediaFactory::GetInstance()->m_lpUserParam = lpUserParam;
  m_dwSplitSize = 0;

  if (vtRules.empty()) {
    splitlog::Error(texts::kVectorEmpty);
    return splitlog::Exiting(FALSE);
  }
  std::u16string file = strOutputDir ? std::u16string(strOutputDir) : TempFolder();
  if (!file.empty() && file.back() != u'\\') file += u'\\';
  file += texts::kRulesFileName;

  // Texts the file holds as they are: the file is written straight, and the catalog filled from
  // the list, with what reading the file back would give (a plan of a drive's root has a rule for
  // each of its entries, and the document and its reading took most of the plan).
  const bool asTheyAre = dwOutputMethod <= 10 && std::all_of(vtRules.begin(), vtRules.end(), [](const auto& rule) {
                           const RuleFields f = FieldsOf(rule);
                           return KeptAsItIs(f.source) && KeptAsItIs(f.target);
                         });
  if (asTheyAre) {
    // The file is made and saved by a helper thread while this one fills the catalog from the same
    // list (both take a drive root's rules one by one). A setup whose file was not saved fails
    // with the catalog emptied, as a read of no file would leave it.
    HRESULT saved = E_FAIL;
    const auto save = [&] {
      try {
        const std::string text = RulesFileText(vtRules);
        saved = zvlib::CZVXml::WriteReplacing(file, reinterpret_cast<const BYTE*>(text.data()), text.size());
      } catch (const std::bad_alloc&) {
        saved = E_OUTOFMEMORY;
      }
    };
    std::thread saver;
    try {
      saver = std::thread(save);
    } catch (const std::system_error&) {
      save();
    }
    bool saveFailed = false;
    const auto catalogue = [&] {
      const HRESULT hr = CatalogRules(vtRules, file);
      if (saver.joinable()) saver.join();
      saveFailed = FAILED(saved);
      return saveFailed ? E_FAIL : hr;
    };
    splitlog::Entering(texts::kSetupFileEntry, Text(strVolumeID), file, Text(strDispFlag), dwType, dwSplitSize,
                       dwFirstMediaFreeSpace, dwOutputMethod);
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    const BOOL ready =
        Setup(file, catalogue, strDispFlag, dwType, dwSplitSize, dwFirstMediaFreeSpace, dwOutputMethod, strOutputDir);
    if (saver.joinable()) saver.join();  // Setup left before the catalog
    if (saveFailed) {
      CZVRulesFactory::GetInstance()->ResetRulesCatalog();
      splitlog::Error(texts::kSaveFailed, file);
    }
    return splitlog::Exiting(splitlog::Exiting(ready));
  }

  // The document is built in memory and the file written once, by a save that puts a complete file
  // in place: a failure leaves the rules file that was there, never an empty "RulesFile".
  zvlib::IZVXml* xml = zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML);
  if (!xml) return splitlog::Exiting(FALSE);
  zvlib::IZVXmlNode* root = nullptr;
  if (FAILED(xml->LoadFromText(texts::kRulesFileSkeleton)) || FAILED(xml->GetRootNode(&root)) || !root) {
    splitlog::Error(texts::kCreateXmlFailed, file);
    xml->Release();
    return splitlog::Exiting(FALSE);
  }
  bool ok = true;
  for (const auto& rule : vtRules)
    if (!(ok = WriteRule(root, FieldsOf(rule), file))) break;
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
