// The mock engine's drive and manager.
#include "optical/engines/ZVMockEngine.h"

#include <new>

namespace zvlib {
namespace {
constexpr LONG kMockMediaType = 0x8000000;  // custom medium
constexpr LONG kMockMediaStatus = 1;        // blank
}  // namespace

CZVMockWriter::CZVMockWriter() {
  SetModelName(u"TheMockWriterDevice");
  SetDriveLetter(u'B');
}

// Reports the fixed mock medium type and blank status; a null outInfo is skipped and the call
// still returns S_OK.
HRESULT CZVMockWriter::DoGetMediaInfo(ZVODDMediaInfo* outInfo) {
  if (outInfo) {
    outInfo->type = kMockMediaType;
    outInfo->status = kMockMediaStatus;
  }
  return S_OK;
}

// Each call adds one more mock writer; E_FAIL comes back only when allocation fails, otherwise
// AddWriter's result.
HRESULT CZVMockManager::DetectWriters() {
  CZVMockWriter* writer = new (std::nothrow) CZVMockWriter;
  if (!writer) return E_FAIL;
  return AddWriter(writer);
}

}  // namespace zvlib
