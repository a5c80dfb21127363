// The machine's security store: the owner and access list that Windows calls set on files and
// folders, kept in the state file "security" (never in host permissions, which stay as they are).
//
// Text format, UTF-8, one object per line:
//   <path> TAB <owner SID> TAB <DACL>
// <path> is the object's host path relative to the machine folder, with '%', TAB, CR and LF written
// as %25, %09, %0D, %0A. The owner is a SID in string form ("S-1-5-32-544"). The DACL is "NULL" (no
// access control: everyone may do everything) or "D:" followed by one "(type;flags;mask;SID)" per
// ACE in order, type and flags as two hex digits, the mask as eight ("(00;02;101FFFFF;S-1-1-0)").
// Lines that are empty are skipped; any other malformed line refuses the whole text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvplatform::secstore {

// A SID as its binary form (revision 1, authority, sub-authorities): what PSID points to.
using SidBytes = std::vector<std::uint8_t>;

struct Ace {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t mask = 0;
  SidBytes sid;
  bool operator==(const Ace&) const = default;
};

struct Descriptor {
  SidBytes owner;
  bool nullDacl = true;  // no DACL: access is not controlled
  std::vector<Ace> dacl;
  bool operator==(const Descriptor&) const = default;
};

using Store = std::map<std::string, Descriptor>;

// What a file has before anything was set on it: owned by the Administrators group, no DACL.
Descriptor DefaultDescriptor();

// "S-1-5-32-544" <-> binary; nullopt for a malformed text or binary form.
std::optional<SidBytes> SidFromString(std::string_view text);
std::optional<std::string> SidToString(const std::uint8_t* sid, std::size_t available);
// Length of a well-formed binary SID within `available` bytes; 0 when it is not one.
std::size_t SidLength(const std::uint8_t* sid, std::size_t available);

bool Parse(std::string_view text, Store* out);
std::string Serialize(const Store& store);

}  // namespace zvplatform::secstore
