// The applications-and-drivers split check: the rules of the archive (from the rules builder and
// from an optional "appdriv.xml"), whether they split over CD, DVD and DVD DL, the outside splitter
// module run over them, and one source entry per rule for the edition.
#pragma once

#include <map>
#include <vector>

#include "foundation/ZVXmlInterface.h"
#include "splitter/adrrules/adrrulesgen.h"
#include "win/types.h"

namespace ZrvGenericArchiver {

// One rule handed back to the edition as a source of the copy.
struct ADRSourceEntry {
  wstring16 SourcePath;
  wstring16 TargetPath;
  LONG Location = 0;  // a ZVRuleLocation value, 0 when none
  bool operator==(const ADRSourceEntry&) const = default;
};
using ADRSourceEntries = std::vector<ADRSourceEntry>;

class XmlVisitor {
 public:
  virtual ~XmlVisitor() = default;
  virtual void Visit(zvlib::IZVXmlNode* node) = 0;
};

// Turns "FullPath", "TargetPath" and "Location" elements into rules: a FullPath starts a rule, the
// other two complete the rule started last. One met before any rule, or after a FullPath that did
// not fit a rule, is ignored with a warning; a text longer than a rule field is skipped, never cut.
class MyVisitor : public XmlVisitor {
 public:
  explicit MyVisitor(zvadr::RuleVector& rules);
  void Visit(zvlib::IZVXmlNode* node) override;

  zvadr::RuleVector& m_Rules;
  LONG m_Count = 0;  // FullPath elements seen
  std::map<wstring16, LONG> m_Locations;

 private:
  bool m_HasRule = false;  // the last FullPath started a rule
};

// Visits every element of an XML file in document order.
class XmlDocumentWalker {
 public:
  XmlDocumentWalker(const wstring16& path, XmlVisitor* visitor);
  ~XmlDocumentWalker();
  XmlDocumentWalker(const XmlDocumentWalker&) = delete;
  XmlDocumentWalker& operator=(const XmlDocumentWalker&) = delete;

  HRESULT Walk(zvlib::IZVXmlNode* node = nullptr);

  HRESULT m_LoadResult = E_FAIL;
  wstring16 m_Path;
  XmlVisitor* m_Visitor;
  zvlib::IZVXml* m_Xml = nullptr;
};

// S_OK, or E_FAIL when no rules builder can be made (then `sources` gets nothing). "appdriv.xml" is
// taken from the applications-and-drivers folder, else from the install folder.
HRESULT ADRSplitCheck(LPCWSTR adrPath, LPCWSTR installPath, ADRSourceEntries& sources);

}  // namespace ZrvGenericArchiver
