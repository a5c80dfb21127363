// The libxml2 element and attribute objects behind IZVXmlNode and IZVXmlAttribute. Each object
// stands for one element or attribute of a document's tree and edits the tree directly.
#pragma once

#include <libxml/tree.h>

#include "foundation/ZVString.h"
#include "foundation/ZVXmlInterface.h"

namespace zvlib {

class CZVXmlNode : public IZVXmlNode {
 public:
  // The document's root element.
  explicit CZVXmlNode(xmlDocPtr XMLDoc);
  // The first element the XPath selects; a path without a leading '/' gets one.
  CZVXmlNode(xmlDocPtr XMLDoc, LPCWSTR pstrNodePath);
  // An element of the tree, found again through its own path (so an element whose path XPath cannot
  // read, such as a prefixed name without its namespace, stays unbound).
  CZVXmlNode(xmlDocPtr XMLDoc, xmlNodePtr pNode);

  BSTR GetName() override;
  HRESULT SetName(LPCWSTR pstrNewName) override;
  HRESULT AppendChild(IZVXmlNode* pNode, IZVXmlNode** ppNewNode) override;
  HRESULT AddChild(LPCWSTR pstrName, IZVXmlNode** ppNewNode) override;
  LONG GetChildCount() override;
  BSTR GetXPath() override;
  HRESULT GetChildAt(LONG lIndex, IZVXmlNode** ppNode) override;
  HRESULT GetFirstChild(IZVXmlNode** ppNode) override;
  HRESULT GetNextChild(IZVXmlNode** ppNode) override;
  HRESULT RemoveChild(LONG lIndex) override;
  LONG GetAttributeCount() override;
  HRESULT GetFirstAttribute(IZVXmlAttribute** ppAttr) override;
  HRESULT GetNextAttribute(IZVXmlAttribute** ppAttr) override;
  HRESULT GetAttributeAt(LONG lIndex, IZVXmlAttribute** ppAttr) override;
  HRESULT GetAttribute(LPCWSTR pstrName, IZVXmlAttribute** ppAttr) override;
  HRESULT AddAttribute(LPCWSTR pstrName, IZVXmlAttribute** ppAttr) override;
  HRESULT RemoveAttribute(LPCWSTR pstrName) override;
  BSTR GetText() override;
  HRESULT SetText(LPCWSTR pstrText) override;
  void Release() override;
  HRESULT isOK() override { return m_hrLast; }

 private:
  // Logs the unbound-object line for `operation` and records E_HANDLE; false when unbound.
  bool CheckBound(const WCHAR* operation);
  HRESULT Done(HRESULT hr) { return m_hrLast = hr; }
  // The element child at the index, or null.
  xmlNodePtr ElementChildAt(LONG lIndex) const;

  BOOL m_bBound = FALSE;
  HRESULT m_hrLast;
  LONG m_lChildPos = 0;
  LONG m_lAttrPos = 0;
  xmlDocPtr m_pDoc = nullptr;
  xmlNodePtr m_pNode = nullptr;
  // The child handed out last and its index, so that the next one is a step away; valid while no
  // element was removed from any tree since (the removal count then).
  xmlNodePtr m_pCursor = nullptr;
  LONG m_lCursorIndex = -1;
  unsigned long long m_ullCursorRemovals = 0;
};

class CZVXmlAttribute : public IZVXmlAttribute {
 public:
  // The attribute `strAttrName` of the element, found again through the element's own path.
  CZVXmlAttribute(xmlDocPtr XMLDoc, xmlNodePtr pNode, LPCTSTR strAttrName);

  BSTR GetStringValue() override;
  LONG GetLongValue() override;
  LONGLONG GetLong64Value() override;
  HRESULT SetStringValue(LPCWSTR pstrValue) override;
  HRESULT SetLongValue(LONG lValue) override;
  HRESULT SetLong64Value(LONGLONG llValue) override;
  BSTR GetName() override;
  HRESULT SetName(LPCWSTR pstrNewName) override;
  void Release() override;
  HRESULT isOK() override { return m_hrLast; }

 private:
  bool CheckBound(const WCHAR* operation);
  HRESULT Done(HRESULT hr) { return m_hrLast = hr; }
  // Sets the value text in the tree; `operation` names the caller in the error line.
  HRESULT WriteValue(const WCHAR* operation, LPCWSTR pstrValue);
  // The current value from the tree; false when the attribute has none.
  bool ReadValue(wstring16& value) const;
  // Binds to the attribute of `element` when it has one; else logs that it was not found.
  bool Bind(xmlNodePtr element, LPCTSTR strAttrName);

  BOOL m_bBound = FALSE;
  HRESULT m_hrLast;
  [[maybe_unused]] xmlDocPtr m_pDoc = nullptr;  // the document it belongs to; the owner element reaches it
  xmlNodePtr m_pOwner = nullptr;
  CZVString m_strName;
};

// Hands out a new object that found its element or attribute (S_OK), or frees it (E_FAIL, out null);
// the error lines name `where` ("CZVXml::GetNode").
HRESULT HandOutNode(CZVXmlNode* node, IZVXmlNode** ppOut, const WCHAR* where);
HRESULT HandOutAttribute(CZVXmlAttribute* attr, IZVXmlAttribute** ppOut, const WCHAR* where);

}  // namespace zvlib
