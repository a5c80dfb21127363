// The burning library "primosdk.dll" as the PrimoSDK engine binds it: the 27 entry points as
// function-pointer types, and the codes and values that caller and library agree on. Our own
// description of the calls the engine makes; the simulator in platform/modules/primosdk answers them.
//
// A unit names a drive: host adapter in bits 24-31, target id in bits 16-23, drive letter in bits
// 0-7 (a unit that carries a letter is found by its letter alone). A unit list is the unit followed
// by 0xFFFFFFFF. Every entry point answers a return code, PRIMOSDK_OK on success. Burning,
// verification and erasing run as a job of the handle: the entry point answers once the job has
// started, PrimoSDK_RunningStatus answers PRIMOSDK_RUNNING while it runs and then its final code,
// and PrimoSDK_UnitStatus tells how the unit ended its last job.
#pragma once

#include "win/types.h"

// ---- return codes

constexpr DWORD PRIMOSDK_OK = 0;
constexpr DWORD PRIMOSDK_CMDSEQUENCE = 1;
constexpr DWORD PRIMOSDK_NOASPI = 2;
constexpr DWORD PRIMOSDK_INTERR = 3;
constexpr DWORD PRIMOSDK_BADPARAM = 4;
constexpr DWORD PRIMOSDK_ALREADYEXIST = 6;
constexpr DWORD PRIMOSDK_NOTREADABLE = 7;
constexpr DWORD PRIMOSDK_NOSPACE = 8;
constexpr DWORD PRIMOSDK_INVALIDMEDIUM = 9;
constexpr DWORD PRIMOSDK_RUNNING = 10;
constexpr DWORD PRIMOSDK_BUR = 11;
constexpr DWORD PRIMOSDK_SCSIERROR = 12;
constexpr DWORD PRIMOSDK_UNITERROR = 13;
constexpr DWORD PRIMOSDK_NOTREADY = 14;
constexpr DWORD PRIMOSDK_INVALIDSOURCE = 16;
constexpr DWORD PRIMOSDK_INCOMPATIBLE = 17;
constexpr DWORD PRIMOSDK_FILEERROR = 18;
constexpr DWORD PRIMOSDK_USERABORT = 24;
constexpr DWORD PRIMOSDK_BADHANDLE = 25;
constexpr DWORD PRIMOSDK_BADUNIT = 26;
constexpr DWORD PRIMOSDK_ERRORLOADING = 27;
constexpr DWORD PRIMOSDK_NOAINCONTROL = 29;
constexpr DWORD PRIMOSDK_READERROR = 30;
constexpr DWORD PRIMOSDK_WRITEERROR = 31;

// ---- values of the calls

constexpr DWORD PRIMOSDK_UNIT_LIST_END = 0xFFFFFFFF;
// PrimoSDK_Init: the library's release numbers that mean it is ready.
constexpr DWORD PRIMOSDK_RELEASE_1 = 1;
constexpr DWORD PRIMOSDK_RELEASE_1025 = 1025;
constexpr DWORD PRIMOSDK_RELEASE_1028 = 1028;
// PrimoSDK_MoveMedium.
constexpr DWORD PRIMOSDK_OPENTRAY = 1;
constexpr DWORD PRIMOSDK_CLOSETRAY = 2;
constexpr DWORD PRIMOSDK_END_ON_THE_FLY = 0x41;
// PrimoSDK_UnitLock.
constexpr DWORD PRIMOSDK_LOCK = 4;
constexpr DWORD PRIMOSDK_UNLOCK = 8;
// PrimoSDK_DiscInfoEx flags: media identification, and the query around a burn on the fly.
constexpr DWORD PRIMOSDK_DISCINFO_MEDIA = 1;
constexpr DWORD PRIMOSDK_DISCINFO_ON_THE_FLY = 0x11000A0;
// Disc status of PrimoSDK_DiscInfoEx.
constexpr DWORD PRIMOSDK_DISC_CLOSED = 0x301;
constexpr DWORD PRIMOSDK_DISC_APPENDABLE = 0x302;
constexpr DWORD PRIMOSDK_DISC_CLOSED_REWRITABLE = 0x303;
constexpr DWORD PRIMOSDK_DISC_BLANK = 0x304;
// PrimoSDK_WriteOtherCDImage write flags: leave the disc appendable, or close it.
constexpr DWORD PRIMOSDK_WRITE_IMAGE = 0x11000A0;
constexpr DWORD PRIMOSDK_WRITE_IMAGE_CLOSE = 0x11100A0;
constexpr DWORD PRIMOSDK_WRITE_CLOSE_DISC = 0x10000;  // the bit that closes
// PrimoSDK_VerifyOtherCDImage flags.
constexpr DWORD PRIMOSDK_VERIFY_IMAGE = 0x100000;
// PrimoSDK_EraseMedium.
constexpr DWORD PRIMOSDK_ERASE_FULL = 1;
constexpr DWORD PRIMOSDK_ERASE_QUICK = 2;
// PrimoSDK_RunningStatus actions.
constexpr DWORD PRIMOSDK_GETSTATUS = 0x1000000;
constexpr DWORD PRIMOSDK_ABORT = 0x2000000;
// PrimoSDK_UnitVxBlock: ask whether the drive is free, take it exclusively, give it back. The
// text names the holder to other programs.
constexpr DWORD PRIMOSDK_VX_TAKE = 4;
constexpr DWORD PRIMOSDK_VX_RELEASE = 8;
constexpr DWORD PRIMOSDK_VX_QUERY = 16;
// PrimoSDK_UnitAIN: the system's auto-insert notification off before, on again after a burn on the fly.
constexpr DWORD PRIMOSDK_AIN_OFF = 4;
constexpr DWORD PRIMOSDK_AIN_ON = 8;
// PrimoSDK_AddBootable flags.
constexpr DWORD PRIMOSDK_BOOTABLE = 0x1000000;
// PrimoSDK_NewImage: sectors of the image's file-system area.
constexpr DWORD PRIMOSDK_IMAGE_AREA = 512;
// PrimoSDK_WriteImage: write flags and speed (the drive's best). A write on the fly closes the disc.
constexpr DWORD PRIMOSDK_WRITE_ON_THE_FLY = 0x20;
constexpr DWORD PRIMOSDK_MAX_SPEED = 0xFFFFFFF0;

// PrimoSDK_UnitInfo writes the unit's description, NUL-terminated, into a buffer of this many bytes.
constexpr DWORD PRIMOSDK_DESCRIPTION_BYTES = 64;
// PrimoSDK_UnitInfo2 writes the media codes the unit writes into the caller's array of this many
// entries, with the end mark 0xFFFFFFFF when there is room for it.
constexpr DWORD PRIMOSDK_MEDIA_CODES_MAX = 64;
constexpr DWORD PRIMOSDK_MEDIA_CODES_END = 0xFFFFFFFF;

// ---- the entry points
// Out values a caller does not want may be NULL, except those named in the comment.

using PFN_PrimoSDK_AddBootable = DWORD (*)(DWORD handle, const WCHAR* bootImage, DWORD flags);
// The file `source` at `imagePath` (a full path inside the image, its folder added before).
using PFN_PrimoSDK_AddFile = DWORD (*)(DWORD handle, const WCHAR* imagePath, const WCHAR* source);
using PFN_PrimoSDK_AddFolder = DWORD (*)(DWORD handle, const WCHAR* imagePath);
using PFN_PrimoSDK_CloseImage = DWORD (*)(DWORD handle);
using PFN_PrimoSDK_DiscInfo2 = DWORD (*)(DWORD handle, DWORD* unit, DWORD* mediaCode, DWORD* format,
                                         DWORD* erasable, DWORD* tracks, DWORD* reserved);
// `status` required, then five out values; `sectors` (the last) the sectors written on the disc,
// `freeSectors` those it has left.
using PFN_PrimoSDK_DiscInfoEx = DWORD (*)(DWORD handle, DWORD* unit, DWORD flags, DWORD* status, DWORD* mediaCode,
                                          DWORD* sessions, DWORD* tracks, DWORD* freeSectors, DWORD* sectors);
using PFN_PrimoSDK_End = DWORD (*)();
using PFN_PrimoSDK_EraseMedium = DWORD (*)(DWORD handle, DWORD* unit, DWORD mode);
using PFN_PrimoSDK_GetHandle = DWORD (*)(DWORD* handle);
using PFN_PrimoSDK_Init = DWORD (*)(DWORD* release);
using PFN_PrimoSDK_MoveMedium = DWORD (*)(DWORD handle, DWORD* unit, DWORD action);
using PFN_PrimoSDK_NewImage = DWORD (*)(DWORD handle, DWORD* unitList, const WCHAR* volumeLabel, DWORD reserved1,
                                        DWORD area, DWORD reserved2, const WCHAR* reserved3);
using PFN_PrimoSDK_ReleaseHandle = DWORD (*)(DWORD handle);
using PFN_PrimoSDK_RunningStatus = DWORD (*)(DWORD handle, DWORD action, DWORD* current, DWORD* total);
using PFN_PrimoSDK_Trace = DWORD (*)(DWORD on);
using PFN_PrimoSDK_UnitAIN = DWORD (*)(DWORD handle, DWORD* unit, DWORD action);
// `unit` in: host and id (letter 0); out: the letter filled in. `description`: see
// PRIMOSDK_DESCRIPTION_BYTES.
using PFN_PrimoSDK_UnitInfo = DWORD (*)(DWORD handle, DWORD* unit, DWORD* unitType, char* description,
                                        DWORD reserved);
// `mediaCodes`: see PRIMOSDK_MEDIA_CODES_MAX.
using PFN_PrimoSDK_UnitInfo2 = DWORD (*)(DWORD handle, DWORD* unit, DWORD* mediaCodes, DWORD* readCodes,
                                         DWORD* features, DWORD* bufferSize);
using PFN_PrimoSDK_UnitLock = DWORD (*)(DWORD handle, DWORD* unit, DWORD action);
using PFN_PrimoSDK_UnitReady = DWORD (*)(DWORD handle, DWORD* unit);
// `unit`: a unit or a unit list.
using PFN_PrimoSDK_UnitStatus = DWORD (*)(DWORD handle, DWORD* unit, DWORD* command, DWORD* sense, DWORD* asc,
                                          DWORD* ascq);
using PFN_PrimoSDK_UnitVxBlock = DWORD (*)(DWORD handle, DWORD* unit, DWORD action, const char* holder);
// Compares the disc's last session with the image; the path as the caller holds it.
using PFN_PrimoSDK_VerifyOtherCDImage = DWORD (*)(DWORD handle, DWORD* unitList, const WCHAR* image, DWORD flags,
                                                  DWORD speed);
// Writes the image opened by PrimoSDK_NewImage; `size` receives its sectors.
using PFN_PrimoSDK_WriteImage = DWORD (*)(DWORD handle, DWORD flags, DWORD speed, DWORD* size);
// The image path in the system's ANSI code page.
using PFN_PrimoSDK_WriteOtherCDImage = DWORD (*)(DWORD handle, DWORD* unitList, const char* image, DWORD flags,
                                                 DWORD speed);
using PFN_PrimoSDK_WriteOtherCDImageWcs = DWORD (*)(DWORD handle, DWORD* unitList, const WCHAR* image, DWORD flags,
                                                    DWORD speed);
using PFN_PrimoSDK_DiscInfo = DWORD (*)(DWORD handle, DWORD* unit, DWORD* mediaCode, DWORD* sessions, DWORD* tracks,
                                        DWORD* used, DWORD* free);
