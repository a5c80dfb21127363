// A disc's file view extracted from arbitrary bytes taken for its image: the extraction never
// crashes, never reads past the image, and writes nothing outside the view's folder (every entry it
// makes lies below it, none of them a link).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "machine/optical.h"

namespace {

// Made once, never destroyed: the handler that removes it at exit may run after static objects go.
const std::string& Scratch() {
  static const std::string* folder = [] {
    char pattern[] = "/tmp/zv_extract_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    auto* path = new std::string(made);
    // Gone with the run, which ends through exit().
    std::atexit([] { std::filesystem::remove_all(Scratch()); });
    return path;
  }();
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image = Scratch() + "/disc.iso";
  const std::string view = Scratch() + "/view";
  std::filesystem::remove_all(view);
  std::filesystem::create_directory(view);
  if (FILE* out = std::fopen(image.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    std::abort();
  }
  const int imageFd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  const int viewFd = open(view.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (imageFd < 0 || viewFd < 0) std::abort();
  zvplatform::optical::ExtractImage(imageFd, viewFd);
  close(imageFd);
  close(viewFd);
  // Only the view's folder and the image itself are in the scratch folder.
  for (const auto& entry : std::filesystem::directory_iterator(Scratch()))
    if (entry.path() != image && entry.path() != view) std::abort();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(view))
    if (entry.is_symlink()) std::abort();
  std::filesystem::remove_all(view);
  return 0;
}
