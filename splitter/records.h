// Records that cross the splitter's interface: rules, rule locations, placed-entry descriptions
// and the split callback with its events.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "win/errors.h"
#include "win/types.h"

#include "splitter/ztext.h"

namespace zvfilecopier {

class CZVPathRules;

// Where a rule's source may go. The rules file knows the texts of 1 to 4 only.
enum ZVRuleLocation : LONG {
  ZVLOC_FIRST = 1,
  ZVLOC_LAST = 2,
  ZVLOC_ALL = 3,
  ZVLOC_ANY = 4,
  ZVLOC_NOTFIRST = 5,
  ZVLOC_NOTLAST = 6,
};
using MediaDescriptEnum = ZVRuleLocation;
using MediaDescriptEnumVector = std::vector<MediaDescriptEnum>;

// One rule in the form iCZVSplit::SetupSplit takes. The word before Location keeps the pair
// Location/LocationNotForced on an 8-byte boundary: the media planner stores a 64-bit placement
// flag there, low half in Location, high half in LocationNotForced.
struct ZVRule {
  LONG AllTogether;
  LONG Action;  // 1 INCLUDE, 0 EXCLUDE
  LONG RuleID;
  WCHAR SourcePath[MAX_PATH];
  WCHAR TargetPath[MAX_PATH];
  LONG Reserved;
  LONG Location;           // a ZVRuleLocation
  LONG LocationNotForced;  // non-zero: written without a location, read back as Any
};
static_assert(offsetof(ZVRule, SourcePath) == 12 && offsetof(ZVRule, TargetPath) == 532);
static_assert(offsetof(ZVRule, Location) == 1056 && offsetof(ZVRule, LocationNotForced) == 1060);
static_assert(sizeof(ZVRule) == 1064);

using RuleVector = std::vector<ZVRule>;

// The same rule with its paths at their length, as views of texts its maker keeps until the setup
// that takes the rule has returned: a plan of many entries makes a rule for each, and ZVRule's two
// fixed path fields take most of its 1064 bytes.
struct ZVPlanRule {
  LONG AllTogether = 0;
  LONG Action = 0;
  LONG RuleID = 0;
  std::u16string_view SourcePath;
  std::u16string_view TargetPath;
  LONG Location = 0;
  LONG LocationNotForced = 0;
};

using PlanRuleVector = std::vector<ZVPlanRule>;

// The same rule as the maker's outside splitter module and the applications-and-drivers rules
// builder exchange it: six fields, no gap, 1056 bytes.
struct ZVModuleRule {
  LONG AllTogether;
  LONG Action;
  LONG RuleID;
  WCHAR SourcePath[MAX_PATH];
  WCHAR TargetPath[MAX_PATH];
  LONG Location;
};
static_assert(offsetof(ZVModuleRule, AllTogether) == 0 && offsetof(ZVModuleRule, Action) == 4);
static_assert(offsetof(ZVModuleRule, RuleID) == 8 && offsetof(ZVModuleRule, SourcePath) == 12);
static_assert(offsetof(ZVModuleRule, TargetPath) == 532 && offsetof(ZVModuleRule, Location) == 1052);
static_assert(sizeof(ZVModuleRule) == 1056);

using ModuleRuleVector = std::vector<ZVModuleRule>;

ZVModuleRule ToModuleRule(const ZVRule& rule);
ZVRule FromModuleRule(const ZVModuleRule& rule);

// A file or folder of the catalog, and of a medium once placed.
struct FileDesc {
  CZVPathRules* pPathRules = nullptr;  // not owned: belongs to the rules catalog
  DWORD dwAttributes = 0;              // 0x10: a folder standing for its whole content
  DWORD dwMediaIndex = 0;
  INT iGroupID = -1;
  CZVString strDate;        // local last-write time, "%Y%m%d%H%M%S"
  CZVString strFileName;    // full source path
  CZVString strTargetPath;  // folder on the medium
  LONGLONG llSize = 0;
};

enum ZVSplitEvent : DWORD {
  SPLITCB_BEGIN = 0,
  SPLITCB_POLL = 1,
  SPLITCB_END = 2,
  SPLITCB_NEW_MEDIA = 3,
  SPLITCB_FILE = 4,
};

// Attribute bit of a folder entry (it stands for the whole folder).
constexpr DWORD kFolderAttribute = 0x10;

// Reply 1 to BEGIN, POLL or END aborts; any reply but 0 to FILE means the receiver could not
// record the entry, which fails the split.
using SPLITCB = LONG (*)(DWORD dwEvent, FileDesc* pFileDesc, DWORD dwValue, LPVOID lpUserParam);
constexpr LONG SPLITCB_ABORT = 1;

}  // namespace zvfilecopier
