// A program that forgets to unreference an image it made: the leak the fuzz runs' suppressions must
// still report (tools/fuzz runs it and fails when it reports nothing).
#include <stdint.h>
// libisofs.h uses the fixed-width types without including their header.
#include <libisofs/libisofs.h>

#include <thread>

int main() {
  if (iso_init() < 0) return 2;
  // The image is made on a thread that has ended before the leak check: a stale copy of its pointer
  // left on the main thread's stack would hide it, and the check never scans a finished thread's.
  int made = 0;
  std::thread([&made] {
    IsoImage* image = nullptr;
    made = iso_image_new("forgotten", &image) >= 0;
  }).join();
  return made ? 0 : 2;
}
