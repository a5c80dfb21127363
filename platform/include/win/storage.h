// Storage and volume controls of removable media (DeviceIoControl, win/devices.h): the presence
// check, media removal and the volume lock, as the optical drives of the machine answer them on
// \\.\X:. A fixed volume answers the presence check with success.
#pragma once

#include "win/types.h"

// CTL_CODE(IOCTL_STORAGE_BASE 0x2D, 0x200 / 0x201, METHOD_BUFFERED, FILE_READ_ACCESS).
constexpr DWORD IOCTL_STORAGE_CHECK_VERIFY = 0x002D4800;
constexpr DWORD IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804;
// CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 6 / 7, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;

// Input of IOCTL_STORAGE_MEDIA_REMOVAL: TRUE prevents removal (counts one lock), FALSE allows it
// (releases one).
struct PREVENT_MEDIA_REMOVAL {
  BOOLEAN PreventMediaRemoval;
};
static_assert(sizeof(PREVENT_MEDIA_REMOVAL) == 1);

constexpr DWORD ERROR_NOT_LOCKED = 158;

// What the optical drives answer:
// | control                        | answer                                                          |
// |--------------------------------|-----------------------------------------------------------------|
// | CHECK_VERIFY                   | 0 with a medium in the closed tray; 21 (not ready) with the tray |
// |                                |   open, without medium, or while the drive spins up             |
// | MEDIA_REMOVAL, input < 1 byte  | 87                                                              |
// | MEDIA_REMOVAL                  | 0; the drive's lock count goes up (prevent) or down (allow);    |
// |                                |   the tray does not open while it is above 0                    |
// | LOCK_VOLUME                    | 0; 5 when another handle holds the lock. While it is held every  |
// |                                |   other open of the volume fails with 5; closing the handle      |
// |                                |   releases it                                                    |
// | UNLOCK_VOLUME                  | 0; 158 when this handle holds no lock                           |
