// COS_Identify: the running Windows by its version numbers; an offline installation by the
// CurrentVersion, edition and build-lab texts of its hives.
#include "filecopier/COS_Identify.h"

#include "filecopier/fctexts.h"
#include "format/le.h"
#include "foundation/ZVLog.h"
#include "foundation/ZVSystem.h"
#include "win/registry.h"
#include "win/system.h"
#include "win/text.h"

namespace ostools {

namespace fctexts = zvfilecopier::fctexts;

namespace {

zvlib::CZVLog& Log() { return *zvlib::CZVLog::GetInstance(); }

// Longest text a value of the installation is read to, in bytes.
constexpr DWORD kValueBytes = 520;

// A value of HKLM\<key> as text: a text value up to its first NUL (the first string of a
// multi-string), a DWORD as its decimal number. False when the key or value cannot be read.
bool ReadText(LPCWSTR key, LPCWSTR value, wstring16& out) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  WCHAR buffer[kValueBytes / sizeof(WCHAR) + 1] = {};
  DWORD type = 0, bytes = kValueBytes;
  const LONG rc = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return false;
  if (type == REG_DWORD && bytes == sizeof(DWORD)) {
    out = zvplatform::Format(u"%u", zvformat::Le32(reinterpret_cast<const BYTE*>(buffer)));
    return true;
  }
  const std::size_t units = bytes / sizeof(WCHAR);
  std::size_t n = 0;
  while (n < units && buffer[n]) ++n;
  out.assign(buffer, n);
  return true;
}

bool KeyExists(LPCWSTR key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

bool Contains(const wstring16& text, const WCHAR* part) { return text.find(part) != wstring16::npos; }

wstring16 HivePath(LPCWSTR folder, const WCHAR* file) {
  wstring16 path = folder ? folder : u"";
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  return path + file;
}

}  // namespace

void COS_Identify::Clear() {
  m_Is2000 = m_IsXPHome = m_IsXPPro = m_IsXPMediaCenter = m_Is2003 = m_IsVista = 0;
  m_IsXP64 = m_IsVista64 = m_Is2008 = m_Is2008_64 = m_IsSeven = m_IsSeven64 = 0;
}

bool COS_Identify::SetPrivilege(LPCWSTR inPrivilege, bool inEnable) {
  return zvlib::CZVSystem::EnablePrivilege(inEnable ? TRUE : FALSE, inPrivilege) != FALSE;
}

// The running system cannot tell its variants apart by version numbers: every variant of the
// generation is flagged.
void COS_Identify::IdentifyFromCurrentVersion() {
  Clear();
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return;
  if (info.dwMajorVersion == 5) {
    if (info.dwMinorVersion == 0) {
      Log().Info(fctexts::kOS2000);
      m_Is2000 = 1;
    } else if (info.dwMinorVersion == 1) {
      Log().Info(fctexts::kOSXP);
      m_IsXPHome = m_IsXPPro = m_IsXPMediaCenter = m_IsXP64 = 1;
    } else {
      Log().Info(fctexts::kOS2003);
      m_Is2003 = 1;
    }
  } else if (info.dwMajorVersion == 6) {
    if (info.dwMinorVersion == 0) {
      Log().Info(fctexts::kOSVista);
      m_IsVista = m_IsVista64 = m_Is2008 = m_Is2008_64 = 1;
    } else {
      Log().Info(fctexts::kOSSeven);
      m_IsSeven = m_IsSeven64 = 1;
    }
  }
}

void COS_Identify::IdentifyFrom(LPCWSTR inConfigFolder) {
  Log().Entering(fctexts::kIdentifyFromEntry, inConfigFolder ? inConfigFolder : u"");
  Clear();
  SetPrivilege(fctexts::kRestorePrivilege, true);
  SetPrivilege(fctexts::kBackupPrivilege, true);

  LONG rc = RegLoadKeyW(HKEY_LOCAL_MACHINE, fctexts::kHiveSystemKey,
                        HivePath(inConfigFolder, fctexts::kHiveSystemFile).c_str());
  if (rc == ERROR_SUCCESS)
    rc = RegLoadKeyW(HKEY_LOCAL_MACHINE, fctexts::kHiveSoftwareKey,
                     HivePath(inConfigFolder, fctexts::kHiveSoftwareFile).c_str());
  Log().Info(fctexts::kHiveLoad, static_cast<unsigned>(rc));
  if (rc == ERROR_SUCCESS) {
    wstring16 version, lab, text;
    ReadText(fctexts::kCurrentVersionKey, fctexts::kCurrentVersion, version);
    const bool haveLab = ReadText(fctexts::kCurrentVersionKey, fctexts::kBuildLabEx, lab);
    const bool x86 = Contains(lab, fctexts::kX86);
    if (version == u"5.0") {
      m_Is2000 = 1;
    } else if (version == u"5.1") {
      if (ReadText(fctexts::kProductOptionsKey, fctexts::kProductSuite, text) && text == fctexts::kPersonal) {
        m_IsXPHome = 1;
      } else if (ReadText(fctexts::kMediaCenterKey, fctexts::kInstalled, text) && text == u"1") {
        m_IsXPMediaCenter = 1;
      } else {
        m_IsXPPro = 1;
      }
    } else if (version == u"5.2") {
      (KeyExists(fctexts::kWow64NodeKey) ? m_IsXP64 : m_Is2003) = 1;
    } else if (version == u"6.0") {
      wstring16 edition;
      if (ReadText(fctexts::kCurrentVersionKey, fctexts::kEditionID, edition) && haveLab) {
        if (Contains(edition, fctexts::kServer))
          (x86 ? m_Is2008 : m_Is2008_64) = 1;
        else
          (x86 ? m_IsVista : m_IsVista64) = 1;
      }
    } else if (version == u"6.1") {
      if (haveLab) (x86 ? m_IsSeven : m_IsSeven64) = 1;
    }
  }
  // Both names, whichever load failed: a hive left loaded under either name by an earlier run
  // would make every later load fail.
  RegUnLoadKeyW(HKEY_LOCAL_MACHINE, fctexts::kHiveSystemKey);
  RegUnLoadKeyW(HKEY_LOCAL_MACHINE, fctexts::kHiveSoftwareKey);
  SetPrivilege(fctexts::kRestorePrivilege, false);
  SetPrivilege(fctexts::kBackupPrivilege, false);
  Log().Exiting();
}

}  // namespace ostools
