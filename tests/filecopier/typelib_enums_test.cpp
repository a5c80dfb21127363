// Type-library enumerations and the copy engine's result names: the values other modules and the
// client depend on, written out.
#include "filecopier/typelib_enums.h"

#include <gtest/gtest.h>

#include "filecopier/fcresults.h"
#include "win/text.h"

namespace {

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

TEST(FCResultsTest, CodesAndTheirLogNames) {
  using namespace zvfilecopier;
  const struct {
    HRESULT code;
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
    EXPECT_EQ(static_cast<std::uint32_t>(k.code), k.value);
    const WCHAR* name = FCResultLogName(k.code);
    if (k.name) {
      ASSERT_NE(name, nullptr) << std::hex << k.value;
      EXPECT_EQ(zvplatform::Utf16ToUtf8(name), k.name);
    } else {
      EXPECT_EQ(name, nullptr) << std::hex << k.value;
    }
  }
}

}  // namespace
