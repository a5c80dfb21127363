// Disk-image fixtures: tool runs, image formatting and the tools' dump readers.
#include "platform/testing/disk_fixtures.h"

#include "platform/testing/machine_builder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace zvtesting {

bool WriteSeededFile(const std::string& path, std::uint64_t size, std::uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint32_t> buf(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    for (auto& v : buf) v = seed = seed * 1664525u + 1013904223u;
    const std::uint64_t n = std::min<std::uint64_t>(size - done, buf.size() * 4);
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  return static_cast<bool>(out);
}

void MakeSparseImage(const std::string& path, std::uint64_t bytes) {
  std::filesystem::remove(path);
  { std::ofstream f(path, std::ios::binary); }
  std::filesystem::resize_file(path, bytes);
}

void Sfdisk(const std::string& image, const std::string& script) {
  auto r = RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image}, script);
  ASSERT_EQ(r.status, 0) << "sfdisk failed:\n" << r.out;
}

void Sgdisk(const std::string& image, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"sgdisk"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(image);
  auto r = RunTool(argv);
  ASSERT_EQ(r.status, 0) << "sgdisk failed:\n" << r.out;
}

std::vector<SfdiskPart> SfdiskDump(const std::string& image) {
  std::vector<SfdiskPart> parts;
  auto r = RunTool({"sfdisk", "-d", image});
  static const std::regex line(R"((\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+)(, bootable)?)");
  std::istringstream in(r.out);
  for (std::string s; std::getline(in, s);) {
    std::smatch m;
    if (!std::regex_search(s, m, line)) continue;
    SfdiskPart p;
    p.number = std::stoi(m[1]);
    p.start = std::stoull(m[2]);
    p.size = std::stoull(m[3]);
    p.type = unsigned(std::stoul(m[4], nullptr, 16));
    p.bootable = m[5].matched;
    parts.push_back(p);
  }
  return parts;
}

std::vector<SgdiskPart> SgdiskPrint(const std::string& image) {
  std::vector<SgdiskPart> parts;
  auto r = RunTool({"sgdisk", "-p", image});
  static const std::regex line(R"(^\s+(\d+)\s+(\d+)\s+(\d+)\s+[0-9.]+ \S+\s+([0-9A-F]{4}))");
  std::istringstream in(r.out);
  for (std::string s; std::getline(in, s);) {
    std::smatch m;
    if (!std::regex_search(s, m, line)) continue;
    parts.push_back(SgdiskPart{std::stoi(m[1]), std::stoull(m[2]), std::stoull(m[3]), m[4]});
  }
  return parts;
}

void FormatFat(const std::string& image, std::uint64_t offset, std::uint64_t bytes, const std::string& label,
               int sectorsPerCluster) {
  std::vector<std::string> argv{"mkfs.fat", "--offset", std::to_string(offset / 512), "-i", "1234ABCD"};
  if (!label.empty()) argv.insert(argv.end(), {"-n", label});
  if (sectorsPerCluster) argv.insert(argv.end(), {"-s", std::to_string(sectorsPerCluster)});
  argv.insert(argv.end(), {image, std::to_string(bytes / 1024)});
  auto r = RunTool(argv);
  ASSERT_EQ(r.status, 0) << "mkfs.fat failed:\n" << r.out;
}

void FormatNtfs(const std::string& image, std::uint64_t offset, std::uint64_t bytes, const std::string& label) {
  std::string scratch = image + ".ntfs";
  MakeSparseImage(scratch, bytes);
  std::vector<std::string> argv{"mkntfs", "-q", "-F", "-f", "-s", "512", "-p", std::to_string(offset / 512),
                                "-H", "255", "-S", "63"};
  if (!label.empty()) argv.insert(argv.end(), {"-L", label});
  argv.push_back(scratch);
  auto r = RunTool(argv);
  ASSERT_EQ(r.status, 0) << "mkntfs failed:\n" << r.out;
  // Splice: copy the scratch volume's data into the image region, keeping the image sparse where it
  // is zero. Only the extents mkntfs wrote are read: a volume is mostly holes, and reading them costs
  // the kernel a page of zeros each.
  const int in = ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  std::vector<char> buf(1 << 20);
  bool ok = in >= 0 && out >= 0;
  for (off_t at = 0; ok && at < off_t(bytes);) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      ok = errno == ENXIO;  // no data past `at`; anything else leaves the splice unfinished
      break;
    }
    if (data >= off_t(bytes)) break;
    const off_t end = ::lseek(in, data, SEEK_HOLE);
    ok = end >= 0;
    const off_t hole = std::min(end, off_t(bytes));
    for (off_t p = data; ok && p < hole;) {
      const ssize_t n = ::pread(in, buf.data(), std::size_t(std::min<off_t>(off_t(buf.size()), hole - p)), p);
      ok = n > 0;
      if (!ok) break;
      const bool zero = buf[0] == 0 && std::memcmp(buf.data(), buf.data() + 1, std::size_t(n) - 1) == 0;
      ok = zero || ::pwrite(out, buf.data(), std::size_t(n), off_t(offset) + p) == n;
      p += n;
    }
    at = hole;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  EXPECT_TRUE(ok) << "cannot splice " << scratch << " into " << image << ": " << std::strerror(errno);
  std::filesystem::remove(scratch);
}

void McopyInto(const std::string& image, std::uint64_t offset, const std::string& hostFile, const std::string& dosPath) {
  auto r = RunTool({"mcopy", "-o", "-i", image + "@@" + std::to_string(offset), hostFile, "::" + dosPath});
  ASSERT_EQ(r.status, 0) << "mcopy failed:\n" << r.out;
}

void MirrorFolderIntoFat(const std::string& image, std::uint64_t offset, const std::string& hostFolder) {
  std::vector<std::string> argv{"mcopy", "-s", "-o", "-i", image + "@@" + std::to_string(offset)};
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(hostFolder)) entries.push_back(e.path().string());
  if (entries.empty()) return;
  std::sort(entries.begin(), entries.end());
  argv.insert(argv.end(), entries.begin(), entries.end());
  argv.push_back("::/");
  auto r = RunTool(argv);
  ASSERT_EQ(r.status, 0) << "mcopy failed:\n" << r.out;
}

std::vector<std::string> FatListing(const std::string& image, std::uint64_t offset) {
  auto r = RunTool({"mdir", "-/", "-b", "-i", image + "@@" + std::to_string(offset), "::"});
  std::vector<std::string> paths;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // mtools may append a warning to the last line; keep the path only.
    auto warn = line.find("Warning:");
    if (warn != std::string::npos) line.resize(warn);
    if (line.rfind("::/", 0) == 0) paths.push_back(line);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string AddDisk(MachineBuilder& m, int index, std::uint64_t bytes, const std::string& bus,
                    std::optional<bool> removable) {
  const std::string n = std::to_string(index);
  std::filesystem::create_directories(m.Folder() + "/disks");
  const std::string image = m.Folder() + "/disks/" + n + ".img";
  MakeSparseImage(image, bytes);
  m.RawXml("<disk index=\"" + n + "\" image=\"disks/" + n + ".img\" bus=\"" + bus + "\" instance=\"" + bus +
           "\\DISK&amp;VEN_ZV&amp;PROD_TEST" + n + "\\" + n + "&amp;0\" friendly=\"ZV Test Disk " + n +
           "\" description=\"Disk drive\" bytesPerSector=\"512\" sectorsPerTrack=\"63\" heads=\"255\"" +
           (removable ? std::string(" removable=\"") + (*removable ? "1" : "0") + "\"" : std::string()) + "/>");
  return image;
}

bool ImageFile::Read(std::uint64_t offset, void* buffer, DWORD length) {
  std::ifstream f(path_, std::ios::binary);
  f.seekg(std::streamoff(offset));
  f.read(static_cast<char*>(buffer), length);
  return f.gcount() == std::streamsize(length);
}

bool ImageFile::Write(std::uint64_t offset, const void* buffer, DWORD length) {
  std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(static_cast<const char*>(buffer), length);
  return bool(f);
}

std::vector<BYTE> ImageFile::Bytes(std::uint64_t offset, std::size_t length) {
  std::vector<BYTE> b(length);
  if (!Read(offset, b.data(), DWORD(length))) b.clear();
  return b;
}

std::uint64_t ImageFile::Size() const { return std::filesystem::file_size(path_); }

}  // namespace zvtesting
