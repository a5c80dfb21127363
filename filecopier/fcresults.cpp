// Log names of the copy engine's result codes.
#include "filecopier/fcresults.h"

#include "filecopier/fctexts.h"

namespace zvfilecopier {

namespace {
// Pairs one result code with the text logged for it. The table below is scanned in order, so if a
// code appeared twice only the first name would ever be returned.
struct NamedResult {
  HRESULT code;
  const WCHAR* name;
};
// Lists only some of the codes in fcresults.h; ERROR_LOAD_CONFIG_XML and the USB codes, for
// example, are absent and get no name. Each listed code is distinct, so entry order affects only
// how soon a lookup stops.
constexpr NamedResult kNamed[] = {
    {ERROR_INIT_DBMANAGER, fctexts::kInitDBManager},
    {ERROR_INIT_DEVICEMANAGER, fctexts::kInitDeviceManager},
    {ERROR_INIT_PWR_DISABLE_SLEEP_MODE, fctexts::kInitPwrDisableSleepMode},
    {ERROR_INVALID_OBSERVER, fctexts::kInvalidObserver},
    {ERROR_CHECK_TARGET_ACCESS, fctexts::kCheckTargetAccess},
    {ERROR_CHECK_OPEN_FILES_CHECK, fctexts::kCheckOpenFilesCheck},
    {ERROR_CHECK_TOTAL_SOURCE_SIZE, fctexts::kCheckTotalSourceSize},
    {ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET, fctexts::kCheckSourceBiggerThanTarget},
    {ERROR_TARGET_NULL, fctexts::kTargetNull},
    {ERROR_START_GET_MEDIA_CONTENT_FAILED, fctexts::kStartGetMediaContentFailed},
    {ERROR_SETBOOTABLE_TARGET_NULL, fctexts::kSetBootableTargetNull},
    {ERROR_SETBOOTABLE_TARGET_NOTBOOTABLE, fctexts::kSetBootableTargetNotBootable},
    {ERROR_RESUME_SESSION_NOT_FOUND, fctexts::kResumeSessionNotFound},
    {ERROR_RESUME_TOTAL_MEDIA_COUNT_ZERO, fctexts::kResumeTotalMediaCountZero},
    {ERROR_RESUME_NO_MORE_FILE_TO_COPY, fctexts::kResumeNoMoreFileToCopy},
    {ERROR_RESUME_SESSION_DAMAGED, fctexts::kResumeSessionDamaged},
    {ERROR_SESSION_DATABASE_BUSY, fctexts::kSessionDatabaseBusy},
    {ERROR_TARGET_IN_USE, fctexts::kTargetInUse},
    {ERROR_LEFT_OFF_COPY_STAYS, fctexts::kLeftOffCopyStays},
    {ERROR_PREPARE_SPAN_RETURN0, fctexts::kPrepareSpanReturn0},
    {ERROR_LOAD_FAILOVER_ENGINE, fctexts::kLoadFailoverEngine},
    {CANCELED_BY_USER, fctexts::kCanceledByUser},
    {ERROR_FILE_CONTAINER_CLEAR_FAILED, fctexts::kFileContainerClearFailed},
    {ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE, fctexts::kFailedToUpdateSessionMediaSize},
    {ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED, fctexts::kCheckSourceFilesHaveChanged},
    {ERROR_RESUME_FAILED_TO_RELOAD_SOURCE, fctexts::kResumeFailedToReloadSource},
};
}  // namespace

// Searches the table linearly. For example, FCResult(0x0D4), which is 0x800400D4, matches
// ERROR_TARGET_NULL and returns "ERROR_TARGET_NULL".
const WCHAR* FCResultLogName(HRESULT code) {
  for (const NamedResult& r : kNamed)
    if (r.code == code) return r.name;
  // Unlisted codes, success codes among them, give null rather than a fallback text, so callers
  // must test the result before printing it.
  return nullptr;
}

}  // namespace zvfilecopier
