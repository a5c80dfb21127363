// The client's sentences for failure codes: every code the copy engine and the archiver answer
// has one of its own (none falls to the text for a code the client does not know), and a failure
// the log explains gives the log's path.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/failures.h"
#include "filecopier/fcresults.h"

namespace {

constexpr char kUnknown[] = "an error that zvclient does not know";

TEST(ClientFailureTextsTest, EveryCodeOfTheEngineAndTheArchiverHasASentence) {
  using namespace zvfilecopier;
  // The copy engine's codes.
  std::set<HRESULT> codes{
      ERROR_LOAD_CONFIG_XML, ERROR_INIT_DBMANAGER, ERROR_INIT_DEVICEMANAGER, ERROR_INIT_PWR_DISABLE_SLEEP_MODE,
      ERROR_NO_POWER_MANAGER, ERROR_INVALID_OBSERVER, ERROR_CHECK_TARGET_ACCESS, ERROR_CHECK_OPEN_FILES_CHECK,
      ERROR_CHECK_TOTAL_SOURCE_SIZE, ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET, ERROR_TARGET_NULL,
      ERROR_START_WITHOUT_TARGET, ERROR_START_GET_MEDIA_CONTENT_FAILED, ERROR_BOOT_IMAGE_MISSING,
      ERROR_SETBOOTABLE_TARGET_NULL, ERROR_SETBOOTABLE_TARGET_NOTBOOTABLE, ERROR_RESUME_SESSION_NOT_FOUND,
      ERROR_RESUME_TOTAL_MEDIA_COUNT_ZERO, ERROR_RESUME_NO_MORE_FILE_TO_COPY, ERROR_BEGIN_DB_SESSION,
      ERROR_PREPARE_MEDIA_REFUSED, ERROR_PREPARE_SPAN_RETURN0, ERROR_USB_WRITE_SECTOR, ERROR_USB_READ_SECTOR,
      ERROR_USB_SET_ACTIVE_AFTER_CONVERSION, ERROR_USB_CONVERSION_DECLINED, ERROR_NO_TEMP_FOLDER,
      ERROR_LOAD_FAILOVER_ENGINE, CANCELED_BY_USER, ERROR_FILE_CONTAINER_CLEAR_FAILED,
      ERROR_PATH_TOO_LONG_FOR_SOURCE, ERROR_SOURCE_MISSING, ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE,
      ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED, ERROR_RESUME_FAILED_TO_RELOAD_SOURCE,
      ERROR_TARGET_LOST_AFTER_ENGINE_SWITCH, ERROR_TARGET_NOT_OPTICAL, ERROR_IMAGE_COPY_WITHOUT_OBSERVER,
      ERROR_OPTICAL_TARGET_NOT_FOUND, ERROR_NO_TMP_FOLDER_FINDER, ERROR_RESUME_MEDIA_SIZE, ERROR_USB_RECOVERY_LABEL,
      ERROR_DISK_TEST, ERROR_USB_WIPE, ERROR_USB_OPEN_DISK, ERROR_USB_ENUMERATE_DISK, ERROR_USB_CREATE_PARTITION,
      ERROR_USB_PARTITION_NOT_FOUND, ERROR_USB_MOUNT, ERROR_FORMAT_VOLUME, ERROR_CONVERT_TO_NTFS,
      ERROR_USB_SET_ACTIVE, ERROR_USB_CONVERSION_ON_XP, ERROR_USB_NO_SECTOR_BUFFER, ERROR_RESUME_SESSION_DAMAGED};
  // The archiver's and its editions' codes.
  for (DWORD low : {0x193u, 0x194u, 0x195u, 0x197u, 0x19Au, 0x19Cu, 0x19Fu, 0x1A2u, 0x1A5u, 0x1A6u, 0x1A7u, 0x1A8u,
                    0x1AAu, 0x1ABu, 0x1ACu, 0x1ADu, 0x1AEu, 0x1AFu, 0x1B0u, 0x1B1u, 0x1B2u, 0x1B3u})
    codes.insert(static_cast<HRESULT>(0x80040000u | low));
  ASSERT_EQ(codes.size(), 77u);
  std::set<std::string> sentences;
  for (const HRESULT code : codes) {
    SCOPED_TRACE(zvclient::Hex(code));
    const std::string sentence = zvclient::Meaning(code);
    EXPECT_EQ(sentence.find(kUnknown), std::string::npos) << sentence;
    EXPECT_FALSE(sentence.empty());
    sentences.insert(sentence);
  }
  // Each says its own thing.
  EXPECT_EQ(sentences.size(), codes.size());
  // Two the issue met: a damaged session and a settings file the edition cannot use.
  EXPECT_EQ(zvclient::Meaning(static_cast<HRESULT>(0x80040115)),
            "the session's rows in the session database are damaged: it cannot go on (nothing was written)");
  EXPECT_EQ(zvclient::Meaning(static_cast<HRESULT>(0x800400CB)).rfind("the devices cannot be listed: ", 0), 0u);
}

}  // namespace
