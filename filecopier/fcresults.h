// Result codes of the copy engine, its targets and the bootable-USB preparation (facility ITF,
// 0x800400C9 to 0x80040117) and the names under which the engine logs them.
#pragma once

#include "win/types.h"

namespace zvfilecopier {

constexpr HRESULT FCResult(DWORD low) { return static_cast<HRESULT>(0x80040000u | low); }

constexpr HRESULT ERROR_LOAD_CONFIG_XML = FCResult(0x0C9);
constexpr HRESULT ERROR_INIT_DBMANAGER = FCResult(0x0CA);
constexpr HRESULT ERROR_INIT_DEVICEMANAGER = FCResult(0x0CB);
constexpr HRESULT ERROR_INIT_PWR_DISABLE_SLEEP_MODE = FCResult(0x0CC);
constexpr HRESULT ERROR_NO_POWER_MANAGER = FCResult(0x0CD);
constexpr HRESULT ERROR_INVALID_OBSERVER = FCResult(0x0CF);
constexpr HRESULT ERROR_CHECK_TARGET_ACCESS = FCResult(0x0D0);
constexpr HRESULT ERROR_CHECK_OPEN_FILES_CHECK = FCResult(0x0D1);
constexpr HRESULT ERROR_CHECK_TOTAL_SOURCE_SIZE = FCResult(0x0D2);
constexpr HRESULT ERROR_CHECK_SOURCE_BIGGER_THAN_TARGET = FCResult(0x0D3);
constexpr HRESULT ERROR_TARGET_NULL = FCResult(0x0D4);
constexpr HRESULT ERROR_START_WITHOUT_TARGET = FCResult(0x0D5);
constexpr HRESULT ERROR_START_GET_MEDIA_CONTENT_FAILED = FCResult(0x0D6);
constexpr HRESULT ERROR_BOOT_IMAGE_MISSING = FCResult(0x0D7);
constexpr HRESULT ERROR_SETBOOTABLE_TARGET_NULL = FCResult(0x0D8);
constexpr HRESULT ERROR_SETBOOTABLE_TARGET_NOTBOOTABLE = FCResult(0x0D9);
constexpr HRESULT ERROR_RESUME_SESSION_NOT_FOUND = FCResult(0x0DA);
constexpr HRESULT ERROR_RESUME_TOTAL_MEDIA_COUNT_ZERO = FCResult(0x0DB);
constexpr HRESULT ERROR_RESUME_NO_MORE_FILE_TO_COPY = FCResult(0x0DC);
constexpr HRESULT ERROR_BEGIN_DB_SESSION = FCResult(0x0DD);
constexpr HRESULT ERROR_PREPARE_MEDIA_REFUSED = FCResult(0x0DE);
constexpr HRESULT ERROR_PREPARE_SPAN_RETURN0 = FCResult(0x0E1);
// A source file that no medium holds whole (the big-file splitter off): the system's code for a
// file too large, named with its size and the medium's in the log.
constexpr HRESULT ERROR_SOURCE_FILE_LARGER_THAN_MEDIUM = static_cast<HRESULT>(0x80070000u | 223u);
// A source inside another source that puts it elsewhere than its own place on the medium (the
// plan keeps one place for each file): the system's code for a path that cannot be used.
constexpr HRESULT ERROR_SOURCE_INSIDE_ANOTHER = static_cast<HRESULT>(0x80070000u | 161u);
constexpr HRESULT ERROR_USB_WRITE_SECTOR = FCResult(0x0E6);
constexpr HRESULT ERROR_USB_READ_SECTOR = FCResult(0x0E9);
constexpr HRESULT ERROR_USB_SET_ACTIVE_AFTER_CONVERSION = FCResult(0x0EA);
constexpr HRESULT ERROR_USB_CONVERSION_DECLINED = FCResult(0x0EC);
constexpr HRESULT ERROR_NO_TEMP_FOLDER = FCResult(0x0ED);
constexpr HRESULT ERROR_LOAD_FAILOVER_ENGINE = FCResult(0x0EF);
constexpr HRESULT CANCELED_BY_USER = FCResult(0x0F1);
constexpr HRESULT ERROR_FILE_CONTAINER_CLEAR_FAILED = FCResult(0x0F3);
constexpr HRESULT ERROR_PATH_TOO_LONG_FOR_SOURCE = FCResult(0x0F4);
constexpr HRESULT ERROR_SOURCE_MISSING = FCResult(0x0F5);
constexpr HRESULT ERROR_DBMANAGER_FAILED_TO_UPDATE_SESSION_MEDIA_SIZE = FCResult(0x0F7);
constexpr HRESULT ERROR_CHECK_SOURCE_FILES_HAVE_CHANGED = FCResult(0x0F8);
constexpr HRESULT ERROR_RESUME_FAILED_TO_RELOAD_SOURCE = FCResult(0x0FA);
constexpr HRESULT ERROR_TARGET_LOST_AFTER_ENGINE_SWITCH = FCResult(0x0FD);
constexpr HRESULT ERROR_TARGET_NOT_OPTICAL = FCResult(0x101);
constexpr HRESULT ERROR_IMAGE_COPY_WITHOUT_OBSERVER = FCResult(0x102);
constexpr HRESULT ERROR_OPTICAL_TARGET_NOT_FOUND = FCResult(0x103);
constexpr HRESULT ERROR_NO_TMP_FOLDER_FINDER = FCResult(0x104);
constexpr HRESULT ERROR_RESUME_MEDIA_SIZE = FCResult(0x105);
constexpr HRESULT ERROR_USB_RECOVERY_LABEL = FCResult(0x106);
constexpr HRESULT ERROR_DISK_TEST = FCResult(0x108);
constexpr HRESULT ERROR_USB_WIPE = FCResult(0x109);
constexpr HRESULT ERROR_USB_OPEN_DISK = FCResult(0x10A);
constexpr HRESULT ERROR_USB_ENUMERATE_DISK = FCResult(0x10B);
constexpr HRESULT ERROR_USB_CREATE_PARTITION = FCResult(0x10C);
constexpr HRESULT ERROR_USB_PARTITION_NOT_FOUND = FCResult(0x10D);
constexpr HRESULT ERROR_USB_MOUNT = FCResult(0x10E);
constexpr HRESULT ERROR_FORMAT_VOLUME = FCResult(0x10F);
constexpr HRESULT ERROR_CONVERT_TO_NTFS = FCResult(0x110);
constexpr HRESULT ERROR_USB_SET_ACTIVE = FCResult(0x111);
constexpr HRESULT ERROR_USB_CONVERSION_ON_XP = FCResult(0x113);
constexpr HRESULT ERROR_USB_NO_SECTOR_BUFFER = FCResult(0x114);
// A resume that finds the session's rows damaged or unreadable, and writes nothing.
constexpr HRESULT ERROR_RESUME_SESSION_DAMAGED = FCResult(0x115);
// The session database stayed held by another process for the whole wait: nothing was read.
constexpr HRESULT ERROR_SESSION_DATABASE_BUSY = FCResult(0x116);
// The target is held by another copy (another engine or process) that has not finished with it.
constexpr HRESULT ERROR_TARGET_IN_USE = FCResult(0x117);
// A file left off the medium whose copy there could not be removed (or its earlier copy put
// back): the medium holds it unlike its source.
constexpr HRESULT ERROR_LEFT_OFF_COPY_STAYS = FCResult(0x118);

// The name the engine logs for a code (texts of fctexts.h), or null for a code that has none.
const WCHAR* FCResultLogName(HRESULT code);

}  // namespace zvfilecopier
