// "MASTER.LOG": the INI file that goes to the root of every medium of a copy, with the number of
// media and the size of the copy in its section "Master".
#pragma once

#include "win/types.h"

namespace ZrvGenericArchiver {

// Sets "CDs", "BootImg" (1) and "Size" (MB, in Windows PE bytes) in section "Master" of the file,
// and on Windows XP with at least one medium "Size_CD0" (the size per medium), with the profile
// writer: an ANSI file stays ANSI, every other line keeps its bytes. E_FAIL, after the error line
// of the step, when the file cannot be read or written.
HRESULT WriteMasterLogKeys(const wstring16& inFile, int inMediaCount, ULONGLONG inTotalSizeMB, bool inWindowsPE,
                           bool inWindowsXP);

}  // namespace ZrvGenericArchiver
