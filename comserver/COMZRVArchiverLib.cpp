// The description of COMZRVArchiverLib 2.5 that LoadRegTypeLib hands out in place of a binary
// type library.
#include "comserver/COMZRVArchiverLib.h"

using zvplatform::com::InterfaceInfo;
using zvplatform::com::TypeLibInfo;

namespace {

const InterfaceInfo& ICOMArchiverInfo() {
  static const InterfaceInfo info =
      ZV_COM_INTERFACE(ICOMArchiver, ZV_ICOMARCHIVER_METHODS, u"ICOMArchiver", &IID_ICOMArchiver,
                       u"ICOMArchiver Interface");
  return info;
}

const InterfaceInfo& IZRVArchiverObserverInfo() {
  static const InterfaceInfo info =
      ZV_COM_INTERFACE(IZRVArchiverObserver, ZV_IZRVARCHIVEROBSERVER_METHODS, u"IZRVArchiverObserver",
                       &IID_IZRVArchiverObserver, u"IZRVArchiverObserver Interface");
  return info;
}

const InterfaceInfo& IArchiverDeviceInfoInfo() {
  static const InterfaceInfo info = [] {
    InterfaceInfo i = ZV_COM_INTERFACE(IArchiverDeviceInfo, ZV_IARCHIVERDEVICEINFO_METHODS, u"IArchiverDeviceInfo",
                                       &IID_IArchiverDeviceInfo, u"IArchiverDeviceInfo Interface");
    // GetName to GetDeviceLetter carry their help strings in French.
    for (std::size_t k = 0; k < 5; ++k) i.methods[k].helpString = u"m\u00e9thode " + i.methods[k].name;
    return i;
  }();
  return info;
}

}  // namespace

const TypeLibInfo& COMZRVArchiverLibInfo() {
  static const TypeLibInfo lib{u"COMZRVArchiverLib",
                               LIBID_COMZRVArchiverLib,
                               kCOMZRVArchiverLibMajor,
                               kCOMZRVArchiverLibMinor,
                               kCOMZRVArchiverLibLcid,
                               u"COMZRVArchiver 2.5 Type Library",
                               {&ICOMArchiverInfo(), &IZRVArchiverObserverInfo(), &IArchiverDeviceInfoInfo()}};
  return lib;
}
