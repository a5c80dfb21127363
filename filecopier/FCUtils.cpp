// FCUtils: small static services of the copy engine.
#include "filecopier/FCUtils.h"

namespace zvfilecopier {

int FCUtils::ToEngineFlag(int inValue) {
  switch (inValue) {
    case -1: return -1;
    case 1: return 16;
    case 2: return 2;
    case 3: return 8;
    case 4: return 4;
    case 5: return 32;
    default: return 0;
  }
}

}  // namespace zvfilecopier
