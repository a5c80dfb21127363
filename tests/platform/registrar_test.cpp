// The registrar: scripts registered into and unregistered from the machine's registry, compared
// with the whole tree that results; refused scripts change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/machine_builder.h"
#include "testing/registry_seed.h"
#include "win/comserver.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using zvplatform::com::RunRegistrarScript;
using zvtesting::RegistryText;

class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override { m_.Default().Build(); }
  zvtesting::MachineBuilder m_;
};

constexpr char16_t kScript[] = uR"(HKCR
{
	NoRemove Kinds
	{
		'%NAME%' = s 'It''s %NAME% at 100%%'
		{
			val Count = d '42'
			val Mask = d '0x10'
			val Raw = b '01FF'
			val Path = e '%%SystemRoot%%\x'
		}
		ForceRemove Fresh
		Delete Stale
	}
})";

const std::vector<zvplatform::com::Replacement> kNames{{u"NAME", u"Widget"}};

TEST_F(RegistrarTest, RegisterWritesTheTreeAndUnregisterKeepsOnlyNoRemoveKeys) {
  zvtesting::SeedRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Kinds\Fresh\Old]
"Left"=sz:"over"
[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Kinds\Stale]
"Gone"=sz:"soon"
)");
  ASSERT_EQ(RunRegistrarScript(kScript, kNames, true), S_OK);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Kinds"),
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\Kinds]\n"
            "[HKEY_CLASSES_ROOT\\Kinds\\Fresh]\n"
            "[HKEY_CLASSES_ROOT\\Kinds\\Widget]\n"
            "@=sz:\"It's Widget at 100%\"\n"
            "\"Count\"=dword:0000002a\n"
            "\"Mask\"=dword:00000010\n"
            "\"Raw\"=hex:01,ff\n"
            "\"Path\"=expand:\"%SystemRoot%\\\\x\"\n")
      << "ForceRemove emptied Fresh, Delete removed Stale";

  ASSERT_EQ(RunRegistrarScript(kScript, kNames, false), S_OK);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Kinds"),
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\Kinds]\n");
  EXPECT_EQ(RunRegistrarScript(kScript, kNames, false), S_OK) << "unregistering twice finds nothing to remove";
}

TEST_F(RegistrarTest, UnregisterLeavesAKeyThatStillHasSubKeysOfOthers) {
  ASSERT_EQ(RunRegistrarScript(kScript, kNames, true), S_OK);
  zvtesting::SeedRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Kinds\\Widget\\Theirs]\n");
  ASSERT_EQ(RunRegistrarScript(kScript, kNames, false), S_OK);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Kinds"),
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\Kinds]\n"
            "[HKEY_CLASSES_ROOT\\Kinds\\Widget]\n"
            "@=sz:\"It's Widget at 100%\"\n"
            "[HKEY_CLASSES_ROOT\\Kinds\\Widget\\Theirs]\n")
      << "its own named values go, the key and its default stay";
}

TEST_F(RegistrarTest, MalformedScriptsChangeNothing) {
  const char16_t* const kBad[] = {
      u"HKCR { A = s 'x' ",                  // no closing brace
      u"HKXX { A }",                         // unknown root
      u"HKCR { A = s 'unterminated }",       // open quote
      u"HKCR { A = q 'x' }",                 // unknown value kind
      u"HKCR { A { val = s 'x' } }",         // value without a name
      u"HKCR { A = d '12x' }",               // not a number
      u"HKCR { A = d '0x100000000' }",       // beyond 32 bits
      u"HKCR { A = b '0' }",                 // half a byte
      u"HKCR { A = s '%UNKNOWN%' }",         // no such replacement
      u"HKCR { A = s '50%' }",               // lone percent sign
      u"HKCR { Good } HKCR { Bad = }",       // a later error refuses the whole script
  };
  for (const char16_t* script : kBad) {
    EXPECT_EQ(RunRegistrarScript(script, kNames, true), DISP_E_EXCEPTION) << zvplatform::Utf16ToUtf8(script);
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"Good"), "");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"A"), "");
  }
  std::u16string deep = u"HKCR {";
  for (int i = 0; i < 100; ++i) deep += u" K {";
  for (int i = 0; i < 101; ++i) deep += u" }";
  EXPECT_EQ(RunRegistrarScript(deep, kNames, true), DISP_E_EXCEPTION) << "nesting is bounded";
}

// A name that holds a NUL would reach the registry cut short at it; one that starts with it is the
// empty name, the root itself, which ForceRemove or Delete would wipe (it once recursed until the
// stack overflowed).
TEST_F(RegistrarTest, ANameWithANulIsRefusedAndTheRootStays) {
  using namespace std::literals;
  ASSERT_EQ(RunRegistrarScript(kScript, kNames, true), S_OK);
  const std::string before = RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"");
  ASSERT_NE(before, "");
  for (const std::u16string_view script : {u"HKCR { ForceRemove \0Gone { A } }"sv, u"HKCR { Delete \0Gone }"sv,
                                           u"HKCR { Kinds\0Gone }"sv, u"HKCR { Kinds { val \0V = s 'x' } }"sv}) {
    for (const bool registering : {true, false})
      EXPECT_EQ(RunRegistrarScript(std::u16string(script), kNames, registering), DISP_E_EXCEPTION)
          << zvplatform::Utf16ToUtf8(script) << (registering ? " registered" : " unregistered");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u""), before);
  }
}

// A repeated registration leaves what is already in place, so that a server registered again while
// it is in use never disappears under its users; ForceRemove still drops what the script does not
// name. Registrations running at once all succeed, one after the other.
TEST_F(RegistrarTest, RegisteringAgainWhileOthersReadAndRegisterKeepsTheKeys) {
  constexpr char16_t kServer[] = uR"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {1} = s 'Server'
		{
			InprocServer32 = s 'server.dll'
			{
				val ThreadingModel = s 'Apartment'
			}
		}
	}
})";
  zvtesting::SeedRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{1}]
@=sz:"Old"
"Extra"=sz:"gone"
[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{1}\Stale]
)");
  ASSERT_EQ(RunRegistrarScript(kServer, {}, true), S_OK);
  const std::string registered = RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"CLSID\\{1}");
  EXPECT_EQ(registered,
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{1}]\n"
            "@=sz:\"Server\"\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32]\n"
            "@=sz:\"server.dll\"\n"
            "\"ThreadingModel\"=sz:\"Apartment\"\n");

  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i)
        if (RunRegistrarScript(kServer, {}, true) != S_OK) ++failures;
    });
  std::thread reader([&] {
    while (!done) {
      HKEY key = nullptr;
      WCHAR text[64];
      DWORD size = sizeof text;
      if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{1}\\InprocServer32", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        ++misses;
        continue;
      }
      if (RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
        ++misses;
      RegCloseKey(key);
    }
  });
  for (std::thread& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(misses, 0) << "the registered class was gone while it was registered again";
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"CLSID\\{1}"), registered);
}

}  // namespace
