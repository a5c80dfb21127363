// The partition-table codecs on an arbitrary disk: the MBR with its EBR chain, the GPT (primary
// and backup), the layout controls' buffers. Reading never crashes, never reads outside the disk
// and never allocates without bound; a layout that was read can be written back and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/src/disklayout.h"
#include "win/errors.h"

namespace {

using namespace zvplatform::layout;

// The input as a disk of whole sectors; reads and writes outside it fail, as on an image.
class MemoryDisk : public SectorStore {
 public:
  MemoryDisk(const std::uint8_t* data, std::size_t size, DWORD bps) : bytes_(data, data + size) {
    bytes_.resize((size + bps - 1) / bps * bps);
  }
  bool Read(ULONGLONG offset, void* buffer, DWORD length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }
  bool Write(ULONGLONG offset, const void* buffer, DWORD length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    std::memcpy(bytes_.data() + offset, buffer, length);
    return true;
  }
  ULONGLONG Size() const { return bytes_.size(); }

 private:
  std::vector<BYTE> bytes_;
};

void Layouts(const std::uint8_t* data, std::size_t size, DWORD bps) {
  MemoryDisk disk(data, size, bps);
  Geometry g;
  g.bytesPerSector = bps;
  g.diskSize = disk.Size();
  std::vector<BYTE> out(64 * 1024);
  DWORD returned = 0;
  DetectStyle(disk, g);
  MbrLayout mbr;
  if (ReadMbrLayout(disk, g, mbr) == ERROR_SUCCESS) {
    if (mbr.entries.size() > 4 + 4 * kMaxChainRecords) std::abort();
    EncodeLayout(mbr, out.data(), DWORD(out.size()), &returned);
    EncodeLayoutEx(mbr, out.data(), DWORD(out.size()), &returned);
    if (WriteMbrLayout(disk, g, mbr) == ERROR_SUCCESS) {
      MbrLayout again;
      if (ReadMbrLayout(disk, g, again) != ERROR_SUCCESS) std::abort();
    }
  }
  GptLayout gpt;
  if (ReadGpt(disk, g, gpt) == ERROR_SUCCESS) {
    for (const auto& e : gpt.entries)
      if (e.firstLba > e.lastLba || e.lastLba >= g.Sectors()) std::abort();
    EncodeLayoutEx(gpt, g, out.data(), DWORD(out.size()), &returned);
    GptLayout decoded;
    DecodeLayoutEx(data, DWORD(size), g, gpt, decoded);
  }
  MbrLayout decoded;
  DecodeLayout(data, DWORD(size), decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  Layouts(data, size, 512);
  if (size >= 2 * 4096) Layouts(data, size, 4096);
  return 0;
}
