// The Windows side of the simulated optical drives: \\.\X: of a drive with an <optical>
// declaration opens as the drive itself and answers the storage controls of win/storage.h from the
// machine's drive state; a real drive's letter (<burner>) opens too and answers from its medium;
// other volumes open as before.
#include <atomic>
#include <cstring>

#include "host/host.h"
#include "machine/burners.h"
#include "machine/optical.h"
#include "platform/src/rawdisks.h"
#include "src/ioctl.h"
#include "win/errors.h"
#include "win/storage.h"
#include "win/text.h"

namespace zvplatform {
namespace {

class OpticalVolume : public FileObject {
 public:
  OpticalVolume(std::shared_ptr<const machine::Machine> m, WCHAR letter, bool real)
      : machine_(std::move(m)), letter_(letter), real_(real) {
    static std::atomic<unsigned long> next{1};
    holder_ = std::to_string(host::Calls().getpid()) + ":" + std::to_string(next++);
  }
  // Closing the handle releases the volume lock it holds.
  ~OpticalVolume() override {
    if (locked_) optical::UnlockVolume(*machine_, letter_, holder_);
  }
  DWORD Read(void*, DWORD, std::uint64_t, DWORD*) override { return ERROR_INVALID_FUNCTION; }
  DWORD Write(const void*, DWORD, std::uint64_t, DWORD*) override { return ERROR_ACCESS_DENIED; }
  DWORD Size(std::uint64_t*) override { return ERROR_INVALID_FUNCTION; }

  DWORD IoControl(DWORD code, const void* in, DWORD inSize, void*, DWORD, DWORD* returned) override {
    *returned = 0;
    // A real drive: ready while its medium holds a file system; its tray lock is its engine's.
    if (real_) {
      if (code == IOCTL_STORAGE_CHECK_VERIFY) return burners::FileViewError(*machine_, letter_);
      const bool accepted = code == IOCTL_STORAGE_MEDIA_REMOVAL || code == FSCTL_LOCK_VOLUME || code == FSCTL_UNLOCK_VOLUME;
      return accepted ? ERROR_SUCCESS : ERROR_INVALID_FUNCTION;
    }
    switch (code) {
      case IOCTL_STORAGE_CHECK_VERIFY:
        return optical::CheckVerify(*machine_, letter_);
      case IOCTL_STORAGE_MEDIA_REMOVAL: {
        if (!in || inSize < sizeof(PREVENT_MEDIA_REMOVAL)) return ERROR_INVALID_PARAMETER;
        PREVENT_MEDIA_REMOVAL p;
        std::memcpy(&p, in, sizeof p);
        return optical::MediaRemoval(*machine_, letter_, p.PreventMediaRemoval != 0);
      }
      case FSCTL_LOCK_VOLUME: {
        const DWORD e = optical::LockVolume(*machine_, letter_, holder_);
        if (e == 0) locked_ = true;
        return e;
      }
      case FSCTL_UNLOCK_VOLUME: {
        const DWORD e = optical::UnlockVolume(*machine_, letter_, holder_);
        if (e == 0) locked_ = false;
        return e;
      }
      default:
        return ERROR_INVALID_FUNCTION;
    }
  }

  const std::string& Holder() const { return holder_; }

 private:
  std::shared_ptr<const machine::Machine> machine_;
  WCHAR letter_;
  bool real_;
  std::string holder_;
  bool locked_ = false;
};

}  // namespace

std::shared_ptr<FileObject> OpenVolumeOrOpticalDrive(const DeviceOpen& open, DWORD* error) {
  auto m = machine::Current();
  if (m && open.name.size() == 2 && open.name[1] == u':' && burners::Bound(*m, open.name[0])) {
    *error = ERROR_SUCCESS;
    return std::make_shared<OpticalVolume>(m, ToUpper(open.name[0]), true);
  }
  if (m && open.name.size() == 2 && open.name[1] == u':' && optical::Declared(*m, open.name[0])) {
    const WCHAR letter = ToUpper(open.name[0]);
    auto drive = std::make_shared<OpticalVolume>(m, letter, false);
    // As on Windows: a locked volume opens for no one but the lock's handle.
    if (optical::LockedByOther(*m, letter, drive->Holder())) {
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    *error = ERROR_SUCCESS;
    return drive;
  }
  return diskio::OpenVolume(open, error);
}

DWORD StorageCheckVerify(IoctlCall& call) {
  if (auto* drive = dynamic_cast<OpticalVolume*>(call.object.get()))
    return drive->IoControl(call.code, call.in, call.inSize, call.out, call.outSize, &call.returned);
  return ERROR_SUCCESS;  // disks and fixed volumes always hold their medium
}

}  // namespace zvplatform
