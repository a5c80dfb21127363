// Network connections to the machine's shares (\\server\share): connecting with the current
// user's credentials or with a user and password, and dropping a connection.
#pragma once

#include "win/types.h"

constexpr DWORD RESOURCETYPE_ANY = 0x0;
constexpr DWORD RESOURCETYPE_DISK = 0x1;
constexpr DWORD RESOURCETYPE_PRINT = 0x2;

constexpr DWORD CONNECT_UPDATE_PROFILE = 0x1;
constexpr DWORD CONNECT_INTERACTIVE = 0x8;
constexpr DWORD CONNECT_PROMPT = 0x10;
constexpr DWORD CONNECT_TEMPORARY = 0x4;

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};
using LPNETRESOURCEW = NETRESOURCEW*;

// Connects lpRemoteName ("\\server\share", a trailing backslash allowed) without mapping a drive
// letter (a local name is refused with 87). A share that names users admits only those: without
// lpUserName the machine's current user (<windows user=…>) is the one asking; a password given
// must be the share's. Answers NO_ERROR (also for a share already connected), 53 for an unknown
// server, 67 for an unknown share, 5 for a user the share does not admit, 86 for a wrong password,
// 66 for a resource type other than disk or any, 87 for a flag outside UPDATE_PROFILE,
// INTERACTIVE, PROMPT and TEMPORARY. Connections are machine state, shared by every process.
DWORD WNetAddConnection3W(HWND hwndOwner, LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                          DWORD dwFlags);
// Drops the connection to lpName; 2250 (ERROR_NOT_CONNECTED) when there is none.
DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce);
