// Partitions: the empty value and the role flags.
#include "disks/ZVPartition.h"

#include "foundation/ZVLog.h"
#include "win/files.h"

namespace zvlib {

// Only the two GPT text buffers need setting here; every other member takes its in-class default,
// so a new entry has length 0 (IsEmpty is true) and is neither unallocated nor primary.
CZVPartition::CZVPartition() {
  m_GptName[0] = 0;
  m_GptType[0] = 0;
}

CZVPartition::~CZVPartition() = default;

void CZVPartition::UpdateSRPandUPFlags() {
  CZVLog& log = *CZVLog::GetInstance();
  const bool trace = log.GetLogLevel() & ZVLOG_TRACE;
  if (trace) log.Entering(u"zvlib::CZVPartition::UpdateSRPandUPFlags()");
  WCHAR name[MAX_PATH] = {};
  m_Volume.GetVolumeName(MAX_PATH, name);
  // The GUID name ends in a backslash; the files hang directly below it.
  CZVString root(name);
  while (!root.empty() && root.back() == u'\\') root.pop_back();
  CZVString bootmgr = root + u"\\Bootmgr";
  // An empty volume name would leave root empty and turn the probe into "\Bootmgr", a path on the
  // current drive, so an unnamed volume is never taken for system reserved.
  if (name[0] && PathFileExistsW(bootmgr.c_str())) {
    CZVString bcd = root + u"\\Boot\\BCD";
    if (PathFileExistsW(bcd.c_str()) && m_Length < kSystemReservedLimit) m_SRP = 1;
  }
  // UP is set for every result but -1, including 0, which IdentifyWindows gives when a Windows
  // folder is found but its kernel version cannot be read.
  int version = m_Volume.IdentifyWindows();
  if (version != -1) {
    m_UP = 1;
    if (log.GetLogLevel() & ZVLOG_INFO) log.Info(u"VersionType: %d", version);
  }
  if (trace) log.Exiting();
}

bool CZVPartition::GetMountPoint(CZVString& out) const {
  // The text is copied out even when empty; the return only says whether the volume has a mount
  // point.
  WCHAR mount[MAX_PATH] = {};
  m_Volume.GetMountPoint(MAX_PATH, mount);
  out = mount;
  return mount[0] != 0;
}

}  // namespace zvlib
