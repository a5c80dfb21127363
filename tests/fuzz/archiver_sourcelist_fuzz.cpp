// The client's source lists: arbitrary bytes as a list file. Every entry read names a folder that
// stays on the media and a source without "\*.*"; a list that does not read gives nothing, and a
// refusal names what it refused (a folder that leaves the media, an entity's reference).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archiver/SourcePaths.h"
#include "platform/testing/machine_builder.h"
#include "tests/fuzz/fuzz_files.h"
#include "win/errors.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;

// A device's name in every folder: NUL, CON, AUX, PRN, COM1-9, LPT1-9, with any extension and
// blanks before it.
bool NamesADevice(wstring16 part) {
  part = part.substr(0, part.find(u'.'));
  while (!part.empty() && part.back() == u' ') part.pop_back();
  for (char16_t& c : part)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  if (part == u"NUL" || part == u"CON" || part == u"AUX" || part == u"PRN") return true;
  return part.size() == 4 && (part.starts_with(u"COM") || part.starts_with(u"LPT")) && part[3] >= u'1' && part[3] <= u'9';
}

// Independent of the reader's own test: no component that climbs or names a device, no drive,
// stream or share.
bool StaysOnMedia(const wstring16& folder) {
  if (folder.find(u':') != wstring16::npos) return false;
  if (folder.size() >= 2 && (folder[0] == u'\\' || folder[0] == u'/') && (folder[1] == u'\\' || folder[1] == u'/'))
    return false;
  wstring16 part;
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == u'\\' || folder[i] == u'/') {
      if (part.find(u"..") != wstring16::npos && part.find_first_not_of(u". ") == wstring16::npos) return false;
      if (NamesADevice(part)) return false;
      part.clear();
    } else {
      part += folder[i];
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder;
  g_machine->Drive(u'C').Build();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!zvfuzz::WriteBytes(u"C:\\list.xml", data, size)) return 0;
  std::vector<ZrvGenericArchiver::ClientSourceEntry> entries;
  std::vector<ZrvGenericArchiver::ClientSourceEntry> refused;
  const HRESULT hr = ZrvGenericArchiver::ReadClientSourceList(u"C:\\list.xml", entries, &refused);
  if (FAILED(hr) && !entries.empty()) std::abort();
  if (hr == static_cast<HRESULT>(0x800401B8) && refused.empty()) std::abort();
  for (const auto& r : refused)
    if (hr == static_cast<HRESULT>(0x800401B8) && StaysOnMedia(r.TargetPath)) std::abort();
  if (hr == static_cast<HRESULT>(0x800401B9) &&
      (refused.size() != 1 || refused[0].TargetPath.size() < 3 || refused[0].TargetPath.front() != u'&' ||
       refused[0].TargetPath.back() != u';'))
    std::abort();
  for (const auto& e : entries) {
    if (!StaysOnMedia(e.TargetPath)) std::abort();
    if (e.SourcePath.find(u"\\*.*") != wstring16::npos) std::abort();
    if (e.Placement < 1 || e.Placement > 6) std::abort();
  }
  return 0;
}
