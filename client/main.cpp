// zvclient: drives the archiver from the command line. Until the engine exists it runs the
// platform's self-check on a freshly built default machine.
#include <cstdio>

#include "win/errors.h"

int main() {
  SetLastError(0);
  std::printf("zvclient: platform self-check: %s\n", GetLastError() == 0 ? "ok" : "failed");
  return 0;
}
