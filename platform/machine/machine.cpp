// The machine model. Sections: XmlNode; parsing machine.xml (libxml2, no network, quiet);
// writing machine.xml; the default machine; the active machine; the run-time state store.
#include "machine/machine.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "host/host.h"
#include "win/clock.h"
#include "win/text.h"

namespace zvplatform::machine {

// ---- XmlNode

const std::string* XmlNode::Attribute(std::string_view key) const {
  auto it = attributes.find(std::string(key));
  return it == attributes.end() ? nullptr : &it->second;
}

std::vector<const XmlNode*> XmlNode::Children(std::string_view childName) const {
  std::vector<const XmlNode*> out;
  for (const XmlNode& c : children)
    if (c.name == childName) out.push_back(&c);
  return out;
}

// Accepts only digits of `base`: no sign, no prefix, no spaces, and not empty. The check comes
// before each multiply and keeps v * base + digit within max. Example: base 10, max 255, "256": at
// the last digit v is 25 and (255 - 6) / 10 is 24, so it fails. "255" passes, since 25 is not
// above 25.
bool ParseNumber(std::string_view text, int base, std::uint64_t max, std::uint64_t* out) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    // OR-ing 0x20 lower-cases the letter, so 'A' and 'a' both give 10.
    if (base == 16 && digit < 0 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) digit = (c | 0x20) - 'a' + 10;
    // A digit of the base or above fails, and so does a hex letter in base 10, which stays -1.
    if (digit < 0 || static_cast<unsigned>(digit) >= static_cast<unsigned>(base)) return false;
    if (v > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  *out = v;
  return true;
}

namespace {

// ---- parsing

void QuietXmlErrors(void*, const char*, ...) {}

// Copies the libxml2 tree into XmlNode values that own their strings, so the document can be freed
// at once. Text and CDATA children are joined in order into `text`. Comments and processing
// instructions are dropped.
XmlNode ToTree(xmlNode* n) {
  XmlNode out;
  out.name = reinterpret_cast<const char*>(n->name);
  for (xmlAttr* a = n->properties; a; a = a->next) {
    // xmlNodeGetContent hands back a new string that the caller frees with xmlFree. A null result
    // gives an empty value.
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
    out.attributes[reinterpret_cast<const char*>(a->name)] = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
  }
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.children.push_back(ToTree(c));
    else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
      out.text += reinterpret_cast<const char*>(c->content);
  }
  return out;
}

// Anything else, including "TRUE" and "no", reads as false.
bool ParseBool(const std::string& s) { return s == "true" || s == "1" || s == "yes"; }

struct Reader {
  const XmlNode& n;
  std::string* error;
  // An absent attribute gives the fallback; a present but empty one gives the empty string.
  std::u16string Text(const char* key, std::u16string fallback) const {
    const std::string* v = n.Attribute(key);
    return v ? Utf8ToUtf16(*v) : fallback;
  }
  std::string Narrow(const char* key, std::string fallback) const {
    const std::string* v = n.Attribute(key);
    return v ? *v : fallback;
  }
  // A number that fits T (never negative: int fields take 0..INT_MAX).
  template <class T>
  bool Number(const char* key, int base, T* out) const {
    // An absent attribute succeeds and leaves *out unchanged, so the field keeps its default. The
    // message tells a value that is too large from one that is not digits at all. For an int
    // field, "99999999999" is out of range, and "-1" is not a number because of its sign.
    const std::string* v = n.Attribute(key);
    if (!v) return true;
    std::uint64_t x;
    if (!ParseNumber(*v, base, static_cast<std::uint64_t>(std::numeric_limits<T>::max()), &x)) {
      const bool digits =
          !v->empty() && v->find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
      *error = "<" + n.name + "> attribute " + key + "=\"" + *v + "\" " + (digits ? "is out of range" : "is not a number");
      return false;
    }
    *out = static_cast<T>(x);
    return true;
  }
  bool Flag(const char* key, bool fallback) const {
    const std::string* v = n.Attribute(key);
    return v ? ParseBool(*v) : fallback;
  }
};

// Matching is exact and lower-case only: "Fixed" is an unknown kind.
bool KindFromName(const std::string& s, DriveKind* out) {
  static const std::pair<const char*, DriveKind> kKinds[] = {{"fixed", DriveKind::Fixed},
                                                             {"removable", DriveKind::Removable},
                                                             {"cdrom", DriveKind::CdRom},
                                                             {"remote", DriveKind::Remote},
                                                             {"none", DriveKind::None}};
  for (auto& [name, kind] : kKinds)
    if (s == name) {
      *out = kind;
      return true;
    }
  return false;
}

bool ParseSpec(const XmlNode& root, MachineSpec* spec, std::string* error) {
  if (root.name != "machine") {
    *error = "the root element is <" + root.name + ">, not <machine>";
    return false;
  }
  // Children are read in document order. A later <windows> or <folders> element overrides the
  // fields an earlier one set, while <drive> and <share> elements accumulate.
  for (const XmlNode& n : root.children) {
    Reader r{n, error};
    if (n.name == "windows") {
      WindowsInfo& w = spec->windows;
      if (!r.Number("major", 10, &w.major) || !r.Number("minor", 10, &w.minor) || !r.Number("build", 10, &w.build) ||
          !r.Number("sp", 10, &w.servicePackMajor) || !r.Number("spMinor", 10, &w.servicePackMinor))
        return false;
      w.edition = r.Text("edition", w.edition);
      w.architecture = r.Text("arch", w.architecture);
      w.wow64 = r.Flag("wow64", w.wow64);
      w.windowsPE = r.Flag("pe", w.windowsPE);
      w.folder = r.Text("folder", w.folder);
      w.user = r.Text("user", w.user);
      if (!r.Number("oemCodePage", 10, &w.oemCodePage)) return false;
      // Only 437 and 850 are accepted as OEM code pages.
      if (w.oemCodePage != 437 && w.oemCodePage != 850) {
        *error = "<windows> attribute oemCodePage=\"" + *n.Attribute("oemCodePage") + "\" is not 437 or 850";
        return false;
      }
      if (const std::string* off = n.Attribute("utcOffset")) {
        char* end = nullptr;
        long v = std::strtol(off->c_str(), &end, 10);
        // The *end test rejects trailing text, such as "90x". The range is ±1440 minutes, so
        // "-300" is accepted and "1500" is not.
        if (off->empty() || *end || v < -24 * 60 || v > 24 * 60) {
          *error = "<windows> attribute utcOffset=\"" + *off + "\" is not minutes east of UTC";
          return false;
        }
        w.utcOffsetMinutes = static_cast<LONG>(v);
      }
    } else if (n.name == "drive") {
      DriveInfo d;
      std::u16string letter = r.Text("letter", u"");
      // Exactly one unit is allowed. A lower-case letter is accepted and stored in upper case.
      if (letter.size() != 1 || ToUpper(letter[0]) < u'A' || ToUpper(letter[0]) > u'Z') {
        *error = "<drive> needs letter=\"A\"..\"Z\"";
        return false;
      }
      d.letter = ToUpper(letter[0]);
      if (!KindFromName(r.Narrow("kind", "fixed"), &d.kind)) {
        *error = "<drive letter=\"" + Utf16ToUtf8(letter) + "\"> has an unknown kind";
        return false;
      }
      d.folder = r.Narrow("folder", "");
      // `source` names a host folder outside the machine folder. It may not be combined with
      // `folder`, and only fixed and removable drives take it. hostSource routes it through the
      // absolute-path check in ResolveFolders and makes MachineXml write it back as `source`.
      if (const std::string source = r.Narrow("source", ""); !source.empty()) {
        if (!d.folder.empty() || (d.kind != DriveKind::Fixed && d.kind != DriveKind::Removable)) {
          *error = "<drive letter=\"" + Utf16ToUtf8(letter) + "\"> source needs a fixed or removable drive without a folder";
          return false;
        }
        d.folder = source;
        d.hostSource = true;
      }
      // The default file system is CDFS for a CD-ROM and NTFS for every other kind.
      d.fileSystem = r.Text("fs", d.kind == DriveKind::CdRom ? u"CDFS" : u"NTFS");
      d.label = r.Text("label", u"");
      d.guid = r.Text("guid", u"");
      // capacity and free go through 64-bit temporaries and are set only when the attribute is
      // present, so an absent one stays unset. MachineXml then leaves it out.
      std::uint64_t cap = 0, fre = 0;
      // disk and partition keep their defaults when absent. Number never yields a negative value,
      // and MachineXml writes these fields only when they are not negative.
      if (!r.Number("serial", 16, &d.serial) || !r.Number("disk", 10, &d.disk) ||
          !r.Number("partition", 10, &d.partition))
        return false;
      if (n.Attribute("capacity")) {
        if (!r.Number("capacity", 10, &cap)) return false;
        d.capacity = cap;
      }
      if (n.Attribute("free")) {
        if (!r.Number("free", 10, &fre)) return false;
        d.free = fre;
      }
      spec->drives.push_back(std::move(d));
    } else if (n.name == "share") {
      ShareInfo s;
      s.server = r.Text("server", u"");
      s.name = r.Text("name", u"");
      s.folder = r.Narrow("folder", "");
      s.user = r.Text("user", u"");
      s.password = r.Text("password", u"");
      if (s.server.empty() || s.name.empty() || s.folder.empty()) {
        *error = "<share> needs server, name and folder";
        return false;
      }
      spec->shares.push_back(std::move(s));
    } else if (n.name == "folders") {
      FolderInfo& f = spec->folders;
      f.modules = r.Text("modules", f.modules);
      f.tools = r.Text("tools", f.tools);
      f.registry = r.Narrow("registry", f.registry);
      f.state = r.Narrow("state", f.state);
    }
    // Other elements belong to other parts of the platform; they read them from Root().
  }
  return true;
}

}  // namespace

std::shared_ptr<const Machine> Machine::Load(const std::string& folder, std::string* error) {
  std::string abs;
  // The machine folder becomes absolute and free of links first. Every path check afterwards
  // compares against folder_ as a plain prefix.
  if (host::Calls().realpath(folder.c_str(), &abs) < 0) {
    *error = "the machine folder " + folder + " does not exist";
    return nullptr;
  }
  std::string text;
  if (host::ReadWholeFile(abs + "/machine.xml", &text) < 0) {
    *error = "the machine folder " + abs + " has no readable machine.xml";
    return nullptr;
  }
  // Replaces libxml2's generic error handler with one that prints nothing. NOERROR and NOWARNING
  // below do the same for the parser.
  xmlSetGenericErrorFunc(nullptr, QuietXmlErrors);
  // NONET stops libxml2 from fetching external resources over the network while it reads the
  // document.
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "machine.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc || !xmlDocGetRootElement(doc)) {
    if (doc) xmlFreeDoc(doc);
    *error = abs + "/machine.xml is not well-formed XML";
    return nullptr;
  }
  auto m = std::shared_ptr<Machine>(new Machine);
  m->folder_ = abs;
  m->root_ = ToTree(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  // The spec is parsed from the copied tree, and root_ keeps that tree for the elements ParseSpec
  // ignores.
  if (!ParseSpec(m->root_, &m->spec_, error)) {
    *error = abs + "/machine.xml: " + *error;
    return nullptr;
  }
  if (!m->ResolveFolders(error)) {
    *error = abs + "/machine.xml: " + *error;
    return nullptr;
  }
  // Opens a descriptor on each drive and share folder now; HeldFolder caches these, and the
  // destructor closes them.
  for (const DriveInfo& d : m->spec_.drives)
    if (!d.folder.empty()) m->HeldFolder(d.folder);
  for (const ShareInfo& s : m->spec_.shares) m->HeldFolder(s.folder);
  return m;
}

Machine::~Machine() {
  for (const auto& [folder, fd] : held_) host::Calls().close(fd);
}

// A cache of path-only directory descriptors by host path, guarded by heldMu_. A failed open is
// not cached, so a folder created later opens on a later call. Failure answers -1, not an errno.
int Machine::HeldFolder(const std::string& folder) const {
  std::lock_guard<std::mutex> lock(heldMu_);
  if (auto it = held_.find(folder); it != held_.end()) return it->second;
  const int fd = host::Calls().open(folder.c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0);
  if (fd < 0) return -1;
  held_.emplace(folder, fd);
  return fd;
}

// Every host path the description names is resolved here, once: inside the machine folder, or the
// machine does not load. A raw host device is named only by <disk device>.
bool Machine::ResolveFolders(std::string* error) {
  // The path is replaced with its absolute, link-resolved form only on success. On failure it is
  // left as written, so the error message quotes it.
  const auto resolve = [&](std::string& path, const std::string& what) {
    std::string inside = HostPath(path);
    if (inside.empty()) {
      *error = what + " \"" + path + "\" is not a folder inside the machine folder";
      return false;
    }
    path = std::move(inside);
    return true;
  };
  std::set<WCHAR> letters;
  std::map<std::string, WCHAR> folders;
  for (DriveInfo& d : spec_.drives) {
    const std::string drive = "<drive letter=\"" + Utf16ToUtf8(std::u16string(1, d.letter)) + "\">";
    // Duplicate letters are rejected before any folder check, even for drives without a folder.
    if (!letters.insert(d.letter).second) {
      *error = "drive letter " + Utf16ToUtf8(std::u16string(1, d.letter)) + ": is described twice";
      return false;
    }
    if (d.folder.empty()) continue;
    if (d.hostSource) {
      // Named by the user, anywhere on the host: an absolute path to an existing folder.
      std::string real;
      host::Stat st;
      // A source must be absolute and must still be an existing directory once realpath has
      // resolved every link in it.
      if (d.folder[0] != '/' || host::Calls().realpath(d.folder.c_str(), &real) < 0 ||
          host::Calls().lstat(real.c_str(), &st) < 0 || !st.isDir) {
        *error = drive + " source \"" + d.folder + "\" is not an existing host folder named by its absolute path";
        return false;
      }
      d.folder = std::move(real);
    } else if (!resolve(d.folder, drive + " folder")) {
      return false;
    }
    // Folders are compared after resolution, so a link to another drive's folder also counts as
    // the same folder.
    auto [other, fresh] = folders.emplace(d.folder, d.letter);
    if (!fresh) {
      *error = "drives " + Utf16ToUtf8(std::u16string(1, other->second)) + ": and " +
               Utf16ToUtf8(std::u16string(1, d.letter)) + ": have the same folder " + d.folder;
      return false;
    }
  }
  for (ShareInfo& s : spec_.shares)
    if (!resolve(s.folder, "<share name=\"" + Utf16ToUtf8(s.name) + "\"> folder")) return false;
  // The state folder is checked on its own first, which gives a clearer message. The resolve after
  // it then makes both the state and the registry paths absolute.
  if (HostPath(spec_.folders.state).empty()) {
    *error = "the machine's state folder leads out of the machine folder: <folders> state \"" + spec_.folders.state +
             "\" is not a folder inside the machine folder";
    return false;
  }
  if (!resolve(spec_.folders.state, "<folders> state") || !resolve(spec_.folders.registry, "<folders> registry"))
    return false;
  // Paths of other parts' elements are checked here and resolved again where they are used.
  const std::pair<const char*, const char*> kPaths[] = {{"drive", "image"}, {"disk", "image"}, {"volume", "folder"}};
  for (const XmlNode& n : root_.children)
    for (const auto& [element, attribute] : kPaths) {
      // Only the attribute paired with the element is checked: a <drive image> and a <disk image>
      // are checked, but a <disk folder> is not.
      const std::string* path = n.name == element ? n.Attribute(attribute) : nullptr;
      std::string copy = path ? *path : std::string();
      if (path && !resolve(copy, "<" + n.name + "> " + attribute)) return false;
    }
  return true;
}

// A linear search; the letter is upper-cased first, so 'c' and 'C' find the same drive.
const DriveInfo* Machine::Drive(WCHAR letter) const {
  WCHAR up = ToUpper(letter);
  for (const DriveInfo& d : spec_.drives)
    if (d.letter == up) return &d;
  return nullptr;
}

const DriveInfo* Machine::DriveByGuid(std::u16string_view guid) const {
  for (const DriveInfo& d : spec_.drives)
    if (!d.guid.empty() && EqualsNoCase(d.guid, guid)) return &d;
  return nullptr;
}

const ShareInfo* Machine::Share(std::u16string_view server, std::u16string_view name) const {
  for (const ShareInfo& s : spec_.shares)
    if (EqualsNoCase(s.server, server) && EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

namespace {

bool Within(const std::string& path, const std::string& folder) {
  // A slash must follow the prefix. "/m/ab" is not within "/m/a", and a folder is not within
  // itself.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

// A lexical form of HostPath: it never touches the host and follows no links. With folder "/m",
// "drives/./C//x" gives "/m/drives/C/x". "", ".", "/m" itself and any path with ".." give "".
std::string MachineFilePath(const std::string& folder, const std::string& path) {
  std::string rest = path;
  if (!path.empty() && path[0] == '/') {
    if (!Within(path, folder)) return {};
    rest = path.substr(folder.size() + 1);
  }
  std::vector<std::string> parts;
  for (std::size_t pos = 0; pos <= rest.size();) {
    std::size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};  // as HostPath: never a way up, even one that comes back
    parts.push_back(part);
  }
  if (parts.empty()) return {};
  std::string resolved = folder;
  for (const std::string& part : parts) resolved += "/" + part;
  return resolved;
}

int Machine::OpenStateFolder(std::string_view below, unsigned mode) const {
  const std::string& state = spec_.folders.state;
  // A state folder that is not strictly inside the machine folder gives -EXDEV. The state path is
  // opened relative to the held machine folder descriptor, so each part is reached through an open
  // descriptor, not by its full path string.
  if (!Within(state, folder_)) return -EXDEV;
  const int root = HeldFolder(folder_);
  if (root < 0) return -ENOENT;
  std::string rest = state.substr(folder_.size() + 1);
  if (!below.empty()) rest += "/" + std::string(below);
  return host::OpenDirsAt(root, rest, mode);
}

int Machine::OpenFolder(const std::string& path, bool make) const {
  const int root = HeldFolder(folder_);
  if (root < 0) return -ENOENT;
  // The machine folder itself is reopened as "." through its held descriptor.
  if (path == folder_) return host::Calls().openAt(root, ".", host::kPathOnly | host::kDirectory, 0);
  if (!Within(path, folder_)) return -EXDEV;
  const std::string rest = path.substr(folder_.size() + 1);
  // With `make`, missing folders are created along the way. Without it, the final open refuses
  // links.
  if (make) return host::OpenDirsAt(root, rest);
  return host::Calls().openAt(root, rest.c_str(), host::kPathOnly | host::kDirectory | host::kNoLinks, 0);
}

std::string Machine::StatePath(std::string_view rest) const {
  // Resolved again on every call, and "" when the state path leads out of the machine folder.
  // `rest` is appended without any check.
  const std::string folder = HostPath(spec_.folders.state);
  if (folder.empty() || rest.empty()) return folder;
  return folder + "/" + std::string(rest);
}

// Walks the path part by part and lstats each prefix. A link is replaced by its real target, which
// must lie inside the machine folder. Once a part is missing, the rest is appended without checks,
// since nothing below it exists yet. Example: folder /m, "drives/C/x", with drives/C a link to
// /m/disks/c, gives /m/disks/c/x. "" or "." resolves to /m itself, which the final Within rejects.
std::string Machine::HostPath(const std::string& path) const {
  std::string rest;
  if (!path.empty() && path[0] == '/') {
    if (!Within(path, folder_)) return {};
    rest = path.substr(folder_.size() + 1);
  } else {
    rest = path;
  }
  std::string resolved = folder_;
  bool exists = true;  // every part so far is on the host
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    resolved += "/" + part;
    if (!exists) continue;
    host::Stat st;
    if (host::Calls().lstat(resolved.c_str(), &st) < 0) {
      exists = false;  // made later; nothing below it can be a link yet
      continue;
    }
    if (st.isLink) {
      // A link (the drive folder itself, say) may point anywhere inside the machine folder.
      std::string target;
      // realpath resolves the whole chain, so its result replaces everything resolved so far.
      if (host::Calls().realpath(resolved.c_str(), &target) < 0 || !Within(target, folder_)) return {};
      resolved = target;
    }
  }
  return Within(resolved, folder_) ? resolved : std::string();
}

// ---- writing

namespace {

// Only & < > and " are escaped. That is enough for text and for attribute values in double quotes,
// which is how Attr writes every value.
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Attr(const char* key, const std::string& value) {
  return std::string(" ") + key + "=\"" + Escape(std::string_view(value)) + "\"";
}
std::string Attr(const char* key, std::u16string_view value) { return Attr(key, Utf16ToUtf8(value)); }
std::string Attr(const char* key, std::uint64_t value) { return Attr(key, std::to_string(value)); }

// Eight upper-case hex digits, with leading zeros. ParseSpec reads serial back in base 16.
std::string Hex8(DWORD v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

// These are the names KindFromName accepts. The final return is reached only by a value outside
// the enum.
std::u16string DriveKindName(DriveKind kind) {
  switch (kind) {
    case DriveKind::Fixed: return u"fixed";
    case DriveKind::Removable: return u"removable";
    case DriveKind::CdRom: return u"cdrom";
    case DriveKind::Remote: return u"remote";
    case DriveKind::None: return u"none";
  }
  return u"none";
}

std::string XmlEscape(std::string_view utf8) { return Escape(utf8); }

// Every <windows> attribute is always written, so reading the result back restores them all.
// Optional drive attributes appear only when set, and the elements in spec.extra are copied
// verbatim without escaping.
std::string MachineXml(const MachineSpec& spec) {
  const WindowsInfo& w = spec.windows;
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<machine>\n";
  x += "  <windows" + Attr("major", w.major) + Attr("minor", w.minor) + Attr("build", w.build) +
       Attr("sp", w.servicePackMajor) + Attr("spMinor", w.servicePackMinor) + Attr("edition", w.edition) +
       Attr("arch", w.architecture) + Attr("wow64", std::string(w.wow64 ? "true" : "false")) +
       Attr("pe", std::string(w.windowsPE ? "true" : "false")) + Attr("folder", w.folder) +
       Attr("utcOffset", std::to_string(w.utcOffsetMinutes)) + Attr("user", w.user) +
       Attr("oemCodePage", w.oemCodePage) + "/>\n";
  for (const DriveInfo& d : spec.drives) {
    x += "  <drive" + Attr("letter", std::u16string(1, d.letter)) + Attr("kind", DriveKindName(d.kind));
    // A host source is written back as `source`, so ParseSpec again takes it as a folder outside
    // the machine folder.
    if (!d.folder.empty()) x += Attr(d.hostSource ? "source" : "folder", d.folder);
    x += Attr("fs", d.fileSystem) + Attr("label", d.label) + Attr("serial", Hex8(d.serial));
    if (!d.guid.empty()) x += Attr("guid", d.guid);
    if (d.disk >= 0) x += Attr("disk", static_cast<std::uint64_t>(d.disk));
    if (d.partition >= 0) x += Attr("partition", static_cast<std::uint64_t>(d.partition));
    if (d.capacity) x += Attr("capacity", *d.capacity);
    if (d.free) x += Attr("free", *d.free);
    x += "/>\n";
  }
  for (const ShareInfo& s : spec.shares)
    x += "  <share" + Attr("server", s.server) + Attr("name", s.name) + Attr("folder", s.folder) +
         Attr("user", s.user) + Attr("password", s.password) + "/>\n";
  const FolderInfo& f = spec.folders;
  x += "  <folders" + Attr("modules", f.modules) + Attr("tools", f.tools) + Attr("registry", f.registry) +
       Attr("state", f.state) + "/>\n";
  for (const std::string& e : spec.extra) x += "  " + e + "\n";
  x += "</machine>\n";
  return x;
}

int WriteMachineXml(const std::string& folder, const MachineSpec& spec) {
  // The folder is made first. The write replaces machine.xml as a whole, so a reader never sees
  // half a file.
  int r = host::MakeDirs(folder);
  if (r < 0) return r;
  return host::WriteFileAtomic(folder + "/machine.xml", MachineXml(spec));
}

// ---- the default machine

MachineSpec DefaultMachineSpec() {
  MachineSpec spec;
  DriveInfo c;
  c.letter = u'C';
  c.kind = DriveKind::Fixed;
  c.folder = "drives/C";
  c.fileSystem = u"NTFS";
  c.label = u"SYSTEM";
  c.serial = 0x5A561001;
  c.guid = u"{5a56c0de-0000-4000-8000-000000000043}";
  spec.drives.push_back(c);
  DriveInfo d;
  d.letter = u'D';
  d.kind = DriveKind::CdRom;
  d.fileSystem = u"CDFS";  // no medium: the folder is empty until a disc is loaded
  d.guid = u"{5a56c0de-0000-4000-8000-000000000044}";
  spec.drives.push_back(d);
  return spec;
}

// Writes machine.xml first, then the drive C folders and files, and stops at the first negative
// errno. The "drives/C" path must match the folder DefaultMachineSpec gives drive C. Last comes
// the state folder, at the spec's default state path taken relative to the machine folder.
int PopulateDefaultMachine(const std::string& folder) {
  MachineSpec spec = DefaultMachineSpec();
  int r = WriteMachineXml(folder, spec);
  if (r < 0) return r;
  const std::string c = folder + "/drives/C";
  for (const char* dir : {"/WINDOWS/system32", "/WINDOWS/Temp", "/Program Files/ZRV", "/Documents and Settings"}) {
    r = host::MakeDirs(c + dir);
    if (r < 0) return r;
  }
  // Stand-ins only: a program that looks for the shell finds a file of that name.
  static const char kStub[] = "MZ stand-in of the simulated machine\n";
  for (const char* file : {"/WINDOWS/explorer.exe", "/WINDOWS/system32/kernel32.dll"}) {
    r = host::WriteFileAtomic(c + file, kStub);
    if (r < 0) return r;
  }
  return host::MakeDirs(folder + "/" + spec.folders.state);
}

// ---- the active machine

namespace {

// Shared by every caller under `mu`. `loaded` false forces the next Load to read the machine
// again; `told` says whether the current failure has been reported.
struct Active {
  std::mutex mu;
  std::string explicitFolder;  // set by SetMachineFolder; empty: ZV_MACHINE
  std::string loadedFrom;
  std::shared_ptr<const Machine> machine;
  std::string error;
  std::string why;  // the error without the advice
  bool loaded = false;
  bool told = false;
};

Active& TheActive() {
  static Active a;
  return a;
}

constexpr const char* kHowTo =
    "set ZV_MACHINE to a machine folder (a folder with machine.xml); `zvclient selfcheck` builds a default "
    "machine and shows its layout";

}  // namespace

namespace {
std::shared_ptr<const Machine> Load(bool tell);
}  // namespace

std::shared_ptr<const Machine> Current() { return Load(true); }

namespace {

// The active machine, loaded when its folder changed; `tell` says a failure on standard error once
// (a program that says it itself takes it through MachineReason instead).
std::shared_ptr<const Machine> Load(bool tell) {
  // An explicit folder from SetMachineFolder beats ZV_MACHINE. The environment is read on every
  // call, so a changed ZV_MACHINE takes effect on the next call.
  Active& a = TheActive();
  std::lock_guard<std::mutex> lock(a.mu);
  // Asked on every call of the API: compared in place, copied only when it changed.
  std::string_view want = a.explicitFolder;
  if (want.empty()) {
    const char* env = std::getenv("ZV_MACHINE");
    want = env ? env : "";
  }
  // Example: ZV_MACHINE changes from /a to /b, loadedFrom differs, and the machine is loaded from
  // /b. With the same value, the cached machine or failure comes back without any host access.
  if (!a.loaded || want != a.loadedFrom) {
    a.loaded = true;
    a.loadedFrom = want;
    a.machine.reset();
    a.error.clear();
    a.why.clear();
    // Resetting `told` lets each new failure be reported once.
    a.told = false;
    if (a.loadedFrom.empty()) a.why = "no simulated machine";
    else {
      std::string why;
      a.machine = Machine::Load(a.loadedFrom, &why);
      if (!a.machine) a.why = "cannot use the simulated machine: " + why;
      // The clock offset follows each load attempt from a folder; a failed load sets it to 0.
      Clock::SetLocalOffsetMinutes(a.machine ? a.machine->Windows().utcOffsetMinutes : 0);  // its time zone
    }
    if (!a.machine) a.error = a.why + "; " + kHowTo;
  }
  // `told` is set even when `tell` is false. So a MachineReason call before the first Current also
  // keeps Current from printing that failure.
  if (!a.machine && !a.told) {
    a.told = true;
    if (tell) std::fprintf(stderr, "zv platform: %s\n", a.error.c_str());
  }
  return a.machine;
}

}  // namespace

std::string MachineReason() {
  // "" when a machine is loaded; otherwise the reason without the advice.
  if (Load(false)) return "";
  Active& a = TheActive();
  std::lock_guard<std::mutex> lock(a.mu);
  return a.why;
}

std::string MachineError() {
  // Current may print the failure once on standard error before the text is read.
  Current();
  Active& a = TheActive();
  std::lock_guard<std::mutex> lock(a.mu);
  return a.error;
}

void SetMachineFolder(const std::string& hostFolder) {
  Active& a = TheActive();
  std::lock_guard<std::mutex> lock(a.mu);
  // Only marks the machine stale; the next call loads it. An empty folder falls back to
  // ZV_MACHINE.
  a.explicitFolder = hostFolder;
  a.loaded = false;
}

void ClearMachineFolder() { SetMachineFolder(""); }

void ReloadMachine() {
  Active& a = TheActive();
  std::lock_guard<std::mutex> lock(a.mu);
  // Forces a fresh read of machine.xml even when the folder did not change.
  a.loaded = false;
}

// ---- run-time state

namespace {

// An advisory flock on .lock in the state folder: shared for reads, exclusive for updates. It is
// held from construction to destruction. The state folder descriptor stays open for the same span,
// and the state files are opened relative to it.
class StateLock {
 public:
  StateLock(const Machine& m, bool exclusive) {
    folder_ = m.OpenStateFolder();
    if (folder_ < 0) {
      error_ = folder_;
      return;
    }
    // kNoFollow: a link named .lock is not followed.
    fd_ = host::Calls().openAt(folder_, ".lock", host::kRead | host::kWrite | host::kCreate | host::kNoFollow, 0644);
    if (fd_ < 0) {
      error_ = fd_;
      return;
    }
    if (int r = host::Calls().flock(fd_, exclusive); r < 0) {
      // On a failed lock the lock file is closed at once, while the folder stays open for the
      // destructor to close.
      host::Calls().close(fd_);
      fd_ = -1;
      error_ = r;
    }
  }
  ~StateLock() {
    if (fd_ >= 0) {
      host::Calls().funlock(fd_);
      host::Calls().close(fd_);
    }
    if (folder_ >= 0) host::Calls().close(folder_);
  }
  // 0 when held, else the negative errno of the failed open or lock.
  int error() const { return error_; }
  // The state folder, held while the lock is: its files are reached through it.
  int folder() const { return folder_; }

 private:
  int folder_ = -1;
  int fd_ = -1;
  int error_ = 0;
};

// A missing file is empty state; any other failure is an error, never empty text.
int ReadStateFile(const StateLock& lock, std::string_view name, std::string* text) {
  text->clear();
  // A state folder that is not there and cannot be made (a machine folder that is read-only) holds
  // no state; one that leads out is an error.
  if (lock.folder() < 0) {
    const int e = lock.error();
    // These errnos mean the state folder cannot exist here, and that counts as no state. Any other
    // error, including -EXDEV for a state folder that leads out, is reported.
    return e == -ENOENT || e == -EACCES || e == -EROFS || e == -EPERM ? 0 : e;
  }
  const int r = host::ReadWholeFileAt(lock.folder(), std::string(name), text);
  if (r < 0) text->clear();
  // A missing file reads as empty state. Other errors clear the text, so a caller never works on
  // partial content.
  return r == -ENOENT ? 0 : r;
}

}  // namespace

int ReadState(const Machine& m, std::string_view name, std::string* text) {
  // Readers share the lock, so they never see a write in progress.
  StateLock lock(m, false);
  return ReadStateFile(lock, name, text);
}

std::string ReadState(const Machine& m, std::string_view name) {
  std::string text;
  // The error is dropped, and any failure reads as "".
  ReadState(m, name, &text);
  return text;
}

int UpdateState(const Machine& m, std::string_view name,
                const std::function<std::optional<std::string>(std::string)>& change) {
  StateLock lock(m, true);
  // Unlike a read, an update fails on any lock error, including a state folder that cannot be
  // made.
  if (lock.error()) return lock.error();
  std::string text;
  if (int r = ReadStateFile(lock, name, &text)) return r;
  std::optional<std::string> next = change(std::move(text));
  // A change that answers nullopt leaves the file untouched and still reports 0.
  if (!next) return 0;
  // The new text replaces the file through the held folder descriptor while the exclusive lock is
  // still held.
  return host::ReplaceFileAtomicAt(lock.folder(), std::string(name), *next);
}

}  // namespace zvplatform::machine
