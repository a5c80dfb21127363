// The image writer over libisofs: lays out ISO 9660 level 2 + Joliet (+ El Torito) from an IsoEntry
// tree, feeds libisofs the file contents from large reads through the file API, and writes the
// image through the file API on the caller's thread, with start and progress events in sectors.
#pragma once

#include "foundation/ZVString.h"
#include "optical/iso/IsoTree.h"
#include "optical/iso/ZVIso.h"
#include "win/types.h"

namespace zviso {

constexpr DWORD kSectorBytes = 2048;

// Events of a build: the start with the image's total sectors, then the sectors written.
constexpr DWORD kKitEventStart = 0x20;
constexpr DWORD kKitEventSectors = 0x21;
struct IsoKitEvent {
  DWORD kind;
  DWORD amount;  // sectors
};
// Answers 1 when the event was handled.
using IsoKitEventCallback = int (*)(void* context, const IsoKitEvent* event);

// Code of a build stopped by the abort event.
constexpr LONG kKitAborted = -100;

// Why a build failed: an HRESULT (or kKitAborted) and the text for the caller.
struct IsoKitError {
  LONG code = 0;
  zvlib::CZVString text;
};

struct IsoKitJob {
  const IsoEntry* tree = nullptr;
  const WCHAR* volumeLabel = u"";  // at most 16 characters
  zvlib::CZVString bootImage;      // empty: not bootable
  zvlib::CZVString target;         // the image file, replaced when it exists
  // Set: no file is written; the image goes to the sink as it is made (`target` is not used).
  IsoSourceSink onSource = nullptr;
  void* sourceContext = nullptr;
  IsoKitEventCallback onEvent = nullptr;
  void* context = nullptr;
  HANDLE abortEvent = nullptr;  // while signalled the build stops with kKitAborted
};

// TRUE when the image file is complete (or the sink took the whole image). Otherwise FALSE with the
// failure in outError, and no image file is left behind. One build runs at a time in the process;
// a second one waits for the first.
BOOL BuildImageFile(const IsoKitJob& job, IsoKitError& outError);

}  // namespace zviso
