// Writing the keys of "MASTER.LOG".
#include "archiver/MasterLog.h"

#include "archiver/engtexts.h"
#include "foundation/ZVIni.h"
#include "foundation/ZVLog.h"
#include "win/text.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

constexpr ULONGLONG kBytesPerMB = 1048576;

}  // namespace

HRESULT WriteMasterLogKeys(const wstring16& inFile, int inMediaCount, ULONGLONG inTotalSizeMB, bool inWindowsPE,
                           bool inWindowsXP) {
  zvlib::CZVIni ini;
  if (!ini.Load(inFile.c_str()) ||
      !ini.SetValue(engtexts::kMasterSection, engtexts::kMasterCDs, zvplatform::Format(u"%i", inMediaCount).c_str()) ||
      !ini.SetValue(engtexts::kMasterSection, engtexts::kMasterBootImg, u"1")) {
    Log().Error(engtexts::kWriteNumCDFailed);
    return E_FAIL;
  }
  const ULONGLONG size = inWindowsPE ? inTotalSizeMB * kBytesPerMB : inTotalSizeMB;
  if (!ini.SetValue(engtexts::kMasterSection, engtexts::kMasterSize,
                    zvplatform::Format(u"%I64i", static_cast<LONGLONG>(size)).c_str())) {
    Log().Error(engtexts::kWriteSizeFailed);
    return E_FAIL;
  }
  if (inWindowsXP && inMediaCount > 0) {
    const auto perMedium = static_cast<int>(static_cast<DWORD>(size / static_cast<ULONGLONG>(inMediaCount)));
    if (!ini.SetValue(engtexts::kMasterSection, engtexts::kMasterSizeCD0, zvplatform::Format(u"%i", perMedium).c_str())) {
      Log().Error(engtexts::kWriteSizeCD0Failed);
      return E_FAIL;
    }
  }
  if (!ini.Save(inFile.c_str())) {
    Log().Error(engtexts::kWriteNumCDFailed);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace ZrvGenericArchiver
