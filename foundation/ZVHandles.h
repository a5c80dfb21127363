// Owners of the system handles the library opens: a kernel handle (file, device, token), a device
// information set and a file search. Each closes at the end of its scope and keeps the caller's last error across the
// close, so the code read after a failed call is that call's own, never the close's.
#pragma once

#include <utility>

#include "win/devices.h"
#include "win/errors.h"
#include "win/files.h"

namespace zvlib {

template <class Traits>
class CZVOwnedHandle {
 public:
  using Value = typename Traits::Value;

  CZVOwnedHandle() = default;
  explicit CZVOwnedHandle(Value value) : m_Value(value) {}
  ~CZVOwnedHandle() { Reset(); }
  CZVOwnedHandle(CZVOwnedHandle&& other) noexcept : m_Value(other.Release()) {}
  CZVOwnedHandle& operator=(CZVOwnedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  CZVOwnedHandle(const CZVOwnedHandle&) = delete;
  CZVOwnedHandle& operator=(const CZVOwnedHandle&) = delete;

  bool IsValid() const { return Traits::IsValid(m_Value); }
  Value Get() const { return m_Value; }
  // Gives the value up without closing it.
  Value Release() { return std::exchange(m_Value, Traits::Invalid()); }
  // Closes what it holds (the last error kept) and takes `value`.
  void Reset(Value value = Traits::Invalid()) {
    if (IsValid()) {
      const DWORD error = GetLastError();
      Traits::Close(m_Value);
      SetLastError(error);
    }
    m_Value = value;
  }
  // Closes now and answers the close's own result, for a caller that reports a failed close.
  BOOL Close() {
    if (!IsValid()) return FALSE;
    return Traits::Close(std::exchange(m_Value, Traits::Invalid()));
  }

 private:
  Value m_Value = Traits::Invalid();
};

struct ZVKernelHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static BOOL Close(Value h) { return CloseHandle(h); }
};

struct ZVDeviceInfoSetTraits {
  using Value = HDEVINFO;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static BOOL Close(Value h) { return SetupDiDestroyDeviceInfoList(h); }
};

struct ZVFindHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static BOOL Close(Value h) { return FindClose(h); }
};

// A file, device, volume or token handle (CloseHandle).
using CZVHandle = CZVOwnedHandle<ZVKernelHandleTraits>;
// A device information set (SetupDiDestroyDeviceInfoList).
using CZVDeviceInfoSet = CZVOwnedHandle<ZVDeviceInfoSetTraits>;
// A search of FindFirstFileW (FindClose).
using CZVFindHandle = CZVOwnedHandle<ZVFindHandleTraits>;

}  // namespace zvlib
