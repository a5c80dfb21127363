// Exclusion list files: arbitrary bytes as the list of the Windows 7 lister and of the ORL listing
// over a folder root, beside a folder the entries must never reach. Every listed path stays below
// the root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "archiver/editions/ORLRPMgr.h"
#include "archiver/rplister.h"
#include "platform/testing/machine_builder.h"
#include "tests/fuzz/fuzz_files.h"
#include "win/text.h"

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;

void CheckBelowRoot(const ZrvGenericArchiver::rplister::RPPathSet& result) {
  for (const wstring16& path : result)
    if (!ZrvGenericArchiver::rplister::StartsWithNoCase(path, u"C:\\RP\\")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder;
  g_machine->Drive(u'C');
  for (const char16_t* f : {u"C:\\RP\\Boot\\Fonts\\a.ttf", u"C:\\RP\\Boot\\BCD", u"C:\\RP\\preload\\Tmp1\\x",
                            u"C:\\RP\\preload\\big.wim", u"C:\\RP\\Recovery\\WindowsRE\\WinRE.WIM", u"C:\\RP\\Data\\d",
                            u"C:\\RP\\Master.LOG", u"C:\\RP\\boot\\b", u"C:\\Secret\\s.txt", u"C:\\RPX\\y"})
    g_machine->File(f, "x");
  g_machine->Symlink(u"C:\\RP\\Link", g_machine->HostPath(u"C:\\Secret"));
  g_machine->Build();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!zvfuzz::WriteBytes(u"C:\\excl.xml", data, size)) return 0;
  ZrvGenericArchiver::rplister::RPListerWinSeven lister;
  std::vector<wstring16> exclusions;
  ZrvGenericArchiver::rplister::RPPathSet result;
  lister.list(u"C:\\RP", result, u"C:\\excl.xml", exclusions);
  CheckBelowRoot(result);
  ZrvGenericArchiver::rplister::RPPathSet orl;
  ZrvGenericArchiver::ORLRPMgr().listRecoveryPartition(u"C:\\RP\\", orl, u"C:\\excl.xml");
  CheckBelowRoot(orl);
  return 0;
}
