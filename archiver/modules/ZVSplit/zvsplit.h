// The outside splitter module "ZVSplit.dll" as the applications-and-drivers split check sees it: an
// object whose sixth virtual operation hands it the rules and the media it may use and whose seventh
// runs it. The first five are the module's own.
#pragma once

#include "splitter/adrrules/adrrulesgen.h"
#include "splitter/records.h"

namespace ZrvGenericArchiver {

class iCZVSplit {
 public:
  virtual ~iCZVSplit() = default;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  // The rules and where the module may write its outcome; nothing of it is read back.
  virtual BOOL SetupSplit(LPCWSTR strVolumeID, zvadr::RuleVector& vtRules, LPCWSTR strDispFlag, DWORD dwMediaMask,
                          DWORD dwSplitSize, DWORD dwOutputMethod, LPCWSTR strOutputDir, zvfilecopier::SPLITCB lpCB,
                          LPVOID lpUserParam) = 0;
  virtual LONG Split() = 0;
};

// The module's export: a new splitter object, deleted by the caller, or null.
using GetZVSplitInterfaceFn = iCZVSplit* (*)();
inline constexpr const char* kGetZVSplitInterface = "GetZVSplitInterface";

}  // namespace ZrvGenericArchiver
