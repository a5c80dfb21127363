// The XML document, node and attribute interfaces every user of XML goes through, and the factory
// that picks an implementation. Results are HRESULTs; texts handed out are BSTRs the caller frees
// with SysFreeString; every node or attribute object handed out belongs to the caller (Release).
#pragma once

#include "win/errors.h"
#include "win/types.h"

namespace zvlib {

class IZVXmlNode;
class IZVXmlAttribute;

// A document. Node and attribute objects made from it must be released before it is closed,
// reloaded or released.
class IZVXml {
 public:
  virtual ~IZVXml() = default;
  // Plain XML file or protected container; E_INVALIDARG for a null path or a parse failure,
  // E_FAIL when the file cannot be opened or read.
  virtual HRESULT LoadFile(LPCWSTR pstrXMLFile) = 0;
  // The text must begin with '<'; E_INVALIDARG otherwise or when it does not parse.
  virtual HRESULT LoadFromText(LPCWSTR pstrText) = 0;
  // New document with a UTF-8 declaration and an empty root, saved to the file at once.
  virtual HRESULT Create(LPCWSTR pstrXMLFile, LPCWSTR pstrRootName, IZVXmlNode** ppRootNode) = 0;
  // Null: the path the document was loaded from. E_HANDLE when no document is loaded.
  virtual HRESULT SaveFile(LPCWSTR pstrXMLFile) = 0;
  virtual HRESULT GetXml(BSTR* pbstrXml) = 0;
  // First element selected by the XPath; a path without a leading '/' is taken as absolute.
  virtual HRESULT GetNode(LPCWSTR pstrNodePath, IZVXmlNode** ppNode) = 0;
  virtual HRESULT GetRootNode(IZVXmlNode** ppNode) = 0;
  virtual void Release() = 0;
};

// An element. The object keeps the result of its latest operation (isOK) and the positions of
// its child and attribute enumerations. Children are counted over element children only.
class IZVXmlNode {
 public:
  virtual ~IZVXmlNode() = default;
  virtual BSTR GetName() = 0;
  virtual HRESULT SetName(LPCWSTR pstrNewName) = 0;
  virtual HRESULT AppendChild(IZVXmlNode* pNode, IZVXmlNode** ppNewNode) = 0;
  virtual HRESULT AddChild(LPCWSTR pstrName, IZVXmlNode** ppNewNode) = 0;
  virtual LONG GetChildCount() = 0;
  virtual BSTR GetXPath() = 0;
  virtual HRESULT GetChildAt(LONG lIndex, IZVXmlNode** ppNode) = 0;
  virtual HRESULT GetFirstChild(IZVXmlNode** ppNode) = 0;
  // After the last child: E_INVALIDARG.
  virtual HRESULT GetNextChild(IZVXmlNode** ppNode) = 0;
  virtual HRESULT RemoveChild(LONG lIndex) = 0;
  virtual LONG GetAttributeCount() = 0;
  virtual HRESULT GetFirstAttribute(IZVXmlAttribute** ppAttr) = 0;
  // After the last attribute: E_FAIL.
  virtual HRESULT GetNextAttribute(IZVXmlAttribute** ppAttr) = 0;
  virtual HRESULT GetAttributeAt(LONG lIndex, IZVXmlAttribute** ppAttr) = 0;
  // Exact, case-sensitive name; E_FAIL when absent.
  virtual HRESULT GetAttribute(LPCWSTR pstrName, IZVXmlAttribute** ppAttr) = 0;
  // Creates the attribute when missing; either way its value becomes a single blank.
  virtual HRESULT AddAttribute(LPCWSTR pstrName, IZVXmlAttribute** ppAttr) = 0;
  virtual HRESULT RemoveAttribute(LPCWSTR pstrName) = 0;
  // The first text or CDATA child, trailing tabs and line feeds trimmed; empty when there is none.
  virtual BSTR GetText() = 0;
  virtual HRESULT SetText(LPCWSTR pstrText) = 0;
  virtual void Release() = 0;
  virtual HRESULT isOK() = 0;
};

class IZVXmlAttribute {
 public:
  virtual ~IZVXmlAttribute() = default;
  virtual BSTR GetStringValue() = 0;
  // Decimal text, leading blanks skipped, saturated at the type's limits; 0 on failure.
  virtual LONG GetLongValue() = 0;
  virtual LONGLONG GetLong64Value() = 0;
  virtual HRESULT SetStringValue(LPCWSTR pstrValue) = 0;
  virtual HRESULT SetLongValue(LONG lValue) = 0;
  virtual HRESULT SetLong64Value(LONGLONG llValue) = 0;
  virtual BSTR GetName() = 0;
  virtual HRESULT SetName(LPCWSTR pstrNewName) = 0;
  virtual void Release() = 0;
  virtual HRESULT isOK() = 0;
};

// Kind of document the factory makes. Every caller asks for the libxml2 kind.
enum ZVXmlKind : int {
  ZV_XML_MSXML = 0,
  ZV_XML_LIBXML = 2,
};

// New document object, or null (unknown kind, out of memory, or no MSXML DOM class on this machine).
IZVXml* CreateXmlInterface(ZVXmlKind kind);

// Exported by its plain name for the suite's other modules: a new libxml2 document, or null.
extern "C" __attribute__((visibility("default"))) IZVXml* GetLibXmlInterface();

}  // namespace zvlib
