// The native folder query of ntdll: what a folder holds, names only. FindFirstFileW hands out each
// entry's attributes, times and size, which the host reads name by name; this query reads none.
#pragma once

#include <cstddef>

#include "win/types.h"

using NTSTATUS = LONG;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS STATUS_NO_MORE_FILES = static_cast<NTSTATUS>(0x80000006u);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000Fu);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);

constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

struct UNICODE_STRING {
  USHORT Length;         // bytes, without a NUL
  USHORT MaximumLength;  // bytes
  WCHAR* Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    void* Pointer;
  };
  ULONG_PTR Information;  // bytes written to the caller's buffer
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;
using PIO_APC_ROUTINE = void (*)(void* context, PIO_STATUS_BLOCK status, ULONG reserved);

enum FILE_INFORMATION_CLASS { FileNamesInformation = 12 };

// One name of the answer; the next one starts NextEntryOffset bytes further (0: the last), at a
// multiple of 8 bytes.
struct FILE_NAMES_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  ULONG FileNameLength;  // bytes, no NUL
  WCHAR FileName[1];
};
static_assert(offsetof(FILE_NAMES_INFORMATION, FileName) == 12);

// Served: FileNamesInformation on a folder handle with list access, synchronously (no event, no
// APC). The first query (and one with RestartScan) reads the folder, keeping the names that match
// `FileName` (a FindFirstFileW wildcard; NULL or empty: all) in FindFirstFileW's order, "." and
// ".." first outside a root; later queries go on where the last stopped. As many names as fit (one
// with ReturnSingleEntry); STATUS_NO_MORE_FILES when none is left, STATUS_NO_SUCH_FILE when the
// first query matches nothing. A name that does not fit alone: STATUS_BUFFER_OVERFLOW with its
// fixed part and what fits of it, and the same name again at the next query.
NTSTATUS NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, void* ApcContext,
                              PIO_STATUS_BLOCK IoStatusBlock, void* FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                              PUNICODE_STRING FileName, BOOLEAN RestartScan);
