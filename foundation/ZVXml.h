// CZVXml: the libxml2 document behind IZVXml, reading and writing plain XML files and the
// protected XML container. Also usable as a local object (the destructor frees the document).
#pragma once

#include <libxml/tree.h>

#include <vector>

#include "foundation/ZVString.h"
#include "foundation/ZVXmlContainer.h"
#include "foundation/ZVXmlInterface.h"

namespace zvlib {

class CZVXml : public IZVXml {
 public:
  CZVXml();
  ~CZVXml() override;
  CZVXml(const CZVXml&) = delete;
  CZVXml& operator=(const CZVXml&) = delete;

  HRESULT LoadFile(LPCWSTR pstrXMLFile) override;
  HRESULT LoadFromText(LPCWSTR pstrText) override;
  HRESULT Create(LPCWSTR pstrXMLFile, LPCWSTR pstrRootName, IZVXmlNode** ppRootNode) override;
  HRESULT SaveFile(LPCWSTR pstrXMLFile) override;
  HRESULT GetXml(BSTR* pbstrXml) override;
  HRESULT GetNode(LPCWSTR pstrNodePath, IZVXmlNode** ppNode) override;
  HRESULT GetRootNode(IZVXmlNode** ppNode) override;
  void Release() override;

  // Writes the bytes to a sibling temporary file, checks it, and renames it over the target, as a
  // save does: a failure leaves the file that was there.
  static HRESULT WriteReplacing(const CZVString& target, const BYTE* bytes, std::size_t size);

  // Largest file LoadFile reads.
  static constexpr LONGLONG kMaxFileSize = LONGLONG{1} << 30;

 private:
  // The operations behind the entry and exit trace of their public forms.
  HRESULT LoadFileTraced(LPCWSTR pstrXMLFile);
  HRESULT CreateTraced(LPCWSTR pstrXMLFile, LPCWSTR pstrRootName, IZVXmlNode** ppRootNode);
  HRESULT SaveFileTraced(LPCWSTR pstrXMLFile);
  void Close();
  HRESULT LoadContainer(const std::vector<BYTE>& file, LPCWSTR pstrXMLFile);
  // Parses document bytes; the previous document must be closed.
  bool Parse(const std::vector<BYTE>& bytes, LPCWSTR pstrURL);
  // The document in its declared encoding, as libxml2 writes it unformatted.
  bool Serialise(std::vector<BYTE>& out) const;

  BOOL m_bOpen = FALSE;
  CZVString m_strFileName;
  xmlDocPtr m_pDoc = nullptr;
  // Container state: the header image of the last container loaded or written, and whether the
  // next save compresses (set by loading a gzip container, never cleared).
  ZVContainerHeader m_Header;
  BOOL m_bCompressOnSave = FALSE;
};

}  // namespace zvlib
