// zvclient: drives the archiver from the command line. Until the engine exists it runs the
// platform's self-check on a freshly built default machine.
#include <cstdio>
#include <cstring>

#include "client/selfcheck.h"

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "selfcheck";
  if (std::strcmp(command, "selfcheck") == 0) {
    bool keep = argc > 2 && std::strcmp(argv[2], "--keep") == 0;
    return RunSelfCheck(keep);
  }
  std::fprintf(stderr, "usage: zvclient [selfcheck [--keep]]\n");
  return 2;
}
