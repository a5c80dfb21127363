// gzip streams in memory over zlib's deflate and inflate with the gzip wrapper.
#include "foundation/ZVGzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace zvlib {

namespace {
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

bool IsGzip(std::span<const std::uint8_t> in) { return in.size() >= 2 && in[0] == 0x1F && in[1] == 0x8B; }

bool GzipCompress(std::span<const std::uint8_t> in, int level, std::vector<std::uint8_t>& out) {
  out.clear();
  if (in.size() > std::numeric_limits<uInt>::max()) return false;
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

bool GzipDecompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t pos = 0;
  // Concatenated members are one file to a gzip reader; after a member, bytes that do not begin
  // another one are ignored, as zlib's file reader (the one libxml2 reads .gz files with) does.
  while (pos < in.size()) {
    if (!IsGzip(in.subspan(pos))) return pos > 0;
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return false;
    const std::size_t avail = std::min<std::size_t>(in.size() - pos, std::numeric_limits<uInt>::max());
    zs.next_in = const_cast<Bytef*>(in.data() + pos);
    zs.avail_in = static_cast<uInt>(avail);
    int rc = Z_OK;
    while (rc == Z_OK) {
      if (out.size() >= kMaxInflatedSize) break;
      const std::size_t have = out.size();
      const std::size_t grow = std::min(kChunk, kMaxInflatedSize - have);
      out.resize(have + grow);
      zs.next_out = out.data() + have;
      zs.avail_out = static_cast<uInt>(grow);
      rc = inflate(&zs, Z_NO_FLUSH);
      out.resize(have + grow - zs.avail_out);
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated input
      if (rc == Z_BUF_ERROR) rc = Z_OK;                 // output full: grow and go on
    }
    const std::size_t used = avail - zs.avail_in;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return false;
    pos += used;
  }
  return true;
}

}  // namespace zvlib
