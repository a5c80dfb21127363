// Seeding the registry of the active machine (see registry_seed.h).
#include "platform/testing/registry_seed.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/registry_store.h"
#include "win/registry.h"
#include "win/text.h"

namespace zvtesting {

namespace {

struct Root {
  const char16_t* name;
  HKEY key;
};
const Root kRoots[] = {
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKEY_USERS", HKEY_USERS},
};

void Write(HKEY root, const std::u16string& path, const zvplatform::reg::Key& key) {
  HKEY k = nullptr;
  // The 64-bit view writes the path as given, Wow6432Node included.
  const LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &k, nullptr);
  ASSERT_EQ(rc, ERROR_SUCCESS) << "seeding key " << zvplatform::Utf16ToUtf8(path);
  for (const auto& v : key.values) {
    EXPECT_EQ(RegSetValueExW(k, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())),
              ERROR_SUCCESS)
        << "seeding value " << zvplatform::Utf16ToUtf8(v.name);
  }
  RegCloseKey(k);
  for (const auto& [folded, child] : key.subkeys) Write(root, path.empty() ? child.name : path + u"\\" + child.name, child);
}

}  // namespace

void SeedRegistry(std::string_view text) {
  zvplatform::reg::Key tree;
  std::string error;
  ASSERT_TRUE(zvplatform::reg::ParseStore("ZV-REGISTRY 1\n" + std::string(text), tree, &error)) << error;
  for (const auto& [folded, top] : tree.subkeys) {
    const Root* root = nullptr;
    for (const Root& r : kRoots)
      if (zvplatform::EqualsNoCase(r.name, top.name)) root = &r;
    ASSERT_NE(root, nullptr) << "no such root: " << zvplatform::Utf16ToUtf8(top.name);
    Write(root->key, u"", top);
  }
}

}  // namespace zvtesting
