// zvlib::CXMLFinder over a libxml2 document.
#include "foundation/XMLFinder.h"

#include "foundation/ZVLog.h"
#include "win/text.h"

namespace zvlib {

namespace {
CZVLog& Log() { return *CZVLog::GetInstance(); }
}  // namespace

CXMLFinder::CXMLFinder(LPCWSTR lpszXMLFile) {
  Log().Info(u"Loading IZVXml interface...");
  m_lpXML = CreateXmlInterface(ZV_XML_LIBXML);
  if (!m_lpXML) {
    Log().Error(u"couldnt load xml library interface!");
    m_hrLoad = HRESULT_FROM_WIN32(ERROR_BAD_ENVIRONMENT);
  }
  if (SUCCEEDED(m_hrLoad) && m_lpXML) {
    m_hrLoad = m_lpXML->LoadFile(lpszXMLFile);
    m_strFileName = lpszXMLFile;
    if (m_hrLoad == S_OK) m_strSaved = Snapshot();
  } else {
    Log().Error(u"CXMLFinder::m_lpXML->LoadFile(lpszXMLFile=%s) Failed : 0x%x", lpszXMLFile ? lpszXMLFile : u"",
                static_cast<DWORD>(m_hrLoad));
  }
}

CXMLFinder::~CXMLFinder() {
  if (!m_lpXML) return;
  // Only a changed document is written back (the save replaces the file in one step): a reader
  // must not rewrite, and so put at risk, a settings file it only read.
  if (m_hrLoad == S_OK && Snapshot() != m_strSaved) m_lpXML->SaveFile(nullptr);
  Log().Info(u"CXMLFinder: Releasing XML library");
  m_lpXML->Release();
  m_lpXML = nullptr;
}

HRESULT CXMLFinder::GetLoadResult() { return m_hrLoad; }

HRESULT CXMLFinder::EnsureNodePath(LPCWSTR lpszNodePath) { return CreateNodePath(lpszNodePath); }

IZVXmlNode* CXMLFinder::GetNode(LPCWSTR lpszNodePath) {
  if (!m_lpXML) return nullptr;
  IZVXmlNode* node = nullptr;
  if (FAILED(m_lpXML->GetNode(lpszNodePath, &node))) {
    Log().Warning(u"CXMLFinder: XML Node (%s) not found", lpszNodePath ? lpszNodePath : u"");
    return nullptr;
  }
  return node;
}

IZVXmlAttribute* CXMLFinder::GetAttribute(LPCWSTR lpszNodePath, LPCWSTR lpszAttrName) {
  return AttributeOf(lpszNodePath, lpszAttrName, &IZVXmlNode::GetAttribute);
}

IZVXmlAttribute* CXMLFinder::AddAttribute(LPCWSTR lpszNodePath, LPCWSTR lpszAttrName) {
  return AttributeOf(lpszNodePath, lpszAttrName, &IZVXmlNode::AddAttribute);
}

IZVXmlAttribute* CXMLFinder::AttributeOf(LPCWSTR lpszNodePath, LPCWSTR lpszAttrName,
                                         HRESULT (IZVXmlNode::*lookup)(LPCWSTR, IZVXmlAttribute**)) {
  IZVXmlNode* node = GetNode(lpszNodePath);
  if (!node) return nullptr;
  IZVXmlAttribute* attr = nullptr;
  if (FAILED((node->*lookup)(lpszAttrName, &attr))) attr = nullptr;
  node->Release();
  return attr;
}

HRESULT CXMLFinder::CreateNodePath(LPCWSTR lpszNodePath) {
  if (!m_lpXML || !lpszNodePath) return E_INVALIDARG;
  IZVXmlNode* root = nullptr;
  if (const HRESULT hr = m_lpXML->GetRootNode(&root); FAILED(hr)) return hr;

  const CZVString path(lpszNodePath);
  Log().Info(u"path=%s", path);
  CZVString::size_type pos = 0;
  CZVString token;
  const BOOL bTokenFound = path.Tokenize(pos, token);
  Log().Variable(u"bTokenFound", static_cast<int>(bTokenFound));
  Log().Info(u"token=%s", token);

  BSTR rootName = root->GetName();
  const CZVString strRoot(rootName ? rootName : u"");
  SysFreeString(rootName);
  if (!bTokenFound || strRoot != token.c_str()) {
    Log().Error(u"XML Root nodes don't match (%s)(%s). Can't add branch", strRoot, token);
    root->Release();
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Log().Info(u"Root nodes do match (%s)(%s)", strRoot, token);

  // Walk down the existing branch; each step is looked up by its full path from the root, so the
  // first of several like-named siblings is followed.
  CZVString walked = token;
  bool more = path.Tokenize(pos, token);
  while (more) {
    IZVXmlNode* step = nullptr;
    const CZVString candidate = walked + u"/" + token;
    if (FAILED(m_lpXML->GetNode(candidate.c_str(), &step))) {
      Log().Info(u"the branch %s doesn't exist", walked);
      break;
    }
    Log().Info(u"following branch %s", walked);
    step->Release();
    walked = candidate;
    more = path.Tokenize(pos, token);
  }
  root->Release();

  IZVXmlNode* current = nullptr;
  if (FAILED(m_lpXML->GetNode(walked.c_str(), &current))) return E_FAIL;
  HRESULT hr = S_OK;
  while (more) {
    Log().Info(u"new child : token=\"%s\"", token);
    IZVXmlNode* child = nullptr;
    hr = current->AddChild(token.c_str(), &child);
    current->Release();
    current = child;
    // A child that could not be made ends the walk: nothing is appended to a missing element.
    if (FAILED(hr) || !current) break;
    more = path.Tokenize(pos, token);
  }
  if (current) current->Release();
  if (CZVString now = Snapshot(); now != m_strSaved && SUCCEEDED(m_lpXML->SaveFile(nullptr))) m_strSaved = now;
  return FAILED(hr) ? hr : S_OK;
}

CZVString CXMLFinder::Snapshot() {
  BSTR xml = nullptr;
  if (FAILED(m_lpXML->GetXml(&xml)) || !xml) return CZVString();
  CZVString text(xml);
  SysFreeString(xml);
  return text;
}

void CXMLFinder::Convert(BSTR text, DWORD& out) { out = static_cast<DWORD>(wcstol16(text, nullptr, 10)); }

void CXMLFinder::Convert(BSTR text, CZVString& out) { out = text; }

}  // namespace zvlib
