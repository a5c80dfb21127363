// Seeding the registry of the active machine (see registry_seed.h).
#include "platform/testing/registry_seed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

namespace {

bool Read(HKEY root, const std::u16string& path, zvplatform::reg::Key& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  WCHAR name[16384];
  for (DWORD i = 0;; ++i) {
    DWORD nameLength = 16384, type = 0, bytes = 0;
    if (RegEnumValueW(k, i, name, &nameLength, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(bytes);
    nameLength = 16384;
    RegEnumValueW(k, i, name, &nameLength, nullptr, &type, data.data(), &bytes);
    key.SetValue(std::u16string_view(name, nameLength), type, std::move(data));
  }
  std::vector<std::u16string> children;
  for (DWORD i = 0;; ++i) {
    DWORD nameLength = 16384;
    if (RegEnumKeyExW(k, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, nameLength);
  }
  RegCloseKey(k);
  for (const std::u16string& child : children)
    Read(root, path.empty() ? child : path + u"\\" + child, key.CreateChild(child));
  return true;
}

}  // namespace

std::string RegistryText(HKEY root, std::u16string_view rootName, std::u16string_view subKey) {
  zvplatform::reg::Key top;
  zvplatform::reg::Key* at = &top.CreateChild(rootName);
  std::vector<std::u16string> parts;
  if (!subKey.empty() && !zvplatform::reg::SplitPath(subKey, parts)) return {};
  for (const std::u16string& part : parts) at = &at->CreateChild(part);
  if (!Read(root, std::u16string(subKey), *at)) return {};
  const std::string text = zvplatform::reg::SerializeStore(top);
  return text.substr(text.find('\n') + 1);  // without the store's first line
}

}  // namespace zvtesting
