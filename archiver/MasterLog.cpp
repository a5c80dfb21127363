// Writing the keys of "MASTER.LOG" with the profile writer: the file keeps its own bytes around them.
#include "archiver/MasterLog.h"

#include "archiver/engtexts.h"
#include "foundation/ZVLog.h"
#include "win/profile.h"
#include "win/text.h"

namespace ZrvGenericArchiver {

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

constexpr ULONGLONG kBytesPerMB = 1048576;

}  // namespace

HRESULT WriteMasterLogKeys(const wstring16& inFile, int inMediaCount, ULONGLONG inTotalSizeMB, bool inWindowsPE,
                           bool inWindowsXP) {
  auto write = [&](const WCHAR* key, const wstring16& value) {
    return WritePrivateProfileStringW(engtexts::kMasterSection, key, value.c_str(), inFile.c_str()) != FALSE;
  };
  // Each key is its own write of the file: a count left from the estimate would ask a restore for
  // the wrong number of discs.
  if (!write(engtexts::kMasterCDs, zvplatform::Format(u"%i", inMediaCount)) || !write(engtexts::kMasterBootImg, u"1")) {
    Log().Error(engtexts::kWriteNumCDFailed);
    return E_FAIL;
  }
  const ULONGLONG size = inWindowsPE ? inTotalSizeMB * kBytesPerMB : inTotalSizeMB;
  if (!write(engtexts::kMasterSize, zvplatform::Format(u"%I64i", static_cast<LONGLONG>(size)))) {
    Log().Error(engtexts::kWriteSizeFailed);
    return E_FAIL;
  }
  if (inWindowsXP && inMediaCount > 0) {
    const auto perMedium = static_cast<int>(static_cast<DWORD>(size / static_cast<ULONGLONG>(inMediaCount)));
    if (!write(engtexts::kMasterSizeCD0, zvplatform::Format(u"%i", perMedium))) {
      Log().Error(engtexts::kWriteSizeCD0Failed);
      return E_FAIL;
    }
  }
  return S_OK;
}

}  // namespace ZrvGenericArchiver
