// The burning library "RecDev.dll" as the RecDev engine binds it: the 22 entry points as
// function-pointer types, the callbacks, the records and the codes that caller and library agree
// on. Our own description of the calls the engine makes; the simulator in platform/modules/RecDev
// answers them.
//
// A device search announces each drive with its address. A grabber is the library's object of one
// drive; its long calls (writing, closing, blanking) run on the caller's thread and call the
// grabber's notice callback meanwhile; RecDev_CdvdBurnerGrabber_Cancel, called from inside a notice,
// makes the running call stop with EN_USER_EXCEPTION. Most grabber calls take an error area: a
// text buffer the library fills with a message, its size, a length in and out, and a detail code.
#pragma once

#include "win/types.h"

// ---- return codes

constexpr DWORD EN_SUCCESS = 0;
constexpr DWORD EN_FAILURE = 1;
constexpr DWORD EN_INVALID_INPUT_PARAMETER = 2;
constexpr DWORD EN_INVALID_STATE = 3;
constexpr DWORD EN_SYSTEM_CALL_FAILED = 5;
constexpr DWORD EN_SCSI_DEVICE_BUSY = 7;
constexpr DWORD EN_SCSI_CDB_FAILED = 8;
constexpr DWORD EN_BUFFER_UNDERRUN = 11;
constexpr DWORD EN_ACCESS_TO_FEATURE_DENIED = 13;
constexpr DWORD EN_USER_EXCEPTION = 14;
constexpr DWORD EN_NOT_FOUND = 17;
constexpr DWORD EN_FILE_TOO_BIG = 18;

// ---- notices

// The device search: a drive was found (the device callback's address is valid during the call).
constexpr DWORD RECDEV_NOTICE_DEVICE = 10;
// A long call: started, progress (the 64-bit amounts in bytes), ended.
constexpr DWORD RECDEV_NOTICE_STARTED = 11;
constexpr DWORD RECDEV_NOTICE_PROGRESS = 12;
constexpr DWORD RECDEV_NOTICE_ENDED = 13;

// ---- values of the calls

// RecDev_FindDevice: the kind of device searched (burners) and the search flags.
constexpr DWORD RECDEV_FIND_BURNERS = 5;
// RecDev_CdvdBurnerGrabber_Create: the grabber's mode.
constexpr DWORD RECDEV_GRABBER_MODE = 8;
// RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile: the track's mode and the write type.
constexpr DWORD RECDEV_TRACK_MODE = 1;
constexpr DWORD RECDEV_WRITE_TYPE = 5;
// RecDev_CdvdBurnerGrabber_CloseDVDplusR: close the whole disc.
constexpr DWORD RECDEV_CLOSE_DISC = 1;

// Sizes of the text buffers the caller gives.
constexpr DWORD RECDEV_TEXT_BYTES = 1024;
// The length the caller puts in the error area before a call.
constexpr DWORD RECDEV_ERROR_LENGTH = 31;

// The address of a device: the kind of bus, then host adapter, path, target id and lun; callers
// pass bytes 1 to 4.
struct RECDEV_DEVICE_ADDRESS {
  BYTE bus;
  BYTE host;
  BYTE path;
  BYTE target;
  BYTE lun;
  BYTE reserved[3];
};
static_assert(sizeof(RECDEV_DEVICE_ADDRESS) == 8);

// What RecDev_CdvdBurnerGrabber_GetDiscInformation fills: byte 1 is the disc status (0 blank,
// 1 appendable, 2 complete, 3 other), the rest the library's own.
constexpr DWORD RECDEV_DISC_INFORMATION_BYTES = 34;
constexpr DWORD RECDEV_DISC_STATUS_AT = 1;

// ---- callbacks

using RECDEV_DEVICE_CALLBACK = void (*)(DWORD notice, void* context, const RECDEV_DEVICE_ADDRESS* address);
using RECDEV_NOTICE_CALLBACK = void (*)(DWORD notice, void* context, ULONGLONG* total, ULONGLONG* current);

// ---- the entry points

// Calls `callback` for every device of the kind; non-zero when the search ran.
using PFN_RecDev_FindDevice = DWORD (*)(DWORD kind, DWORD flags, RECDEV_DEVICE_CALLBACK callback, void* context);
using PFN_RecDev_Destroy = DWORD (*)(void** grabber);
// The device's name, ending with its drive letter and a colon ("\\.\E:").
using PFN_RecDev_GetDeviceNameByDeviceAddress = DWORD (*)(BYTE host, BYTE path, BYTE target, BYTE lun, char* name);
using PFN_RecDev_CdvdBurnerGrabber_Create = DWORD (*)(void** grabber, char* errorText, DWORD errorSize,
                                                      DWORD* errorLength, DWORD* errorDetail,
                                                      RECDEV_NOTICE_CALLBACK callback, void* context, BYTE host,
                                                      BYTE path, BYTE target, BYTE lun, DWORD mode);
// Three texts of RECDEV_TEXT_BYTES each, NUL-terminated.
using PFN_RecDev_CdvdBurnerGrabber_GetDeviceInformation = DWORD (*)(void* grabber, char* vendor, char* product,
                                                                    char* revision, DWORD* type);
// Ten flags: reads CD-ROM, CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM; writes CD-R, CD-RW, DVD-R, DVD-RAM.
using PFN_RecDev_CdvdBurnerGrabber_GetSupportedMediaFormats = DWORD (*)(void* grabber, BYTE* f1, BYTE* f2, BYTE* f3,
                                                                        BYTE* f4, BYTE* f5, BYTE* f6, BYTE* f7,
                                                                        BYTE* f8, BYTE* f9, BYTE* f10);
// Four flags: reads DVD+R, DVD+RW; writes DVD+RW, DVD+R.
using PFN_RecDev_CdvdBurnerGrabber_GetSupportedMediaFormatsEx = DWORD (*)(void* grabber, BYTE* f1, BYTE* f2,
                                                                          BYTE* f3, BYTE* f4);
// Four flags: reads DVD+R DL, DVD-R DL; writes DVD+R DL, DVD-R DL.
using PFN_RecDev_CdvdBurnerGrabber_GetSupportedDLFormats = DWORD (*)(void* grabber, BYTE* f1, BYTE* f2, BYTE* f3,
                                                                     BYTE* f4);
using PFN_RecDev_CdvdBurnerGrabber_Eject = DWORD (*)(void* grabber, char* errorText, DWORD errorSize,
                                                     DWORD* errorLength, DWORD* errorDetail);
using PFN_RecDev_CdvdBurnerGrabber_Load = PFN_RecDev_CdvdBurnerGrabber_Eject;
using PFN_RecDev_CdvdBurnerGrabber_GetBUP = DWORD (*)(void* grabber, char* errorText, DWORD errorSize,
                                                      DWORD* errorLength, DWORD* errorDetail, BYTE* supported,
                                                      BYTE* enabled);
using PFN_RecDev_CdvdBurnerGrabber_SetBUP = DWORD (*)(void* grabber, char* errorText, DWORD errorSize,
                                                      DWORD* errorLength, DWORD* errorDetail, BYTE on);
using PFN_RecDev_CdvdBurnerGrabber_SendOPC = PFN_RecDev_CdvdBurnerGrabber_Eject;
// The image path in the system's ANSI code page; `leaveOpen` keeps the session open for CloseSession.
using PFN_RecDev_CdvdBurnerGrabber_TrackAtOnceFromFile = DWORD (*)(void* grabber, char* errorText, DWORD errorSize,
                                                                   DWORD* errorLength, DWORD* errorDetail,
                                                                   const char* image, DWORD start, DWORD reserved,
                                                                   BYTE leaveOpen, DWORD mode, DWORD writeType);
using PFN_RecDev_CdvdBurnerGrabber_CloseDVDplusR = DWORD (*)(void* grabber, DWORD closeDisc, char* errorText,
                                                             DWORD errorSize, DWORD* errorLength, DWORD* errorDetail);
using PFN_RecDev_CdvdBurnerGrabber_CloseSession = PFN_RecDev_CdvdBurnerGrabber_Eject;
// The disc type (not a return code): 0 without a disc; see the RecDev engine for the others.
using PFN_RecDev_CdvdBurnerGrabber_GetInsertedDiscType = DWORD (*)(void* grabber);
// `information`: RECDEV_DISC_INFORMATION_BYTES.
using PFN_RecDev_CdvdBurnerGrabber_GetDiscInformation = DWORD (*)(void* grabber, char* errorText, DWORD errorSize,
                                                                  DWORD* errorLength, DWORD* errorDetail,
                                                                  BYTE* information);
using PFN_RecDev_CdvdBurnerGrabber_Lock = PFN_RecDev_CdvdBurnerGrabber_Eject;
using PFN_RecDev_CdvdBurnerGrabber_Release = PFN_RecDev_CdvdBurnerGrabber_Eject;
using PFN_RecDev_CdvdBurnerGrabber_Cancel = DWORD (*)(void* grabber);
// `full`: 1 blanks the whole disc, 0 only its table of contents.
using PFN_RecDev_CdvdBurnerGrabber_Blank = DWORD (*)(void* grabber, char* errorText, DWORD errorSize,
                                                     DWORD* errorLength, DWORD* errorDetail, BYTE full);
