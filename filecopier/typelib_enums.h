// The ten enumerations of the type library COMZRVArchiverLib: the values that cross the COM boundary
// and that the copy engine, the device layer, the archiver engine and the COM server use unchanged.
// Each is declared from its list of constants V(name, value), which the type library's description
// (comserver) reads too, so the two cannot differ.
#pragma once

#include <cstdint>

#include "win/typeinfo.h"

#define ZV_FACTORIES_VALUES(V)                  \
  V(FACTORY_TYPE_UNSET, 0)                      \
  V(VESK_FACTORY, 1)                            \
  V(ORL_FACTORY, 2)                             \
  /* named only; no edition is built for it */  \
  V(CUSTOM_FACTORY, 3)                          \
  V(XPD_FACTORY, 4)
enum FactoriesEnum : std::int32_t { ZV_FACTORIES_VALUES(ZV_ENUM_CONSTANT) };

// Bit mask of the device kinds a client allows as targets.
#define ZV_DEVICES_TYPE_VALUES(V)  \
  V(ARCHIVER_DEVICE_UNSET, 0)      \
  V(ARCHIVER_DEVICE_ODD, 1)        \
  V(ARCHIVER_DEVICE_HDD, 2)        \
  V(ARCHIVER_DEVICE_USB, 4)        \
  V(ARCHIVER_DEVICE_NETWORK, 8)
enum DevicesTypeEnum : std::int32_t { ZV_DEVICES_TYPE_VALUES(ZV_ENUM_CONSTANT) };

// Media kinds as the client sees them (a mask where several are accepted). The device layer has
// its own media flags (mediakinds.h).
#define ZV_MEDIA_TYPE_VALUES(V)  \
  V(MEDIA_TYPE_CURRENT, -1)      \
  V(MEDIA_TYPE_NONE, 0)          \
  V(MEDIA_TYPE_CD, 1)            \
  V(MEDIA_TYPE_DVD, 2)           \
  V(MEDIA_TYPE_DVD_DL, 4)        \
  V(MEDIA_TYPE_BD, 8)            \
  V(MEDIA_TYPE_DVDRW, 16)        \
  V(MEDIA_TYPE_CUSTOM, 32)
enum MediaTypeEnum : std::int32_t { ZV_MEDIA_TYPE_VALUES(ZV_ENUM_CONSTANT) };

// The gaps between the editions' ranges are part of the interface.
#define ZV_ARCHIVER_MODE_VALUES(V)  \
  V(ARCHIVER_MODE_UNSET, 0)         \
  V(VESK_ADR, 1)                    \
  V(VESK_FFB, 2)                    \
  V(VESK_ARCHIVING, 3)              \
  V(VESK_VQM, 4)                    \
  V(VESK_OSMEDIA, 5)                \
  V(XPD_VQM, 10)                    \
  V(XPD_OS, 11)                     \
  V(XPD_ADR, 12)                    \
  V(ORL_OTC, 31)                    \
  V(ORL_EHC, 32)                    \
  V(ORL_FACTORY_STATE, 100)
enum ArchiverModeEnum : std::int32_t { ZV_ARCHIVER_MODE_VALUES(ZV_ENUM_CONSTANT) };

#define ZV_VOLUME_NAME_SIZE_VALUES(V)  \
  V(VOL_NAME, 0)                       \
  V(VOL_NAME_SHORT, 1)                 \
  V(VOL_NAME_TOO_LONG, 2)
enum VolumeNameSizeEnum : std::int32_t { ZV_VOLUME_NAME_SIZE_VALUES(ZV_ENUM_CONSTANT) };

// Nominal capacities in MB (1 048 576 bytes).
#define ZV_MEDIA_SIZE_REFERENCE_VALUES(V)  \
  V(CD_SIZE, 650)                          \
  V(DVD_SIZE, 4400)                        \
  V(DVDDL_SIZE, 8150)                      \
  V(BD_SIZE, 22000)                        \
  V(CUSTOM_SIZE, 4400)
enum MediaSizeReferenceEnum : std::int32_t { ZV_MEDIA_SIZE_REFERENCE_VALUES(ZV_ENUM_CONSTANT) };

#define ZV_DEVICE_INFO_TYPE_VALUES(V)   \
  V(DEVICE_TYPE_UNKNOWN, -1)            \
  V(DEVICE_TYPE_OPTICAL_DEVICE, 0)      \
  V(DEVICE_TYPE_LOCAL_HARD_DRIVE, 1)    \
  V(DEVICE_REMOVABLE_USB_DEVICE, 2)     \
  V(DEVICE_TYPE_NETWORK_HARD_DRIVE, 3)
enum DeviceInfoTypeEnum : std::int32_t { ZV_DEVICE_INFO_TYPE_VALUES(ZV_ENUM_CONSTANT) };

#define ZV_PROGRESS_TYPE_VALUES(V)  \
  V(PROGRESS_COPY, 0)               \
  V(PROGRESS_VERIFICATION, 1)       \
  V(PROGRESS_BUILD_ISO, 2)          \
  V(PROGRESS_SPAN, 3)               \
  V(PROGRESS_FSB, 4)
enum ProgressTypeEnum : std::int32_t { ZV_PROGRESS_TYPE_VALUES(ZV_ENUM_CONSTANT) };

#define ZV_PROGRESS_SUBTYPE_VALUES(V)  \
  V(FC_SUBTYPE_NOT_DEFINED, 0)         \
  V(FC_SUBTYPE_START, 1)               \
  V(FC_SUBTYPE_IN_PROGRESS, 2)         \
  V(FC_SUBTYPE_FINALISATION, 3)        \
  V(FC_SUBTYPE_END, 4)                 \
  V(FC_SUBTYPE_USER_ABORT, 5)          \
  V(FC_SUBTYPE_ERROR, 6)
enum ProgressSubtypeEnum : std::int32_t { ZV_PROGRESS_SUBTYPE_VALUES(ZV_ENUM_CONSTANT) };

// Events of the copy engine and of its observer. 23 to 52 mirror the optical writer's events.
#define ZV_FC_EVENT_VALUES(V)                                                           \
  V(FC_EVENT_INITIALIZE_DBMANAGER, 0)                                                   \
  V(FC_EVENT_INITIALIZE_DRIVE_MANAGER, 1)                                               \
  V(FC_EVENT_POWER_MANAGEMENT_DISABLED, 2)                                              \
  V(FC_EVENT_POWER_MANAGEMENT_RESTORED, 3)                                              \
  V(FC_EVENT_INITIALIZE_SELECT_DRIVE, 4)                                                \
  V(FC_EVENT_CHECK, 5)                                                                  \
  V(FC_EVENT_CHECK_TARGET, 6)                                                           \
  V(FC_EVENT_CHECK_OBSERVER, 7)                                                         \
  V(FC_EVENT_COPY, 8)                                                                   \
  V(FC_EVENT_STARTED, 9)                                                                \
  V(FC_EVENT_BEGIN_DB_SESSION, 10)                                                      \
  V(FC_EVENT_SPAN_MODE_LINEAR, 11)                                                      \
  V(FC_EVENT_SPAN_MODE_LISTDIRECTORY, 12)                                               \
  V(FC_EVENT_SPANNING, 13)                                                              \
  V(FC_EVENT_RESUME, 14)                                                                \
  V(FC_EVENT_RESUME_SOURCE_FILES_HAVE_CHANGED, 15)                                      \
  V(FC_EVENT_FINALIZING, 16)                                                            \
  V(FC_EVENT_VERIFYING, 17)                                                             \
  V(FC_EVENT_ABORT, 18)                                                                 \
  V(FC_EVENT_REQUEST_NEW_MEDIA, 19)                                                     \
  V(FC_EVENT_MEDIA_VALIDATION, 20)                                                      \
  V(FC_EVENT_TRAY_LOCKED, 21)                                                           \
  V(FC_EVENT_TRAY_UNLOCKED, 22)                                                         \
  V(FC_EVENT_ZVODD_TRAY_OPEN, 23)                                                       \
  V(FC_EVENT_ZVODD_TRAY_CLOSE, 24)                                                      \
  V(FC_EVENT_ZVODD_TRAY_LOCK, 25)                                                       \
  V(FC_EVENT_ZVODD_TRAY_UNLOCK, 26)                                                     \
  V(FC_EVENT_ZVODD_TRAY_IS_MEDIA_IN, 27)                                                \
  V(FC_EVENT_ZVODD_DRIVE_SET_MODEL_NAME, 28)                                            \
  V(FC_EVENT_ZVODD_DRIVE_GET_MODEL_NAME, 29)                                            \
  V(FC_EVENT_ZVODD_DRIVE_ADD_SUPPORTED_MEDIA, 30)                                       \
  V(FC_EVENT_ZVODD_DRIVE_GET_SUPPORTED_MEDIA, 31)                                       \
  V(FC_EVENT_ZVODD_DRIVE_SET_DRIVE_LETTER, 32)                                          \
  V(FC_EVENT_ZVODD_DRIVE_GET_DRIVE_LETTER, 33)                                          \
  V(FC_EVENT_ZVODD_OPERATION_SET_BURN_MODE, 34)                                         \
  V(FC_EVENT_ZVODD_OPERATION_GET_BURN_MODE, 35)                                         \
  V(FC_EVENT_ZVODD_OPERATION_BUILD_ISO, 36)                                             \
  V(FC_EVENT_ZVODD_OPERATION_BURN_FILES, 37)                                            \
  V(FC_EVENT_ZVODD_OPERATION_BURN_ISO, 38)                                              \
  V(FC_EVENT_ZVODD_OPERATION_BURN_ON_THE_FLY, 39)                                       \
  V(FC_EVENT_ZVODD_OPERATION_VERIFY_FILE, 40)                                           \
  V(FC_EVENT_ZVODD_OPERATION_VERIFY_MEDIA, 41)                                          \
  V(FC_EVENT_ZVODD_OPERATION_FORMAT_RW, 42)                                             \
  V(FC_EVENT_ZVODD_OPERATION_WAIT_MEDIA_EQUAL, 43)                                      \
  V(FC_EVENT_ZVODD_OPERATION_WAIT_MEDIA, 44)                                            \
  V(FC_EVENT_ZVODD_OPERATION_GET_MEDIA_INFO, 45)                                        \
  V(FC_EVENT_ZVODD_OPERATION_USER_CANCEL, 46)                                           \
  V(FC_EVENT_ZVODD_OPERATION_ISBURNONTHEFLY_AVAILABLE, 47)                              \
  V(FC_EVENT_ZVODD_MGT_SET_CALLBACK, 48)                                                \
  V(FC_EVENT_ZVODD_MGT_GET_CALLBACK, 49)                                                \
  V(FC_EVENT_ZVODD_MGT_SET_ERROR, 50)                                                   \
  V(FC_EVENT_ZVODD_MGT_GET_ERROR, 51)                                                   \
  V(FC_EVENT_ZVODD_QUERY_PLEASE_INSERT_MEDIA, 52)                                       \
  V(FC_EVENT_CONFIG_LOADED, 53)                                                         \
  V(FC_EVENT_RESET, 54)                                                                 \
  V(FC_EVENT_FINISHED, 55)                                                              \
  /* Equals FC_EVENT_RESET, so a loop bounded by it stops before FC_EVENT_FINISHED. */  \
  V(FC_LAST_EVENT, 54)
enum FCEventEnum : std::int32_t { ZV_FC_EVENT_VALUES(ZV_ENUM_CONSTANT) };

static_assert(sizeof(FCEventEnum) == 4 && sizeof(MediaTypeEnum) == 4 && sizeof(DeviceInfoTypeEnum) == 4);
static_assert(FC_EVENT_ZVODD_TRAY_OPEN == 23 && FC_EVENT_ZVODD_QUERY_PLEASE_INSERT_MEDIA == 52 &&
              FC_EVENT_FINISHED == 55);
