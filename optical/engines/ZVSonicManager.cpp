// The PrimoSDK engine's manager: binding, the library's handle and the search for writing units.
#include "optical/engines/ZVSonicManager.h"

#include <cstring>
#include <new>

#include "foundation/ZVLog.h"
#include "optical/engines/ZVSonicWriter.h"

namespace zvlib {
namespace {

// Binds the library, starts it and takes its handle, then makes a writer for each unit that
// answers a probe with a writing type. CreateManager must run first, since DetectWriters and
// DestroyManager use the handle it fills. DetectWriters probes every pair of host adapter and
// target id, and notes whether any unit answered at all. DestroyManager releases the handle and
// ends the library only after some unit answered; it then clears that mark, so a second call does
// nothing.
CZVLog& Log() { return *CZVLog::GetInstance(); }

constexpr DWORD kHostAdapters = 256;
constexpr DWORD kTargetIds = 64;

// Unit types of the drives that write.
bool IsWriterType(DWORD type) {
  switch (type) {
    case 0x202:
    case 0x203:
    case 0x204:
    case 0x206:
    case 0x207:
    case 0x209: return true;
    default: return false;
  }
}

}  // namespace

HRESULT CZVSonicManager::CreateManager() {
  HRESULT hr = m_Wrapper.Bind();
  if (FAILED(hr)) return hr;
  Log().Info(u"CZVSonicManager : CreateManager()");
  Log().Info(u"CreateManager start");
  if (m_bTrace) m_Wrapper.m_Trace(1);
  DWORD release = 0;
  const DWORD init = m_Wrapper.m_Init(&release);
  // Any of these three releases counts as a started library, and only then is the handle taken.
  // NOASPI and INTERR fail; any other answer leaves hr as the binding's result.
  if (init == PRIMOSDK_RELEASE_1 || init == PRIMOSDK_RELEASE_1025 || init == PRIMOSDK_RELEASE_1028) {
    if (m_Wrapper.m_GetHandle(&m_hPrimo) == PRIMOSDK_INTERR) hr = E_FAIL;
  } else if (init == PRIMOSDK_NOASPI || init == PRIMOSDK_INTERR) {
    hr = E_FAIL;
  }
  Log().Info(u"CreateManager end");
  return hr;
}

HRESULT CZVSonicManager::DetectWriters() {
  for (DWORD host = 0; host < kHostAdapters; ++host) {
    for (DWORD id = 0; id < kTargetIds; ++id) {
      // Host in the top byte, target id in the next one; for example host 1, id 2 gives
      // 0x01020000.
      DWORD unit = host << 24 | id << 16;
      DWORD type = 0;
      char description[PRIMOSDK_DESCRIPTION_BYTES] = {};
      if (m_Wrapper.m_UnitInfo(m_hPrimo, &unit, &type, description, 0) != PRIMOSDK_OK) continue;
      // Set for any unit that answers, writer or not, so that DestroyManager knows the library was
      // in use.
      m_bUnitsAnswered = TRUE;
      if (!IsWriterType(type)) continue;
      const CZVString model = PrimoSDKDescriptionText(description, sizeof description);
      auto* writer = new (std::nothrow) CZVSonicWriter(m_hPrimo, unit, model, &m_Wrapper);
      if (writer) AddWriter(writer);
    }
  }
  return S_OK;
}

HRESULT CZVSonicManager::DestroyManager() {
  if (m_hPrimo && m_bUnitsAnswered) {
    m_Wrapper.m_ReleaseHandle(m_hPrimo);
    m_Wrapper.m_End();
    m_bUnitsAnswered = FALSE;
  }
  return S_OK;
}

}  // namespace zvlib
