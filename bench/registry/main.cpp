// bench_registry: what RegQueryValueExW costs in a key of 6 000 values against the same call in a
// key of 10 (each the registry of a machine of its own). A lookup must not grow with the number of
// values in its key: the goal is a ratio near 1. Prints the ratio; run by hand, not by ctest.
#include <chrono>
#include <cstdio>
#include <string>

#include "testing/machine_builder.h"
#include "testing/registry_seed.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

constexpr int kCalls = 2000;
constexpr int kManyValues = 6000;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Values(int count) {
  std::string text;
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "\"Value%05d\"=dword:%08x\n", i, i);
    text += line;
  }
  return text;
}

// Seconds per lookup of the last value of a key of `count` values, checking the answer each time.
double PerLookup(int count) {
  zvtesting::MachineBuilder machine;
  machine.Drive(u'C').Build();
  zvtesting::SeedRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n" + Values(count));
  char last[16];
  std::snprintf(last, sizeof last, "Value%05d", count - 1);
  const std::u16string name = zvplatform::Utf8ToUtf16(last);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", 0, KEY_READ, &h) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExW(h, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != 0 ||
        value != static_cast<DWORD>(count - 1)) {
      RegCloseKey(h);
      return -1;
    }
  }
  const double s = Seconds(std::chrono::steady_clock::now() - start) / kCalls;
  RegCloseKey(h);
  return s;
}

}  // namespace

int main() {
  const double few = PerLookup(10);
  const double many = PerLookup(kManyValues);
  if (few <= 0 || many <= 0) {
    std::fprintf(stderr, "bench_registry: a lookup failed\n");
    return 1;
  }
  std::printf("lookup in a key of 10 values:    %8.1f us\n", few * 1e6);
  std::printf("lookup in a key of %d values:  %8.1f us\n", kManyValues, many * 1e6);
  std::printf("ratio (goal: near 1):            %8.2f\n", many / few);
  return 0;
}
