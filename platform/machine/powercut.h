// Flush tracking for power-cut tests: while enabled, the file API remembers each written file's
// length at its last FlushFileBuffers (files created and never flushed are remembered as such).
// Cutting the power shortens every such file back to that length and deletes the never-flushed ones,
// which is what a machine that lost its page cache would show.
#pragma once

#include <cstddef>

namespace zvplatform {

void EnableFlushTracking(bool on);
// Applies the cut on the host files; answers the number of files changed. Tracking restarts empty.
std::size_t CutPower();

}  // namespace zvplatform
