// COM: BSTR allocation, the thread's COM initialisation count, and CoCreateInstance (no class is
// registered yet: every class answers REGDB_E_CLASSNOTREG).
#include "win/com.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
std::atomic<long> g_liveBstrs{0};
thread_local unsigned t_comInits = 0;

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  if (cch > (std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  const std::uint32_t bytes = cch * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, kPrefix);
  auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (pch) std::memcpy(text, pch, bytes);
  else std::memset(text, 0, bytes);
  text[cch] = 0;
  ++g_liveBstrs;
  return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  UINT n = 0;
  while (psz[n]) ++n;
  return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstr) {
  if (!bstr) return;
  --g_liveBstrs;
  std::free(reinterpret_cast<unsigned char*>(bstr) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(bstr) - kPrefix, kPrefix);
  return bytes;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

HRESULT CoInitialize(LPVOID) { return t_comInits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_comInits) --t_comInits;
}

HRESULT CoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return REGDB_E_CLASSNOTREG;
}

long zvplatform::LiveBstrCount() { return g_liveBstrs.load(); }
