// Contract of the libxml2 node and attribute objects: text reading, enumeration, child and
// attribute errors, numeric attributes, renames; every BSTR handed out is freed.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <climits>

#include "XmlTestSupport.h"
#include "foundation/ZVXmlNode.h"

using namespace zvlib;
using xmltest::Attr;
using xmltest::FromText;
using xmltest::Node;
using xmltest::NodeAt;
using xmltest::Take;

namespace {

class XmlNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { liveBstrs_ = zvplatform::LiveBstrCount(); }
  void TearDown() override { EXPECT_EQ(zvplatform::LiveBstrCount(), liveBstrs_) << "a BSTR was not freed"; }
  long liveBstrs_ = 0;
};

IZVXmlNode* const kUntouched = reinterpret_cast<IZVXmlNode*>(0x1234);
IZVXmlAttribute* const kUntouchedAttr = reinterpret_cast<IZVXmlAttribute*>(0x5678);

std::u16string Names(IZVXmlNode& parent) {
  std::u16string names;
  IZVXmlNode* child = nullptr;
  for (HRESULT hr = parent.GetFirstChild(&child); SUCCEEDED(hr); hr = parent.GetNextChild(&child)) {
    names += Take(child->GetName()) + u",";
    child->Release();
  }
  return names;
}

}  // namespace

TEST_F(XmlNodeTest, GetTextTable) {
  struct Case {
    const char16_t* xml;
    const char16_t* text;
  } cases[] = {
      {u"<a>x\n</a>", u"x"},
      {u"<a>value\t\n</a>", u"value"},
      {u"<a>\n\t\t</a>", u"\n\t\t"},                      // only tabs and line feeds: unchanged
      {u"<a> lead &#13;\n</a>", u" lead \r"},             // blanks and CR stay
      {u"<a><b/>later</a>", u"later"},                    // the first text child, wherever it stands
      {u"<a>first<!--c-->second</a>", u"first"},          // only the first text child counts
      {u"<a><b>inner</b><c/></a>", u""},                  // only element children
      {u"<a/>", u""},
      {u"<a><![CDATA[ <raw> & ]]></a>", u" <raw> & "},    // a CDATA section reads as its content
      {u"<a>ab&lt;![CDATA[cd]]&gt;</a>", u"abcd"},        // a literal marker goes, and the last three units
      {u"<a>&#x1F600;</a>", u"\xD83D\xDE00"},             // outside the BMP: one surrogate pair
      {u"<a>caf\u00E9</a>", u"caf\u00E9"},
  };
  for (const auto& c : cases) {
    auto doc = FromText(c.xml);
    Node a = NodeAt(*doc, u"a");
    EXPECT_EQ(Take(a->GetText()), c.text) << "xml: " << zvplatform::Utf16ToUtf8(c.xml);
    EXPECT_EQ(a->isOK(), S_OK);
  }
}

TEST_F(XmlNodeTest, ChildEnumerationCountsElementsOnly) {
  auto doc = FromText(u"<r>text<a/><!--c--><b><deep/></b>tail<c/></r>");
  Node r = NodeAt(*doc, u"/r");
  EXPECT_EQ(r->GetChildCount(), 3);
  EXPECT_EQ(Names(*r), u"a,b,c,");

  // A fresh object's GetNextChild starts at child 0.
  Node fresh = NodeAt(*doc, u"r");
  IZVXmlNode* child = nullptr;
  ASSERT_EQ(fresh->GetNextChild(&child), S_OK);
  EXPECT_EQ(Take(child->GetName()), u"a");
  child->Release();

  // After the last child: E_INVALIDARG and a null out-node (what ends the callers' loops).
  IZVXmlNode* out = kUntouched;
  ASSERT_EQ(r->GetFirstChild(&out), S_OK);
  out->Release();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(r->GetNextChild(&out), S_OK);
    out->Release();
  }
  out = kUntouched;
  EXPECT_EQ(r->GetNextChild(&out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(r->isOK(), E_INVALIDARG);
}

TEST_F(XmlNodeTest, ChildIndexErrors) {
  auto doc = FromText(u"<r><a/><b/></r>");
  Node r = NodeAt(*doc, u"r");
  Node a = NodeAt(*doc, u"r/a");
  struct Case {
    IZVXmlNode* node;
    LONG index;
    HRESULT hr;
  } cases[] = {{r.get(), 0, S_OK}, {r.get(), 1, S_OK}, {r.get(), 2, E_INVALIDARG}, {r.get(), -1, E_FAIL},
               {a.get(), 0, E_INVALIDARG}, {a.get(), -1, E_FAIL}};
  for (const auto& c : cases) {
    IZVXmlNode* out = kUntouched;
    EXPECT_EQ(c.node->GetChildAt(c.index, &out), c.hr) << "index " << c.index;
    if (SUCCEEDED(c.hr)) out->Release();
    else EXPECT_EQ(out, nullptr) << "index " << c.index;
  }
  IZVXmlNode* out = kUntouched;
  EXPECT_EQ(a->GetFirstChild(&out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
}

TEST_F(XmlNodeTest, RemoveChildTakesTheSubtreeAndEnumerationDoesNotAdjust) {
  auto doc = FromText(u"<r><a><x/></a><b/><c/></r>");
  Node r = NodeAt(*doc, u"r");
  IZVXmlNode* out = nullptr;
  ASSERT_EQ(r->GetFirstChild(&out), S_OK);  // a; position now 1
  out->Release();
  EXPECT_EQ(r->RemoveChild(0), S_OK);       // a and its x go; b moves to index 0
  ASSERT_EQ(r->GetNextChild(&out), S_OK);   // index 1: c, so b is skipped
  EXPECT_EQ(Take(out->GetName()), u"c");
  out->Release();
  EXPECT_EQ(r->RemoveChild(5), E_INVALIDARG);
  EXPECT_EQ(r->RemoveChild(-1), E_INVALIDARG);
  BSTR xml = nullptr;
  ASSERT_EQ(doc->GetXml(&xml), S_OK);
  EXPECT_EQ(Take(xml), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><b/><c/></r>\n");
}

// An enumeration walks on from the child it handed out last; a removal through another object on
// the same element (which may free that child) makes the next step count again, as the positions
// always did: the child that moved into the removed one's index is skipped.
TEST_F(XmlNodeTest, EnumerationStepsAfterRemovalsThroughAnotherObject) {
  auto doc = FromText(u"<r><a/><b/><c/><d/><e/></r>");
  Node r = NodeAt(*doc, u"r");
  Node other = NodeAt(*doc, u"/r");
  IZVXmlNode* out = nullptr;
  ASSERT_EQ(r->GetFirstChild(&out), S_OK);  // a
  out->Release();
  ASSERT_EQ(r->GetNextChild(&out), S_OK);  // b, the cursor on it
  EXPECT_EQ(Take(out->GetName()), u"b");
  out->Release();
  ASSERT_EQ(other->RemoveChild(1), S_OK);  // b is freed; c moves to index 1
  ASSERT_EQ(r->GetNextChild(&out), S_OK);  // index 2: d
  EXPECT_EQ(Take(out->GetName()), u"d");
  out->Release();
  ASSERT_EQ(r->GetChildAt(2, &out), S_OK) << "the same index again";
  EXPECT_EQ(Take(out->GetName()), u"d");
  out->Release();
  ASSERT_EQ(r->GetChildAt(0, &out), S_OK) << "back to the start";
  EXPECT_EQ(Take(out->GetName()), u"a");
  out->Release();
  ASSERT_EQ(r->AddChild(u"f", &out), S_OK);
  out->Release();
  EXPECT_EQ(Names(*r), u"a,c,d,e,f,");
}

// Children whose names read as XPath words, or that XPath cannot name plainly (other scripts, a
// default namespace), are handed out as the element itself; a prefixed name is not. Each child
// handed out names the element its own path selects.
TEST_F(XmlNodeTest, ChildrenOfEveryKindOfNameAreFoundAgain) {
  struct Case {
    const char16_t* xml;
    bool firstBound, restBound;  // <x/>, then the two named ones
  } const cases[] = {
      {u"<r><x/><and/><and/></r>", true, true},         {u"<r><x/><div/><div/></r>", true, true},
      {u"<r><x/><text/><text/></r>", true, true},       {u"<r><x/><node/><node/></r>", true, true},
      {u"<r><x/><a.b-c_/><a.b-c_/></r>", true, true},   {u"<r><x/><_1/><_1/></r>", true, true},
      {u"<r><x/><caf\u00E9/><caf\u00E9/></r>", true, true},
      {u"<r><x/><a xmlns=\"urn:d\"/><a xmlns=\"urn:d\"/></r>", true, true},
      {u"<r xmlns:p=\"urn:p\"><x/><p:a/><p:a/></r>", true, false},
      {u"<d:r xmlns:d=\"urn:d\"><x/><a/><a/></d:r>", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvplatform::Utf16ToUtf8(c.xml));
    auto doc = FromText(c.xml);
    zvlib::IZVXmlNode* root = nullptr;
    ASSERT_EQ(doc->GetRootNode(&root), S_OK);
    Node r(root);
    for (LONG i : {0, 1, 2}) {
      IZVXmlNode* out = kUntouched;
      const HRESULT hr = i == 0 ? r->GetFirstChild(&out) : r->GetNextChild(&out);
      if (!(i == 0 ? c.firstBound : c.restBound)) {
        EXPECT_EQ(hr, E_FAIL) << i;
        EXPECT_EQ(out, nullptr) << i;
        continue;
      }
      ASSERT_EQ(hr, S_OK) << i;
      Node child(out);
      const std::u16string path = Take(child->GetXPath());
      Node again = NodeAt(*doc, path.c_str());
      ASSERT_NE(again, nullptr) << zvplatform::Utf16ToUtf8(path);
      EXPECT_EQ(Take(again->GetXPath()), path);
      EXPECT_EQ(Take(again->GetName()), Take(child->GetName()));
    }
  }
}

TEST_F(XmlNodeTest, AttributeEnumerationAndLookup) {
  auto doc = FromText(u"<r a=\"1\" b=\"2\" c=\"3\"><e/></r>");
  Node r = NodeAt(*doc, u"r");
  EXPECT_EQ(r->GetAttributeCount(), 3);
  std::u16string seen;
  IZVXmlAttribute* attr = nullptr;
  for (HRESULT hr = r->GetFirstAttribute(&attr); SUCCEEDED(hr); hr = r->GetNextAttribute(&attr)) {
    seen += Take(attr->GetName()) + u"=" + Take(attr->GetStringValue()) + u";";
    attr->Release();
  }
  EXPECT_EQ(seen, u"a=1;b=2;c=3;");
  // Past the end: E_FAIL with the out-pointer as it was.
  attr = kUntouchedAttr;
  EXPECT_EQ(r->GetNextAttribute(&attr), E_FAIL);
  EXPECT_EQ(attr, kUntouchedAttr);
  EXPECT_EQ(r->GetAttributeAt(-1, &attr), E_FAIL);
  EXPECT_EQ(attr, nullptr);

  Node e = NodeAt(*doc, u"r/e");
  attr = kUntouchedAttr;
  EXPECT_EQ(e->GetFirstAttribute(&attr), E_FAIL);
  EXPECT_EQ(attr, kUntouchedAttr);

  // Exact, case-sensitive names.
  EXPECT_EQ(r->GetAttribute(u"B", &attr), E_FAIL);
  EXPECT_EQ(attr, kUntouchedAttr);
  ASSERT_EQ(r->GetAttribute(u"b", &attr), S_OK);
  EXPECT_EQ(Take(attr->GetStringValue()), u"2");
  attr->Release();
  EXPECT_EQ(r->RemoveAttribute(u"b"), S_OK);
  EXPECT_EQ(r->RemoveAttribute(u"b"), E_FAIL);
  EXPECT_EQ(r->GetAttributeCount(), 2);
}

// Values with entity references read whole (nested ones too); the name is matched whatever the
// attribute's namespace, as libxml2's xmlGetProp matches it.
TEST_F(XmlNodeTest, AttributeValuesWithEntities) {
  auto doc = FromText(
      u"<!DOCTYPE r [<!ENTITY a \"xy\"><!ENTITY b \"[&a;&a;]\">]>"
      u"<r xmlns:p=\"urn:p\" v=\"pre&b;&#65;&a;post\" p:w=\"prefixed\"/>");
  Node r = NodeAt(*doc, u"r");
  for (const auto& [name, value] : {std::pair<const char16_t*, std::u16string>{u"v", u"pre[xyxy]Axypost"},
                                    {u"w", u"prefixed"}}) {
    IZVXmlAttribute* attr = nullptr;
    ASSERT_EQ(r->GetAttribute(name, &attr), S_OK);
    EXPECT_EQ(Take(attr->GetStringValue()), value);
    attr->Release();
  }
}

TEST_F(XmlNodeTest, AddAttributeSetsOneBlankAndRenameMovesToTheEnd) {
  auto doc = FromText(u"<r x=\"old\" y=\"keep\"/>");
  Node r = NodeAt(*doc, u"r");
  IZVXmlAttribute* raw = nullptr;
  ASSERT_EQ(r->AddAttribute(u"x", &raw), S_OK);
  Attr x(raw);
  EXPECT_EQ(Take(x->GetStringValue()), u" ");
  ASSERT_EQ(r->AddAttribute(u"z", &raw), S_OK);
  Attr z(raw);
  EXPECT_EQ(Take(z->GetStringValue()), u" ");

  EXPECT_EQ(x->SetStringValue(u"a<&\"b"), S_OK);
  ASSERT_EQ(r->GetAttribute(u"y", &raw), S_OK);
  Attr y(raw);
  EXPECT_EQ(y->SetName(u"w"), S_OK);  // moves to the end, value kept
  EXPECT_EQ(Take(y->GetName()), u"w");
  EXPECT_EQ(y->SetName(u"w"), S_OK);  // same name: the attribute stays
  BSTR xml = nullptr;
  ASSERT_EQ(doc->GetXml(&xml), S_OK);
  EXPECT_EQ(Take(xml), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r x=\"a&lt;&amp;&quot;b\" z=\" \" w=\"keep\"/>\n");
}

TEST_F(XmlNodeTest, NumericValuesSaturate) {
  struct Case {
    const char16_t* text;
    LONG l;
    LONGLONG ll;
  } cases[] = {
      {u" 42abc", 42, 42},
      {u"abc", 0, 0},
      {u"", 0, 0},
      {u"\t+15", 15, 15},
      {u"-7", -7, -7},
      {u"2147483647", INT32_MAX, 2147483647LL},
      {u"2147483648", INT32_MAX, 2147483648LL},
      {u"-2147483649", INT32_MIN, -2147483649LL},
      {u"9223372036854775808", INT32_MAX, INT64_MAX},
      {u"-99999999999999999999", INT32_MIN, INT64_MIN},
  };
  auto doc = FromText(u"<r v=\"0\"/>");
  Node r = NodeAt(*doc, u"r");
  IZVXmlAttribute* raw = nullptr;
  ASSERT_EQ(r->GetAttribute(u"v", &raw), S_OK);
  Attr v(raw);
  for (const auto& c : cases) {
    ASSERT_EQ(v->SetStringValue(c.text), S_OK);
    EXPECT_EQ(v->GetLongValue(), c.l) << zvplatform::Utf16ToUtf8(c.text);
    EXPECT_EQ(v->isOK(), S_OK);
    EXPECT_EQ(v->GetLong64Value(), c.ll) << zvplatform::Utf16ToUtf8(c.text);
  }
  EXPECT_EQ(v->SetLongValue(INT32_MIN), S_OK);
  EXPECT_EQ(Take(v->GetStringValue()), u"-2147483648");
  EXPECT_EQ(v->SetLong64Value(INT64_MIN), S_OK);
  EXPECT_EQ(Take(v->GetStringValue()), u"-9223372036854775808");
  // The value is read from the tree each time: once it is removed, getters fail.
  EXPECT_EQ(r->RemoveAttribute(u"v"), S_OK);
  EXPECT_EQ(v->GetLongValue(), 0);
  EXPECT_EQ(v->isOK(), E_FAIL);
  EXPECT_EQ(Take(v->GetStringValue()), u"<null>");
}

TEST_F(XmlNodeTest, AddChildAndNamesXPathCannotRead) {
  auto doc = FromText(u"<r><a/></r>");
  Node r = NodeAt(*doc, u"r");
  IZVXmlNode* out = nullptr;
  ASSERT_EQ(r->AddChild(u"a", &out), S_OK);
  Node added(out);
  EXPECT_EQ(Take(added->GetXPath()), u"/r/a[2]");
  EXPECT_EQ(Take(added->GetName()), u"a");
  // Added to the tree, but the new element cannot be found again through its path ("/r/a[1]"
  // selects the first a, not the new element).
  for (const char16_t* name : {u"p:b", u"a[1]"}) {
    out = kUntouched;
    EXPECT_EQ(r->AddChild(name, &out), E_FAIL) << zvplatform::Utf16ToUtf8(name);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(r->GetChildCount(), 4);
  out = kUntouched;
  EXPECT_EQ(r->AddChild(nullptr, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(r->AppendChild(added.get(), &out), E_NOTIMPL);
}

TEST_F(XmlNodeTest, SetTextAndSetName) {
  auto doc = FromText(u"<r><only/><empty/><t>old<x/></t></r>");
  EXPECT_EQ(NodeAt(*doc, u"r")->SetText(u"x"), E_FAIL);  // only element children
  Node empty = NodeAt(*doc, u"r/empty");
  EXPECT_EQ(empty->SetText(u"new & <literal>"), S_OK);
  EXPECT_EQ(Take(empty->GetText()), u"new & <literal>");
  Node t = NodeAt(*doc, u"r/t");
  EXPECT_EQ(t->SetText(u"\xD83D\xDE00"), S_OK);
  EXPECT_EQ(t->SetName(u"renamed"), S_OK);
  EXPECT_EQ(t->SetName(u""), E_INVALIDARG);
  EXPECT_EQ(t->SetName(nullptr), E_INVALIDARG);
  BSTR xml = nullptr;
  ASSERT_EQ(doc->GetXml(&xml), S_OK);
  EXPECT_EQ(Take(xml), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       u"<r><only/><empty>new &amp; &lt;literal&gt;</empty><renamed>\xD83D\xDE00<x/></renamed></r>\n");
}

// An object that never found its element answers E_HANDLE (E_FAIL for GetAttribute) and nothing else.
TEST_F(XmlNodeTest, UnboundObjectsRefuseEverything) {
  xmlDocPtr raw = xmlReadMemory("<r a=\"1\"/>", 10, nullptr, nullptr, XML_PARSE_NONET);
  ASSERT_NE(raw, nullptr);
  {
    CZVXmlNode node(raw, u"/missing");
    EXPECT_EQ(node.isOK(), E_FAIL);
    EXPECT_EQ(Take(node.GetText()), u"<null>");
    EXPECT_EQ(node.isOK(), E_HANDLE);
    EXPECT_EQ(node.GetChildCount(), 0);
    EXPECT_EQ(node.GetAttributeCount(), 0);
    IZVXmlAttribute* attr = kUntouchedAttr;
    EXPECT_EQ(node.GetAttribute(u"a", &attr), E_FAIL);
    EXPECT_EQ(attr, kUntouchedAttr);
    EXPECT_EQ(node.SetText(u"x"), E_HANDLE);
    EXPECT_EQ(node.RemoveChild(0), E_HANDLE);

    CZVXmlAttribute missing(raw, xmlDocGetRootElement(raw), u"nope");
    EXPECT_EQ(missing.isOK(), E_FAIL);
    EXPECT_EQ(missing.GetLongValue(), 0);
    EXPECT_EQ(missing.isOK(), E_HANDLE);
    EXPECT_EQ(missing.SetStringValue(u"x"), E_HANDLE);
  }
  xmlFreeDoc(raw);
}
