// CZVAppendView: appends to the end of an open file through a shared view of it, at the cost of a
// memory copy. What Append copies is the file's contents when it returns, for every reader of the
// file and whatever becomes of the process afterwards, as with a write: the view is the system's
// cache of the file. The file is extended ahead in steps (its room reserved, so a copy never meets
// a full disk) and cut back to what was appended by End; a process that dies first leaves zeros
// after its last append.
#pragma once

#include "win/files.h"

namespace zvlib {

class CZVAppendView {
 public:
  // How far ahead the file is extended: small steps while it is small (little room held, little
  // to see for a reader of a file in use), then whole 2 MiB pieces from a 2 MiB offset, which the
  // system can map as large pages (one page entry a piece rather than 512, and each first store to
  // an entry is dear).
  static constexpr ULONGLONG kStep = 256 * 1024;
  static constexpr ULONGLONG kLargeStep = 2 * 1024 * 1024;

  CZVAppendView() = default;
  CZVAppendView(const CZVAppendView&) = delete;
  CZVAppendView& operator=(const CZVAppendView&) = delete;
  ~CZVAppendView() { End(); }

  // Appends from `length` bytes into `file` (open for reading and writing; the view keeps no
  // handle of its own). FALSE with the last error when no view can be made: nothing changed.
  BOOL Start(HANDLE file, ULONGLONG length);
  // FALSE with the last error when the file cannot be extended: nothing of `data` was appended
  // and the view has ended, as End leaves it. FALSE too when the file was cut shorter by another
  // process (Lost()): what the view held past the cut is gone, `data` with it, and the view has ended.
  BOOL Append(const void* data, DWORD bytes);
  // Unmaps the view, cuts the file to Length() and leaves the handle's position there. FALSE with
  // the last error when the cut failed (the zeros stay after Length()). A lost view is neither cut
  // nor positioned: the file is as the other process left it.
  BOOL End();
  // Whether the last view lost its file to another process's cut.
  bool Lost() const { return m_Lost; }

  bool IsActive() const { return m_File != INVALID_HANDLE_VALUE; }
  // The bytes of the file in use: where the next append goes.
  ULONGLONG Length() const { return m_Length; }

 private:
  // A view from the granule of Length() to past `through`, the file extended to its end.
  BOOL Map(ULONGLONG through);

  HANDLE m_File = INVALID_HANDLE_VALUE;
  ULONGLONG m_Length = 0;
  ULONGLONG m_ViewStart = 0;
  ULONGLONG m_ViewEnd = 0;
  BYTE* m_View = nullptr;  // none between an unmap and the next view
  bool m_Lost = false;
};

}  // namespace zvlib
