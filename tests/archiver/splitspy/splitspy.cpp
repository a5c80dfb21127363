// A splitter module for the split check's tests: it records what the check hands it into
// "C:\splitspy.txt", one "name=value" line each, with whether the output folder existed then and
// what the check's callback answered.
#include <cstdio>
#include <string>

#include "archiver/modules/ZVSplit/zvsplit.h"
#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"

namespace {

using ZrvGenericArchiver::iCZVSplit;

class SplitSpy : public iCZVSplit {
 public:
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  BOOL SetupSplit(LPCWSTR volume, zvadr::RuleVector& rules, LPCWSTR disp, DWORD mask, DWORD size, DWORD method,
                  LPCWSTR output, zvfilecopier::SPLITCB cb, LPVOID user) override {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(mask));
    const DWORD attributes = GetFileAttributesW(output);
    m_Text += "volume=" + zvplatform::Utf16ToUtf8(volume) + "\nrules=" + std::to_string(rules.size()) +
              "\nmedia=" + zvplatform::Utf16ToUtf8(disp) + "\nmask=" + hex + "\nsize=" + std::to_string(size) +
              "\nmethod=" + std::to_string(method) + "\noutput=" + zvplatform::Utf16ToUtf8(output) +
              "\noutputIsFolder=" + std::to_string(attributes != INVALID_FILE_ATTRIBUTES &&
                                                   (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) +
              "\ncallback=" + std::to_string(cb ? cb(zvfilecopier::SPLITCB_FILE, nullptr, 7, user) : -1) +
              "\nuser=" + std::to_string(user != nullptr) + "\n";
    // The outcome the module leaves in its output folder.
    HANDLE h = CreateFileW((std::u16string(output) + u"\\Split.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return TRUE;
  }
  LONG Split() override {
    m_Text += "split\n";
    HANDLE h = CreateFileW(u"C:\\splitspy.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(h, m_Text.data(), static_cast<DWORD>(m_Text.size()), &written, nullptr);
    CloseHandle(h);
    return 1;
  }

 private:
  std::string m_Text;
};

}  // namespace

ZV_MODULE_EXPORT iCZVSplit* GetZVSplitInterface() { return new SplitSpy(); }
