// CZVMsXml: the document over the MSXML DOM, created through COM. The DOM class does not exist on
// this platform, so construction always ends without a DOM document and the factory returns null;
// the object still answers every operation as a document without its DOM does (E_NOINTERFACE).
#pragma once

#include "foundation/ZVXmlInterface.h"
#include "win/com.h"

namespace zvlib {

// DOM document class and its IXMLDOMDocument2 interface.
constexpr CLSID CLSID_ZVDOMDocument = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
constexpr IID IID_ZVXMLDOMDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

class CZVMsXml : public IZVXml {
 public:
  CZVMsXml();
  ~CZVMsXml() override;
  CZVMsXml(const CZVMsXml&) = delete;
  CZVMsXml& operator=(const CZVMsXml&) = delete;

  // Whether the DOM document could be created.
  bool HasDocument() const { return m_pDoc != nullptr; }

  HRESULT LoadFile(LPCWSTR) override { return E_NOINTERFACE; }
  HRESULT LoadFromText(LPCWSTR) override { return E_NOINTERFACE; }
  HRESULT Create(LPCWSTR, LPCWSTR, IZVXmlNode**) override { return E_NOINTERFACE; }
  HRESULT SaveFile(LPCWSTR) override { return E_NOINTERFACE; }
  HRESULT GetXml(BSTR*) override { return E_NOINTERFACE; }
  HRESULT GetNode(LPCWSTR, IZVXmlNode**) override { return E_NOINTERFACE; }
  HRESULT GetRootNode(IZVXmlNode**) override { return E_NOINTERFACE; }
  void Release() override { delete this; }

 private:
  HRESULT m_hrComInit;
  IUnknown* m_pDoc = nullptr;
  [[maybe_unused]] WCHAR m_szPath[MAX_PATH] = {};  // part of the layout; the MSXML kind loads no file
};

}  // namespace zvlib
