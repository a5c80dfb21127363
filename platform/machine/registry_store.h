// The registry of a machine as a tree of keys and typed values, and its text form, shared by the
// machine's store file and by offline hive files (see registry_store.cpp for the format).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace zvplatform::reg {

struct Value {
  std::u16string name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Windows keeps a registry tree at most 512 keys deep: the store counts from the top key
// (HKEY_LOCAL_MACHINE is depth 1), a hive file from its root ("[\A]" is depth 1).
constexpr std::size_t kMaxKeyDepth = 512;

struct Key {
  std::u16string name;                     // as created; lookups fold case
  std::vector<Value> values;               // in the order first set, as Windows enumerates them
  std::map<std::u16string, std::size_t> valueIndex;  // upper-cased name -> position in `values`
  std::map<std::u16string, Key> subkeys;   // by upper-cased name: enumeration in name order
  std::string hiveFile;                    // non-empty: an offline hive is mounted here (its file's Windows path)
  DWORD hiveError = 0;                     // a mounted hive whose file could not be read: why

  Key* Child(std::u16string_view childName);
  const Key* Child(std::u16string_view childName) const;
  Key& CreateChild(std::u16string_view childName, bool* created = nullptr);
  bool RemoveChild(std::u16string_view childName);
  Value* FindValue(std::u16string_view valueName);
  void SetValue(std::u16string_view valueName, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::u16string_view valueName);
  void ClearValues();
};

// Splits "A\B\C" into its components. False for an empty component inside the path (a doubled
// or leading separator); one trailing separator is accepted.
bool SplitPath(std::u16string_view path, std::vector<std::u16string>& parts);

// Whole-store text: keys below `root` written with paths from the root's children
// ("[HKEY_LOCAL_MACHINE\SOFTWARE]"), keys holding a mounted hive as a mount line and without their
// content. Hive text: the root is "[\]", its keys "[\Sub]".
std::string SerializeStore(const Key& root);
std::string SerializeHive(const Key& hiveRoot);

// Parsers; on malformed text (a key deeper than kMaxKeyDepth included) false with the line number
// and reason in `error`. ParseStore fills
// the mount points' `hiveFile` and leaves their content empty.
bool ParseStore(std::string_view text, Key& root, std::string* error);
bool ParseHive(std::string_view text, Key& hiveRoot, std::string* error);

}  // namespace zvplatform::reg
