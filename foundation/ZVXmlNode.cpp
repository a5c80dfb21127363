// libxml2 elements and attributes. Sections: XPath lookups; node construction; node operations;
// text; attributes.
#include "foundation/ZVXmlNode.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "foundation/ZVLog.h"
#include "foundation/ZVXmlText.h"
#include "win/errors.h"

namespace zvlib {

namespace {

// The value of the attribute `name` (in any namespace; a default from the DTD included), as
// xmlGetProp gives it, but read in one pass: xmlGetProp joins the entity references of a value one
// by one, at a cost that grows with the square of their number.
bool AttributeValue(xmlNodePtr element, const std::string& name, std::string& out) {
  // xmlHasProp finds either a real attribute on the element or a default declared in the DTD; when
  // it finds neither, false comes back and `out` keeps whatever it held.
  xmlAttrPtr attr = xmlHasProp(element, XmlChars(name));
  if (!attr) return false;
  if (attr->type != XML_ATTRIBUTE_NODE) {  // a declared default: one plain text
    xmlChar* value = xmlGetProp(element, XmlChars(name));
    if (!value) return false;
    out = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return true;
  }
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return false;
  // Doubling: the library's default grows the buffer to each new length exactly, which copies the
  // value once per reference wherever realloc cannot grow in place.
  xmlBufferSetAllocationScheme(buffer, XML_BUFFER_ALLOC_DOUBLEIT);
  // xmlNodeBufGetContent appends the text and entity-reference children of the attribute into the
  // one buffer and returns 0 on success; on failure `out` is left as it was.
  const bool ok = xmlNodeBufGetContent(buffer, reinterpret_cast<xmlNodePtr>(attr)) == 0;
  // The copy takes the buffer's bytes with their explicit length, and the buffer is freed on both
  // paths just below.
  if (ok) out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
  xmlBufferFree(buffer);
  return ok;
}

// XPath errors (an undeclared prefix, a name that reads as syntax) are answers here, not messages.
void IgnoreXPathError(void*, xmlErrorPtr) {}

// NoContext means the XPath context could not be made. NotNodeSet covers a failed evaluation (its
// error silenced by IgnoreXPathError) and a result that is not a node set. Ok can still come with
// an empty vector, so callers check the elements as well.
enum class XPathStatus { Ok, NoContext, NotNodeSet };

// Element nodes selected by `expr`, in document order.
XPathStatus SelectElements(xmlDocPtr doc, const std::string& expr, std::vector<xmlNodePtr>& elements) {
  // Cleared first, so every return, failures included, leaves no elements from an earlier call.
  elements.clear();
  XmlLibraryInit();
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (!ctx) return XPathStatus::NoContext;
  // Errors raised while this context evaluates go to the no-op handler instead of the library's
  // default error output.
  ctx->error = IgnoreXPathError;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(XmlChars(expr), ctx);
  XPathStatus status = XPathStatus::NotNodeSet;
  // A null result or any other result type keeps NotNodeSet; a node set whose nodesetval is null
  // does too.
  if (result && result->type == XPATH_NODESET && result->nodesetval) {
    status = XPathStatus::Ok;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr n = result->nodesetval->nodeTab[i];
      // Attributes, text and the document node are dropped, so "//@id" gives Ok with no elements
      // and "/" gives Ok with none either.
      if (n && n->type == XML_ELEMENT_NODE) elements.push_back(n);
    }
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return status;
}

// The element's own path as libxml2 writes it ("/Root/A[2]"), or empty.
std::string NodePath(xmlNodePtr node) {
  // The returned string belongs to the caller, so it is copied into the std::string and freed
  // right away.
  xmlChar* path = xmlGetNodePath(node);
  if (!path) return std::string();
  std::string s(reinterpret_cast<const char*>(path));
  xmlFree(path);
  return s;
}

// CDATA counts as text, so GetText and SetText use the first text or CDATA child, whichever comes
// first.
bool IsTextChild(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

// A name that XPath reads as a plain name test of that very name: an ASCII letter or '_', then
// letters, digits, '_', '-' and '.'.
bool IsPlainName(const xmlChar* name) {
  // The test is ASCII only, so any name with a UTF-8 multibyte character fails and takes the XPath
  // route.
  auto letter = [](xmlChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  // An empty name fails because its first character is the terminator. For example "item-2.x"
  // passes, while "2item", "a:b" and "a[1]" fail.
  if (!name || !letter(*name)) return false;
  for (const xmlChar* c = name + 1; *c; ++c)
    if (!letter(*c) && !(*c >= '0' && *c <= '9') && *c != '-' && *c != '.') return false;
  return true;
}

// Whether the element's own path ("/Factory/FILE[1234]") is made of plain names without namespaces
// up to the root of `doc`. Such a path selects exactly this element, so finding the element again
// through it can be skipped: evaluating it costs a walk over the siblings of each step, which made
// a walk over all children quadratic. Any other path is still evaluated.
bool PathLeadsBack(xmlDocPtr doc, xmlNodePtr element) {
  // The walk climbs through the element and its element ancestors; a namespace or a non-plain name
  // on any of them ends it with false.
  xmlNodePtr n = element;
  for (; n && n->type == XML_ELEMENT_NODE; n = n->parent)
    if (n->ns || !IsPlainName(n->name)) return false;
  // Past the element ancestors the walk must stop at this very document node. An element with a
  // null parent, or one whose top is another document, fails here and is looked up through XPath.
  return n && n == reinterpret_cast<xmlNodePtr>(doc);
}

// Counts removals of elements from any tree: a child cursor kept across them could point at a freed
// element, so it is trusted only while this count stays the same.
std::atomic<unsigned long long> g_ElementRemovals{0};

CZVLog& Log() { return *CZVLog::GetInstance(); }

}  // namespace

// ---- node construction -----------------------------------------------------------------------

CZVXmlNode::CZVXmlNode(xmlDocPtr XMLDoc) : m_hrLast(E_FAIL), m_pDoc(XMLDoc) {
  // With a null document or a document without a root, the object stays unbound and isOK keeps
  // reporting the initial E_FAIL.
  m_pNode = XMLDoc ? xmlDocGetRootElement(XMLDoc) : nullptr;
  if (!m_pNode) {
    Log().Error(u"CZVXmlNode::CZVXmlNode(xmlDocPtr XMLDoc) xmlDocGetRootElement return NULL");
    return;
  }
  // m_bBound and m_hrLast are set together; the other methods test m_bBound, most of them through
  // CheckBound.
  m_bBound = TRUE;
  m_hrLast = S_OK;
}

CZVXmlNode::CZVXmlNode(xmlDocPtr XMLDoc, LPCWSTR pstrNodePath) : m_hrLast(E_FAIL), m_pDoc(XMLDoc) {
  // A null path turns into "/", which selects only the document node. The filter drops it, so the
  // object ends unbound at the empty check below and logs nothing.
  std::u16string expr = pstrNodePath ? pstrNodePath : u"";
  // For example "Root/A" becomes "/Root/A", while "/Root" and "//A" stay as they are.
  if (expr.empty() || expr[0] != u'/') expr.insert(expr.begin(), u'/');
  std::vector<xmlNodePtr> elements;
  switch (SelectElements(XMLDoc, zvplatform::Utf16ToUtf8(expr), elements)) {
    case XPathStatus::NoContext:
      Log().Error(u"CZVXmlNode::CZVXmlNode(xmlDocPtr XMLDoc,LPCWSTR pstrNodePath) xmlXPathNewContext FAILED");
      return;
    case XPathStatus::NotNodeSet:
      Log().Error(u"CZVXmlNode::CZVXmlNode(xmlDocPtr XMLDoc,LPCWSTR pstrNodePath) Node %s Not Found",
                  pstrNodePath ? pstrNodePath : u"");
      return;
    case XPathStatus::Ok:
      break;
  }
  // An expression that matches no element logs nothing, and m_hrLast stays E_FAIL.
  if (elements.empty()) return;
  // Only the first element in document order is used.
  m_pNode = elements.front();
  m_bBound = TRUE;
  m_hrLast = S_OK;
}

CZVXmlNode::CZVXmlNode(xmlDocPtr XMLDoc, xmlNodePtr pNode) : m_hrLast(E_FAIL), m_pDoc(XMLDoc) {
  // Fast path: a plain path without namespaces selects exactly this element, so the element binds
  // without an XPath evaluation.
  if (pNode && PathLeadsBack(XMLDoc, pNode)) {
    m_pNode = pNode;
    m_bBound = TRUE;
    m_hrLast = S_OK;
    return;
  }
  // When no path can be produced for pNode, the object stays unbound and nothing is logged.
  const std::string path = NodePath(pNode);
  if (path.empty()) return;
  std::vector<xmlNodePtr> elements;
  switch (SelectElements(XMLDoc, path, elements)) {
    case XPathStatus::NoContext:
      Log().Error(u"CZVXmlNode::CZVXmlNode(xmlDocPtr XMLDoc,xmlNodePtr pNode) xmlXPathNewContext FAILED");
      return;
    case XPathStatus::NotNodeSet:
      Log().Error(u"CZVXmlNode::CZVXmlNode(xmlDocPtr XMLDoc,xmlNodePtr pNode) Node %s Not found ",
                  zvplatform::Utf8ToUtf16(path));
      return;
    case XPathStatus::Ok:
      break;
  }
  // The path must lead back to this very element: a name that reads as a predicate ("a[1]") can
  // select another one, which must not be edited in its place.
  if (elements.empty() || elements.back() != pNode) return;
  m_pNode = pNode;
  m_bBound = TRUE;
  m_hrLast = S_OK;
}

bool CZVXmlNode::CheckBound(const WCHAR* operation) {
  // Besides logging, an unbound object records E_HANDLE, so isOK reports the failed call.
  if (m_bBound) return true;
  Log().Error(u"CZVXmlNode::%s(...) Invalid CZVXmlNode", operation);
  m_hrLast = E_HANDLE;
  return false;
}

// Handed-out objects are made with new (std::nothrow) and ended here with delete, so a caller must
// not touch one after Release.
void CZVXmlNode::Release() { delete this; }

HRESULT HandOutNode(CZVXmlNode* node, IZVXmlNode** ppOut, const WCHAR* where) {
  *ppOut = nullptr;
  // The out-pointer was nulled first, so every failure leaves null; ppOut itself must not be null.
  // A null node comes from a failed nothrow new.
  if (!node) {
    Log().Error(u"%s(...) FAILED create new CZVXmlNode pNode=NULL", where);
    return E_FAIL;
  }
  // An object that did not bind is released here, so callers only ever receive bound objects.
  if (node->isOK() != S_OK) {
    node->Release();
    Log().Error(u"%s(...) FAILED pNode->isOK()=FALSE Invalid return node", where);
    return E_FAIL;
  }
  *ppOut = node;
  return S_OK;
}

HRESULT HandOutAttribute(CZVXmlAttribute* attr, IZVXmlAttribute** ppOut, const WCHAR* where) {
  *ppOut = nullptr;
  // Same rules as HandOutNode, for attribute objects.
  if (!attr) {
    Log().Error(u"%s(...) FAILED create new CZVXmlAttribute pAttr=NULL", where);
    return E_FAIL;
  }
  if (attr->isOK() != S_OK) {
    attr->Release();
    Log().Error(u"%s(...) FAILED pAttr->isOK()=FALSE Invalid return Attribute", where);
    return E_FAIL;
  }
  *ppOut = attr;
  return S_OK;
}

// ---- node operations ---------------------------------------------------------------------------

BSTR CZVXmlNode::GetName() {
  if (!CheckBound(u"GetName")) return nullptr;
  // The element's UTF-8 name is converted, and NewBstr copies it with an explicit length. A null
  // result leaves isOK telling E_HANDLE apart from E_OUTOFMEMORY.
  BSTR name = NewBstr(FromXmlUtf8(m_pNode->name));
  if (!name) {
    Log().Error(u"CZVXmlNode::GetName(...) BSTR create FAILED");
    Done(E_OUTOFMEMORY);
    return nullptr;
  }
  Done(S_OK);
  return name;
}

HRESULT CZVXmlNode::SetName(LPCWSTR pstrNewName) {
  if (!pstrNewName) {
    Log().Error(u"CZVXmlNode::SetName pstrNewName=NULL");
    return E_INVALIDARG;
  }
  // An empty name is refused without a log line.
  if (!*pstrNewName) return E_INVALIDARG;
  // The name is changed in place; the element's children, attributes and namespace pointer stay as
  // they were.
  if (m_pNode) xmlNodeSetName(m_pNode, XmlChars(ToXmlUtf8(pstrNewName)));
  return S_OK;
}

HRESULT CZVXmlNode::AppendChild(IZVXmlNode*, IZVXmlNode** ppNewNode) {
  (void)ppNewNode;
  // Neither argument is touched, and m_hrLast is not changed.
  return E_NOTIMPL;
}

HRESULT CZVXmlNode::AddChild(LPCWSTR pstrName, IZVXmlNode** ppNewNode) {
  if (!CheckBound(u"AddChild")) return E_HANDLE;
  // The out-pointer is cleared before the name check, so a null name also leaves it null.
  if (ppNewNode) *ppNewNode = nullptr;
  if (!pstrName) {
    Log().Error(u"CZVXmlNode::AddChild pstrName=NULL");
    return Done(E_POINTER);
  }
  if (!ppNewNode) return Done(E_POINTER);
  // The new element is created without a namespace.
  xmlNodePtr child = xmlNewNode(nullptr, XmlChars(ToXmlUtf8(pstrName)));
  // xmlAddChild appends as the last child. When it refuses, the new node is freed so that it does
  // not leak.
  if (!child || !xmlAddChild(m_pNode, child)) {
    xmlFreeNode(child);
    Log().Error(u"CZVXmlNode::AddChild xmlAddChild FAILED");
    return Done(E_FAIL);
  }
  // The added element stays in the tree even when handing out its wrapper fails. A plain-named
  // child binds through the fast path of the three-argument constructor.
  return Done(HandOutNode(new (std::nothrow) CZVXmlNode(m_pDoc, child), ppNewNode, u"CZVXmlNode::AddChild"));
}

LONG CZVXmlNode::GetChildCount() {
  if (!CheckBound(u"GetChildCount")) return 0;
  LONG count = 0;
  // Only element children count, so text, comments and CDATA are skipped. Every index used by
  // GetChildAt and RemoveChild is an index among element children.
  for (xmlNodePtr c = m_pNode->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) ++count;
  Done(S_OK);
  return count;
}

BSTR CZVXmlNode::GetXPath() {
  if (!CheckBound(u"GetXPath")) return nullptr;
  // The returned path, such as "/Root/A[2]", can be passed back to the path constructor.
  const std::string path = NodePath(m_pNode);
  if (path.empty()) {
    Done(E_FAIL);
    return nullptr;
  }
  BSTR text = NewBstr(zvplatform::Utf8ToUtf16(path));
  if (!text) {
    Log().Error(u"CZVXmlNode::GetXPath(...) SysAllocString FAILED");
    Done(E_OUTOFMEMORY);
    return nullptr;
  }
  Done(S_OK);
  return text;
}

xmlNodePtr CZVXmlNode::ElementChildAt(LONG lIndex) const {
  // A negative index gives null. Example: for the children text, A, comment, B, index 1 returns B.
  if (lIndex < 0) return nullptr;
  LONG seen = 0;
  for (xmlNodePtr c = m_pNode->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (seen++ == lIndex) return c;
  }
  return nullptr;
}

HRESULT CZVXmlNode::GetChildAt(LONG lIndex, IZVXmlNode** ppNode) {
  if (!CheckBound(u"GetChildAt")) return E_HANDLE;
  if (!ppNode) return Done(E_POINTER);
  *ppNode = nullptr;
  xmlNodePtr child = nullptr;
  // The child handed out last, or the one after it (an enumeration): one step from the cursor.
  if (lIndex >= 0 && m_pCursor && m_ullCursorRemovals == g_ElementRemovals &&
      (lIndex == m_lCursorIndex || lIndex == m_lCursorIndex + 1)) {
    // The cursor is reused only when no element has been removed anywhere since it was stored. In
    // that case GetChildAt(4) after GetChildAt(3) moves one element sibling forward instead of
    // counting from the start, so enumerating n children costs about n steps rather than n²/2.
    child = m_pCursor;
    if (lIndex != m_lCursorIndex)
      do child = child->next;
      while (child && child->type != XML_ELEMENT_NODE);
    // Running past the last child leaves the stored cursor unchanged.
    if (!child) return Done(E_INVALIDARG);  // past the last child
  } else {
    // GetChildCount walks every child. With 3 element children, index 3 is greater than 2 and gets
    // E_INVALIDARG.
    if (lIndex > GetChildCount() - 1) return Done(E_INVALIDARG);
    child = ElementChildAt(lIndex);
  }
  if (!child) {
    // A negative index simply runs out of children.
    if (lIndex >= 0) Log().Error(u"CZVXmlNode::GetChildAt(...) FAILED lCount=lIndex but Child=NULL");
    return Done(E_FAIL);
  }
  // The cursor is stored before handing out, so even if the wrapper fails, the next call still
  // steps from this child.
  m_pCursor = child;
  m_lCursorIndex = lIndex;
  m_ullCursorRemovals = g_ElementRemovals;
  return Done(HandOutNode(new (std::nothrow) CZVXmlNode(m_pDoc, child), ppNode, u"CZVXmlNode::GetChildAt"));
}

HRESULT CZVXmlNode::GetFirstChild(IZVXmlNode** ppNode) {
  if (!CheckBound(u"GetFirstChild")) return E_HANDLE;
  // After GetFirstChild, GetNextChild asks for index 1. Without GetFirstChild it starts at 0. The
  // position grows even on failure, so once past the end every later call keeps failing.
  m_lChildPos = 1;
  return GetChildAt(0, ppNode);
}

HRESULT CZVXmlNode::GetNextChild(IZVXmlNode** ppNode) {
  if (!CheckBound(u"GetNextChild")) return E_HANDLE;
  return GetChildAt(m_lChildPos++, ppNode);
}

HRESULT CZVXmlNode::RemoveChild(LONG lIndex) {
  if (!CheckBound(u"RemoveChild")) return E_HANDLE;
  // The walk always starts from the first child; the cursor is not used here.
  xmlNodePtr child = ElementChildAt(lIndex);
  if (!child) {
    Log().Error(u"CZVXmlNode::RemoveChild(...) Child not found");
    return Done(E_INVALIDARG);
  }
  // The shared count is raised before the element is freed, so any cursor stored earlier, in any
  // object, is no longer stepped from.
  ++g_ElementRemovals;
  xmlUnlinkNode(child);
  // xmlFreeNode frees the element together with its whole subtree.
  xmlFreeNode(child);
  return Done(S_OK);
}

LONG CZVXmlNode::GetAttributeCount() {
  if (!CheckBound(u"GetAttributeCount")) return 0;
  LONG count = 0;
  // Only attributes present on the element are counted; DTD defaults are not in this list, even
  // though AttributeValue can read them.
  for (xmlAttrPtr a = m_pNode->properties; a; a = a->next) ++count;
  Done(S_OK);
  return count;
}

HRESULT CZVXmlNode::GetAttributeAt(LONG lIndex, IZVXmlAttribute** ppAttr) {
  if (!CheckBound(u"GetAttributeAt")) return E_HANDLE;
  if (!ppAttr) return Done(E_POINTER);
  // A negative index passes this check, gets its out-pointer cleared, and then fails on the next
  // test.
  if (lIndex > GetAttributeCount() - 1) return Done(E_FAIL);  // out-pointer left as it was
  *ppAttr = nullptr;
  if (lIndex < 0) return Done(E_FAIL);
  xmlAttrPtr attr = m_pNode->properties;
  for (LONG i = 0; attr && i < lIndex; ++i) attr = attr->next;
  if (!attr) {
    Log().Error(u"CZVXmlNode::GetAttributeAt(...) FAILED lCount=lIndex but Node=NULL");
    return Done(E_FAIL);
  }
  // The attribute object gets only the local name and finds the attribute again on m_pNode through
  // xmlHasProp.
  const wstring16 name = FromXmlUtf8(attr->name);
  return Done(HandOutAttribute(new (std::nothrow) CZVXmlAttribute(m_pDoc, m_pNode, name.c_str()), ppAttr,
                               u"CZVXmlNode::GetAttributeAt"));
}

HRESULT CZVXmlNode::GetFirstAttribute(IZVXmlAttribute** ppAttr) {
  if (!CheckBound(u"GetFirstAttribute")) return E_HANDLE;
  m_lAttrPos = 1;
  return GetAttributeAt(0, ppAttr);
}

HRESULT CZVXmlNode::GetNextAttribute(IZVXmlAttribute** ppAttr) {
  if (!CheckBound(u"GetNextAttribute")) return E_HANDLE;
  return GetAttributeAt(m_lAttrPos++, ppAttr);
}

HRESULT CZVXmlNode::GetAttribute(LPCWSTR pstrName, IZVXmlAttribute** ppAttr) {
  if (!m_bBound) return Done(E_FAIL);
  if (!pstrName || !ppAttr) return Done(E_POINTER);
  // The search wraps each attribute in turn and compares its name exactly, case-sensitively, using
  // the BSTR's length.
  const LONG count = GetAttributeCount();
  for (LONG i = 0; i < count; ++i) {
    IZVXmlAttribute* attr = nullptr;
    // An index that fails to hand out is skipped rather than ending the search.
    if (FAILED(GetAttributeAt(i, &attr)) || !attr) continue;
    BSTR name = attr->GetName();
    const bool match = name && std::u16string_view(name, SysStringLen(name)) == std::u16string_view(pstrName);
    SysFreeString(name);
    // The matching object goes to the caller unreleased; every non-matching one is released.
    if (match) {
      *ppAttr = attr;
      return Done(S_OK);
    }
    attr->Release();
  }
  // With no match, *ppAttr is left as the caller passed it.
  return Done(E_FAIL);
}

HRESULT CZVXmlNode::AddAttribute(LPCWSTR pstrName, IZVXmlAttribute** ppAttr) {
  if (!CheckBound(u"AddAttribute")) return E_HANDLE;
  if (ppAttr) *ppAttr = nullptr;
  // xmlSetProp replaces the value of an existing attribute of that name, so adding a name that is
  // already there resets its value to the blank.
  if (!pstrName || !ppAttr) return Done(E_POINTER);
  // A single blank: the callers set the value next.
  if (!xmlSetProp(m_pNode, XmlChars(ToXmlUtf8(pstrName)), reinterpret_cast<const xmlChar*>(" "))) {
    Log().Error(u"CZVXmlNode::AddAttribute(...) xmlSetProp FAILED ");
    return Done(E_FAIL);
  }
  return Done(HandOutAttribute(new (std::nothrow) CZVXmlAttribute(m_pDoc, m_pNode, pstrName), ppAttr,
                               u"CZVXmlNode::AddAttribute"));
}

HRESULT CZVXmlNode::RemoveAttribute(LPCWSTR pstrName) {
  if (!CheckBound(u"RemoveAttribute")) return E_HANDLE;
  if (!pstrName) return Done(E_POINTER);
  // xmlUnsetProp only removes an attribute without a namespace and returns nonzero when none
  // exists, so removing an absent name gives E_FAIL.
  if (xmlUnsetProp(m_pNode, XmlChars(ToXmlUtf8(pstrName))) != 0) {
    Log().Error(u"CZVXmlNode::RemoveAttribute(...) xmlUnsetProp FAILED");
    return Done(E_FAIL);
  }
  return Done(S_OK);
}

// ---- text ------------------------------------------------------------------------------------

BSTR CZVXmlNode::GetText() {
  if (!CheckBound(u"GetText")) return nullptr;
  // Only the first text or CDATA child is read; for <a>x<b/>y</a> the result is "x".
  xmlNodePtr textChild = m_pNode->children;
  while (textChild && !IsTextChild(textChild)) textChild = textChild->next;
  CZVString text;
  if (textChild) {
    xmlChar* content = xmlNodeGetContent(textChild);
    if (!content) {
      Done(E_FAIL);
      return nullptr;
    }
    text = FromXmlUtf8(content);
    xmlFree(content);
    // Text that carries a CDATA marker literally: the marker goes, and the last three characters
    // are taken to be the closing one.
    CZVString::size_type at = 0;
    // Trace: "<![CDATA[abc]]>" loses its marker to become "abc]]>", and dropping the last three
    // characters gives "abc".
    if (text.Find(u"<![CDATA[", &at, 0)) {
      text.Replace(u"<![CDATA[", u"");
      text = text.Left(text.GetLength() >= 3 ? text.GetLength() - 3 : 0);
    }
    // Trailing tabs and line feeds go, unless nothing else is left.
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == u'\t' || text[end - 1] == u'\n')) --end;
    // For example "abc\n\t" becomes "abc", while "\n\t" alone stays as it is. Spaces and carriage
    // returns are kept.
    if (end > 0) text.resize(end);
  }
  // An element without a text child yields an empty BSTR with S_OK, not null.
  BSTR result = NewBstr(text);
  if (!result) {
    Log().Error(u"CZVXmlNode::GetText(...) SysAllocString FAILED");
    Done(E_OUTOFMEMORY);
    return nullptr;
  }
  Done(S_OK);
  return result;
}

HRESULT CZVXmlNode::SetText(LPCWSTR pstrText) {
  if (!CheckBound(u"SetText")) return E_HANDLE;
  if (!pstrText) return Done(E_POINTER);
  const std::string utf8 = ToXmlUtf8(pstrText);
  // Only an element with no children at all gets a new text node.
  if (!m_pNode->children) {
    xmlNodePtr text = xmlNewText(XmlChars(utf8));
    if (!text || !xmlAddChild(m_pNode, text)) {
      xmlFreeNode(text);
      return Done(E_FAIL);
    }
    return Done(S_OK);
  }
  // Otherwise only the first text or CDATA child is rewritten, and a CDATA child stays CDATA. An
  // element whose children include no text gets E_FAIL instead of new text.
  for (xmlNodePtr c = m_pNode->children; c; c = c->next) {
    if (!IsTextChild(c)) continue;
    xmlNodeSetContent(c, XmlChars(utf8));  // a text node takes its content literally
    return Done(S_OK);
  }
  Log().Error(u"CZVXmlNode::SetText(...) XML_TEXT_NODE Not found");
  return Done(E_FAIL);
}

// ---- attributes --------------------------------------------------------------------------------

CZVXmlAttribute::CZVXmlAttribute(xmlDocPtr XMLDoc, xmlNodePtr pNode, LPCTSTR strAttrName)
    : m_hrLast(E_FAIL), m_pDoc(XMLDoc) {
  // Same fast path as the node constructor. If the attribute is missing, Bind logs that and the
  // object stays unbound.
  if (pNode && PathLeadsBack(XMLDoc, pNode)) {
    Bind(pNode, strAttrName);
    return;
  }
  const std::string path = NodePath(pNode);
  if (path.empty()) {
    Log().Error(
        u"CZVXmlAttribute::CZVXmlAttribute(xmlDocPtr XMLDoc,xmlNodePtr pNode,LPCTSTR strAttrName) xmlGetNodePath "
        u"FAILED Invalid node path");
    return;
  }
  std::vector<xmlNodePtr> elements;
  switch (SelectElements(XMLDoc, path, elements)) {
    case XPathStatus::NoContext:
      Log().Error(
          u"CZVXmlAttribute::CZVXmlAttribute(xmlDocPtr XMLDoc,xmlNodePtr pNode,LPCTSTR strAttrName) "
          u"xmlXPathNewContext FAILED");
      return;
    case XPathStatus::NotNodeSet:
      Log().Error(
          u"CZVXmlAttribute::CZVXmlAttribute(xmlDocPtr XMLDoc,xmlNodePtr pNode,LPCTSTR strAttrName) Node Not found");
      return;
    case XPathStatus::Ok:
      break;
  }
  // Only pNode itself is tried; any other element the path selects is ignored.
  for (xmlNodePtr element : elements) {
    if (element != pNode) continue;  // as for nodes: only the element itself owns the attribute
    if (Bind(element, strAttrName)) return;
  }
}

bool CZVXmlAttribute::Bind(xmlNodePtr element, LPCTSTR strAttrName) {
  // xmlHasProp also accepts a DTD default, so a bound attribute may exist only as a default until
  // a write puts it on the element.
  if (xmlHasProp(element, XmlChars(ToXmlUtf8(strAttrName)))) {
    m_pOwner = element;
    // The UTF-16 name is kept, and every read and write converts it again and looks the attribute
    // up on m_pOwner.
    m_strName = strAttrName;
    m_bBound = TRUE;
    m_hrLast = S_OK;
    return true;
  }
  // A failed bind keeps no name.
  m_strName.Empty();
  Log().Error(
      u"CZVXmlAttribute::CZVXmlAttribute(xmlDocPtr XMLDoc,xmlNodePtr pNode,LPCTSTR strAttrName) Attribute %s Not "
      u"found",
      strAttrName ? strAttrName : u"");
  return false;
}

bool CZVXmlAttribute::CheckBound(const WCHAR* operation) {
  if (m_bBound) return true;
  Log().Error(u"CZVXmlAttribute::%s(...) Invalid CZVXmlAttribute", operation);
  m_hrLast = E_HANDLE;
  return false;
}

void CZVXmlAttribute::Release() { delete this; }

bool CZVXmlAttribute::ReadValue(wstring16& value) const {
  std::string raw;
  // The value is read fresh on each call, so changes made through other objects or directly in the
  // tree are seen.
  if (!AttributeValue(m_pOwner, ToXmlUtf8(m_strName.c_str()), raw)) return false;
  value = zvplatform::Utf8ToUtf16(raw);
  return true;
}

BSTR CZVXmlAttribute::GetStringValue() {
  if (!CheckBound(u"GetStringValue")) return nullptr;
  wstring16 value;
  if (!ReadValue(value)) {
    Log().Error(u"CZVXmlAttribute::GetStringValue(...) xmlGetProp FAILED AttrValue=NULL");
    Done(E_FAIL);
    return nullptr;
  }
  BSTR result = NewBstr(value);
  Done(result ? S_OK : E_OUTOFMEMORY);
  return result;
}

LONG CZVXmlAttribute::GetLongValue() {
  if (!CheckBound(u"GetLongValue")) return 0;
  wstring16 value;
  if (!ReadValue(value)) {
    Log().Error(u"CZVXmlAttribute::GetLongValue(...) xmlGetProp FAILED AttrValue=NULL");
    Done(E_FAIL);
    return 0;
  }
  Done(S_OK);
  // Only base 10 is read, and S_OK is recorded before parsing, so a value that is not a number
  // still reports success.
  return wcstol16(value.c_str(), nullptr, 10);
}

LONGLONG CZVXmlAttribute::GetLong64Value() {
  if (!CheckBound(u"GetLong64Value")) return 0;
  wstring16 value;
  if (!ReadValue(value)) {
    Log().Error(u"CZVXmlAttribute::GetLong64Value(...) xmlGetProp FAILED AttrValue=NULL Name=%s", m_strName);
    Done(E_FAIL);
    return 0;
  }
  Done(S_OK);
  // With base 10, "0x10" parses as 0 and leading white space is skipped.
  return _wcstoi64(value.c_str(), nullptr, 10);
}

HRESULT CZVXmlAttribute::WriteValue(const WCHAR* operation, LPCWSTR pstrValue) {
  if (!CheckBound(operation)) return E_HANDLE;
  if (!pstrValue) return Done(E_POINTER);
  // xmlSetProp creates the attribute when it exists only as a DTD default, and replaces the value
  // otherwise.
  if (!xmlSetProp(m_pOwner, XmlChars(ToXmlUtf8(m_strName.c_str())), XmlChars(ToXmlUtf8(pstrValue)))) {
    Log().Error(u"CZVXmlAttribute::%s(...) xmlSetProp FAILED Name=%s Value=%s", operation, m_strName, pstrValue);
    return Done(E_FAIL);
  }
  return Done(S_OK);
}

HRESULT CZVXmlAttribute::SetStringValue(LPCWSTR pstrValue) { return WriteValue(u"SetStringValue", pstrValue); }

HRESULT CZVXmlAttribute::SetLongValue(LONG lValue) {
  // For example -42 is written as "-42".
  return WriteValue(u"SetLongValue", zvplatform::Format(u"%d", lValue).c_str());
}

HRESULT CZVXmlAttribute::SetLong64Value(LONGLONG llValue) {
  // The value is written as a 64-bit decimal, such as "9000000000".
  return WriteValue(u"SetLong64Value", zvplatform::Format(u"%I64d", llValue).c_str());
}

BSTR CZVXmlAttribute::GetName() {
  if (!CheckBound(u"GetName")) return nullptr;
  BSTR name = NewBstr(m_strName);
  Done(name ? S_OK : E_OUTOFMEMORY);
  return name;
}

HRESULT CZVXmlAttribute::SetName(LPCWSTR pstrNewName) {
  if (!CheckBound(u"SetName")) return E_HANDLE;
  if (!pstrNewName || !*pstrNewName) return Done(E_INVALIDARG);
  wstring16 value;
  // Reading first means that a missing attribute fails before anything changes.
  if (!ReadValue(value)) {
    Log().Error(u"CZVXmlAttribute::SetName(...) xmlGetProp FAILED Name=%s", m_strName);
    return Done(E_FAIL);
  }
  // Renaming to the current name: copying then removing would delete the attribute.
  if (m_strName == pstrNewName) return Done(S_OK);
  const std::string utf8Value = ToXmlUtf8(value.c_str());
  // The new name is set before the old one is removed, so a failure here leaves the old attribute
  // intact. A new name is added last in the attribute list, which changes the indexes
  // GetAttributeAt sees.
  if (!xmlSetProp(m_pOwner, XmlChars(ToXmlUtf8(pstrNewName)), XmlChars(utf8Value))) {
    Log().Error(u"CZVXmlAttribute::SetName(...) xmlSetProp FAILED Name=%s Value=%s", m_strName, value);
    return Done(E_FAIL);
  }
  xmlUnsetProp(m_pOwner, XmlChars(ToXmlUtf8(m_strName.c_str())));
  // Later reads and writes use the new name.
  m_strName = pstrNewName;
  return Done(S_OK);
}

}  // namespace zvlib
