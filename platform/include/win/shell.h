// Shell interfaces that an application implements for the shell to call. The shell itself is not
// on the machine: these are the declarations an application registers, as Windows defines them.
#pragma once

#include "win/com.h"
#include "win/types.h"

// The shell asks the object registered in the Running Object Table under a class moniker of this
// class before it autoplays an inserted medium; S_FALSE from AllowAutoPlay cancels the autoplay.
inline constexpr CLSID CLSID_QueryCancelAutoPlay{
    0x331F1768, 0x05A9, 0x4DDD, {0xB8, 0x6E, 0xDA, 0xE3, 0x4D, 0xDC, 0x99, 0x8A}};
inline constexpr IID IID_IQueryCancelAutoPlay{
    0xDDEFE873, 0x6997, 0x4E68, {0xBE, 0x26, 0x39, 0xB6, 0x33, 0xAD, 0xBE, 0x12}};

struct IQueryCancelAutoPlay : IUnknown {
  virtual HRESULT AllowAutoPlay(LPCWSTR pszPath, DWORD dwContentType, LPCWSTR pszLabel, DWORD dwSerialNumber) = 0;

 protected:
  ~IQueryCancelAutoPlay() = default;
};
