// The rules builder's input files on arbitrary bytes: the input, cut at its first three 0x01 bytes,
// becomes "AdrConfig.xml", "ZVAppDrv.xml", an item's "Desc.xml" and "ADRInfos.xml". Reading them
// never crashes, and every rule names a folder below the host drive in a terminated field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "splitter/adrrules/adrrulesgen.h"
#include "testing/machine_builder.h"
#include "win/files.h"
#include "win/modules.h"
#include "fuzz_files.h"

// The ODBC driver manager keeps allocations of its own; none of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libodbc\nleak:libglib-2.0.so\n"; }

namespace {

zvtesting::MachineBuilder* g_machine = nullptr;

using zvfuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder();
  g_machine->Drive(u'C').Directory(u"C:\\ADR").File(u"C:\\Items\\A\\a.bin", "aaaa").Build();
  // The database never opens here (no such file), but the ODBC files stay away from the user's.
  const std::string odbc = g_machine->Folder() + "/odbc";
  std::filesystem::create_directories(odbc);
  setenv("HOME", odbc.c_str(), 1);
  setenv("ODBCSYSINI", odbc.c_str(), 1);
  setenv("ODBCINI", (odbc + "/.odbc.ini").c_str(), 1);
  zvplatform::SetProgramPath(u"C:\\ADR\\client.exe");
  std::atexit([] { delete g_machine; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) return 0;
  const char16_t* files[] = {u"C:\\ADR\\AdrConfig.xml", u"C:\\ADR\\ZVAppDrv.xml", u"C:\\Items\\A\\Desc.xml",
                             u"C:\\ADRInfos.xml"};
  std::size_t start = 0;
  for (int f = 0; f < 4; ++f) {
    std::size_t end = start;
    while (end < size && (f == 3 || data[end] != 0x01)) ++end;
    if (!zvfuzz::WriteBytes(files[f], data + start, end - start)) return 0;
    start = end < size ? end + 1 : end;
  }
  zvadr::ADRRulesGen gen;
  gen.ReadArchiveLimits(u"C:\\ADRInfos.xml");
  Check(gen.SetADRPath(u"C:\\ADR") == S_OK);
  zvadr::RuleVector rules;
  gen.GetADRRules(rules);
  for (const zvfilecopier::ZVModuleRule& r : rules) {
    Check(std::char_traits<char16_t>::length(r.SourcePath) < MAX_PATH);
    Check(std::char_traits<char16_t>::length(r.TargetPath) < MAX_PATH);
    Check(r.SourcePath[0] == u'C' && r.SourcePath[1] == u':');
  }
  gen.IsSplitPossibleWith(rules, 650);
  return 0;
}
