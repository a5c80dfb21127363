// COS_Identify: which Windows edition runs, or is installed in another volume's Windows folder
// (read from its offline SYSTEM and SOFTWARE hives, loaded for the time of the reading).
#pragma once

#include "win/types.h"

namespace ostools {

class COS_Identify {
 public:
  COS_Identify() = default;
  virtual ~COS_Identify() = default;

  // The running Windows, by its version numbers.
  virtual void IdentifyFromCurrentVersion();
  // The installation whose hive files SYSTEM and SOFTWARE lie in `inConfigFolder`. The hives are
  // loaded as HKLM\ZV_SYS and HKLM\ZV_ZRV, so two identifications must not run at the same time.
  virtual void IdentifyFrom(LPCWSTR inConfigFolder);

  virtual DWORD Is2000() { return m_Is2000; }
  virtual DWORD IsXPHome() { return m_IsXPHome; }
  virtual DWORD IsXPPro() { return m_IsXPPro; }
  virtual DWORD IsXPMediaCenter() { return m_IsXPMediaCenter; }
  virtual DWORD IsXP64() { return m_IsXP64; }
  virtual DWORD Is2003() { return m_Is2003; }
  virtual DWORD IsVista() { return m_IsVista; }
  virtual DWORD IsVista64() { return m_IsVista64; }
  virtual DWORD Is2008() { return m_Is2008; }
  virtual DWORD Is2008_64() { return m_Is2008_64; }
  virtual DWORD IsSeven() { return m_IsSeven; }
  virtual DWORD IsSeven64() { return m_IsSeven64; }

  // Enables or disables a privilege of the process token; false when the token does not hold it.
  virtual bool SetPrivilege(LPCWSTR inPrivilege, bool inEnable);

 private:
  void Clear();

  DWORD m_Is2000 = 0;
  DWORD m_IsXPHome = 0;
  DWORD m_IsXPPro = 0;
  DWORD m_IsXPMediaCenter = 0;
  DWORD m_Is2003 = 0;
  DWORD m_IsVista = 0;
  DWORD m_IsXP64 = 0;
  DWORD m_IsVista64 = 0;
  DWORD m_Is2008 = 0;
  DWORD m_Is2008_64 = 0;
  DWORD m_IsSeven = 0;
  DWORD m_IsSeven64 = 0;
};

}  // namespace ostools
