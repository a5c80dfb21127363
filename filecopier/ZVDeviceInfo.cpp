// ZVDeviceInfo: the description of one possible target.
#include "filecopier/ZVDeviceInfo.h"

namespace zvfilecopier {

wstring16 ZVDeviceInfo::GetName() const {
  return m_Type == DEVICE_TYPE_NETWORK_HARD_DRIVE ? m_NetworkPath : m_Name;
}

}  // namespace zvfilecopier
