// zvlib::CXMLFinder on real files of a fresh machine: typed reads, write-back of a changed document,
// branch creation.
#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "foundation/XMLFinder.h"

using namespace zvlib;
using xmltest::Take;

namespace {

// Each test gets a fresh machine with an empty C:\data.
class FinderTest : public xmltest::MachineTest {};

// The HRESULT the finder answers for a path that selects no node.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);

}  // namespace

TEST_F(FinderTest, GetConvertsTextOrLeavesTheDefault) {
  // Num has blanks around it, Neg a trailing non-digit, Empty no text, and Name an inner tab and a
  // trailing newline.
  machine_.File(u"C:\\data\\s.xml", "<Root><Num> 12 </Num><Neg>-3x</Neg><Empty/><Name>disc\tone\n</Name></Root>");
  CXMLFinder finder(u"C:\\data\\s.xml");
  ASSERT_EQ(finder.GetLoadResult(), S_OK);
  struct Case {
    const char16_t* path;
    HRESULT hr;
    DWORD value;
  } cases[] = {{u"Root/Num", S_OK, 12},         {u"/Root/Neg", S_OK, static_cast<DWORD>(-3)},
               {u"Root/Empty", S_OK, 0},        {u"Root/Missing", kNotFound, 77},
               {u"Other/Num", kNotFound, 77}};
  // The value starts at 77, so an untouched default shows: " 12 " reads 12, "-3x" reads -3 stored
  // in DWORD bits, an empty node reads 0, and a missing node answers kNotFound and keeps 77; a
  // leading '/' is accepted.
  for (const auto& c : cases) {
    DWORD value = 77;
    EXPECT_EQ(finder.Get(c.path, value), c.hr) << zvplatform::Utf16ToUtf8(c.path);
    EXPECT_EQ(value, c.value) << zvplatform::Utf16ToUtf8(c.path);
  }
  CZVString name(u"default");
  EXPECT_EQ(finder.Get(u"Root/Name", name), S_OK);
  // The inner tab is kept and the trailing newline trimmed.
  EXPECT_EQ(name, CZVString(u"disc\tone"));
  EXPECT_EQ(finder.Get(u"Root/None", name), kNotFound);
  // A failed lookup leaves the previous value in place.
  EXPECT_EQ(name, CZVString(u"disc\tone"));
}

TEST_F(FinderTest, WritesBackOnlyALoadedDocumentThatChanged) {
  // The double blank and single quotes would change if rewritten, so a byte-for-byte match proves
  // no save happened.
  const std::string original = "<Root  a='1'><X>7</X></Root>";
  machine_.File(u"C:\\data\\read.xml", original).File(u"C:\\data\\broken.xml", "<Root><X></Root>");
  {
    // Reads, a missing node and attribute lookups leave the file byte for byte as it was.
    CXMLFinder finder(u"C:\\data\\read.xml");
    DWORD v = 0;
    finder.Get(u"Root/X", v);
    finder.Get(u"Root/Missing", v);
    EXPECT_EQ(finder.GetAttribute(u"Root", u"b"), nullptr);
    EXPECT_EQ(finder.CreateNodePath(u"Root/X"), S_OK);  // nothing to add
  }
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\read.xml"), original);
  {
    CXMLFinder finder(u"C:\\data\\read.xml");
    IZVXmlNode* node = finder.GetNode(u"Root/X");
    ASSERT_NE(node, nullptr);
    node->SetText(u"8");
    // SetText marks the document changed; the finder saves it when it goes out of scope, with a
    // declaration, double quotes, one blank and a trailing newline.
    node->Release();
  }
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\read.xml"), "<?xml version=\"1.0\"?>\n<Root a=\"1\"><X>8</X></Root>\n");
  {
    CXMLFinder finder(u"C:\\data\\broken.xml");
    // The unclosed X fails to parse; such a finder finds no nodes, answers E_HANDLE to
    // CreateNodePath and leaves the file untouched.
    EXPECT_EQ(finder.GetLoadResult(), E_INVALIDARG);
    EXPECT_EQ(finder.GetNode(u"Root"), nullptr);
    EXPECT_EQ(finder.CreateNodePath(u"Root/A"), E_HANDLE);
  }
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\broken.xml"), "<Root><X></Root>");
  CXMLFinder missing(u"C:\\data\\none.xml");
  // A missing file answers E_FAIL, not the parse result.
  EXPECT_EQ(missing.GetLoadResult(), E_FAIL);
}

TEST_F(FinderTest, CreateNodePathAddsTheMissingBranch) {
  machine_.File(u"C:\\data\\t.xml", "<Root><A/><A><B/></A></Root>");
  CXMLFinder finder(u"C:\\data\\t.xml");
  // Each step is the first element its full path selects: "Root/A/B" finds the B of the second A,
  // so C goes there; the file is saved at once.
  EXPECT_EQ(finder.CreateNodePath(u"Root/A/B/C"), S_OK);
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\t.xml"), "<?xml version=\"1.0\"?>\n<Root><A/><A><B><C/></B></A></Root>\n");
  // Neither D nor E exists, so both are added under Root.
  EXPECT_EQ(finder.CreateNodePath(u"Root/D/E"), S_OK);
  // A first step that does not match the root element adds nothing and answers kNotFound.
  EXPECT_EQ(finder.CreateNodePath(u"Other/A"), kNotFound);
  // Leading, doubled and trailing slashes are skipped, leaving Root/A, which exists.
  EXPECT_EQ(finder.CreateNodePath(u"/Root//A/"), S_OK);  // nothing to add
  EXPECT_EQ(finder.EnsureNodePath(nullptr), E_INVALIDARG);
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\t.xml"), "<?xml version=\"1.0\"?>\n<Root><A/><A><B><C/></B></A><D><E/></D></Root>\n");
}

TEST_F(FinderTest, AttributesByPath) {
  machine_.File(u"C:\\data\\a.xml", "<Root><N v=\"x\"/></Root>");
  CXMLFinder finder(u"C:\\data\\a.xml");
  // AddAttribute on an existing attribute answers it with its value reset to a single blank, not
  // the old "x".
  IZVXmlAttribute* attr = finder.AddAttribute(u"Root/N", u"v");
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(Take(attr->GetStringValue()), u" ");  // reset to a single blank
  attr->SetLongValue(5);
  attr->Release();
  attr = finder.GetAttribute(u"Root/N", u"v");
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->GetLongValue(), 5);
  attr->Release();
  EXPECT_EQ(finder.GetAttribute(u"Root/N", u"w"), nullptr);
  // No attribute is made on a node that does not exist.
  EXPECT_EQ(finder.AddAttribute(u"Root/M", u"v"), nullptr);
}
