// Media kinds of the device layer and the capacity lookup.
#include "filecopier/mediakinds.h"

#include "filecopier/fctexts.h"
#include "filecopier/typelib_enums.h"
#include "win/errors.h"

namespace zvfilecopier {

// Row order sets priority: the search returns the first row whose flag is in the mask, so flags
// 0x12 (CD and DVD) give CD.
const MediaKind kMediaKinds[6] = {
    {kMediaCD, fctexts::kMediaCD, CD_SIZE, &FCConfig::CD_default},
    {kMediaDVD, fctexts::kMediaDVD, DVD_SIZE, &FCConfig::DVD_default},
    {kMediaDVDDL, fctexts::kMediaDVDDL, DVDDL_SIZE, &FCConfig::DVDDL_default},
    {kMediaBD, fctexts::kMediaBD, BD_SIZE, &FCConfig::BD_default},
    {kMediaCustom, fctexts::kMediaCustom, CUSTOM_SIZE, &FCConfig::Custom_default},
    {kMediaRewritable, nullptr, 0, &FCConfig::RW_default},
};

const MediaKind* FindMediaKind(DWORD inFlags, bool inWithRewritable) {
  for (const MediaKind& k : kMediaKinds) {
    // The rewritable row is last, so this break ends the search only after every other kind has
    // missed.
    if (k.flag == kMediaRewritable && !inWithRewritable) break;
    if (inFlags & k.flag) return &k;
  }
  return nullptr;
}

HRESULT GetMediaSizeForType(LONGLONG& outSizeMB, wstring16& outLabel, DWORD& outFlag, const FCConfig* inConfig,
                            DWORD inMediaFlags) {
  // With false, a mask holding only the rewritable bit (0x1) matches nothing and ends in E_FAIL.
  const MediaKind* k = FindMediaKind(inMediaFlags, false);
  if (!k) {
    outSizeMB = 0;
    return E_FAIL;
  }
  // The conditional binds looser than &&, so this reads (custom and a configuration) ? configured
  // size : table capacity.
  outSizeMB = k->flag == kMediaCustom && inConfig ? inConfig->CustomMediaSize : k->capacityMB;
  outLabel = k->label;
  outFlag = k->flag;
  return S_OK;
}

}  // namespace zvfilecopier
