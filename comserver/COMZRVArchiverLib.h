// The type library COMZRVArchiverLib 2.5: its identifiers, the three dual interfaces (the server's
// ICOMArchiver and IArchiverDeviceInfo, the client's IZRVArchiverObserver) and their description.
// Each interface is declared from its method list, which also gives its dispatch table.
#pragma once

#include "filecopier/typelib_enums.h"
#include "win/com.h"
#include "win/typeinfo.h"

// Named both by CCOMArchiver's DispatchImpl base and by COMZRVArchiverLibInfo, so the dispatch
// side and the library's description always agree on the library's identity.
inline constexpr GUID LIBID_COMZRVArchiverLib{0xE8760EFB, 0x262F, 0x4D6B, {0xA0, 0xF2, 0x00, 0x12, 0x3F, 0x9B, 0x1C, 0x45}};
// Version 2.5 also appears as literal text in the help string built in COMZRVArchiverLibInfo; that
// text does not follow these constants if they change.
inline constexpr WORD kCOMZRVArchiverLibMajor = 2;
inline constexpr WORD kCOMZRVArchiverLibMinor = 5;
// The locale of the library's description, passed as is into its TypeLibInfo.
inline constexpr LCID kCOMZRVArchiverLibLcid = 0x409;
// The AppID the module object is built with, together with registration script 101.
inline constexpr GUID APPID_COMZRVArchiver{0x7674AB17, 0xA49A, 0x4AF1, {0xB9, 0x37, 0x38, 0x10, 0x5C, 0x02, 0x89, 0xF5}};
// The one creatable class a client drives a copy with; the module's object map pairs it with
// script 102 and CCOMArchiver's class factory.
inline constexpr CLSID CLSID_COMArchiver{0xB53D98FC, 0xBA95, 0x4AAE, {0xB6, 0x7D, 0x05, 0x5D, 0x0A, 0x49, 0x03, 0x30}};
// Paired in the module's object map with script 104 and CArchiverDeviceInfo's class factory.
inline constexpr CLSID CLSID_ArchiverDeviceInfo{0x12EE9DF2, 0x2E97, 0x469F, {0xBC, 0xE5, 0xE1, 0x1B, 0x01, 0x98, 0x00, 0x80}};
// Declared by the type library only: no class of the library implements it.
inline constexpr CLSID CLSID_ZRVArchiverObserver{0xF7FFD207, 0xADC7, 0x406C, {0xB5, 0xED, 0xD4, 0xC2, 0xE0, 0xBC, 0x59, 0x07}};
// Each of the three IIDs is tied to its interface type by a kIidOf specialization at the end of
// this header.
inline constexpr IID IID_ICOMArchiver{0x322CD9CF, 0xF9FE, 0x43E7, {0x9E, 0x68, 0x43, 0xCD, 0xF1, 0x29, 0x4B, 0x6F}};
// The callback interface's IID: it names what the client's observer object must support, since
// this library implements no class behind it.
inline constexpr IID IID_IZRVArchiverObserver{0x44B79C55, 0xE2C5, 0x48DA, {0xA0, 0x64, 0xB9, 0x6B, 0xD1, 0x76, 0x44, 0x27}};
inline constexpr IID IID_IArchiverDeviceInfo{0xD2812068, 0x9989, 0x4852, {0xBD, 0x3C, 0x15, 0x4D, 0x32, 0xC9, 0xC8, 0xF5}};

// M(DISPID, name, parameters, whether the last parameter is the late-bound return value)

#define ZV_IARCHIVERDEVICEINFO_METHODS(M)                                          \
  M(1, GetName, (BSTR * name), ZV_COM_RETVAL)                                      \
  M(2, GetType, (DeviceInfoTypeEnum * type), ZV_COM_RETVAL)                        \
  M(3, GetAvailableSpace, (LONGLONG * freespace), ZV_COM_RETVAL)                   \
  M(4, GetCapacity, (LONGLONG * capacity), ZV_COM_RETVAL)                          \
  M(5, GetDeviceLetter, (BSTR * driveId), ZV_COM_RETVAL)                           \
  M(6, SetName, (BSTR inName), ZV_COM_PLAIN)                                       \
  M(7, SetType, (DeviceInfoTypeEnum inType), ZV_COM_PLAIN)                         \
  M(8, SetAvailableSpace, (LONGLONG inAvailableSpace), ZV_COM_PLAIN)               \
  M(9, SetCapacity, (LONGLONG inCapacity), ZV_COM_PLAIN)                           \
  M(10, SetDeviceLetter, (BSTR inDeviceLetter), ZV_COM_PLAIN)                      \
  M(11, GetLoadedMediaText, (BSTR * outMediaTypeText), ZV_COM_RETVAL)              \
  M(12, SetLoadedMediaText, (BSTR inMediaTypeText), ZV_COM_PLAIN)                  \
  M(13, GetLoadedMediaType, (ULONG * outMediaType), ZV_COM_RETVAL)                 \
  M(14, SetLoadedMediaType, (ULONG inMediaType), ZV_COM_PLAIN)                     \
  M(15, GetSupportedMediaType, (ULONG * outSupportedMediaType), ZV_COM_RETVAL)     \
  M(16, SupportCD, (VARIANT_BOOL * outVal), ZV_COM_RETVAL)                         \
  M(17, SupportDVD, (VARIANT_BOOL * outVal), ZV_COM_RETVAL)                        \
  M(18, SupportDVDDL, (VARIANT_BOOL * outVal), ZV_COM_RETVAL)                      \
  M(19, SupportBD, (VARIANT_BOOL * outVal), ZV_COM_RETVAL)                         \
  M(20, SupportLoadedMedia, (VARIANT_BOOL * outVal), ZV_COM_RETVAL)                \
  M(21, GetFileSystem, (BSTR * outFS), ZV_COM_RETVAL)                              \
  M(22, IsFlash, (VARIANT_BOOL * outVal), ZV_COM_RETVAL)                           \
  M(23, GetDeviceIndex, (ULONG * outDeviceIndex), ZV_COM_RETVAL)

// Describes one device to the client, as handed out by ICOMArchiver's GetDeviceInfo and
// GetTargetInfo. ZV_COM_DECLARE expands each entry of the list above here, so the declarations
// appear in the list's order after IDispatch's methods, with DISPIDs 1 to 23.
struct IArchiverDeviceInfo : IDispatch {
  ZV_IARCHIVERDEVICEINFO_METHODS(ZV_COM_DECLARE)

 protected:
  // Protected and non-virtual, so code outside cannot delete an object through this interface; its
  // lifetime is left to AddRef and Release.
  ~IArchiverDeviceInfo() = default;
};

// The client's callbacks. Their HRESULTs are ignored by the server.
#define ZV_IZRVARCHIVEROBSERVER_METHODS(M)                                                                       \
  M(1, NotifyUser, (ULONG inMessageCode, ULONG inMessageSubType), ZV_COM_PLAIN)                                  \
  M(2, CopyError, (BSTR inFileName, ULONG inErrorCode, VARIANT_BOOL * outRetry, VARIANT_BOOL * outSkip),         \
    ZV_COM_PLAIN)                                                                                                \
  M(3, FileCopied, (BSTR inFileName, BSTR inMediaName), ZV_COM_PLAIN)                                            \
  M(4, ProgressInfo,                                                                                             \
    (ULONGLONG inProgressType, LONG inProgress, ULONGLONG inElapsedSize, ULONGLONG inTotalSize), ZV_COM_PLAIN)   \
  M(5, CopyMediaSucceeded, (VARIANT_BOOL * outContinue), ZV_COM_PLAIN)                                           \
  M(6, CopyFailed, (VARIANT_BOOL * outRetry), ZV_COM_PLAIN)                                                      \
  M(7, VerifFailed, (VARIANT_BOOL * outRetry), ZV_COM_PLAIN)                                                     \
  M(8, FileAlreadyExists, (BSTR inFileName, VARIANT_BOOL * outOverwrite), ZV_COM_PLAIN)                          \
  M(9, UserMustCloseTray, (VARIANT_BOOL * outSkipVerif), ZV_COM_PLAIN)                                           \
  M(10, TargetWillBeConvertedToNTFS, (VARIANT_BOOL * outContinue), ZV_COM_PLAIN)                                 \
  M(11, DriveMediaCreated,                                                                                       \
    (BSTR inPath, BSTR inDescription, ULONGLONG inVolumeSN, BSTR inVOLGUID, ULONGLONG * outMediaID),             \
    ZV_COM_PLAIN)                                                                                                \
  M(12, OpticalMediaCreated, (BSTR inPath, BSTR inDescription, ULONGLONG * outMediaID), ZV_COM_PLAIN)            \
  M(13, NetworkMediaCreated,                                                                                     \
    (BSTR inPath, BSTR inDescription, BSTR inLogin, BSTR inPassword, ULONGLONG * outMediaID), ZV_COM_PLAIN)      \
  M(14, CopyHasFinished, (), ZV_COM_PLAIN)                                                                       \
  M(15, RWDiscWillBeFormatted, (VARIANT_BOOL * outContinue), ZV_COM_PLAIN)                                       \
  M(16, TargetDeviceNotAvailable, (), ZV_COM_PLAIN)                                                              \
  M(17, DeviceListHasChanged, (), ZV_COM_PLAIN)                                                                  \
  M(18, FileCopyProgress,                                                                                        \
    (BSTR inSrcFile, BSTR inDstFile, ULONGLONG inTotalFileSize, ULONGLONG inTotalSizeCopied,                     \
     LONG inPercentProgress),                                                                                    \
    ZV_COM_PLAIN)                                                                                                \
  M(19, TargetWillBeFormatedInNTFS, (VARIANT_BOOL * outContinue), ZV_COM_PLAIN)                                  \
  M(20, CheckWaitMediaAbort, (VARIANT_BOOL * outAbort), ZV_COM_PLAIN)

// Implemented by the client and handed to the server through SetObserver; CCOMArchiver forwards
// each engine callback to it. Each BSTR argument is freed by the server when the call returns, so
// a client that wants to keep one must copy it. Each VARIANT_BOOL answer arrives as VARIANT_FALSE
// and counts as yes only if it is left at VARIANT_TRUE: a client that writes 1 into outRetry of
// CopyFailed gets no retry. Each outMediaID points straight at the engine's value, so if the
// client leaves it untouched, the engine's prior value stands.
struct IZRVArchiverObserver : IDispatch {
  ZV_IZRVARCHIVEROBSERVER_METHODS(ZV_COM_DECLARE)

 protected:
  // Same protected destructor as the other interfaces: a client's object is released through this
  // type, never deleted.
  ~IZRVArchiverObserver() = default;
};

// DISPID 20 is not used.
#define ZV_ICOMARCHIVER_METHODS(M)                                                                             \
  M(1, Initialize, (FactoriesEnum inType, DevicesTypeEnum inAllowedDevices), ZV_COM_PLAIN)                     \
  M(2, SetObserver, (IZRVArchiverObserver * Observer), ZV_COM_PLAIN)                                           \
  M(3, RefreshTargets, (), ZV_COM_PLAIN)                                                                       \
  M(4, GetDeviceCount, (ULONG * outDeviceCount), ZV_COM_RETVAL)                                                \
  M(5, GetDeviceInfo, (ULONG inDeviceIndex, IArchiverDeviceInfo * *outDeviceInfo), ZV_COM_RETVAL)              \
  M(6, SelectTargetDevice, (ULONG inDeviceIndex), ZV_COM_PLAIN)                                                \
  M(7, GetSourceTotalSize, (ULONGLONG * outSize), ZV_COM_RETVAL)                                               \
  M(8, GetMediaCountForSize, (ULONGLONG inSize, LONG * outMediaCount), ZV_COM_RETVAL)                          \
  M(9, GetMediaCountForType, (MediaTypeEnum inMediaType, LONG * outMediaCount), ZV_COM_RETVAL)                 \
  M(10, SetTargetBootable, (VARIANT_BOOL inMustBeBootable, VARIANT_BOOL inFirstMediaOnly), ZV_COM_PLAIN)       \
  M(11, SetVolumeName, (VolumeNameSizeEnum inNameID, BSTR inName), ZV_COM_PLAIN)                               \
  M(12, GetVolumeName, (VolumeNameSizeEnum inNameID, BSTR * outName), ZV_COM_RETVAL)                           \
  M(13, WaitForMediaOnTarget,                                                                                  \
    (ULONG inTargetIndex, LONG inAllowRW, LONG * outInsertedMediaType, LONG * outInsertedMediaStatus),         \
    ZV_COM_PLAIN)                                                                                              \
  M(14, SetAcceptedMediaTypes, (MediaTypeEnum inAcceptedMediaType), ZV_COM_PLAIN)                              \
  M(15, AddSourcesFromXml, (BSTR inFilePath), ZV_COM_PLAIN)                                                    \
  M(16, Check, (), ZV_COM_PLAIN)                                                                               \
  M(17, Start, (), ZV_COM_PLAIN)                                                                               \
  M(18, GetPowerStatus, (USHORT * outStatus), ZV_COM_RETVAL)                                                   \
  M(19, GetRPLocation, (BSTR * outRPLocation), ZV_COM_RETVAL)                                                  \
  M(21, SelectTargetDeviceFromLetter, (BSTR inLetter), ZV_COM_PLAIN)                                           \
  M(22, SetMode, (ArchiverModeEnum inMode), ZV_COM_PLAIN)                                                      \
  M(23, Abort, (), ZV_COM_PLAIN)                                                                               \
  M(24, Reset, (VARIANT_BOOL leaveFiles), ZV_COM_PLAIN)                                                        \
  M(25, Prepare, (), ZV_COM_PLAIN)                                                                             \
  M(26, AddSourcesFromRP, (), ZV_COM_PLAIN)                                                                    \
  M(27, GetFileCopierVersion, (BSTR * outVersion), ZV_COM_RETVAL)                                              \
  M(28, ClearSources, (), ZV_COM_PLAIN)                                                                        \
  M(29, GetTargetInfo, (IArchiverDeviceInfo * *outDeviceInfo), ZV_COM_RETVAL)

// Implemented by CCOMArchiver through ZV_ICOMARCHIVER_METHODS(ZV_COM_OVERRIDE). Adding an entry to
// the list therefore declares it here, makes it an override there and describes it in the type
// library all at once, and the class then needs a body for it.
struct ICOMArchiver : IDispatch {
  ZV_ICOMARCHIVER_METHODS(ZV_COM_DECLARE)

 protected:
  // Same rule as IArchiverDeviceInfo's destructor: lifetime goes through Release only.
  ~ICOMArchiver() = default;
};

// Maps each interface type to its IID for code templated on the type, such as
// DispatchImpl<ICOMArchiver, ...>. Each specialization must name the IID of the same interface, or
// a lookup by type would answer for a different one.
template <>
inline constexpr const IID* zvplatform::com::kIidOf<ICOMArchiver> = &IID_ICOMArchiver;
template <>
inline constexpr const IID* zvplatform::com::kIidOf<IZRVArchiverObserver> = &IID_IZRVArchiverObserver;
template <>
inline constexpr const IID* zvplatform::com::kIidOf<IArchiverDeviceInfo> = &IID_IArchiverDeviceInfo;

// The library's description: enumerations, classes and interfaces in the order of the type library.
const zvplatform::com::TypeLibInfo& COMZRVArchiverLibInfo();
