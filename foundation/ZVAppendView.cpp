// CZVAppendView.
#include "foundation/ZVAppendView.h"

#include <cstring>

#include "foundation/ZVHandles.h"
#include "win/errors.h"
#include "win/memory.h"

namespace zvlib {

BOOL CZVAppendView::Start(HANDLE file, ULONGLONG length) {
  End();
  m_Lost = false;
  m_File = file;
  m_Length = length;
  if (Map(length)) return TRUE;
  // A mapping that extended the file without a view: the zeros go again.
  const DWORD error = GetLastError();
  End();
  SetLastError(error);
  return FALSE;
}

BOOL CZVAppendView::Map(ULONGLONG through) {
  const ULONGLONG step = m_Length >= kLargeStep ? kLargeStep : kStep;
  const ULONGLONG align = step == kLargeStep ? kLargeStep : kAllocationGranularity;
  const ULONGLONG start = m_Length / align * align;
  const ULONGLONG end = through / step * step + step;
  // The mapping's handle may go once the view is made: the view keeps the file's pages.
  CZVHandle mapping(CreateFileMappingW(m_File, nullptr, PAGE_READWRITE, static_cast<DWORD>(end >> 32),
                                       static_cast<DWORD>(end), nullptr));
  if (!mapping.Get()) return FALSE;
  void* view = MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, static_cast<DWORD>(start >> 32), static_cast<DWORD>(start),
                             static_cast<SIZE_T>(end - start));
  if (!view) return FALSE;
  m_View = static_cast<BYTE*>(view);
  m_ViewStart = start;
  m_ViewEnd = end;
  return TRUE;
}

BOOL CZVAppendView::Append(const void* data, DWORD bytes) {
  if (!IsActive()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m_Length + bytes > m_ViewEnd) {
    UnmapViewOfFile(m_View);
    m_View = nullptr;
    if (!Map(m_Length + bytes)) {
      // The zeros ahead are cut and the position is set for a write instead.
      const DWORD error = GetLastError();
      End();
      SetLastError(error);
      return FALSE;
    }
  }
  std::memcpy(m_View + (m_Length - m_ViewStart), data, bytes);
  if (zvplatform::ViewLost(m_View)) {
    m_Lost = true;
    End();
    SetLastError(ERROR_FILE_INVALID);
    return FALSE;
  }
  m_Length += bytes;
  return TRUE;
}

BOOL CZVAppendView::End() {
  if (!IsActive()) return TRUE;
  if (m_View) UnmapViewOfFile(m_View);
  m_View = nullptr;
  if (m_Lost) {
    m_File = INVALID_HANDLE_VALUE;
    return TRUE;
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(m_Length);
  const BOOL cut = SetFilePointerEx(m_File, end, nullptr, FILE_BEGIN) && SetEndOfFile(m_File);
  m_File = INVALID_HANDLE_VALUE;
  return cut;
}

}  // namespace zvlib
