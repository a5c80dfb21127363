// The applications-and-drivers split check and the XML visitor that reads "appdriv.xml".
#include "archiver/editions/ADRSplitCheck.h"

#include <memory>

#include "archiver/editions/texts.h"
#include "archiver/modules/ZVSplit/zvsplit.h"
#include "filecopier/FCUtils.h"
#include "foundation/ZVLog.h"
#include "win/com.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/system.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Media sizes (MB) tried, with the media-type bit a failure clears from the mask.
struct MediaTry {
  DWORD sizeMB;
  DWORD bit;
};
// ADRSplitCheck starts from an all-ones mask, and each size here that IsSplitPossibleWith rejects
// clears its bit. If only 650 fails, for example, the mask becomes 0xFFFFFFFD.
constexpr MediaTry kMediaTries[] = {{650, 0x2}, {4400, 0x10}, {8150, 0x100}};
constexpr DWORD kCDSize = 650;

// A text of the document, freed after use.
wstring16 TakeText(BSTR text) {
  // The node hands over its BSTR, so the text is copied before it is freed. A null text gives an
  // empty string.
  wstring16 out = text ? wstring16(text) : wstring16();
  SysFreeString(text);
  return out;
}

// This is the progress callback given to the splitter, and it returns 0 on every call.
LONG SplitGoOn(DWORD, zvfilecopier::FileDesc*, DWORD, LPVOID) { return 0; }

bool Exists(const wstring16& path) { return !path.empty() && PathFileExistsW(path.c_str()); }

wstring16 Join(const wstring16& folder, const WCHAR* name) {
  // An empty folder gives an empty path rather than a bare name, so Exists then fails and no file
  // of the current directory is picked up.
  if (folder.empty()) return {};
  return folder + (folder.ends_with(u'\\') ? u"" : u"\\") + name;
}

// The outside splitter module run over the rules, its outcome written into a private temporary
// folder removed afterwards: nothing of it is read back.
void RunSplitModule(zvadr::RuleVector& rules, DWORD mediaMask) {
  HMODULE module = LoadLibraryW(edtexts::kSplitModule);
  auto get = module ? reinterpret_cast<GetZVSplitInterfaceFn>(GetProcAddress(module, kGetZVSplitInterface)) : nullptr;
  std::unique_ptr<iCZVSplit> splitter(get ? get() : nullptr);
  WCHAR temp[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  const wstring16 output = length > 0 && length < MAX_PATH ? Join(temp, edtexts::kSplitFolder) : wstring16();
  // A folder that already exists is accepted. The split runs only when the module, its interface
  // and the output folder are all there; otherwise the failure is only logged.
  if (!splitter || output.empty() || (!CreateDirectoryW(output.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)) {
    Log().Error(edtexts::kNoSplitModule);
  } else {
    splitter->SetupSplit(edtexts::kVolumeID, rules, edtexts::kMediaCD, mediaMask, kCDSize, 0, output.c_str(), SplitGoOn,
                         nullptr);
    splitter->Split();
  }
  // The splitter is destroyed before FreeLibrary, because its code lives in the loaded module.
  splitter.reset();
  if (!output.empty()) zvfilecopier::FCUtils::DeleteFolder(output);
  if (module) FreeLibrary(module);
}

}  // namespace

// ---- the visitor ----

MyVisitor::MyVisitor(zvadr::RuleVector& rules)
    : m_Rules(rules),
      m_Locations{{u"Null", 0},     {u"First", 1},    {u"Last", 2},   {u"All", 3},
                  {u"Any", 4},      {u"NotFirst", 5}, {u"NotLast", 6}} {}

void MyVisitor::Visit(zvlib::IZVXmlNode* node) {
  const wstring16 name = TakeText(node->GetName());
  const bool fullPath = name == edtexts::kFullPath;
  if (!fullPath && name != edtexts::kTargetPath && name != edtexts::kLocation) return;
  const wstring16 text = TakeText(node->GetText());
  if (fullPath) {
    // Each full path starts a new rule. m_HasRule stays false until that rule is pushed, so after
    // a path that is too long, the following target and location nodes are dropped instead of
    // changing the previous rule.
    ++m_Count;
    m_HasRule = false;
    if (text.size() >= MAX_PATH) {
      Log().Warning(edtexts::kRuleTextTooLong, name, text);
      return;
    }
    // The copy writes no terminator, so the value-initialised, all-zero rule supplies it.
    zvadr::RuleVector::value_type rule{};
    text.copy(rule.SourcePath, text.size());
    m_Rules.push_back(rule);
    m_HasRule = true;
    return;
  }
  if (!m_HasRule) {
    Log().Warning(edtexts::kRuleWithoutFullPath, name);
    return;
  }
  auto& rule = m_Rules.back();
  if (name == edtexts::kLocation) {
    const auto found = m_Locations.find(text);
    // An unknown location name is stored as 0, the same value as "Null".
    rule.Location = found == m_Locations.end() ? 0 : found->second;
  } else if (text.size() >= MAX_PATH) {
    Log().Warning(edtexts::kRuleTextTooLong, name, text);
  } else {
    // The target is cleared first, so a second, shorter target path for the same rule leaves no
    // tail of the earlier one.
    std::fill(std::begin(rule.TargetPath), std::end(rule.TargetPath), u'\0');
    text.copy(rule.TargetPath, text.size());
  }
}

// ---- the walker ----

XmlDocumentWalker::XmlDocumentWalker(const wstring16& path, XmlVisitor* visitor)
    : m_Path(path), m_Visitor(visitor), m_Xml(zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML)) {
  if (!m_Xml) {
    Log().Error(edtexts::kXmlLibraryFailed);
    return;
  }
  m_LoadResult = m_Xml->LoadFile(m_Path.c_str());
}

XmlDocumentWalker::~XmlDocumentWalker() {
  if (m_Xml) m_Xml->Release();
}

HRESULT XmlDocumentWalker::Walk(zvlib::IZVXmlNode* node) {
  if (!node) {
    zvlib::IZVXmlNode* root = nullptr;
    // If no document was loaded or it has no root, nothing is visited and 0 (S_OK) is returned.
    if (!m_Xml || FAILED(m_LoadResult) || FAILED(m_Xml->GetRootNode(&root)) || !root) return 0;
    const HRESULT hr = Walk(root);
    root->Release();
    return hr;
  }
  m_Visitor->Visit(node);
  zvlib::IZVXmlNode* child = nullptr;
  const HRESULT first = node->GetFirstChild(&child);
  // A leaf node returns the result of asking for its first child.
  if (FAILED(first) || !child) return first;
  // A failure below a child does not stop the walk of its siblings.
  Walk(child);
  child->Release();
  for (;;) {
    zvlib::IZVXmlNode* next = nullptr;
    if (FAILED(node->GetNextChild(&next)) || !next) break;
    Walk(next);
    next->Release();
  }
  // Only the first-child query decides the result; the results of the recursive walks are ignored.
  return first;
}

// ---- the check ----

HRESULT ADRSplitCheck(LPCWSTR adrPath, LPCWSTR installPath, ADRSourceEntries& sources) {
  std::unique_ptr<zvadr::iADRRulesGen> rulesGen(zvadr::GetADRRulesGenInterface());
  if (!rulesGen) {
    Log().Error(edtexts::kNoRulesGen);
    return E_FAIL;
  }
  const wstring16 adr = adrPath ? adrPath : u"";
  std::u16string install = installPath ? installPath : u"";
  rulesGen->SetQmoInstallPath(install);
  rulesGen->SetADRPath(adr.c_str());
  zvadr::RuleVector rules;
  // The biggest application size is only logged and affects nothing below.
  const LONGLONG biggest = rulesGen->GetADRRules(rules);
  Log().Variable(edtexts::kVarBiggestAppSize, biggest);

  // The rules file beside the archive, else in the install folder; never wherever the process
  // happens to stand.
  wstring16 rulesFile = Join(adr, edtexts::kAppDrivXml);
  // The install folder is tried only when the file is not found beside the archive. When neither
  // has it, the generated rules are used unchanged.
  if (!Exists(rulesFile)) rulesFile = Join(install, edtexts::kAppDrivXml);
  if (Exists(rulesFile)) {
    MyVisitor visitor(rules);
    XmlDocumentWalker walker(rulesFile, &visitor);
    walker.Walk();
  }
  Log().Info(edtexts::kRulesSize, static_cast<int>(rules.size()));

  DWORD mediaMask = 0xFFFFFFFF;
  // Because every try tests the same rule set, the mask records exactly which of the three media
  // sizes can hold a split.
  for (const auto& media : kMediaTries)
    if (!rulesGen->IsSplitPossibleWith(rules, media.sizeMB)) mediaMask &= ~media.bit;
  Log().Info(edtexts::kSplitPossible);
  RunSplitModule(rules, mediaMask);

  // Rules from the generator come first, then those appended from the XML, each copied out in that
  // order. S_OK is returned whether or not the splitter ran.
  for (const auto& rule : rules) sources.push_back({rule.SourcePath, rule.TargetPath, rule.Location});
  return S_OK;
}

}  // namespace ZrvGenericArchiver
