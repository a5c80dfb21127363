// The reader of rules files and rules text: hands every rule element to the rules catalog.
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "win/text.h"

#include "splitter/rules.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

namespace {

// The paths of the rule elements as the element's GetXPath writes them ("/Rules/Rule[3]", or
// "/Rules/Rule" for the one element of its name), from one count of the root's children by name:
// each element's own GetXPath counts its siblings again, which made a file of many rules quadratic
// to read.
class RulePaths {
 public:
  explicit RulePaths(zvlib::IZVXmlNode* root) {
    OwnedBstr path{root->GetXPath()};
    m_Root = path.Text();
    const LONG count = root->GetChildCount();
    m_Names.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (LONG i = 0; i < count; ++i) {
      zvlib::IZVXmlNode* child = nullptr;
      if (FAILED(root->GetChildAt(i, &child)) || !child) break;
      OwnedBstr name{child->GetName()};
      child->Release();
      m_Names.push_back(name.Text());
      ++m_Count[m_Names.back()];
    }
  }
  // The path of `rule`, the root's child at `index` (its own GetXPath when the count did not see it).
  std::u16string Of(zvlib::IZVXmlNode* rule, LONG index) {
    const std::size_t at = static_cast<std::size_t>(index);
    if (m_Root.empty() || index < 0 || at >= m_Names.size() || m_Names[at].empty()) {
      OwnedBstr path{rule->GetXPath()};
      return path.Text();
    }
    const std::u16string& name = m_Names[at];
    const LONG nth = ++m_Seen[name];
    std::u16string path = (m_Root == u"/" ? u"" : m_Root) + u"/" + name;
    if (m_Count[name] > 1) path += u"[" + zvplatform::Utf8ToUtf16(std::to_string(nth)) + u"]";
    return path;
  }

 private:
  std::u16string m_Root;
  std::vector<std::u16string> m_Names;
  std::unordered_map<std::u16string, LONG> m_Count, m_Seen;
};

}  // namespace

CZVRulesReader* CZVRulesReader::GetInstance() {
  splitlog::Entering(texts::kReaderGetInstance);
  static CZVRulesReader* s_instance = nullptr;
  if (!s_instance) {
    s_instance = new (std::nothrow) CZVRulesReader();
    if (!s_instance) splitlog::Error(texts::kRulesReaderCreateFailed);
  }
  splitlog::Exiting(0);
  return s_instance;
}

CZVRulesReader::CZVRulesReader() : m_pRulesFactory(CZVRulesFactory::GetInstance()) {
  splitlog::Entering(texts::kReaderCtor);
  splitlog::Exiting(0);
}

CZVRulesReader::~CZVRulesReader() {
  splitlog::Entering(texts::kReaderDtor);
  splitlog::Exiting(0);
}

HRESULT CZVRulesReader::ReadRules(LPCTSTR strRulesFilePath) {
  const std::u16string source = strRulesFilePath ? strRulesFilePath : u"";
  splitlog::Entering(texts::kReadRulesEntry, source);
  m_pXml = zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML);
  if (!m_pXml) {
    splitlog::Error(texts::kReadRulesNoXml);
    return splitlog::Exiting(E_FAIL);
  }
  zvlib::IZVXmlNode* root = nullptr;
  zvlib::IZVXmlNode* rule = nullptr;
  HRESULT hr = S_OK;
  const bool isText = !source.empty() && source.front() == u'<';
  if (FAILED(isText ? m_pXml->LoadFromText(source.c_str()) : m_pXml->LoadFile(source.c_str()))) {
    splitlog::Error(texts::kReadRulesOpenFailed, source);
    hr = E_FAIL;
  } else if (FAILED(m_pXml->GetRootNode(&root)) || !root) {
    splitlog::Error(texts::kReadRulesNoRoot, source);
    hr = E_FAIL;
  } else if (FAILED(root->GetFirstChild(&rule)) || !rule) {
    splitlog::Error(texts::kReadRulesNoRule);
    hr = E_FAIL;
  } else {
    RulePaths paths(root);
    for (LONG index = 0; rule; ++index) {
      if (FAILED(m_pRulesFactory->ADdToCatalog(rule, paths.Of(rule, index)))) {
        splitlog::Error(texts::kReadRulesAddFailed);
        hr = E_FAIL;
        break;
      }
      rule->Release();
      rule = nullptr;
      if (FAILED(root->GetNextChild(&rule))) rule = nullptr;
    }
  }
  if (rule) rule->Release();
  if (root) root->Release();
  m_pXml->Release();
  m_pXml = nullptr;
  return splitlog::Exiting(hr);
}

}  // namespace zvfilecopier
