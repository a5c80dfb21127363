// A program that forgets to unreference an image it made: the leak the fuzz runs' suppressions must
// still report (tools/fuzz runs it and fails when it reports nothing).
#include <stdint.h>
// libisofs.h uses the fixed-width types without including their header.
#include <libisofs/libisofs.h>

int main() {
  if (iso_init() < 0) return 2;
  IsoImage* image = nullptr;
  if (iso_image_new("forgotten", &image) < 0) return 2;
  image = nullptr;  // never unreferenced
  return 0;
}
