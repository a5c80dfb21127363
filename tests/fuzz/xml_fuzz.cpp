// LoadFile over arbitrary bytes, plain XML and protected containers alike (the seed corpus has
// both, named for the key the fuzzer's file name gives). A loaded document is then walked and
// serialised, so that every path a damaged file can reach is exercised. (Saving is left out: it
// flushes to disk on every run and only sees what the parser accepted.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/ZVXml.h"
#include "platform/testing/machine_builder.h"
#include "win/com.h"
#include "win/files.h"

using namespace zvlib;

namespace {

constexpr const WCHAR* kPath = u"C:\\fuzz\\Settings.xml";

void Walk(IZVXmlNode* node, int depth) {
  SysFreeString(node->GetText());
  IZVXmlAttribute* attr = nullptr;
  for (HRESULT hr = node->GetFirstAttribute(&attr); SUCCEEDED(hr); hr = node->GetNextAttribute(&attr)) {
    SysFreeString(attr->GetStringValue());
    attr->GetLong64Value();
    attr->Release();
  }
  if (depth > 8) return;
  IZVXmlNode* child = nullptr;
  for (HRESULT hr = node->GetFirstChild(&child); SUCCEEDED(hr); hr = node->GetNextChild(&child)) {
    Walk(child, depth + 1);
    child->Release();
  }
}

}  // namespace

static zvtesting::MachineBuilder* g_machine = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_machine = new zvtesting::MachineBuilder;
  g_machine->Drive(u'C').Directory(u"C:\\fuzz").Build();
  // Registered after the platform's own statics exist, so it runs before they are destroyed.
  std::atexit([] { delete g_machine; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HANDLE file = CreateFileW(kPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);

  CZVXml doc;
  if (doc.LoadFile(kPath) != S_OK) return 0;
  IZVXmlNode* root = nullptr;
  if (doc.GetRootNode(&root) == S_OK) {
    Walk(root, 0);
    root->Release();
  }
  BSTR xml = nullptr;
  if (doc.GetXml(&xml) == S_OK) SysFreeString(xml);
  return 0;
}
