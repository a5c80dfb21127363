// Damaged volume images for the raw readers, shared by the libFuzzer targets (tests/fuzz/disks_raw*_fuzz.cpp)
// and the test that replays their corpus: one base image per file system, made once per process with
// mkfs.fat/mtools or mkntfs/ntfsfixture, and an input that is a list of byte patches over the parts of it
// that the readers interpret (boot sector, FAT, first directories; MFT records).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "disks/filearray.h"
#include "format/le.h"
#include "tests/disks/support/fixtures.h"
#include "tests/disks/support/raw_image.h"

namespace zvtesting {

struct BaseImage {
  std::vector<BYTE> bytes;
  std::vector<std::pair<std::size_t, std::size_t>> regions;  // [offset, length) the patches land in
  std::vector<BYTE> work;  // the bytes that patches change in place and that are restored after each use
};

inline std::size_t Le16At(const std::vector<BYTE>& b, std::size_t at) { return zvformat::Le16(&b[at]); }
inline std::size_t Le32At(const std::vector<BYTE>& b, std::size_t at) { return zvformat::Le32(&b[at]); }

// A FAT32 image with 512-byte clusters: folders, long names, a directory over several clusters.
inline BaseImage& Fat32Base() {
  static BaseImage base = [] {
    ScratchFolder dir;
    std::ofstream(dir / "seed") << "seed";
    const std::string seed = dir / "seed";
    std::vector<MtoolsCommand> mtools = {{"mmd", "IMG", "::a", "::a/b", "::a/b/c", "::empty"},
                                         {"mcopy", "IMG", seed, "::README.TXT"},
                                         {"mcopy", "IMG", seed, "::a/b/c/A long name in a deep folder.txt"}};
    for (int i = 0; i < 12; ++i) mtools.push_back({"mcopy", "IMG", seed, "::a/file with a long name " + std::to_string(i) + ".dat"});
    const std::string image = MakeFatImage(dir, "base.img", "-F 32 -s 1", 33 * 1024, mtools);
    BaseImage b{MemoryVolume::LoadFile(image), {}, {}};
    b.work = b.bytes;
    const std::size_t fat = Le16At(b.bytes, 0x0E) * 512;
    const std::size_t data = fat + b.bytes[0x10] * Le32At(b.bytes, 0x24) * 512;
    b.regions = {{0, 512}, {fat, 4096}, {data, 16384}};
    return b;
  }();
  return base;
}

// An NTFS image with folders, hard links, a DOS name and attribute lists (when the fixture tool is there).
inline BaseImage& NtfsBase() {
  static BaseImage base = [] {
    ScratchFolder dir;
    std::string fixture;
#ifdef ZV_NTFSFIXTURE
    fixture =
        "mkdir\t/d\nmkdir\t/d/e\nfile\t/d/Long File Name.txt\t100\ndosname\t/d/Long File Name.txt\tLONGFI~1.TXT\n"
        "file\t/d/e/x.bin\t5000\nlink\t/d/e/x.bin\t/x-link.bin\n"
        "file\t/moved.dat\t9000\nattrlist\t/moved.dat\nmoveaway\t/moved.dat\t48\n"
        "file\t/many.dat\t1\nlinks\t/many.dat\t8\tlink-\n";
#endif
    const std::string image = MakeNtfsImage(dir, "base.img", 2, "", fixture);
    BaseImage b{MemoryVolume::LoadFile(image), {}, {}};
    b.work = b.bytes;
    const std::size_t cluster = Le16At(b.bytes, 0x0B) * b.bytes[0x0D];
    const std::size_t mft = Le32At(b.bytes, 0x30) * cluster;
    b.regions = {{0, 512}, {mft, 80 * 1024}};
    return b;
  }();
  return base;
}

// Lists the base image with the input's patches: each 4 bytes, a 24-bit offset into the regions (taken
// modulo their total) and the byte to write there. The patches are made in place and undone after.
inline void ListDamaged(BaseImage& base, const std::uint8_t* data, std::size_t size);

// Reads the image raw and uses every entry as the callers do: full paths and a recursive folder search.
inline void ListImage(std::span<const BYTE> bytes) {
  MemoryVolume volume(bytes);
  zvlib::CZVFileArray list;
  if (!list.ReadVolume(u"D:", volume)) return;
  DWORD entry = 0;
  zvlib::ZVFileFind* find = list.FindFirst(nullptr, &entry);
  for (bool more = find != nullptr; more; more = list.FindNext(find, &entry) != FALSE) {
    const std::u16string path = list.GetFullPath(entry);
    if (path.size() >= 1024) std::abort();  // parent links must never loop
  }
  zvlib::CZVFileArray::FindClose(find);
  zvlib::ZVFileFilter filter{};
  filter.Folder = u"D:\\";
  filter.Flags = zvlib::ZVFF_RECURSE | zvlib::ZVFF_HIDE_NTFS_SYSTEM;
  find = list.FindFirst(&filter, &entry);
  for (bool more = find != nullptr; more; more = list.FindNext(find, &entry) != FALSE) {
  }
  zvlib::CZVFileArray::FindClose(find);
}

inline void ListDamaged(BaseImage& base, const std::uint8_t* data, std::size_t size) {
  std::size_t total = 0;
  for (const auto& r : base.regions) total += r.second;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::size_t at = (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16)) % total;
    for (const auto& r : base.regions) {
      if (at < r.second) {
        if (r.first + at < base.work.size()) {
          base.work[r.first + at] = data[i + 3];
          changed.push_back(r.first + at);
        }
        break;
      }
      at -= r.second;
    }
  }
  ListImage(base.work);
  for (std::size_t at : changed) base.work[at] = base.bytes[at];
}

}  // namespace zvtesting
