// zviso::IZVIso: the ISO image builder. Turns (source path, destination path) pairs into an ISO 9660
// image with a Joliet hierarchy, optionally bootable through El Torito, reporting progress in
// 2048-byte sectors to the caller's callback. One builder serves one build; callers delete it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/ZVString.h"
#include "win/errors.h"
#include "win/types.h"

namespace zviso {

// Event types of the user callback.
constexpr int ISO_EVENT_PROGRESS = 0;  // value1: sectors done, value2: total sectors
constexpr int ISO_EVENT_ERROR = 1;     // value1: NUL-terminated error text (const WCHAR*), value2: its length
// Answer FALSE to abort the build.
using IsoUserCallback = BOOL (*)(int inType, DWORD_PTR inValue1, DWORD inValue2, LPVOID inContext);
// Takes a built image as libburn's track source (a struct burn_source, the library's to read until
// the burn ends) and burns it: 0 when the whole image went onto the disc, else an HRESULT.
using IsoSourceSink = LONG (*)(void* context, void* source);

// (source path on the computer, destination folder inside the image). A file source lands in the
// destination folder under its own name; a folder source's whole content lands in the destination.
using IsoPathPair = std::pair<zvlib::CZVString, zvlib::CZVString>;
using IsoPathList = std::vector<IsoPathPair>;

// Refusal of an input file of 4 GiB or more, before anything is written.
constexpr HRESULT ZVISO_E_FILE_TOO_LARGE = static_cast<HRESULT>(0x80040FA0u);
// A build the image library could not complete (the system code 1627, "function failed", as an HRESULT).
constexpr HRESULT ZVISO_E_BUILD_FAILED = static_cast<HRESULT>(0x8007065Bu);
constexpr ULONGLONG kMaxInputFileSize = 4ull << 30;  // exclusive
constexpr std::size_t kVolumeLabelChars = 16;
constexpr std::size_t kBootPathChars = 260;
// Longest Joliet name the image can carry; a longer source name is refused rather than shortened.
constexpr std::size_t kMaxJolietNameChars = 103;

// Two entries that would land on one name in the image (a file and a folder, or two names of one
// folder differing only in case): one of them would be lost, so the build is refused.
constexpr HRESULT kNameClashResult = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);

// Whether the Joliet hierarchy holds `name` as it is. It cannot hold a name longer than
// kMaxJolietNameChars, nor one with * / : ; ? \ or a control character (';' is the one of them
// that Windows allows): the image library would shorten or rename it and the disc would no longer
// match its source. S_OK when it fits; else the refusal's code, with outMessage naming `shownPath`.
// A name ending in a dot or a blank is refused too: Windows drops those when it opens a path, so
// the file could be neither read for the image nor found on the disc under its name.
HRESULT CheckJolietName(const std::u16string& name, const zvlib::CZVString& shownPath, zvlib::CZVString& outMessage);

// A directory record holds years 1900 to 2155: a last-write time outside them would be recorded
// as another date. S_OK for a time within them or for no time (zero); else
// HRESULT_FROM_WIN32(ERROR_INVALID_TIME) with outMessage naming `shownPath`.
HRESULT CheckRecordableTime(const FILETIME& lastWrite, const zvlib::CZVString& shownPath,
                            zvlib::CZVString& outMessage);

// Whether an image of `pairs` would hold every entry as it is, judged before anything is written:
// the tree the builder makes of them (two names of one folder that differ only in case, a file and
// a folder on one name, files of 4 GiB or more), every name (CheckJolietName) and every last-write
// time (CheckRecordableTime). Sources that are missing or cannot be listed are left to the build.
// S_OK when so; else the refusal's code with outMessage naming the entries by their paths on the
// computer, and outSubject those paths alone ("A and B" for two entries on one name).
HRESULT CheckPairsForDisc(const IsoPathList& pairs, zvlib::CZVString& outMessage, zvlib::CZVString& outSubject);

class IZVIso {
 public:
  virtual ~IZVIso() = default;
  // Builds from the pairs added so far; an empty boot image path means not bootable.
  virtual HRESULT BuildIso(const zvlib::CZVString& strIsoFilePath, const zvlib::CZVString& strBootImageFilePath) = 0;
  // Replaces the pairs with vssPaths, then builds.
  virtual HRESULT BuildIso(const IsoPathList& vssPaths, const zvlib::CZVString& strIsoFilePath,
                           const zvlib::CZVString& strBootImageFilePath) = 0;
  virtual HRESULT AddPath(const zvlib::CZVString& source, const zvlib::CZVString& destination) = 0;
  virtual HRESULT SetVolumeName(const WCHAR* strVolName) = 0;
  // May come from another thread during a build.
  virtual void Abort() = 0;
  virtual void Release() = 0;
  // Builds from the pairs added so far as BuildIso does, but writes no file: the image goes to
  // `sink` while it is made, for a burn without an image.
  virtual HRESULT StreamIso(const zvlib::CZVString& strBootImageFilePath, IsoSourceSink sink, void* context) = 0;
};

// Deleting the builder releases it; Release deletes it.
template <class I>
class CZVDefaultDelete : public I {
 public:
  void Release() override { delete this; }
};

// ImplChoice 0 or 1 (both the same builder); NULL for any other choice or when out of memory.
IZVIso* CreateIsoBuilder(int ImplChoice, IsoUserCallback lpUserCallback, LPVOID lpUserContext);

}  // namespace zviso
