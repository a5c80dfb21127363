// Physical disks and volume extents from machine.xml (see disks.h for the elements).
#include "machine/disks.h"

#include <cstdint>

#include "win/text.h"

namespace zvplatform::machine {

namespace {

bool Number(const XmlNode& n, const char* key, ULONGLONG& out) {
  const std::string* v = n.Attribute(key);
  if (!v) return true;
  std::uint64_t x = 0;
  if (!ParseNumber(*v, 10, UINT64_MAX, &x)) return false;
  out = x;
  return true;
}

// The sector sizes of real disks; any other would break the layout codecs' sector arithmetic.
// (Sectors per track and heads are bounded by what a CHS address holds: 63 and 255.)
bool ValidSectorSize(ULONGLONG bps) { return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096; }

std::u16string Text(const XmlNode& n, const char* key, std::u16string fallback) {
  const std::string* v = n.Attribute(key);
  return v ? Utf8ToUtf16(*v) : fallback;
}

std::string Attr(std::u16string_view s) { return XmlEscape(Utf16ToUtf8(s)); }

}  // namespace

std::vector<DiskInfo> Disks(const Machine& m) {
  std::vector<DiskInfo> disks;
  for (const XmlNode* n : m.Root().Children("disk")) {
    DiskInfo d;
    ULONGLONG index = 0, bps = d.bytesPerSector, spt = d.sectorsPerTrack, heads = d.heads, size = 0;
    // A raw host device only where the machine names it as one; an image lies in the machine folder.
    const std::string* device = n->Attribute("device");
    const std::string* image = device ? device : n->Attribute("image");
    if (device && (device->empty() || (*device)[0] != '/')) continue;
    if (!n->Attribute("index") || !Number(*n, "index", index) || !image || !Number(*n, "bytesPerSector", bps) ||
        !Number(*n, "sectorsPerTrack", spt) || !Number(*n, "heads", heads) || !Number(*n, "size", size) ||
        index > 1000 || !ValidSectorSize(bps) || spt == 0 || spt > 63 || heads == 0 || heads > 255)
      continue;
    d.index = static_cast<int>(index);
    d.image = device ? *device : m.HostPath(*image);
    if (d.image.empty()) continue;
    d.bus = Text(*n, "bus", d.bus);
    d.instanceId = Text(*n, "instance", d.bus + u"\\DISK\\" + Utf8ToUtf16(std::to_string(index)));
    d.friendlyName = Text(*n, "friendly", u"");
    d.description = Text(*n, "description", d.description);
    d.bytesPerSector = static_cast<DWORD>(bps);
    d.sectorsPerTrack = static_cast<DWORD>(spt);
    d.heads = static_cast<DWORD>(heads);
    d.size = size;
    disks.push_back(std::move(d));
  }
  return disks;
}

bool FindDisk(const Machine& m, int index, DiskInfo& out) {
  for (auto& d : Disks(m))
    if (d.index == index) {
      out = std::move(d);
      return true;
    }
  return false;
}

std::vector<DiskExtent> DriveExtents(const Machine& m, WCHAR letter) {
  std::vector<DiskExtent> extents;
  for (const XmlNode* e : m.Root().Children("extent")) {
    const std::string* l = e->Attribute("letter");
    if (!l || l->size() != 1 || ToUpper(static_cast<WCHAR>((*l)[0])) != ToUpper(letter)) continue;
    ULONGLONG disk = 0;
    DiskExtent x;
    if (!e->Attribute("disk") || !Number(*e, "disk", disk) || !Number(*e, "offset", x.offset) ||
        !Number(*e, "length", x.length))
      continue;
    x.disk = static_cast<int>(disk);
    extents.push_back(x);
  }
  return extents;
}

std::string DiskXml(const DiskInfo& d) {
  std::string x = "<disk index=\"" + std::to_string(d.index) + "\" image=\"" + XmlEscape(d.image) +
                  "\" bus=\"" + Attr(d.bus) + "\" instance=\"" + Attr(d.instanceId) + "\"";
  if (!d.friendlyName.empty()) x += " friendly=\"" + Attr(d.friendlyName) + "\"";
  x += " description=\"" + Attr(d.description) + "\" bytesPerSector=\"" + std::to_string(d.bytesPerSector) +
       "\" sectorsPerTrack=\"" + std::to_string(d.sectorsPerTrack) + "\" heads=\"" + std::to_string(d.heads) + "\"";
  if (d.size) x += " size=\"" + std::to_string(d.size) + "\"";
  return x + "/>";
}

std::u16string DiskInterfacePath(const DiskInfo& disk) {
  std::u16string path = u"\\\\?\\";
  for (WCHAR c : disk.instanceId) path += c == u'\\' ? u'#' : ToLower(c);
  return path + u"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

}  // namespace zvplatform::machine
