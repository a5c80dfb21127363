// The recovery-partition manager base and the process's drive-path record.
#include "archiver/rpmgr.h"

namespace ZrvGenericArchiver::rpmgr {

RPMgr::~RPMgr() = default;

wstring16 RPMgr::GetRPPath() { return m_RPPath; }

void RPMgr::SetRPPath(const wstring16& inPath) { m_RPPath = inPath; }

RPLetterMapping& TheRPLetterMapping() {
  static RPLetterMapping s_mapping;
  return s_mapping;
}

}  // namespace ZrvGenericArchiver::rpmgr
