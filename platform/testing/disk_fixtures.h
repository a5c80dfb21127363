// Test fixtures for disks: sparse image files partitioned by sfdisk/sgdisk, volumes formatted in
// place (mkfs.fat --offset, mkntfs spliced in), files placed with mtools, and readers of the
// independent tools' dumps (`sfdisk -d`, `sgdisk -p`) that tests compare our results with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/src/disklayout.h"
#include "platform/testing/tools.h"

namespace zvtesting {

class MachineBuilder;

// A host file of `size` bytes that `seed` fills with pseudo-random words (replaced when it exists);
// false when it cannot be written.
bool WriteSeededFile(const std::string& path, std::uint64_t size, std::uint32_t seed);
// A sparse file of `bytes` bytes (any previous content dropped).
void MakeSparseImage(const std::string& path, std::uint64_t bytes);
// `sfdisk` with a script ("label: dos\n,20M,7,*\n..."); fails the current test when sfdisk fails.
void Sfdisk(const std::string& image, const std::string& script);
// `sgdisk` with the given arguments; fails the current test when sgdisk fails.
void Sgdisk(const std::string& image, const std::vector<std::string>& args);

// One partition as `sfdisk -d` lists it (sectors).
struct SfdiskPart {
  int number = 0;  // the Linux number: 1-4 primaries, 5... logicals
  std::uint64_t start = 0, size = 0;
  unsigned type = 0;
  bool bootable = false;
  bool operator==(const SfdiskPart&) const = default;
};
std::vector<SfdiskPart> SfdiskDump(const std::string& image);

// One partition as `sgdisk -p` lists it.
struct SgdiskPart {
  int number = 0;
  std::uint64_t start = 0, end = 0;  // sectors, inclusive
  std::string code;                   // e.g. "0700"
};
std::vector<SgdiskPart> SgdiskPrint(const std::string& image);

// Formats the region [offset, offset + bytes) of an image: FAT with mkfs.fat --offset, NTFS with
// mkntfs on a scratch file spliced into the image. `label` empty: none.
// `sectorsPerCluster`: 0 leaves the cluster size to mkfs.fat.
void FormatFat(const std::string& image, std::uint64_t offset, std::uint64_t bytes, const std::string& label = "",
               int sectorsPerCluster = 0);
void FormatNtfs(const std::string& image, std::uint64_t offset, std::uint64_t bytes, const std::string& label = "");
// Copies a host file into a FAT volume of the image (mtools, `image@@offset`).
void McopyInto(const std::string& image, std::uint64_t offset, const std::string& hostFile, const std::string& dosPath);
// Copies a whole host folder (a drive's file view) into the FAT volume's root, so that both views
// of the volume hold the same tree.
void MirrorFolderIntoFat(const std::string& image, std::uint64_t offset, const std::string& hostFolder);
// The paths of a FAT volume as `mdir -/ -b` lists them ("::/dir/", "::/dir/a.txt"), sorted.
std::vector<std::string> FatListing(const std::string& image, std::uint64_t offset);

// Disk `index` of a machine: a sparse image of `bytes` bytes at <machine>/disks/<index>.img, listed in
// machine.xml with the given bus ("IDE", "SCSI", "USBSTOR") and the usual 512/63/255 geometry.
// `removable` unset: as the bus says (USB sticks); false on USBSTOR: a USB hard disk.
// Answers the image's host path; partition it with Sfdisk/Sgdisk.
std::string AddDisk(MachineBuilder& m, int index, std::uint64_t bytes, const std::string& bus = "IDE",
                    std::optional<bool> removable = std::nullopt);

// Byte access to an image file: the codecs' sector store, and plain reads for golden-byte checks.
class ImageFile : public zvplatform::layout::SectorStore {
 public:
  explicit ImageFile(std::string path) : path_(std::move(path)) {}
  bool Read(std::uint64_t offset, void* buffer, DWORD length) override;
  bool Write(std::uint64_t offset, const void* buffer, DWORD length) override;
  std::vector<BYTE> Bytes(std::uint64_t offset, std::size_t length);
  std::uint64_t Size() const;

 private:
  std::string path_;
};

}  // namespace zvtesting
