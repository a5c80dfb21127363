// Profile strings: the INI files that programs write key by key through the system.
#pragma once

#include "win/types.h"

// Sets `lpKeyName` of section `lpAppName` to `lpString` in an INI file, as the system's profile
// writer does: a file that starts with FF FE is written as UTF-16LE, any other (a new one too) as
// ANSI text. Every other line stays as it was, byte for byte (text before the first section,
// blank lines, comments); an existing key (found regardless of case, in the first section of that
// name) becomes "key=value" with its spelling kept; a new key goes after the section's last line
// that is not blank; a new section goes at the end of the file. A NULL value deletes the key, a
// NULL key the section with its lines. A file name without a folder lies in the Windows folder.
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);
