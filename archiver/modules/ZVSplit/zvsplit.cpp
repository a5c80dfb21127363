// Our stand-in of the maker's outside splitter module: it counts how many media of the given size
// the rules need and writes that plan as "Split.txt" into the output folder it is given.
#include "zvsplit.h"

#include <string>

#include "win/files.h"
#include "win/modules.h"
#include "win/text.h"

namespace {

using ZrvGenericArchiver::iCZVSplit;

class ZVSplitStandIn : public iCZVSplit {
 public:
  // The four reserved operations do nothing and answer E_NOTIMPL. They fill the interface's slots
  // ahead of SetupSplit and Split.
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }

  // Only records its arguments for Split. Of the rules it keeps just their count, and null texts
  // become empty. It returns TRUE only when an output folder was given, because Split writes
  // nothing without one.
  BOOL SetupSplit(LPCWSTR strVolumeID, zvadr::RuleVector& vtRules, LPCWSTR strDispFlag, DWORD dwMediaMask,
                  DWORD dwSplitSize, DWORD /*dwOutputMethod*/, LPCWSTR strOutputDir, zvfilecopier::SPLITCB lpCB,
                  LPVOID lpUserParam) override {
    m_Volume = strVolumeID ? strVolumeID : u"";
    m_Disp = strDispFlag ? strDispFlag : u"";
    m_Rules = vtRules.size();
    m_Mask = dwMediaMask;
    m_Size = dwSplitSize;
    m_Output = strOutputDir ? strOutputDir : u"";
    m_CB = lpCB;
    m_User = lpUserParam;
    return !m_Output.empty();
  }

  // Returns 0 when no output folder is set, when the callback answers the begin notice with
  // SPLITCB_ABORT, or when the file cannot be created. Otherwise it writes the recorded settings
  // as CRLF-ended key=value lines in UTF-8, sends SPLITCB_END with 1 and returns 1.
  LONG Split() override {
    if (m_Output.empty()) return 0;
    if (m_CB && m_CB(zvfilecopier::SPLITCB_BEGIN, nullptr, 0, m_User) == zvfilecopier::SPLITCB_ABORT) return 0;
    const std::string text = "VolumeID=" + zvplatform::Utf16ToUtf8(m_Volume) + "\r\nMedia=" +
                             zvplatform::Utf16ToUtf8(m_Disp) + "\r\nMask=" + std::to_string(m_Mask) +
                             "\r\nSize=" + std::to_string(m_Size) + "\r\nRules=" + std::to_string(m_Rules) + "\r\n";
    const std::u16string file = m_Output + (m_Output.ends_with(u'\\') ? u"" : u"\\") + u"Split.txt";
    // CREATE_ALWAYS replaces any earlier Split.txt, and share mode 0 keeps others out of the file
    // while it is written.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    if (m_CB) m_CB(zvfilecopier::SPLITCB_END, nullptr, 1, m_User);
    return 1;
  }

 private:
  std::u16string m_Volume, m_Disp, m_Output;
  std::size_t m_Rules = 0;
  DWORD m_Mask = 0, m_Size = 0;
  zvfilecopier::SPLITCB m_CB = nullptr;
  LPVOID m_User = nullptr;
};

}  // namespace

ZV_MODULE_EXPORT iCZVSplit* GetZVSplitInterface() { return new ZVSplitStandIn(); }
