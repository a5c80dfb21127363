// The RecDev engine's manager: the device search and the choice of the drives that get a writer.
#include "optical/engines/ZVRecDevManager.h"

#include <new>

#include "foundation/ZVLog.h"
#include "optical/engines/ZVRecDevWriter.h"

namespace zvlib {
namespace {

CZVLog& Log() { return *CZVLog::GetInstance(); }

}  // namespace

HRESULT CZVRecDevManager::DetectWriters() {
  return m_Wrapper.m_FindDevice(RECDEV_FIND_BURNERS, 0, &DeviceCallback, this) ? S_OK : S_FALSE;
}

void CZVRecDevManager::DeviceCallback(DWORD notice, void* context, const RECDEV_DEVICE_ADDRESS* address) {
  if (notice != RECDEV_NOTICE_DEVICE || !address || !context) return;
  auto* manager = static_cast<CZVRecDevManager*>(context);
  CRecDevWrapper& w = manager->m_Wrapper;
  RecDevErrorArea error;
  void* grabber = nullptr;
  if (w.m_Create(&grabber, error.text, sizeof error.text, &error.length, &error.detail, nullptr, nullptr, address->host,
                 address->path, address->target, address->lun, RECDEV_GRABBER_MODE) != EN_SUCCESS ||
      !grabber)
    return;
  BYTE f[10] = {};
  w.m_GetSupportedMediaFormats(grabber, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9]);
  w.m_Destroy(&grabber);
  if (!f[6]) return;  // does not write CDs
  // A device whose name yields no drive letter cannot be told from the others: it gets no writer.
  char name[RECDEV_TEXT_BYTES] = {};
  w.m_GetDeviceNameByDeviceAddress(address->host, address->path, address->target, address->lun, name);
  const CZVString wideName = RecDevText(name, sizeof name);
  Log().Info(u"DriveLetter : %s", wideName);
  const WCHAR letter = RecDevDriveLetter(wideName);
  if (!letter) {
    Log().Error(u"Invalid drive !!!");
    return;
  }
  auto* writer = new (std::nothrow) CZVRecDevWriter(*address, letter, &w);
  if (writer) manager->AddWriter(writer);
}

}  // namespace zvlib
