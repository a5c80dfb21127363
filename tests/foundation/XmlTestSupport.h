// Shared by the XML tests: documents from text, BSTR and object owners, containers from the
// independent writer, and a fresh machine with drive C: for the tests that read and write files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/ZVXml.h"
#include "foundation/ZVXmlInterface.h"
#include "platform/testing/machine_builder.h"
#include "platform/testing/tools.h"
#include "win/com.h"

namespace xmltest {

// A BSTR as a value (freed at once); "<null>" for a null BSTR.
inline std::u16string Take(BSTR b) {
  if (!b) return u"<null>";
  std::u16string s(b, SysStringLen(b));
  SysFreeString(b);
  return s;
}

// Caller-owned objects of the interfaces, released through their Release.
struct Releaser {
  template <class T>
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
using Node = std::unique_ptr<zvlib::IZVXmlNode, Releaser>;
using Attr = std::unique_ptr<zvlib::IZVXmlAttribute, Releaser>;
using Doc = std::unique_ptr<zvlib::IZVXml, Releaser>;

inline Doc FromText(const char16_t* text) {
  Doc doc(zvlib::CreateXmlInterface(zvlib::ZV_XML_LIBXML));
  EXPECT_EQ(doc->LoadFromText(text), S_OK) << "document text does not parse";
  return doc;
}

inline Node NodeAt(zvlib::IZVXml& doc, const char16_t* path) {
  zvlib::IZVXmlNode* n = nullptr;
  EXPECT_EQ(doc.GetNode(path, &n), S_OK) << "no node at the path";
  return Node(n);
}

// A container made by the independent writer tests/foundation/make_container.py (python3 with the
// cryptography package); empty when it cannot run.
inline std::string PythonContainer(const char* kind, const char* fileName, const std::string& xml) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : xml) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  zvtesting::ToolOptions options;
  options.dropErrors = true;
  return zvtesting::RunTool({"/usr/bin/python3", std::string(ZV_SOURCE_DIR) + "/tests/foundation/make_container.py", kind,
                             fileName, hex},
                            options)
      .out;
}

// Every test that touches files gets its own machine with an empty drive C:.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Drive(u'C').Directory(u"C:\\data").Build(); }
  zvtesting::MachineBuilder machine_;
};

}  // namespace xmltest
