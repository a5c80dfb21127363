// The manager of the libburn engine and the module's factory: libburn is set up once for the
// managers of the process, and the drives are the real drives the machine names, each grabbed
// by its own address (libburn never scans the bus).
#include <libburn/libburn.h>

#include <mutex>

#include "foundation/ZVLog.h"
#include "optical/modules/ZVODDIM2/ZVBurnEngine.h"
#include "optical/modules/ZVODDIM2/ZVBurnMedia.h"
#include "sim/burner.h"
#include "win/errors.h"
#include "win/modules.h"
#include "win/text.h"

namespace zvlib {

using namespace burn;
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

// libburn is one per process: set up by the first manager, finished with the last.
std::mutex g_Lock;
int g_Users = 0;

// "VENDOR PRODUCT REVISION" of the inquiry, each field without its padding.
CZVString ModelName(const burn_drive_info& info) {
  std::string name;
  for (const char* field : {info.vendor, info.product, info.revision}) {
    std::string text(field);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) continue;
    if (!name.empty()) name += ' ';
    name += text;
  }
  return CZVString(zvplatform::Utf8ToUtf16(name));
}

// The media flags of every profile the drive knows.
DWORD SupportedMedia(burn_drive* drive) {
  const int role = burn_drive_get_drive_role(drive);
  if (role != kBurnRoleDrive) return kBurnMediaCustom;
  int count = 0;
  int profiles[64] = {};
  char current[64] = {};
  DWORD media = 0;
  if (burn_drive_get_all_profiles(drive, &count, profiles, current) > 0)
    for (int i = 0; i < count && i < 64; ++i) media |= BurnMediaFlags(profiles[i], role);
  return media;
}

}  // namespace

HRESULT CZVBurnManager::CreateManager() {
  std::lock_guard g(g_Lock);
  if (!m_bInitialized) {
    if (g_Users == 0) {
      // The module keeps a log of its own, as the program's log settings say.
      if (!Log().IsOpen()) Log().Open(TRUE, FALSE);
      if (!burn_initialize()) {
        Log().Error(u"libburn cannot be initialized");
        return E_FAIL;
      }
      // Every message waits in the queue: those of SORRY and above for the writers' error path, a
      // write thread's end for the burn that waits for it. None is printed.
      char queue[] = "ALL", print[] = "NEVER", prefix[] = "ZVODDIM2 : ";
      burn_msgs_set_severities(queue, print, prefix);
    }
    ++g_Users;
    m_bInitialized = true;
  }
  return S_OK;
}

HRESULT CZVBurnManager::UnloadManager() {
  std::lock_guard g(g_Lock);
  if (m_bInitialized) {
    m_bInitialized = false;
    if (--g_Users == 0) {
      DrainBurnMessages();
      burn_finish();
      Log().Close(FALSE);
    }
  }
  return S_OK;
}

HRESULT CZVBurnManager::DetectWriters() {
  for (const zvsim::BurnerBinding& binding : zvsim::ListBurners()) {
    // An address the machine refuses never reaches libburn.
    if (!binding.problem.empty()) {
      Log().Error(u"the drive %c: (%hs) cannot be used: %hs", static_cast<char>(binding.letter), binding.address.c_str(),
                  binding.problem.c_str());
      continue;
    }
    std::string address = binding.address;
    burn_drive_info* info = nullptr;
    if (burn_drive_scan_and_grab(&info, address.data(), 1) <= 0 || !info) {
      CZVString reason;
      DrainBurnMessages(&reason);
      Log().Error(u"the drive %c: (%hs) cannot be used", static_cast<char>(binding.letter), binding.address.c_str());
      zvsim::NoteBurnerProblem(binding.letter, reason.empty() ? std::string("libburn cannot open it")
                                                              : zvplatform::Utf16ToUtf8(reason.c_str()));
      continue;
    }
    zvsim::NoteBurnerProblem(binding.letter, "");
    const CZVString model = ModelName(info[0]);
    const DWORD media = SupportedMedia(info[0].drive);
    const off_t space = burn_disc_available_space(info[0].drive, nullptr);
    Log().Info(u"writer %c: %s at %hs, media 0x%x, %I64u bytes free", static_cast<char>(binding.letter), model,
               binding.address.c_str(), static_cast<unsigned>(media), static_cast<ULONGLONG>(space));
    burn_drive_release(info[0].drive, 0);
    burn_drive_info_free(info);
    DrainBurnMessages();
    HRESULT hr = AddWriter(new CZVBurnWriter(binding.letter, binding.address, model, media));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace zvlib

ZV_MODULE_EXPORT zvlib::CZVODDManager* _ZV_Factory_Creation_Function_CZVODDManager() {
  return new (std::nothrow) zvlib::CZVBurnManager;
}
