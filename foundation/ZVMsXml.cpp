// CZVMsXml construction and destruction: COM initialisation of the thread and the DOM document.
#include "foundation/ZVMsXml.h"

namespace zvlib {

CZVMsXml::CZVMsXml() : m_hrComInit(CoInitialize(nullptr)) {
  void* doc = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ZVDOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_ZVXMLDOMDocument2, &doc)))
    m_pDoc = static_cast<IUnknown*>(doc);
}

CZVMsXml::~CZVMsXml() {
  if (m_pDoc) m_pDoc->Release();
  if (m_hrComInit == S_OK || m_hrComInit == S_FALSE) CoUninitialize();
}

}  // namespace zvlib
