// Test-support tool: builds NTFS fixture trees in an mkntfs image through libntfs-3g, without mounting.
// Commands come from stdin, one per line, fields separated by tabs:
//   mkdir PATH | file PATH SIZE | link EXISTING NEWPATH | links EXISTING COUNT PREFIX | dosname PATH SHORT
//   attrlist PATH (gives the record a resident attribute list while it still has room)
//   moveaway PATH TYPE (moves the first unnamed attribute of TYPE, e.g. 48 or 128, to an extension record)
//   tree PATH DIRS FILES (PATH/folderNNNNN/file number NNNNN.txt, empty files: a large volume quickly)
// PATH is absolute with '/' separators. Exits non-zero at the first command that fails.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}

namespace {

ntfs_volume* g_vol = nullptr;

void Split(const std::string& path, std::string& dir, std::string& name) {
  const auto slash = path.rfind('/');
  dir = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

ntfs_inode* Open(const std::string& path) { return ntfs_pathname_to_inode(g_vol, nullptr, path.c_str()); }

bool Create(const std::string& path, mode_t type, long long size) {
  std::string dir, name;
  Split(path, dir, name);
  ntfs_inode* d = Open(dir);
  if (d == nullptr) return false;
  ntfschar* uname = nullptr;
  const int len = ntfs_mbstoucs(name.c_str(), &uname);
  if (len < 0) return false;
  ntfs_inode* ni = ntfs_create(d, 0, uname, static_cast<u8>(len), type);
  free(uname);
  if (ni == nullptr) return false;
  bool ok = true;
  if (size > 0) {
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    std::vector<char> data(static_cast<size_t>(size), 'x');
    ok = na != nullptr && ntfs_attr_pwrite(na, 0, size, data.data()) == size;
    if (na != nullptr) ntfs_attr_close(na);
  }
  ntfs_inode_close(ni);
  ntfs_inode_close(d);
  return ok;
}

bool Link(const std::string& existing, const std::string& path) {
  std::string dir, name;
  Split(path, dir, name);
  ntfs_inode* ni = Open(existing);
  ntfs_inode* d = Open(dir);
  if (ni == nullptr || d == nullptr) return false;
  ntfschar* uname = nullptr;
  const int len = ntfs_mbstoucs(name.c_str(), &uname);
  const bool ok = len > 0 && ntfs_link(ni, d, uname, static_cast<u8>(len)) == 0;
  free(uname);
  ntfs_inode_close(ni);
  ntfs_inode_close(d);
  return ok;
}

bool DosName(const std::string& path, const std::string& shortName) {
  std::string dir, name;
  Split(path, dir, name);
  ntfs_inode* d = Open(dir);
  if (d == nullptr) return false;
  ntfs_inode* ni = ntfs_pathname_to_inode(g_vol, d, name.c_str());
  if (ni == nullptr) return false;
  // Closes both inodes.
  return ntfs_set_ntfs_dos_name(ni, d, shortName.c_str(), shortName.size(), 0) == 0;
}

ntfs_inode* CreateIn(ntfs_inode* dir, const std::string& name, mode_t type) {
  ntfschar* uname = nullptr;
  const int len = ntfs_mbstoucs(name.c_str(), &uname);
  if (len < 0) return nullptr;
  ntfs_inode* ni = ntfs_create(dir, 0, uname, static_cast<u8>(len), type);
  free(uname);
  return ni;
}

// Creates through open folder handles, without path look-ups, so that one mount serves every file.
bool Tree(const std::string& path, int dirs, int files) {
  ntfs_inode* root = Open(path);
  if (root == nullptr) return false;
  bool ok = true;
  for (int d = 0; ok && d < dirs; ++d) {
    char name[64];
    std::snprintf(name, sizeof name, "folder%05d", d);
    ntfs_inode* dir = CreateIn(root, name, S_IFDIR);
    ok = dir != nullptr;
    for (int f = 0; ok && f < files; ++f) {
      std::snprintf(name, sizeof name, "file number %05d.txt", f);
      ntfs_inode* ni = CreateIn(dir, name, S_IFREG);
      ok = ni != nullptr && ntfs_inode_close(ni) == 0;
    }
    if (dir != nullptr) ntfs_inode_close(dir);
  }
  ntfs_inode_close(root);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ntfsfixture IMAGE < commands\n");
    return 2;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(std::cin, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    // The library finds names made in the same session by path only after a fresh mount: one per command.
    if (g_vol != nullptr && ntfs_umount(g_vol, FALSE) != 0) return 1;
    g_vol = ntfs_mount(argv[1], NTFS_MNT_NONE);
    if (g_vol == nullptr) {
      std::perror("ntfs_mount");
      return 1;
    }
    bool ok = false;
    if (f[0] == "mkdir" && f.size() == 2) ok = Create(f[1], S_IFDIR, 0);
    else if (f[0] == "file" && f.size() == 3) ok = Create(f[1], S_IFREG, std::atoll(f[2].c_str()));
    else if (f[0] == "link" && f.size() == 3) ok = Link(f[1], f[2]);
    else if (f[0] == "links" && f.size() == 4) {
      std::string dir, name;
      Split(f[1], dir, name);
      ok = true;
      for (int i = 0; ok && i < std::atoi(f[2].c_str()); ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%03d", i);
        ok = Link(f[1], (dir == "/" ? "" : dir) + "/" + f[3] + suffix);
      }
    } else if (f[0] == "attrlist" && f.size() == 2) {
      ntfs_inode* ni = Open(f[1]);
      ok = ni != nullptr && ntfs_inode_add_attrlist(ni) == 0;
      if (ni != nullptr) ntfs_inode_close(ni);
    } else if (f[0] == "moveaway" && f.size() == 3) {
      ntfs_inode* ni = Open(f[1]);
      ntfs_attr_search_ctx* ctx = ni != nullptr ? ntfs_attr_get_search_ctx(ni, nullptr) : nullptr;
      const auto type = static_cast<ATTR_TYPES>(std::atoi(f[2].c_str()));
      ok = ctx != nullptr && ntfs_attr_lookup(type, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0 &&
           ntfs_attr_record_move_away(ctx, 0) == 0;
      if (ctx != nullptr) ntfs_attr_put_search_ctx(ctx);
      if (ni != nullptr) {
        ntfs_inode_mark_dirty(ni);
        ntfs_inode_close(ni);
      }
    } else if (f[0] == "tree" && f.size() == 4) {
      ok = Tree(f[1], std::atoi(f[2].c_str()), std::atoi(f[3].c_str()));
    } else if (f[0] == "dosname" && f.size() == 3) ok = DosName(f[1], f[2]);
    if (!ok) {
      std::fprintf(stderr, "ntfsfixture: line %d failed: %s (%s)\n", lineNo, line.c_str(), std::strerror(errno));
      ntfs_umount(g_vol, FALSE);
      return 1;
    }
  }
  return g_vol == nullptr || ntfs_umount(g_vol, FALSE) == 0 ? 0 : 1;
}
