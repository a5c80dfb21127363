// The image builder's own texts: log lines and the messages handed to the caller's callback.
#pragma once

#include "win/types.h"

namespace zviso::texts {

// ---- creation
inline constexpr const WCHAR* kImplChoice = u"ImplChoice";
inline constexpr const WCHAR* kImplFailed = u"pImpl = new CZVIsoGHImpl(); has failed";
inline constexpr const WCHAR* kConcreteCtor =
    u"zviso::IZVIsoConcrete::IZVIsoConcrete( lpUserCallback=%p, lpUserContext=%p));";
inline constexpr const WCHAR* kDefaultVolumeLabel = u"Vol Name";

// ---- build
inline constexpr const WCHAR* kBuildIsoEntry =
    u"DWORD IZVIsoImpl::BuildIso(strIsoFilePath=%s, strBootImageFilePath=%s)";
inline constexpr const WCHAR* kBuildIsoPathsEntry =
    u"DWORD IZVIsoImpl::BuildIso(vssPath, strIsoFilePath=%s, strBootImageFilePath=%s)";
inline constexpr const WCHAR* kRegisterVolumeNameEntry = u"void CZVIsoGHImpl::RegisterVolumeName(strVolName=%s)";
inline constexpr const WCHAR* kVolumeNameTruncated = u"Volume name (%s) troncated to %d size";
inline constexpr const WCHAR* kDoCreateEntry = u"void CZVIsoGHImpl::DoCreate()";
inline constexpr const WCHAR* kCreateEventFailed = u"CreateEvent(NULL, TRUE, FALSE, NULL); has failed";
inline constexpr const WCHAR* kDoCreateFailed = u"DoCreate() failed : errCode:%d";
inline constexpr const WCHAR* kDoReleaseEntry = u"void CZVIsoGHImpl::DoRelease()";
inline constexpr const WCHAR* kSetEventFailed = u"SetEvent(m_hEventAbort) has failed";
inline constexpr const WCHAR* kCloseEventFailed = u"CloseHandle(m_hEventAbort) has failed";
inline constexpr const WCHAR* kDoBuildIsoFailed = u"DoBuildIso() failed : errCode:%d";
inline constexpr const WCHAR* kDoBuildIsoEntry =
    u"HRESULT CZVIsoGHImpl::DoBuildIso(vssPaths(size=%d), strBootFile=%s, strIsoTarget=%s)";
inline constexpr const WCHAR* kFileTooLarge = u"File too large for the image (%I64d bytes, 4 GiB or more): %s";
inline constexpr const WCHAR* kDirTreeFailed = u"DirectoryTree* apDirTree(new DirectoryTree) has failed";
inline constexpr const WCHAR* kCreateDirTreeFailed = u"CreateDirTree() has failed";
inline constexpr const WCHAR* kBootable = u"set media as bootable - selects ISO9660";
inline constexpr const WCHAR* kNotBootable = u"set media as not bootable - selects ISO9660";
inline constexpr const WCHAR* kBootPathTruncated =
    u"strBootFile (len:%d) exceeds \t\t\t\t\t   available size - truncate it to %d chars - ";
inline constexpr const WCHAR* kNoAbortEvent = u"No Abort Event found, can't report events from golden hawk";
inline constexpr const WCHAR* kBuilding = u"Building..";
inline constexpr const WCHAR* kBuildFailed = u"CDFSBuildImageFile has failed";
inline constexpr const WCHAR* kMsgCatcher = u"GoldenHawkMsgCatcher has catched an exception : %s";
inline constexpr const WCHAR* kErrCode = u"GHErrCode:0x%x";
inline constexpr const WCHAR* kAbortedMessage = u"gh Aborted";
inline constexpr const WCHAR* kCreateDirTreeExEntry =
    u"DWORD_PTR CZVIsoGHImpl::CreateDirTreeEx(straInFilePaths, straOutFilePaths, lpDirTreeOut)";
inline constexpr const WCHAR* kInputMissing = u"Input file doesn't exist : \"%s\"";
inline constexpr const WCHAR* kSameName = u"Two sources land on one name in the image, the later is kept: %s replaces %s";
inline constexpr const WCHAR* kNameClash = u"Two entries land on one name in the image and one would be lost: %s and %s";
inline constexpr const WCHAR* kNameCharacter = u"Name with a character the Joliet directory cannot hold (U+%04X): %s";
inline constexpr const WCHAR* kNameEnd = u"Name ending in a dot or a blank, which Windows drops from a path: %s";
inline constexpr const WCHAR* kTimeOutOfRange =
    u"Last-write time a disc cannot record (year %u, a disc records 1900 to 2155): %s";
inline constexpr const WCHAR* kNameTooLong =
    u"Name too long for the Joliet directory (%d characters, at most 103): %s";

// ---- events
inline constexpr const WCHAR* kNullContext = u"pThis is NULL";
inline constexpr const WCHAR* kNullEvent = u"Empty event, skipping rest if callback";
inline constexpr const WCHAR* kNoUserCallback = u"No user callback available to notify progress events";
inline constexpr const WCHAR* kAbortIsoEntry = u"CZVIsoGHImpl::AbortIso()";

// ---- failures of the image writer (messages handed to the callback)
inline constexpr const WCHAR* kListFailed = u"Cannot list the folder %s (error %u)";
inline constexpr const WCHAR* kReadFailed = u"Cannot read the file %s (error %u)";
inline constexpr const WCHAR* kBootMissing = u"Cannot read the boot image %s (error %u)";
inline constexpr const WCHAR* kTargetFailed = u"Cannot write the image file %s (error %u)";
inline constexpr const WCHAR* kThreadFailed = u"Cannot start a thread of the image build (error %u)";
inline constexpr const WCHAR* kPlacementFailed = u"The image's file records do not match the contents written: %s";
inline constexpr const WCHAR* kUnreadableRecords = u"the directories cannot be read back";
inline constexpr const WCHAR* kLibraryFailed = u"Image library failure: %hs (0x%x)";

}  // namespace zviso::texts
