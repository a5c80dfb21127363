// zvclient selfcheck: what a fresh default machine looks like through the platform.
#include "client/selfcheck.h"

#include <cstdio>
#include <string>
#include <vector>

#include "client/console.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/machine.h"
#include "win/system.h"
#include "win/text.h"
#include "win/volumes.h"

namespace {

std::string U8(const std::u16string& s) { return zvplatform::Utf16ToUtf8(s); }

std::string ErrorText(DWORD code) {
  return std::to_string(code) + " (" + U8(zvplatform::SystemMessage(code)) + ")";
}

struct Checker {
  int problems = 0;
  void Check(bool ok, const std::string& what) {
    if (ok) {
      std::printf("  ok      %s\n", what.c_str());
    } else {
      DWORD e = GetLastError();
      std::printf("  FAILED  %s: error %s\n", what.c_str(), ErrorText(e).c_str());
      ++problems;
    }
  }
};

std::u16string Buffer(DWORD (*fill)(DWORD, LPWSTR)) {
  WCHAR buf[MAX_PATH + 1] = {};
  DWORD n = fill(MAX_PATH + 1, buf);
  return n && n <= MAX_PATH ? std::u16string(buf, n) : std::u16string();
}

const char* DriveTypeName(UINT t) {
  switch (t) {
    case DRIVE_FIXED: return "fixed";
    case DRIVE_REMOVABLE: return "removable";
    case DRIVE_CDROM: return "CD-ROM";
    case DRIVE_REMOTE: return "remote";
    case DRIVE_RAMDISK: return "RAM disk";
    case DRIVE_NO_ROOT_DIR: return "no root";
    default: return "unknown";
  }
}

void ShowDrives(Checker& c) {
  WCHAR list[256] = {};
  DWORD n = GetLogicalDriveStringsW(256, list);
  c.Check(n > 0 && n < 256, "drive letters listed");
  for (const WCHAR* root = list; *root; root += zvplatform::WideLength(root) + 1) {
    WCHAR label[64] = {}, fs[32] = {};
    DWORD serial = 0, maxName = 0, flags = 0;
    UINT type = GetDriveTypeW(root);
    std::printf("  drive   %s %-9s", U8(root).c_str(), DriveTypeName(type));
    if (GetVolumeInformationW(root, label, 64, &serial, &maxName, &flags, fs, 32)) {
      ULARGE_INTEGER avail{}, total{}, free{};
      GetDiskFreeSpaceExW(root, &avail, &total, &free);
      std::printf(" %-5s label \"%s\" serial %04X-%04X, %llu MiB free of %llu MiB\n", U8(fs).c_str(),
                  U8(label).c_str(), serial >> 16, serial & 0xFFFF,
                  static_cast<unsigned long long>(avail.QuadPart >> 20),
                  static_cast<unsigned long long>(total.QuadPart >> 20));
    } else {
      DWORD e = GetLastError();
      std::printf(" %s\n", e == ERROR_NOT_READY ? "no medium" : ErrorText(e).c_str());
    }
  }
}

void CheckFiles(Checker& c, const std::u16string& windows) {
  std::u16string explorer = windows + u"\\explorer.exe";
  DWORD a = GetFileAttributesW(explorer.c_str());
  c.Check(a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY), "the shell " + U8(explorer) + " is there");
  std::u16string folded = zvplatform::ToLower(windows) + u"\\EXPLORER.EXE";
  c.Check(GetFileAttributesW(folded.c_str()) == a, "names are found whatever their case (" + U8(folded) + ")");

  std::u16string temp = Buffer(GetTempPathW);
  c.Check(!temp.empty(), "private temporary folder " + U8(temp));
  std::u16string one = temp + u"selfcheck.txt", two = temp + u"selfcheck copy.txt";
  static const char kText[] = "zvclient self-check\r\n";
  HANDLE h = CreateFileW(one.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  bool wrote = h != INVALID_HANDLE_VALUE && WriteFile(h, kText, sizeof kText - 1, &done, nullptr) &&
               FlushFileBuffers(h) && done == sizeof kText - 1;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  c.Check(wrote, "a file is written");
  c.Check(CopyFileExW(one.c_str(), two.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS) != FALSE,
          "the file is copied");
  char back[64] = {};
  h = CreateFileW(two.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  bool read = h != INVALID_HANDLE_VALUE && ReadFile(h, back, sizeof back, &done, nullptr) &&
              std::string(back, done) == kText;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  c.Check(read, "the copy reads back the same bytes");
  c.Check(DeleteFileW(one.c_str()) && DeleteFileW(two.c_str()), "both files are deleted");

  WIN32_FIND_DATAW fd;
  std::u16string pattern = windows + u"\\*.*";
  HANDLE f = FindFirstFileW(pattern.c_str(), &fd);
  int names = 0;
  if (f != INVALID_HANDLE_VALUE) {
    do ++names;
    while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  c.Check(names > 2, "the Windows folder lists " + std::to_string(names) + " names (with . and ..)");
}

}  // namespace

int RunSelfCheck(bool keepMachine) {
  std::string folder = zvplatform::NewMachineFolder("zv-selfcheck-");
  if (folder.empty()) {
    zvclient::Complain("cannot make a machine folder under the temporary folder: error %s",
                ErrorText(GetLastError()).c_str());
    return 1;
  }
  if (!zvplatform::WriteDefaultMachine(folder)) {
    zvclient::Complain("cannot build a default machine in %s: error %s", folder.c_str(),
                ErrorText(GetLastError()).c_str());
    zvplatform::RemoveMachineFolder(folder);
    return 1;
  }
  zvplatform::UseMachine(folder);
  std::printf("zvclient: platform self-check on a fresh default machine in %s\n", folder.c_str());
  Checker c;
  std::string problem = zvplatform::MachineProblem();
  c.Check(problem.empty(), "the machine loads" + (problem.empty() ? std::string() : ": " + problem));
  if (problem.empty()) {
    std::u16string windows = Buffer([](DWORD n, LPWSTR b) -> DWORD { return GetWindowsDirectoryW(b, n); });
    std::u16string system = Buffer([](DWORD n, LPWSTR b) -> DWORD { return GetSystemDirectoryW(b, n); });
    c.Check(!windows.empty(), "Windows folder " + U8(windows) + ", system folder " + U8(system));
    ShowDrives(c);
    CheckFiles(c, windows);
  }
  zvplatform::UseMachine("");
  if (keepMachine) std::printf("  machine kept in %s (use it with ZV_MACHINE=%s)\n", folder.c_str(), folder.c_str());
  else zvplatform::RemoveMachineFolder(folder);
  std::printf("zvclient: self-check %s\n", c.problems ? "FAILED" : "passed");
  return c.problems ? 1 : 0;
}
