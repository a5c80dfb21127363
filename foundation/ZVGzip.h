// gzip streams in memory (zlib): what libxml2 would write and read through a .gz file, without a
// file in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zvlib {

// Inflated output larger than this is refused: no XML file of the system comes near it, and a
// damaged or hostile stream must not make the process allocate without bound.
constexpr std::size_t kMaxInflatedSize = std::size_t{256} << 20;

// One gzip member (header with no name and time 0, as zlib's gzip writer makes) at `level` (1-9).
bool GzipCompress(std::span<const std::uint8_t> in, int level, std::vector<std::uint8_t>& out);

// Whether the bytes begin with the gzip magic (1F 8B).
bool IsGzip(std::span<const std::uint8_t> in);

// Inflates every gzip member of `in`; bytes after a member that do not begin another member are
// ignored. False when `in` does not begin with a member, for a damaged or truncated member, or
// output above kMaxInflatedSize.
bool GzipDecompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

}  // namespace zvlib
