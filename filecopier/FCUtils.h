// FCUtils: small static services of the copy engine.
#pragma once

namespace zvfilecopier {

struct FCUtils {
  // Engine number of the configuration (XML text, parameters) to the engine factory's flag:
  // -1 stays -1 (keep the engine in use), 1 the optional engine modules (16), 2 PrimoSDK (2),
  // 3 CL (8), 4 RecDev (4), 5 Mock (32), anything else none (0).
  static int ToEngineFlag(int inValue);
};

}  // namespace zvfilecopier
