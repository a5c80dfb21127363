// The reader of rules files and rules text: hands every rule element to the rules catalog.
#include <new>
#include <string>

#include "splitter/rules.h"
#include "splitter/texts.h"
#include "splitter/trace.h"

namespace zvfilecopier {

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
    while (rule) {
      if (FAILED(m_pRulesFactory->ADdToCatalog(rule))) {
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
