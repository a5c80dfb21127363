// zvlib::CXMLFinder: typed reads of one XML file by slash-separated node paths; creates missing
// branches; writes the document back to the file when destroyed, if it loaded and was changed.
#pragma once

#include "foundation/ZVLog.h"
#include "foundation/ZVString.h"
#include "foundation/ZVXmlInterface.h"
#include "win/com.h"
#include "win/errors.h"

namespace zvlib {

class CXMLFinder {
 public:
  explicit CXMLFinder(LPCWSTR lpszXMLFile);
  virtual ~CXMLFinder();
  CXMLFinder(const CXMLFinder&) = delete;
  CXMLFinder& operator=(const CXMLFinder&) = delete;

  virtual HRESULT GetLoadResult();
  virtual HRESULT EnsureNodePath(LPCWSTR lpszNodePath);
  // Caller releases what these hand out; null when the node or attribute is missing.
  virtual IZVXmlAttribute* GetAttribute(LPCWSTR lpszNodePath, LPCWSTR lpszAttrName);
  virtual IZVXmlAttribute* AddAttribute(LPCWSTR lpszNodePath, LPCWSTR lpszAttrName);
  virtual IZVXmlNode* GetNode(LPCWSTR lpszNodePath);
  // Creates every missing element of 'Root/A/B' (the first name must be the root's) and saves.
  virtual HRESULT CreateNodePath(LPCWSTR lpszNodePath);

  // The node's text into an integer (leading decimal digits, as wcstol) or a string. A missing
  // node gives 0x80070490 and a node without text E_INVALIDARG, the value unchanged either way.
  template <class T>
  HRESULT Get(LPCWSTR lpszNodePath, T& TOutValue) {
    CZVLog& log = *CZVLog::GetInstance();
    log.Entering(u"Get(LPCWSTR lpszNodePath=%s, T& TOutValue)", lpszNodePath ? lpszNodePath : u"");
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (IZVXmlNode* node = GetNode(lpszNodePath)) {
      BSTR text = node->GetText();
      if (text) {
        Convert(text, TOutValue);
        SysFreeString(text);
        hr = S_OK;
      } else {
        hr = E_INVALIDARG;
      }
      node->Release();
    }
    return log.Exiting(static_cast<int>(hr));
  }

 private:
  // The node's attribute through `lookup` (its GetAttribute or AddAttribute); null when either is missing.
  IZVXmlAttribute* AttributeOf(LPCWSTR lpszNodePath, LPCWSTR lpszAttrName,
                               HRESULT (IZVXmlNode::*lookup)(LPCWSTR, IZVXmlAttribute**));
  static void Convert(BSTR text, DWORD& out);
  static void Convert(BSTR text, CZVString& out);
  // The document as it stands, serialised; empty when it cannot be.
  CZVString Snapshot();


  IZVXml* m_lpXML = nullptr;
  CZVString m_strFileName;
  HRESULT m_hrLoad = S_OK;
  CZVString m_strSaved;  // the document as the file holds it, to tell whether it changed
};

}  // namespace zvlib
