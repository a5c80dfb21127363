// Type-library enumerations and the copy engine's result names: the values other modules and the
// client depend on, written out.
#include "filecopier/typelib_enums.h"

#include <gtest/gtest.h>

#include "filecopier/fcresults.h"
#include "win/text.h"

namespace {

// Spot checks of values that are not simply one past a neighbour or that other code compares
// against: FC_LAST_EVENT equals FC_EVENT_RESET (54) rather than the highest code,
// FC_EVENT_FINISHED (55), and CUSTOM_SIZE shares its value with DVD_SIZE.
TEST(TypeLibEnumsTest, TellingValues) {
  EXPECT_EQ(FC_LAST_EVENT, 54);
  EXPECT_EQ(FC_EVENT_RESET, 54);
  EXPECT_EQ(FC_EVENT_FINISHED, 55);
  EXPECT_EQ(FC_EVENT_CHECK, 5);
  EXPECT_EQ(FC_EVENT_COPY, 8);
  EXPECT_EQ(FC_EVENT_SPANNING, 13);
  EXPECT_EQ(FC_EVENT_REQUEST_NEW_MEDIA, 19);
  EXPECT_EQ(FC_EVENT_CONFIG_LOADED, 53);
  EXPECT_EQ(CUSTOM_SIZE, DVD_SIZE);
  EXPECT_EQ(DEVICE_TYPE_UNKNOWN, -1);
  EXPECT_EQ(MEDIA_TYPE_CURRENT, -1);
  // MEDIA_TYPE_CURRENT is -1, so as an unsigned 32-bit integer it must read back with all bits
  // set, which is the form it takes when passed as a 32-bit integer.
  EXPECT_EQ(static_cast<std::uint32_t>(MEDIA_TYPE_CURRENT), 0xFFFFFFFFu);  // marshalled as a 32-bit integer
  EXPECT_EQ(XPD_VQM, 10);
  EXPECT_EQ(ORL_OTC, 31);
  EXPECT_EQ(ORL_FACTORY_STATE, 100);
  EXPECT_EQ(XPD_FACTORY, 4);
  EXPECT_EQ(ARCHIVER_DEVICE_NETWORK, 8);
  EXPECT_EQ(MEDIA_TYPE_CUSTOM, 32);
  EXPECT_EQ(PROGRESS_FSB, 4);
  EXPECT_EQ(FC_SUBTYPE_ERROR, 6);
  EXPECT_EQ(VOL_NAME_TOO_LONG, 2);
}

// The event codes are numbered by position in the header; this is the published order, so a name
// moved or dropped there shows here. The block 23 to 52 is mapped from the writer's events by offset.
TEST(TypeLibEnumsTest, EventCodesInTheirPublishedOrder) {
// Each entry becomes its spelled name, the enumerator and the number written here, so a failure
// message names the enumerator whose value moved.
#define E(name, value) {#name, name, value}
  // One row per event code, in the header's order, plus FC_LAST_EVENT at the end.
  const struct {
    const char* name;
    FCEventEnum code;
    int value;
  } events[] = {
      E(FC_EVENT_INITIALIZE_DBMANAGER, 0),
      E(FC_EVENT_INITIALIZE_DRIVE_MANAGER, 1),
      E(FC_EVENT_POWER_MANAGEMENT_DISABLED, 2),
      E(FC_EVENT_POWER_MANAGEMENT_RESTORED, 3),
      E(FC_EVENT_INITIALIZE_SELECT_DRIVE, 4),
      E(FC_EVENT_CHECK, 5),
      E(FC_EVENT_CHECK_TARGET, 6),
      E(FC_EVENT_CHECK_OBSERVER, 7),
      E(FC_EVENT_COPY, 8),
      E(FC_EVENT_STARTED, 9),
      E(FC_EVENT_BEGIN_DB_SESSION, 10),
      E(FC_EVENT_SPAN_MODE_LINEAR, 11),
      E(FC_EVENT_SPAN_MODE_LISTDIRECTORY, 12),
      E(FC_EVENT_SPANNING, 13),
      E(FC_EVENT_RESUME, 14),
      E(FC_EVENT_RESUME_SOURCE_FILES_HAVE_CHANGED, 15),
      E(FC_EVENT_FINALIZING, 16),
      E(FC_EVENT_VERIFYING, 17),
      E(FC_EVENT_ABORT, 18),
      E(FC_EVENT_REQUEST_NEW_MEDIA, 19),
      E(FC_EVENT_MEDIA_VALIDATION, 20),
      E(FC_EVENT_TRAY_LOCKED, 21),
      E(FC_EVENT_TRAY_UNLOCKED, 22),
      E(FC_EVENT_ZVODD_TRAY_OPEN, 23),
      E(FC_EVENT_ZVODD_TRAY_CLOSE, 24),
      E(FC_EVENT_ZVODD_TRAY_LOCK, 25),
      E(FC_EVENT_ZVODD_TRAY_UNLOCK, 26),
      E(FC_EVENT_ZVODD_TRAY_IS_MEDIA_IN, 27),
      E(FC_EVENT_ZVODD_DRIVE_SET_MODEL_NAME, 28),
      E(FC_EVENT_ZVODD_DRIVE_GET_MODEL_NAME, 29),
      E(FC_EVENT_ZVODD_DRIVE_ADD_SUPPORTED_MEDIA, 30),
      E(FC_EVENT_ZVODD_DRIVE_GET_SUPPORTED_MEDIA, 31),
      E(FC_EVENT_ZVODD_DRIVE_SET_DRIVE_LETTER, 32),
      E(FC_EVENT_ZVODD_DRIVE_GET_DRIVE_LETTER, 33),
      E(FC_EVENT_ZVODD_OPERATION_SET_BURN_MODE, 34),
      E(FC_EVENT_ZVODD_OPERATION_GET_BURN_MODE, 35),
      E(FC_EVENT_ZVODD_OPERATION_BUILD_ISO, 36),
      E(FC_EVENT_ZVODD_OPERATION_BURN_FILES, 37),
      E(FC_EVENT_ZVODD_OPERATION_BURN_ISO, 38),
      E(FC_EVENT_ZVODD_OPERATION_BURN_ON_THE_FLY, 39),
      E(FC_EVENT_ZVODD_OPERATION_VERIFY_FILE, 40),
      E(FC_EVENT_ZVODD_OPERATION_VERIFY_MEDIA, 41),
      E(FC_EVENT_ZVODD_OPERATION_FORMAT_RW, 42),
      E(FC_EVENT_ZVODD_OPERATION_WAIT_MEDIA_EQUAL, 43),
      E(FC_EVENT_ZVODD_OPERATION_WAIT_MEDIA, 44),
      E(FC_EVENT_ZVODD_OPERATION_GET_MEDIA_INFO, 45),
      E(FC_EVENT_ZVODD_OPERATION_USER_CANCEL, 46),
      E(FC_EVENT_ZVODD_OPERATION_ISBURNONTHEFLY_AVAILABLE, 47),
      E(FC_EVENT_ZVODD_MGT_SET_CALLBACK, 48),
      E(FC_EVENT_ZVODD_MGT_GET_CALLBACK, 49),
      E(FC_EVENT_ZVODD_MGT_SET_ERROR, 50),
      E(FC_EVENT_ZVODD_MGT_GET_ERROR, 51),
      E(FC_EVENT_ZVODD_QUERY_PLEASE_INSERT_MEDIA, 52),
      E(FC_EVENT_CONFIG_LOADED, 53),
      E(FC_EVENT_RESET, 54),
      E(FC_EVENT_FINISHED, 55),
      E(FC_LAST_EVENT, 54),
  };
#undef E
  // EXPECT_EQ does not stop at the first mismatch, so a dropped name reports every later code,
  // each shifted down by one, and not only the first.
  for (const auto& e : events) EXPECT_EQ(e.code, e.value) << e.name;
}

// Each result code's 32-bit value and the text FCResultLogName gives it for the log; codes without
// a log name must answer null rather than some text.
TEST(FCResultsTest, CodesAndTheirLogNames) {
  using namespace zvfilecopier;
  const struct {
    // The code as the engine defines it.
    HRESULT code;
    // The bit pattern the code must have, held unsigned so that codes with the top bit set compare
    // without their sign.
    std::uint32_t value;
    const char* name;  // null: logged without a name
  } cases[] = {
      {ERROR_LOAD_CONFIG_XML, 0x800400C9u, nullptr},
      {ERROR_INIT_DBMANAGER, 0x800400CAu, "ERROR_INIT_DBMANAGER"},
      {ERROR_INVALID_OBSERVER, 0x800400CFu, "ERROR_INVALID_OBSERVER"},
      {ERROR_TARGET_NULL, 0x800400D4u, "ERROR_TARGET_NULL"},
      {ERROR_START_WITHOUT_TARGET, 0x800400D5u, nullptr},
      {ERROR_PREPARE_SPAN_RETURN0, 0x800400E1u, "ERROR_PREPARE_SPAN_RETURN0"},
      {CANCELED_BY_USER, 0x800400F1u, "CANCELED_BY_USER"},
      {ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE, 0x800400F7u,
       "ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE"},
      {ERROR_RESUME_FAILED_TO_RELOAD_SOURCE, 0x800400FAu, "ERROR_RESUME_FAILED_TO_RELOAD_SOURCE"},
      {ERROR_NO_TMP_FOLDER_FINDER, 0x80040104u, nullptr},
      {ERROR_USB_NO_SECTOR_BUFFER, 0x80040114u, nullptr},
  };
  for (const auto& k : cases) {
    // HRESULT is signed, and these failure codes have the top bit set, so the cast makes the
    // comparison one of bit patterns.
    EXPECT_EQ(static_cast<std::uint32_t>(k.code), k.value);
    const WCHAR* name = FCResultLogName(k.code);
    if (k.name) {
      // ASSERT returns from the whole test, so a missing name skips the later cases instead of
      // converting a null pointer; the hex value names the failing code.
      ASSERT_NE(name, nullptr) << std::hex << k.value;
      EXPECT_EQ(zvplatform::Utf16ToUtf8(name), k.name);
    } else {
      // Codes with no log name must answer null.
      EXPECT_EQ(name, nullptr) << std::hex << k.value;
    }
  }
}

}  // namespace
