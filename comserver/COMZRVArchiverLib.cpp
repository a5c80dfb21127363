// The description of COMZRVArchiverLib 2.5 that LoadRegTypeLib hands out in place of a binary
// type library: the ten enumerations, the classes and the three interfaces, in the library's order.
#include "comserver/COMZRVArchiverLib.h"

using zvplatform::com::CoClassInfo;
using zvplatform::com::EnumInfo;
using zvplatform::com::InterfaceInfo;
using zvplatform::com::TypeLibInfo;

namespace {

// Built once, on the first call, as a function-local static, so it is ready even when it is asked
// for during another file's static initialization. The module object's constructor does exactly
// that through COMZRVArchiverLibInfo. Taking the methods from ZV_ICOMARCHIVER_METHODS, the same
// list that declares ICOMArchiver, keeps the described names, parameters and DISPIDs in step with
// the interface.
const InterfaceInfo& ICOMArchiverInfo() {
  static const InterfaceInfo info =
      ZV_COM_INTERFACE(ICOMArchiver, ZV_ICOMARCHIVER_METHODS, u"ICOMArchiver", &IID_ICOMArchiver,
                       u"ICOMArchiver Interface");
  return info;
}

// Same scheme as ICOMArchiverInfo, for the callback interface that clients implement and
// CCOMArchiver calls.
const InterfaceInfo& IZRVArchiverObserverInfo() {
  static const InterfaceInfo info =
      ZV_COM_INTERFACE(IZRVArchiverObserver, ZV_IZRVARCHIVEROBSERVER_METHODS, u"IZRVArchiverObserver",
                       &IID_IZRVArchiverObserver, u"IZRVArchiverObserver Interface");
  return info;
}

const InterfaceInfo& IArchiverDeviceInfoInfo() {
  // The lambda edits a mutable copy and only then freezes it into the const static, so the
  // description is built once and never changes afterwards.
  static const InterfaceInfo info = [] {
    // The first five entries of the method list, DISPIDs 1 to 5, are GetName to GetDeviceLetter.
    // The loop below relies on that order, so a method inserted ahead of them would shift the
    // French help strings onto the wrong methods.
    InterfaceInfo i = ZV_COM_INTERFACE(IArchiverDeviceInfo, ZV_IARCHIVERDEVICEINFO_METHODS, u"IArchiverDeviceInfo",
                                       &IID_IArchiverDeviceInfo, u"IArchiverDeviceInfo Interface");
    // GetName to GetDeviceLetter carry their help strings in French.
    for (std::size_t k = 0; k < 5; ++k) i.methods[k].helpString = u"m\u00e9thode " + i.methods[k].name;
    return i;
  }();
  return info;
}

// The enumerations from the lists that declare them.
const EnumInfo kDeviceInfoTypeEnum = ZV_COM_ENUM(DeviceInfoTypeEnum, ZV_DEVICE_INFO_TYPE_VALUES);
const EnumInfo kProgressTypeEnum = ZV_COM_ENUM(ProgressTypeEnum, ZV_PROGRESS_TYPE_VALUES);
const EnumInfo kProgressSubtypeEnum = ZV_COM_ENUM(ProgressSubtypeEnum, ZV_PROGRESS_SUBTYPE_VALUES);
const EnumInfo kFCEventEnum = ZV_COM_ENUM(FCEventEnum, ZV_FC_EVENT_VALUES);
const EnumInfo kFactoriesEnum = ZV_COM_ENUM(FactoriesEnum, ZV_FACTORIES_VALUES);
const EnumInfo kDevicesTypeEnum = ZV_COM_ENUM(DevicesTypeEnum, ZV_DEVICES_TYPE_VALUES);
const EnumInfo kMediaTypeEnum = ZV_COM_ENUM(MediaTypeEnum, ZV_MEDIA_TYPE_VALUES);
const EnumInfo kArchiverModeEnum = ZV_COM_ENUM(ArchiverModeEnum, ZV_ARCHIVER_MODE_VALUES);
const EnumInfo kVolumeNameSizeEnum = ZV_COM_ENUM(VolumeNameSizeEnum, ZV_VOLUME_NAME_SIZE_VALUES);
const EnumInfo kMediaSizeReferenceEnum = ZV_COM_ENUM(MediaSizeReferenceEnum, ZV_MEDIA_SIZE_REFERENCE_VALUES);

}  // namespace

// Each class description points at its interface's description, and each of these is a
// function-local static, so the whole library is assembled on the first call and the same object
// is answered from then on.
const TypeLibInfo& COMZRVArchiverLibInfo() {
  static const CoClassInfo comArchiver{u"COMArchiver", &CLSID_COMArchiver, u"COMArchiver Class", &ICOMArchiverInfo()};
  // Declared for clients that implement the interface; no class of the library is behind it.
  static const CoClassInfo observer{u"ZRVArchiverObserver", &CLSID_ZRVArchiverObserver,
                                    u"ZRVArchiverObserver Class", &IZRVArchiverObserverInfo()};
  static const CoClassInfo deviceInfo{u"ArchiverDeviceInfo", &CLSID_ArchiverDeviceInfo, u"ArchiverDeviceInfo Class",
                                      &IArchiverDeviceInfoInfo()};
  // The position an entry gets in the library's description follows this list: the ten
  // enumerations, then COMArchiver, then the three interfaces, then the ZRVArchiverObserver and
  // ArchiverDeviceInfo classes.
  static const TypeLibInfo lib{u"COMZRVArchiverLib",
                               LIBID_COMZRVArchiverLib,
                               kCOMZRVArchiverLibMajor,
                               kCOMZRVArchiverLibMinor,
                               kCOMZRVArchiverLibLcid,
                               u"COMZRVArchiver 2.5 Type Library",
                               {&kDeviceInfoTypeEnum, &kProgressTypeEnum, &kProgressSubtypeEnum, &kFCEventEnum,
                                &kFactoriesEnum, &kDevicesTypeEnum, &kMediaTypeEnum, &kArchiverModeEnum,
                                &kVolumeNameSizeEnum, &kMediaSizeReferenceEnum, &comArchiver, &ICOMArchiverInfo(),
                                &IZRVArchiverObserverInfo(), &IArchiverDeviceInfoInfo(), &observer, &deviceInfo}};
  return lib;
}
