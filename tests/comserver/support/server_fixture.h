// A fresh machine with COMZRVArchiver.dll in its module folder, the test thread initialised for
// COM, and the library's entry points at hand; the BSTRs the test allocates or receives are all
// freed by its end.
#pragma once

#include <gtest/gtest.h>

#include "comserver/COMZRVArchiverLib.h"
#include "testing/machine_builder.h"
#include "win/com.h"
#include "win/modules.h"

namespace zvcomtest {

inline constexpr char16_t kModulePath[] = u"C:\\Program Files\\ZRV\\COMZRVArchiver.dll";

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Default().Module(u"COMZRVArchiver.dll", ZV_COMZRVARCHIVER_MODULE).Build();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    live_ = zvplatform::LiveBstrCount();
    module_ = LoadLibraryW(u"COMZRVArchiver.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    CoFreeUnusedLibraries();
    EXPECT_EQ(zvplatform::LiveBstrCount(), live_) << "BSTRs left alive";
    CoUninitialize();
  }

  HRESULT Entry(const char* name) {
    auto f = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, name));
    return f ? f() : E_NOTIMPL;
  }
  HRESULT Register() { return Entry("DllRegisterServer"); }
  HRESULT Unregister() { return Entry("DllUnregisterServer"); }
  HRESULT CanUnloadNow() { return Entry("DllCanUnloadNow"); }

  // A new object of a class of the library through the registry; the test owns the reference.
  template <class I>
  I* Create(REFCLSID clsid, REFIID iid) {
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &p), S_OK);
    return static_cast<I*>(p);
  }

  zvtesting::MachineBuilder m_;
  HMODULE module_ = nullptr;
  long live_ = 0;
};

}  // namespace zvcomtest
