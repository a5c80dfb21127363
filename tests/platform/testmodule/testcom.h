// The COM class of the test module: shared by the module and the tests that create it.
#pragma once

#include "win/com.h"

// {5A56C0DE-7E57-4C0A-9000-000000000001}
inline constexpr CLSID CLSID_ZvTestCounter{0x5A56C0DE, 0x7E57, 0x4C0A, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
// {5A56C0DE-7E57-4C0A-9000-000000000002}
inline constexpr IID IID_IZvTestCounter{0x5A56C0DE, 0x7E57, 0x4C0A, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

struct IZvTestCounter : IUnknown {
  // Adds `step` to the object's count and answers the new count.
  virtual HRESULT Add(LONG step, LONG* count) = 0;

 protected:
  ~IZvTestCounter() = default;
};
