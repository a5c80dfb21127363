// The event sink of an optical writer: the event codes and phases, the record that travels with
// every event, and the default sink that ignores everything.
#pragma once

#include "win/errors.h"
#include "win/types.h"

namespace zvlib {

class CZVWriter;

// Codes 6 to 10, 13 to 22 and 24 to 38 match the copy engine's notifications 23 to 52 one to one.
enum ZVODDEventEnum : LONG {
  ZVODD_ENGINE_NOTICE = 0,
  ZVODD_WAIT_MEDIA_PROGRESS = 1,
  ZVODD_VERIFY_FILE_PROGRESS = 2,
  ZVODD_FORMAT_PROGRESS = 3,
  ZVODD_TRAY_OPEN = 6,
  ZVODD_TRAY_CLOSE = 7,
  ZVODD_TRAY_LOCK = 8,
  ZVODD_TRAY_UNLOCK = 9,
  ZVODD_TRAY_IS_MEDIA_IN = 10,
  ZVODD_TRAY_EMPTY = 11,
  ZVODD_TRAY_LOADED = 12,
  ZVODD_DRIVE_SET_MODEL_NAME = 13,
  ZVODD_DRIVE_GET_MODEL_NAME = 14,
  ZVODD_DRIVE_ADD_SUPPORTED_MEDIA = 15,
  ZVODD_DRIVE_GET_SUPPORTED_MEDIA = 16,
  ZVODD_DRIVE_SET_DRIVE_LETTER = 17,
  ZVODD_DRIVE_GET_DRIVE_LETTER = 18,
  ZVODD_OPERATION_SET_BURN_MODE = 19,
  ZVODD_OPERATION_GET_BURN_MODE = 20,  // never sent
  ZVODD_OPERATION_BUILD_ISO = 21,
  ZVODD_OPERATION_BURN_FILES = 22,
  ZVODD_BURN_PROGRESS = 23,
  ZVODD_OPERATION_BURN_ISO = 24,
  ZVODD_OPERATION_BURN_ON_THE_FLY = 25,
  ZVODD_OPERATION_VERIFY_FILE = 26,  // never sent
  ZVODD_OPERATION_VERIFY_MEDIA = 27,
  ZVODD_OPERATION_FORMAT_RW = 28,  // never sent
  ZVODD_OPERATION_WAIT_MEDIA_EQUAL = 29,  // never sent
  ZVODD_OPERATION_WAIT_MEDIA = 30,
  ZVODD_OPERATION_GET_MEDIA_INFO = 31,
  ZVODD_OPERATION_USER_CANCEL = 32,
  ZVODD_OPERATION_ISBURNONTHEFLY_AVAILABLE = 33,  // never sent
  ZVODD_MGT_SET_CALLBACK = 34,
  ZVODD_MGT_GET_CALLBACK = 35,  // never sent
  ZVODD_MGT_SET_ERROR = 36,  // never sent
  ZVODD_MGT_GET_ERROR = 37,  // never sent
  ZVODD_QUERY_PLEASE_INSERT_MEDIA = 38,
  ZVODD_WAIT_MEDIA_POLL = 39,
};

enum ZVODDEventPhase : LONG {
  ZVODD_PHASE_NONE = 0,       // the event only says that the operation happened
  ZVODD_PHASE_STARTED = 1,
  ZVODD_PHASE_PROGRESS = 2,   // current and total hold the amounts
  ZVODD_PHASE_FINISHING = 3,  // engine progress that reached its total
  ZVODD_PHASE_ENDED = 4,      // also after a failure reported with phase 6
  ZVODD_PHASE_ABORTED = 5,    // also the image builder's error event
  ZVODD_PHASE_FAILED = 6,
};

// The record of one event. It lives in the sender's frame for the duration of OnEvent; a sink
// keeps nothing of it. Amounts are 64-bit, since engines report bytes beyond 4 GiB.
struct ZVODDEventInfo {
  CZVWriter* writer = nullptr;  // the sending writer, or NULL
  ZVODDEventPhase phase = ZVODD_PHASE_NONE;
  LONG code = 0;  // an engine's status or error code with phase 5 or 6; 0 from the writer itself
  // Amount done; in the image builder's error event the address of its NUL-terminated wide text.
  ULONGLONG current = 0;
  // Total amount; in the image builder's error event the length of that text in characters.
  ULONGLONG total = 0;
};
static_assert(sizeof(ULONGLONG) >= sizeof(const WCHAR*), "current must hold a text address");

class CZVWriterCallBack {
 public:
  // The sender goes on whatever the result; engines take E_ABORT on their progress events as a
  // request to cancel.
  virtual HRESULT OnEvent(ZVODDEventEnum eventCode, ZVODDEventInfo* info) = 0;
  virtual ~CZVWriterCallBack() = default;
};

// The sink of a writer that nobody listens to.
class CZVDefaultWriterCallBack : public CZVWriterCallBack {
 public:
  HRESULT OnEvent(ZVODDEventEnum, ZVODDEventInfo*) override { return S_OK; }
};

}  // namespace zvlib
