// ArchiverDeviceInfo: the COM object through which a client reads one target device's description,
// a snapshot copied from the engine (or a default one when the class is created on its own).
#pragma once

#include "comserver/COMZRVArchiverLib.h"
#include "filecopier/ZVDeviceInfo.h"
#include "win/comserver.h"

class CArchiverDeviceInfo : public zvplatform::com::ObjectRoot,
                            public zvplatform::com::DispatchImpl<IArchiverDeviceInfo, LIBID_COMZRVArchiverLib,
                                                                 kCOMZRVArchiverLibMajor, kCOMZRVArchiverLibMinor> {
 public:
  // IUnknown, IDispatch and IArchiverDeviceInfo.
  IUnknown* InterfaceFor(REFIID riid);

  // A new object holding a copy of `inInfo`, with the caller's one reference on its
  // IArchiverDeviceInfo; E_OUTOFMEMORY when it cannot be made.
  static HRESULT Create(const zvfilecopier::ZVDeviceInfo& inInfo, IArchiverDeviceInfo** outDeviceInfo);

  ZV_IARCHIVERDEVICEINFO_METHODS(ZV_COM_OVERRIDE)

  zvfilecopier::ZVDeviceInfo m_Info;
};
