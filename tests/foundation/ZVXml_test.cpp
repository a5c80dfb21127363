// The libxml2 document: loading and saving files through the platform, exact bytes of Create,
// the factory, containers through LoadFile/SaveFile, and the mended faults (surrogate pairs, the
// replacing save, explicit UTF-8 serialisation, nothing written to stderr).
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "XmlTestSupport.h"
#include "foundation/ZVFile.h"
#include "foundation/ZVLog.h"
#include "format/le.h"
#include "win/errors.h"
#include "win/faults.h"
#include "win/files.h"
#include "win/modules.h"

using namespace zvlib;
using xmltest::Doc;
using xmltest::FromText;
using xmltest::Node;
using xmltest::NodeAt;
using xmltest::Take;

namespace {

std::string Container(const char* kind, const char* fileName, const std::string& xml) {
  return xmltest::PythonContainer(kind, fileName, xml);
}

DWORD Field(const std::string& f, std::size_t off) {
  return zvformat::Le32(reinterpret_cast<const BYTE*>(f.data() + off));
}

class XmlDocTest : public xmltest::MachineTest {
 protected:
  Doc NewDoc() { return Doc(CreateXmlInterface(ZV_XML_LIBXML)); }
  std::u16string TextOf(IZVXml& doc, const char16_t* path) { return Take(NodeAt(doc, path)->GetText()); }
};

const std::string kSettings = "<?xml version=\"1.0\"?>\n<Settings><Copy>on</Copy></Settings>\n";

}  // namespace

TEST(XmlFactoryTest, KindsAndExport) {
  for (int kind : {1, 3, -1, 0}) EXPECT_EQ(CreateXmlInterface(static_cast<ZVXmlKind>(kind)), nullptr) << kind;
  IZVXml* doc = CreateXmlInterface(ZV_XML_LIBXML);
  ASSERT_NE(doc, nullptr);
  doc->Release();
  doc = GetLibXmlInterface();
  ASSERT_NE(doc, nullptr);
  IZVXmlNode* node = nullptr;
  EXPECT_EQ(doc->GetRootNode(&node), E_HANDLE);
  doc->Release();
}

TEST(XmlTextTest, LoadFromTextRules) {
  Doc doc(CreateXmlInterface(ZV_XML_LIBXML));
  ASSERT_EQ(doc->LoadFromText(u"<a>caf\u00E9 na\u00EFve</a>"), S_OK);  // the UTF-8 byte length is parsed
  EXPECT_EQ(Take(NodeAt(*doc, u"a")->GetText()), u"caf\u00E9 na\u00EFve");
  for (const char16_t* bad : {u" <a/>", u"\uFEFF<a/>", u"", u"<a>", u"<a></b>"}) {
    ASSERT_EQ(doc->LoadFromText(u"<ok/>"), S_OK);
    EXPECT_EQ(doc->LoadFromText(bad), E_INVALIDARG) << zvplatform::Utf16ToUtf8(bad);
    IZVXmlNode* n = nullptr;
    EXPECT_EQ(doc->GetNode(u"ok", &n), E_HANDLE) << "the previous document is closed";
  }
  EXPECT_EQ(doc->LoadFromText(nullptr), E_INVALIDARG);
}

TEST(XmlTextTest, GetNodePaths) {
  auto doc = FromText(u"<A><B n=\"1\"/><B n=\"2\"><C/></B></A>");
  struct Case {
    const char16_t* path;
    HRESULT hr;
    const char16_t* n;
  } cases[] = {
      {u"A/B", S_OK, u"1"},     {u"/A/B", S_OK, u"1"},        {u"A/B[2]", S_OK, u"2"},
      {u"//C/..", S_OK, u"2"},  {u"A/Z", E_FAIL, nullptr},    {u"A\\B", E_INVALIDARG, nullptr},
      {u"/", E_FAIL, nullptr},  {u"A/B[", E_FAIL, nullptr},   {u"A/@n", E_FAIL, nullptr},
  };
  for (const auto& c : cases) {
    IZVXmlNode* node = reinterpret_cast<IZVXmlNode*>(0x10);
    EXPECT_EQ(doc->GetNode(c.path, &node), c.hr) << zvplatform::Utf16ToUtf8(c.path);
    if (c.hr == S_OK) {
      IZVXmlAttribute* a = nullptr;
      ASSERT_EQ(node->GetAttribute(u"n", &a), S_OK);
      EXPECT_EQ(Take(a->GetStringValue()), c.n);
      a->Release();
      node->Release();
    } else if (c.hr == E_FAIL) {
      EXPECT_EQ(node, nullptr);
    } else {
      EXPECT_EQ(node, reinterpret_cast<IZVXmlNode*>(0x10)) << "left as it was";
    }
  }
  IZVXmlNode* node = nullptr;
  EXPECT_EQ(doc->GetNode(nullptr, &node), E_POINTER);
  EXPECT_EQ(doc->GetRootNode(nullptr), E_INVALIDARG);
}

// Messages of libxml2 (parse errors, bad XPath) must never reach the client's stderr.
TEST(XmlTextTest, NothingIsWrittenToStderr) {
  testing::internal::CaptureStderr();
  {
    Doc doc(CreateXmlInterface(ZV_XML_LIBXML));
    EXPECT_EQ(doc->LoadFromText(u"<a><b></a>"), E_INVALIDARG);
    // The external subset is never fetched; the undeclared entity is only a warning then.
    EXPECT_EQ(doc->LoadFromText(u"<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a>&undefined;</a>"), S_OK);
    ASSERT_EQ(doc->LoadFromText(u"<a/>"), S_OK);
    IZVXmlNode* n = nullptr;
    EXPECT_EQ(doc->GetNode(u"a[[", &n), E_FAIL);
    EXPECT_EQ(doc->GetNode(u"p:a", &n), E_FAIL);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Regression: closing or releasing a document ran xmlCleanupParser, which pulls libxml2's global
// state from under other live documents and from the client's own use of libxml2 (here: input
// callbacks the client registered).
namespace clientxml {
const char kDoc[] = "<client>ok</client>";
std::size_t g_offset = 0;
int Match(const char* uri) { return std::string_view(uri).starts_with("clientdoc:"); }
void* Open(const char*) {
  g_offset = 0;
  return &g_offset;
}
int Read(void*, char* buffer, int len) {
  const int n = std::min<int>(len, static_cast<int>(sizeof kDoc - 1 - g_offset));
  std::memcpy(buffer, kDoc + g_offset, n);
  g_offset += n;
  return n;
}
int Close(void*) { return 0; }
}  // namespace clientxml

TEST(XmlTextTest, ReleaseLeavesLibxml2ToOthers) {
  ASSERT_GE(xmlRegisterInputCallbacks(clientxml::Match, clientxml::Open, clientxml::Read, clientxml::Close), 0);
  auto first = FromText(u"<one><x>1</x></one>");
  Node x = NodeAt(*first, u"one/x");
  {
    auto second = FromText(u"<two/>");
    ASSERT_EQ(second->LoadFromText(u"<two-again/>"), S_OK);  // a close, then a load
  }
  xmlDocPtr client = xmlReadFile("clientdoc:settings", nullptr, XML_PARSE_NONET);
  ASSERT_NE(client, nullptr) << "the client's input callbacks are gone";
  EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(client)->name), "client");
  xmlFreeDoc(client);
  EXPECT_EQ(Take(x->GetText()), u"1");
  xmlPopInputCallbacks();
}

TEST_F(XmlDocTest, CreateWritesExactBytes) {
  Doc doc = NewDoc();
  IZVXmlNode* root = nullptr;
  ASSERT_EQ(doc->Create(u"C:\\data\\new.xml", u"Root", &root), S_OK);
  Node owned(root);
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\new.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n</Root>\n");
  EXPECT_EQ(Take(root->GetName()), u"Root");
  EXPECT_EQ(Take(root->GetText()), u"\n");
  EXPECT_EQ(doc->Create(nullptr, u"R", &root), E_POINTER);
  EXPECT_EQ(doc->Create(u"C:\\data\\x.xml", nullptr, &root), E_POINTER);
  EXPECT_EQ(doc->Create(u"C:\\data\\x.xml", u"bad name", &root), E_FAIL);
  EXPECT_FALSE(machine_.Exists(u"C:\\data\\x.xml"));
}

TEST_F(XmlDocTest, LoadFileOutcomes) {
  machine_.File(u"C:\\data\\empty.xml", "").File(u"C:\\data\\short.xml", "<a/>").File(u"C:\\data\\bad.xml", "<a>");
  Doc doc = NewDoc();
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\empty.xml"), E_INVALIDARG);
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\missing.xml"), E_FAIL);
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\bad.xml"), E_INVALIDARG);
  EXPECT_EQ(doc->LoadFile(nullptr), E_INVALIDARG);
  ASSERT_EQ(doc->LoadFile(u"c:\\DATA\\short.xml"), S_OK);  // shorter than the container magic
  EXPECT_EQ(TextOf(*doc, u"a"), u"");
}

// Regression: a small document whose internal entity stood many times in an attribute cost
// seconds and hundreds of MB to read. Its references stand for far more text than the file holds:
// refused at load, from a file or from text. Ten times the file (or 1 MiB) still loads. Each case is
// a test of its own: under the sanitizers a case takes tens of seconds.
struct EntityCase {
  const char* why;
  std::size_t entityLength, references;
  HRESULT result;
};
constexpr EntityCase kEntityCases[] = {
    {"100 bytes 100,000 times: 10 MB from 300 KB", 100, 100000, E_INVALIDARG},
    {"1000 bytes 2,000 times: 2 MB from 6 KB", 1000, 2000, E_INVALIDARG},
    {"100 bytes 10,000 times: 1 MB from 30 KB", 100, 10000, S_OK},
    {"10 bytes 30,000 times: 300 KB from 90 KB", 10, 30000, S_OK},
};

class EntityExpansionTest : public XmlDocTest, public ::testing::WithParamInterface<int> {};

TEST_P(EntityExpansionTest, IsBoundedAtLoad) {
  const EntityCase& k = kEntityCases[GetParam()];
  std::string xml = "<!DOCTYPE r [<!ENTITY e \"" + std::string(k.entityLength, 'x') + "\">]><r a=\"";
  for (std::size_t i = 0; i < k.references; ++i) xml += "&e;";
  xml += "\"/>";
  machine_.File(u"C:\\data\\entities.xml", xml);
  Doc doc = NewDoc();
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\entities.xml"), k.result) << k.why;
  EXPECT_EQ(doc->LoadFromText(zvplatform::Utf8ToUtf16(xml).c_str()), k.result) << k.why;
  if (k.result != S_OK) return;
  IZVXmlAttribute* attr = nullptr;
  ASSERT_EQ(NodeAt(*doc, u"r")->GetAttribute(u"a", &attr), S_OK);
  EXPECT_EQ(Take(attr->GetStringValue()).size(), k.entityLength * k.references) << k.why;
  attr->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, EntityExpansionTest, ::testing::Range(0, int(std::size(kEntityCases))));

// Nested entities count with what they stand for.
TEST_F(XmlDocTest, NestedEntityExpansionIsBoundedAtLoad) {
  std::string nested = "<!DOCTYPE r [<!ENTITY a \"" + std::string(1000, 'x') + "\">";
  nested += "<!ENTITY b \"";
  for (int i = 0; i < 100; ++i) nested += "&a;";
  nested += "\">]><r>";
  for (int i = 0; i < 100; ++i) nested += "&b;";
  nested += "</r>";
  Doc doc = NewDoc();
  EXPECT_EQ(doc->LoadFromText(zvplatform::Utf8ToUtf16(nested).c_str()), E_INVALIDARG);
}

// Regression: a character outside the BMP was written as two 3-byte sequences, which libxml2 refuses.
TEST_F(XmlDocTest, SurrogatePairIsOneFourByteSequence) {
  Doc doc = NewDoc();
  IZVXmlNode* root = nullptr;
  ASSERT_EQ(doc->Create(u"C:\\data\\emoji.xml", u"R", &root), S_OK);
  Node owned(root);
  ASSERT_EQ(root->SetText(u"smile \xD83D\xDE00"), S_OK);
  IZVXmlAttribute* attr = nullptr;
  ASSERT_EQ(root->AddAttribute(u"\xD801\xDC00", &attr), S_OK);  // a name outside the BMP too
  attr->SetStringValue(u"\xD83D\xDE01");
  attr->Release();
  ASSERT_EQ(doc->SaveFile(nullptr), S_OK);
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\emoji.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<R \xF0\x90\x90\x80=\"\xF0\x9F\x98\x81\">smile \xF0\x9F\x98\x80</R>\n");
  Doc again = NewDoc();
  ASSERT_EQ(again->LoadFile(u"C:\\data\\emoji.xml"), S_OK);
  EXPECT_EQ(TextOf(*again, u"R"), u"smile \xD83D\xDE00");
}

// Regression: GetXml decoded the document's own encoding as if it were UTF-8.
TEST_F(XmlDocTest, GetXmlIsUtf8WhateverTheDeclaredEncoding) {
  machine_.File(u"C:\\data\\latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xE9</a>\n");
  Doc doc = NewDoc();
  ASSERT_EQ(doc->LoadFile(u"C:\\data\\latin.xml"), S_OK);
  BSTR xml = nullptr;
  ASSERT_EQ(doc->GetXml(&xml), S_OK);
  EXPECT_EQ(Take(xml), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\u00E9</a>\n");
  // The file itself is written back in its declared encoding.
  ASSERT_EQ(doc->SaveFile(nullptr), S_OK);
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\latin.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xE9</a>\n");
}

// Regression: SaveFile deleted the target before writing and answered S_OK whatever happened.
TEST_F(XmlDocTest, FailedSaveKeepsTheOldFileAndReportsFailure) {
  machine_.File(u"C:\\data\\keep.xml", kSettings);
  Doc doc = NewDoc();
  ASSERT_EQ(doc->LoadFile(u"C:\\data\\keep.xml"), S_OK);
  ASSERT_EQ(NodeAt(*doc, u"Settings/Copy")->SetText(u"off"), S_OK);
  for (const char* op : {"WriteFile", "MoveFileExW", "CreateFileW"}) {
    const int id = zvplatform::AddFault({.op = op, .pattern = u"", .error = ERROR_DISK_FULL});
    EXPECT_LT(doc->SaveFile(nullptr), 0) << op;
    EXPECT_EQ(zvplatform::FaultHits(id), 1u) << op;
    zvplatform::RemoveFault(id);
    EXPECT_EQ(machine_.ReadFile(u"C:\\data\\keep.xml"), kSettings) << op;
    EXPECT_FALSE(machine_.Exists(u"C:\\data\\keep.xml.tmp")) << op;
  }
  ASSERT_EQ(doc->SaveFile(nullptr), S_OK);
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\keep.xml"), "<?xml version=\"1.0\"?>\n<Settings><Copy>off</Copy></Settings>\n");
  // A read-only target is still replaced; a document from text has no file to save to.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\data\\keep.xml", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(doc->SaveFile(nullptr), S_OK);
  ASSERT_EQ(doc->LoadFromText(u"<t/>"), S_OK);
  EXPECT_EQ(doc->SaveFile(nullptr), E_INVALIDARG);
  Doc empty = NewDoc();
  EXPECT_EQ(empty->SaveFile(u"C:\\data\\x.xml"), E_HANDLE);
}

TEST_F(XmlDocTest, GzipPlainFileIsWrittenBackCompressed) {
  Doc doc = NewDoc();
  ASSERT_EQ(doc->LoadFromText(u"<z>1</z>"), S_OK);
  ASSERT_EQ(doc->SaveFile(u"C:\\data\\z.xml"), S_OK);
  // What follows the gzip member is ignored, as libxml2's reader of .gz files does.
  const std::string gz = Container("gzip", "z.xml", machine_.ReadFile(u"C:\\data\\z.xml")).substr(36);
  machine_.File(u"C:\\data\\z.xml.gz", gz + "trailing bytes");
  ASSERT_EQ(doc->LoadFile(u"C:\\data\\z.xml.gz"), S_OK);
  EXPECT_EQ(TextOf(*doc, u"z"), u"1");
  ASSERT_EQ(doc->SaveFile(nullptr), S_OK);
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\z.xml.gz").substr(0, 2), "\x1F\x8B");
}

TEST_F(XmlDocTest, ContainersFromAnIndependentWriterLoadAndSaveAsTheirKind) {
  struct Case {
    const char* kind;
    DWORD savedCompressed, savedEncrypted;
  } cases[] = {{"gzip", 1, 0}, {"encrypted", 0, 1}, {"encrypted-gzip", 0, 1}};  // a fresh object drops gzip
  for (const auto& c : cases) {
    const std::string file = Container(c.kind, "Settings.xml", kSettings);
    ASSERT_GT(file.size(), 36u) << c.kind;
    machine_.File(u"C:\\data\\Settings.xml", file);
    Doc doc = NewDoc();
    ASSERT_EQ(doc->LoadFile(u"C:\\data\\Settings.xml"), S_OK) << c.kind;
    EXPECT_EQ(TextOf(*doc, u"Settings/Copy"), u"on") << c.kind;
    ASSERT_EQ(NodeAt(*doc, u"Settings/Copy")->SetText(u"saved"), S_OK);
    ASSERT_EQ(doc->SaveFile(nullptr), S_OK) << c.kind;
    const std::string saved = machine_.ReadFile(u"C:\\data\\Settings.xml");
    EXPECT_EQ(saved.substr(0, 8), "!ZRVZRV!") << c.kind;
    EXPECT_EQ(Field(saved, 12), c.savedCompressed) << c.kind;
    EXPECT_EQ(Field(saved, 16), c.savedEncrypted) << c.kind;
    Doc again = NewDoc();
    ASSERT_EQ(again->LoadFile(u"C:\\data\\Settings.xml"), S_OK) << c.kind;
    EXPECT_EQ(TextOf(*again, u"Settings/Copy"), u"saved") << c.kind;
  }
}

TEST_F(XmlDocTest, ContainerKindCarriesOverToLaterSaves) {
  machine_.File(u"C:\\data\\a.xml", Container("gzip", "a.xml", kSettings))
      .File(u"C:\\data\\b.xml", Container("encrypted", "b.xml", kSettings))
      .File(u"C:\\data\\plain.xml", kSettings);
  Doc doc = NewDoc();
  // After a gzip container, a plain file is saved as a gzip container.
  ASSERT_EQ(doc->LoadFile(u"C:\\data\\a.xml"), S_OK);
  ASSERT_EQ(doc->LoadFile(u"C:\\data\\plain.xml"), S_OK);
  ASSERT_EQ(doc->SaveFile(nullptr), S_OK);
  std::string saved = machine_.ReadFile(u"C:\\data\\plain.xml");
  EXPECT_EQ(saved.substr(0, 8), "!ZRVZRV!");
  EXPECT_EQ(Field(saved, 12), 1u);
  EXPECT_EQ(Field(saved, 16), 0u);
  // Then an encrypted one: from now on both, an encrypted gzip container.
  ASSERT_EQ(doc->LoadFile(u"C:\\data\\b.xml"), S_OK);
  ASSERT_EQ(doc->SaveFile(u"C:\\data\\c.xml"), S_OK);
  saved = machine_.ReadFile(u"C:\\data\\c.xml");
  EXPECT_EQ(Field(saved, 12), 1u);
  EXPECT_EQ(Field(saved, 16), 1u);
  EXPECT_EQ(Field(saved, 24), kSettings.size()) << "first-save length: the uncompressed document";
  Doc again = NewDoc();
  ASSERT_EQ(again->LoadFile(u"C:\\data\\c.xml"), S_OK);
  // A fresh object that never loaded a container saves plain XML.
  ASSERT_EQ(again->LoadFromText(u"<p/>"), S_OK);
  Doc fresh = NewDoc();
  ASSERT_EQ(fresh->LoadFromText(u"<p/>"), S_OK);
  ASSERT_EQ(fresh->SaveFile(u"C:\\data\\p.xml"), S_OK);
  EXPECT_EQ(machine_.ReadFile(u"C:\\data\\p.xml"), "<?xml version=\"1.0\"?>\n<p/>\n");
}

TEST_F(XmlDocTest, BadContainersFail) {
  const std::string enc = Container("encrypted", "Named.xml", kSettings);
  std::string noFlags = enc;
  noFlags[16] = 0;
  std::string lengthPastEnd = enc;
  lengthPastEnd[31] = '\x7F';
  machine_.File(u"C:\\data\\Renamed.xml", enc)
      .File(u"C:\\data\\flags.xml", noFlags)
      .File(u"C:\\data\\long.xml", lengthPastEnd)
      .File(u"C:\\data\\cut.xml", enc.substr(0, 20));
  Doc doc = NewDoc();
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\Renamed.xml"), E_INVALIDARG) << "decrypts to noise under another name";
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\flags.xml"), E_FAIL);
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\long.xml"), E_FAIL);
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\cut.xml"), E_FAIL);
  IZVXmlNode* n = nullptr;
  EXPECT_EQ(doc->GetRootNode(&n), E_HANDLE);
}

// The error lines of the XML classes, as the process log writes them (texts written out here).
class XmlLogTest : public XmlDocTest {
 protected:
  void SetUp() override {
    XmlDocTest::SetUp();
    zvplatform::SetProgramPath(u"C:\\App\\client.exe");
    machine_.File(u"C:\\App\\ZV_LOG.INI", Utf16Le(u"[log]\r\nloglevel=7\r\n")).Directory(u"C:\\Logs");
    log_.SetLogFile(CZVString(u"C:\\Logs\\xml"));
    ASSERT_TRUE(log_.Open(TRUE, FALSE));
    ASSERT_TRUE(log_.IsOpen());
  }
  // The log is the process's own: leave it as a fresh process has it (level 0, closed).
  void TearDown() override {
    log_.Close(FALSE);
    machine_.File(u"C:\\App\\ZV_LOG.INI", Utf16Le(u"[log]\r\nloglevel=0\r\n"));
    log_.Open(TRUE, FALSE);
    log_.Close(FALSE);
    EXPECT_EQ(log_.GetLogLevel(), 0u);
    zvplatform::SetProgramPath(u"");
  }
  static std::string Utf16Le(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
  }
  std::u16string LogText() {
    HANDLE f = CreateFileW(log_.GetCurrentFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(f);
    std::u16string text;
    for (DWORD i = 2; i + 1 < got; i += 2) text += static_cast<char16_t>(BYTE(bytes[i]) | BYTE(bytes[i + 1]) << 8);
    return text;
  }
  CZVLog& log_ = *CZVLog::GetInstance();
};

TEST_F(XmlLogTest, ErrorLinesAreTheSystemTexts) {
  machine_.File(u"C:\\data\\empty.xml", "").File(u"C:\\data\\Other.xml", Container("encrypted", "Named.xml", kSettings));
  Doc doc = NewDoc();
  doc->LoadFile(nullptr);
  doc->LoadFile(u"C:\\data\\empty.xml");
  doc->LoadFile(u"C:\\data\\Other.xml");
  doc->LoadFromText(u"<a><b/></a>");
  IZVXmlNode* out = nullptr;
  doc->GetNode(u"a\\b", &out);
  doc->GetNode(u"a/none", &out);
  Node a = NodeAt(*doc, u"a");
  a->AddChild(u"p:b", &out);
  a->SetText(u"x");
  a->GetChildAt(-1, &out);  // no line
  a->RemoveChild(7);
  const std::u16string text = LogText();
  for (const char16_t* line : {
           u"  Error: CZVXml::LoadFile pstrXMLFile=NULL",
           u"  Error: CZVXml::LoadFile Invalid File or FileName xmlParseFile FAILED",
           u"  Error: CZVXml::LoadFile Invalid XML buffer xmlParseMemory FAILED",
           u"  Error: CZVXml::GetNode(...) Invalid XPath Expression",
           u"  Error: CZVXml::GetNode(...) FAILED pNode->isOK()=FALSE Invalid return node",
           u"  Error: CZVXmlNode::AddChild(...) FAILED pNode->isOK()=FALSE Invalid return node",
           u"  Error: CZVXmlNode::SetText(...) XML_TEXT_NODE Not found",
           u"  Error: CZVXmlNode::RemoveChild(...) Child not found",
           u"] Entering  HRESULT CZVXml::LoadFile : LPCWSTR pstrXMLFile=C:\\data\\empty.xml\r\n"
           u"[",  // the error line follows, one level in
           u"] Exiting   HRESULT CZVXml::LoadFile RETURNED -2147024809\r\n",
           u"] Entering  HRESULT CZVXml::LoadFile : LPCWSTR pstrXMLFile=(null)\r\n",
       })
    EXPECT_NE(text.find(line), std::u16string::npos) << "missing: " << zvplatform::Utf16ToUtf8(line) << "\nlog:\n"
                                                      << zvplatform::Utf16ToUtf8(text);
  EXPECT_EQ(text.find(u"GetChildAt"), std::u16string::npos);
}

// The line of a failed save keeps the system's code of the failure (closing the temporary file
// must not clear it first).
TEST_F(XmlLogTest, FailedSaveLogsTheSystemCode) {
  machine_.File(u"C:\\data\\keep.xml", kSettings);
  Doc doc = NewDoc();
  ASSERT_EQ(doc->LoadFile(u"C:\\data\\keep.xml"), S_OK);
  ASSERT_EQ(NodeAt(*doc, u"Settings/Copy")->SetText(u"off"), S_OK);
  // Only the document's file: the log writes through WriteFile too.
  const int id = zvplatform::AddFault({.op = "WriteFile", .pattern = u"C:\\data\\*", .error = ERROR_DISK_FULL});
  EXPECT_LT(doc->SaveFile(nullptr), 0);
  EXPECT_EQ(zvplatform::FaultHits(id), 1u);
  zvplatform::RemoveFault(id);
  const std::u16string text = LogText();
  const std::u16string line =
      u"  Error: CZVXml::SaveFile CZVFile Write FAILED. - ErrCode: 112 - ErrMsg: There is not enough space on the disk.\r\n";
  EXPECT_NE(text.find(line), std::u16string::npos) << zvplatform::Utf16ToUtf8(text);
}

// The lines of a failed save name the file being saved, not the temporary file beside it.
TEST_F(XmlLogTest, FailedSaveLinesNameTheTarget) {
  machine_.File(u"C:\\data\\keep.xml", kSettings);
  Doc doc = NewDoc();
  ASSERT_EQ(doc->LoadFile(u"C:\\data\\keep.xml"), S_OK);
  struct Case {
    unsigned nth;  // the failing CreateFileW of the save: making the file, then opening it
    HRESULT result;
    std::u16string line;
  } cases[] = {
      {1, E_HANDLE, u"  Error: CZVXml::SaveFile CreateFile FAILED FileName=C:\\data\\keep.xml. - ErrCode: 5"},
      {2, E_FAIL, u"  Error: CZVXml::SaveFile CZVFile Open FAILED. - ErrCode: 5"},
  };
  for (const Case& k : cases) {
    const int id = zvplatform::AddFault(
        {.op = "CreateFileW", .pattern = u"C:\\data\\*", .nth = k.nth, .error = ERROR_ACCESS_DENIED});
    EXPECT_EQ(doc->SaveFile(nullptr), k.result) << k.nth;
    EXPECT_EQ(zvplatform::FaultHits(id), 1u) << k.nth;
    zvplatform::RemoveFault(id);
    EXPECT_NE(LogText().find(k.line), std::u16string::npos) << zvplatform::Utf16ToUtf8(LogText());
    EXPECT_FALSE(machine_.Exists(u"C:\\data\\keep.xml.tmp")) << k.nth;
    EXPECT_EQ(machine_.ReadFile(u"C:\\data\\keep.xml"), kSettings) << k.nth;
  }
  EXPECT_EQ(LogText().find(u"keep.xml.tmp"), std::u16string::npos);
}

// Regression: a container was inflated through a clear-text temporary file beside it.
TEST_F(XmlDocTest, ContainerLoadWritesNoFile) {
  machine_.File(u"C:\\data\\Settings.xml", Container("encrypted-gzip", "Settings.xml", kSettings));
  const int creates = zvplatform::AddFault(
      {.op = "CreateFileW", .pattern = u"C:\\data\\Settings.xml?*", .persistent = true, .error = ERROR_ACCESS_DENIED});
  const int writes = zvplatform::AddFault({.op = "WriteFile", .pattern = u"", .persistent = true, .error = ERROR_ACCESS_DENIED});
  Doc doc = NewDoc();
  EXPECT_EQ(doc->LoadFile(u"C:\\data\\Settings.xml"), S_OK);
  EXPECT_EQ(TextOf(*doc, u"Settings/Copy"), u"on");
  EXPECT_EQ(zvplatform::FaultHits(creates), 0u) << "a file beside the container was opened";
  EXPECT_EQ(zvplatform::FaultHits(writes), 0u) << "something was written";
  // The rule does catch such a file.
  EXPECT_EQ(CreateFileW(u"C:\\data\\Settings.xml.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(zvplatform::FaultHits(creates), 1u);
  zvplatform::RemoveFault(creates);
  zvplatform::RemoveFault(writes);
}
