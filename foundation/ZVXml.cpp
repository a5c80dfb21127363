// The libxml2 document. Sections: libxml2 set-up; loading; saving; serialising and lookups; factory.
// Files are read and written through the platform (CZVFile); libxml2 only ever sees memory, so it
// cannot reach the network or a host path, and its messages stay off the client's stderr.
#include "foundation/ZVXml.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "foundation/ZVFile.h"
#include "foundation/ZVGzip.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVMsXml.h"
#include "foundation/ZVXmlNode.h"
#include "foundation/ZVXmlText.h"
#include "win/files.h"

namespace zvlib {

namespace {

// No network, and no error or warning output: a failure is an answer of ours.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr const WCHAR* kTempSuffix = u".tmp";

CZVLog& Log() { return *CZVLog::GetInstance(); }

// Internal entities may make a document's text many times larger than its file; readers of that
// text (libxml2's among them) then spend time and memory out of all proportion to the file. A
// document whose references stand for more than this multiple of its own size (and more than the
// floor, which small documents may always reach) is refused at load. External entities are never
// loaded at all.
constexpr std::size_t kMaxEntityExpansionRatio = 10;
constexpr std::size_t kEntityExpansionFloor = std::size_t{1} << 20;

// Counts the text that the entity references of a document stand for, stopping at a limit.
class EntityExpansion {
 public:
  EntityExpansion(xmlDocPtr doc, std::size_t limit) : m_doc(doc), m_limit(limit) {}

  // True when the references of the whole document stand for more than the limit.
  bool Exceeded() {
    for (xmlNodePtr n = m_doc->children; n && m_total <= m_limit; n = n->next)
      if (n->type != XML_DTD_NODE) References(n);
    return m_total > m_limit;
  }

 private:
  std::size_t Add(std::size_t a, std::size_t b) const { return a > m_limit || b > m_limit - a ? m_limit + 1 : a + b; }

  // The references in a node, its attributes and its children (each counted where it stands).
  void References(xmlNodePtr n) {
    for (; n && m_total <= m_limit; n = n->next) {
      if (n->type == XML_ENTITY_REF_NODE) {
        m_total = Add(m_total, Expanded(xmlGetDocEntity(m_doc, n->name)));
        continue;
      }
      if (n->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = n->properties; a; a = a->next) References(a->children);
      if (n->type != XML_ENTITY_DECL) References(n->children);
    }
  }

  // The length of the text of a node list as a reader sees it, references replaced.
  std::size_t Length(xmlNodePtr n) {
    std::size_t length = 0;
    for (; n && length <= m_limit; n = n->next) {
      switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
          length = Add(length, static_cast<std::size_t>(xmlStrlen(n->content)));
          break;
        case XML_ENTITY_REF_NODE:
          length = Add(length, Expanded(xmlGetDocEntity(m_doc, n->name)));
          break;
        case XML_ELEMENT_NODE:
          for (xmlAttrPtr a = n->properties; a; a = a->next) length = Add(length, Length(a->children));
          length = Add(length, Length(n->children));
          break;
        default:
          break;
      }
    }
    return length;
  }

  std::size_t Expanded(xmlEntityPtr entity) {
    if (!entity) return 0;
    const auto known = m_expanded.find(entity);
    if (known != m_expanded.end()) return known->second;
    m_expanded[entity] = m_limit + 1;  // an entity that reaches itself expands without end
    const std::size_t length =
        entity->children ? Length(entity->children) : static_cast<std::size_t>(xmlStrlen(entity->content));
    m_expanded[entity] = length;
    return length;
  }

  xmlDocPtr m_doc;
  std::size_t m_limit;
  std::size_t m_total = 0;
  std::unordered_map<xmlEntityPtr, std::size_t> m_expanded;
};

}  // namespace

void XmlLibraryInit() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// ---- construction --------------------------------------------------------------------------------

CZVXml::CZVXml() : m_Header(NewContainerHeader()) { XmlLibraryInit(); }

CZVXml::~CZVXml() { Close(); }

void CZVXml::Release() { delete this; }

void CZVXml::Close() {
  if (m_pDoc) xmlFreeDoc(m_pDoc);
  m_pDoc = nullptr;
  m_strFileName.Empty();
  m_bOpen = FALSE;
}

bool CZVXml::Parse(const std::vector<BYTE>& bytes, LPCWSTR pstrURL) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  const std::string url = ToXmlUtf8(pstrURL);
  m_pDoc = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                         url.empty() ? nullptr : url.c_str(), nullptr, kParseOptions);
  if (!m_pDoc) return false;
  const std::size_t limit = std::max(bytes.size() * kMaxEntityExpansionRatio, kEntityExpansionFloor);
  if (EntityExpansion(m_pDoc, limit).Exceeded()) {
    xmlFreeDoc(m_pDoc);
    m_pDoc = nullptr;
    return false;
  }
  return true;
}

// ---- loading ---------------------------------------------------------------------------------------

HRESULT CZVXml::LoadFile(LPCWSTR pstrXMLFile) {
  Log().Entering(u"HRESULT CZVXml::LoadFile(LPCWSTR pstrXMLFile=%s)", pstrXMLFile);
  return Log().Exiting(LoadFileTraced(pstrXMLFile));
}

HRESULT CZVXml::LoadFileTraced(LPCWSTR pstrXMLFile) {
  if (!pstrXMLFile) {
    Log().Error(u"CZVXml::LoadFile pstrXMLFile=NULL");
    return E_INVALIDARG;
  }
  Close();

  CZVFile file;
  if (!file.Attach(pstrXMLFile) || !file.Open(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL))
    return E_FAIL;
  const LONGLONG size = file.GetSize();
  if (size < 0 || size > kMaxFileSize) return E_FAIL;
  std::vector<BYTE> bytes(static_cast<std::size_t>(size));
  DWORD read = 0;
  if (!bytes.empty() && (!file.Read(static_cast<DWORD>(bytes.size()), bytes.data(), &read) || read != bytes.size()))
    return E_FAIL;
  file.Close();

  if (IsContainer(bytes)) return LoadContainer(bytes, pstrXMLFile);

  // A gzip-compressed plain file is read as libxml2 reads .gz files, and written back compressed.
  bool compressed = false;
  if (IsGzip(bytes)) {
    std::vector<BYTE> inflated;
    if (GzipDecompress(bytes, inflated)) {
      bytes.swap(inflated);
      compressed = true;
    }
  }
  if (!Parse(bytes, pstrXMLFile)) {
    Log().Error(u"CZVXml::LoadFile Invalid File or FileName xmlParseFile FAILED");
    return E_INVALIDARG;
  }
  if (compressed) xmlSetDocCompressMode(m_pDoc, 1);
  m_strFileName = pstrXMLFile;
  m_bOpen = TRUE;
  return S_OK;
}

HRESULT CZVXml::LoadContainer(const std::vector<BYTE>& file, LPCWSTR pstrXMLFile) {
  std::vector<BYTE> xml;
  const ZVContainerResult result = OpenContainer(file, pstrXMLFile, m_Header, xml);
  if (result == ZVContainerResult::Damaged) return E_FAIL;
  if (result != ZVContainerResult::Ok || !Parse(xml, pstrXMLFile)) {
    Log().Error(u"CZVXml::LoadFile Invalid XML buffer xmlParseMemory FAILED");
    return E_INVALIDARG;
  }
  if (!m_Header.encrypted) m_bCompressOnSave = TRUE;
  m_strFileName = pstrXMLFile;
  m_bOpen = TRUE;
  return S_OK;
}

HRESULT CZVXml::LoadFromText(LPCWSTR pstrText) {
  if (!pstrText) {
    Log().Error(u"CZVXml::LoadFromText pstrText=NULL");
    return E_INVALIDARG;
  }
  Close();
  const std::string utf8 = ToXmlUtf8(pstrText);
  if (utf8.empty() || utf8[0] != '<') return E_INVALIDARG;
  if (!Parse(std::vector<BYTE>(utf8.begin(), utf8.end()), nullptr)) {
    Log().Error(u"CZVXml::LoadFromText Invalid XML buffer xmlParseMemory FAILED");
    return E_INVALIDARG;
  }
  m_bOpen = TRUE;
  return S_OK;
}

HRESULT CZVXml::Create(LPCWSTR pstrXMLFile, LPCWSTR pstrRootName, IZVXmlNode** ppRootNode) {
  Log().Entering(u"HRESULT CZVXml::Create(LPCWSTR pstrXMLFile=%s,LPCWSTR pstrRootName=%s)", pstrXMLFile, pstrRootName);
  return Log().Exiting(CreateTraced(pstrXMLFile, pstrRootName, ppRootNode));
}

HRESULT CZVXml::CreateTraced(LPCWSTR pstrXMLFile, LPCWSTR pstrRootName, IZVXmlNode** ppRootNode) {
  if (!pstrXMLFile) {
    Log().Error(u"CZVXml::Create(...) pstrXMLFile=NULL");
    return E_POINTER;
  }
  if (!pstrRootName) {
    Log().Error(u"CZVXml::Create(...) pstrRootName=NULL");
    return E_POINTER;
  }
  const wstring16 text =
      zvplatform::Format(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<%s>\n</%s>", pstrRootName, pstrRootName);
  if (FAILED(LoadFromText(text.c_str()))) {
    Log().Error(u"CZVXml::Create(...) LoadFromText FAILED Invalid buffer -> (invalid root name ?)");
    return E_FAIL;
  }
  if (FAILED(SaveFile(pstrXMLFile))) {
    Log().Error(u"CZVXml::Create(...) SaveFile FAILED");
    return E_FAIL;
  }
  m_strFileName = pstrXMLFile;
  return GetRootNode(ppRootNode);
}

// ---- saving ----------------------------------------------------------------------------------------

bool CZVXml::Serialise(std::vector<BYTE>& out) const {
  xmlChar* buffer = nullptr;
  int length = 0;
  xmlDocDumpFormatMemory(m_pDoc, &buffer, &length, 0);
  if (!buffer || length <= 0) {
    xmlFree(buffer);
    return false;
  }
  out.assign(buffer, buffer + length);
  xmlFree(buffer);
  return true;
}

HRESULT CZVXml::SaveFile(LPCWSTR pstrXMLFile) {
  Log().Entering(u"HRESULT CZVXml::SaveFile(LPCWSTR pstrXMLFile=%s)", pstrXMLFile);
  return Log().Exiting(SaveFileTraced(pstrXMLFile));
}

HRESULT CZVXml::SaveFileTraced(LPCWSTR pstrXMLFile) {
  if (!m_bOpen) {
    Log().Error(u"CZVXml::SaveFile m_bOpen=FALSE No File Open ?");
    return E_HANDLE;
  }
  const CZVString target = pstrXMLFile ? CZVString(pstrXMLFile) : m_strFileName;
  if (target.IsEmpty()) return E_INVALIDARG;  // a document from text has no file of its own

  std::vector<BYTE> xml;
  if (!Serialise(xml)) return E_FAIL;
  std::vector<BYTE> bytes;
  if (m_Header.encrypted || m_bCompressOnSave) {
    // A loaded encrypted container is saved encrypted; compression only after a gzip container.
    if (!BuildContainer(xml, target.c_str(), m_bCompressOnSave, m_Header.encrypted != 0, m_Header, bytes))
      return E_FAIL;
  } else if (const int level = xmlGetDocCompressMode(m_pDoc); level > 0) {
    if (!GzipCompress(xml, level, bytes)) return E_FAIL;
  } else {
    bytes.swap(xml);
  }
  return WriteReplacing(target, bytes.data(), bytes.size());
}

HRESULT CZVXml::WriteReplacing(const CZVString& target, const BYTE* bytes, std::size_t size) {
  const CZVString temp = target + kTempSuffix;
  SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(temp.c_str());  // a leftover of an interrupted save

  // The lines name the file being saved; the temporary file beside it is ours.
  HANDLE made = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    Log().Error(u"CZVXml::SaveFile CreateFile FAILED FileName=%s", target);
    return E_HANDLE;
  }
  CloseHandle(made);
  CZVFile file;
  if (!file.Attach(temp.c_str())) {
    Log().Error(u"CZVXml::SaveFile CZVFile Attach(%s) FAILED", target);
    DeleteFileW(temp.c_str());
    return E_FAIL;
  }
  if (!file.Open(GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)) {
    Log().Error(u"CZVXml::SaveFile CZVFile Open FAILED");
    DeleteFileW(temp.c_str());
    return E_FAIL;
  }
  DWORD written = 0;
  const bool ok = size == 0 || (size <= 0xFFFFFFFFu && file.Write(static_cast<DWORD>(size), bytes, &written) &&
                                written == size);
  const bool flushed = ok && FlushFileBuffers(file.GetHandle());
  const DWORD failure = flushed ? ERROR_SUCCESS : GetLastError();  // Close clears the last error
  file.Close();
  CZVFile check(temp.c_str());
  if (!ok || !flushed || check.GetSize() != static_cast<LONGLONG>(size)) {
    if (failure != ERROR_SUCCESS) SetLastError(failure);
    Log().Error(u"CZVXml::SaveFile CZVFile Write FAILED");
    DeleteFileW(temp.c_str());
    return E_FAIL;
  }
  // A read-only target is made writable first, as a save always did.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Log().Error(u"CZVXml::SaveFile MoveFileEx FAILED FileName=%s", target);
    DeleteFileW(temp.c_str());
    return E_FAIL;
  }
  return S_OK;
}

// ---- serialising and lookups ---------------------------------------------------------------------

HRESULT CZVXml::GetXml(BSTR* pbstrXml) {
  if (!pbstrXml) return E_POINTER;
  if (!m_pDoc) return E_FAIL;
  // Explicitly UTF-8, whatever the document declares, so that the decoding below is right.
  xmlChar* buffer = nullptr;
  int length = 0;
  xmlDocDumpFormatMemoryEnc(m_pDoc, &buffer, &length, "UTF-8", 0);
  if (!buffer) return E_FAIL;
  const wstring16 text = zvplatform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(buffer), length));
  xmlFree(buffer);
  *pbstrXml = NewBstr(text);
  return *pbstrXml ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZVXml::GetNode(LPCWSTR pstrNodePath, IZVXmlNode** ppNode) {
  if (!pstrNodePath) {
    Log().Error(u"CZVXml::GetNode(...) pstrNodePath=NULL");
    return E_POINTER;
  }
  if (std::u16string_view(pstrNodePath).find(u'\\') != std::u16string_view::npos) {
    Log().Error(u"CZVXml::GetNode(...) Invalid XPath Expression");
    return E_INVALIDARG;
  }
  if (!m_bOpen) {
    Log().Error(u"CZVXml::GetNode(...) m_bOpen=FALSE No document open ?");
    return E_HANDLE;
  }
  if (!ppNode) return E_POINTER;
  return HandOutNode(new (std::nothrow) CZVXmlNode(m_pDoc, pstrNodePath), ppNode, u"CZVXml::GetNode");
}

HRESULT CZVXml::GetRootNode(IZVXmlNode** ppNode) {
  if (!ppNode) return E_INVALIDARG;
  if (!m_bOpen) {
    Log().Error(u"CZVXml::GetRootNode(...) m_bOpen=FALSE No document open ?");
    return E_HANDLE;
  }
  return HandOutNode(new (std::nothrow) CZVXmlNode(m_pDoc), ppNode, u"CZVXml::GetRootNode");
}

// ---- factory -----------------------------------------------------------------------------------------

IZVXml* CreateXmlInterface(ZVXmlKind kind) {
  switch (kind) {
    case ZV_XML_LIBXML:
      return new (std::nothrow) CZVXml;
    case ZV_XML_MSXML: {
      auto* doc = new (std::nothrow) CZVMsXml;
      if (doc && !doc->HasDocument()) {
        delete doc;
        return nullptr;
      }
      return doc;
    }
    default:
      return nullptr;
  }
}

extern "C" IZVXml* GetLibXmlInterface() {
  auto* xml = new (std::nothrow) CZVXml;
  if (!xml) Log().Error(u"CZVXml *xml=new CZVXml FAILED GetLibXmlInterface() return NULL");
  return xml;
}

}  // namespace zvlib
