// The COM archiver object on its own: the client observer's references, the callbacks passed to
// the client with their conversions, the answers to null pointers, and the device descriptions it
// hands out. The engine's side of each call is the archiver engine's own (tests/archiver).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comserver/CArchiverDeviceInfo.h"
#include "comserver/CCOMArchiver.h"
#include "filecopier/mediakinds.h"
#include "testing/machine_builder.h"
#include "win/text.h"

namespace zvcomtest {
namespace {

using zvplatform::com::ComObject;
using ZrvGenericArchiver::ZVArchiverObserver;

// An early-bound client observer that records what reaches it and answers as told.
class Client final : public IZRVArchiverObserver {
 public:
  // QueryInterface hands out this same object for IUnknown, IDispatch and the observer interface,
  // and adds a reference each time, so a server that queries holds a reference of its own; any
  // other IID gets a null out pointer and E_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IZRVArchiverObserver)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // refs starts at 1 for the test's own reference; the tests read it directly to count the
  // archiver's references, for example 2 right after SetObserver.
  ULONG AddRef() override { return ++refs; }
  // The new count is kept in n before the delete, so the return never reads the freed object; at
  // zero the client sets the test's `destroyed` flag, when one is wired, and deletes itself.
  ULONG Release() override {
    const ULONG n = --refs;
    if (n == 0) {
      if (destroyed) *destroyed = true;
      delete this;
    }
    return n;
  }
  // The IDispatch members all fail with E_NOTIMPL; the tests reach the client only through the
  // observer methods below.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // Each callback appends one line with its name and arguments in call order, so a test compares
  // the whole exchange as one string.
  HRESULT NotifyUser(ULONG code, ULONG phase) override { return Log("NotifyUser " + N(code) + " " + N(phase)); }
  // `during` runs before any out is written, so a test can act, such as replacing the observer,
  // while the server is still inside this call.
  HRESULT CopyError(BSTR file, ULONG code, VARIANT_BOOL* retry, VARIANT_BOOL* skip) override {
    if (during) during();
    Answer(retry);
    Answer(skip);
    return Log("CopyError " + T(file) + " " + N(code));
  }
  HRESULT FileCopied(BSTR file, BSTR media) override { return Log("FileCopied " + T(file) + " " + T(media)); }
  HRESULT ProgressInfo(ULONGLONG type, LONG progress, ULONGLONG elapsed, ULONGLONG total) override {
    return Log("ProgressInfo " + N(type) + " " + N(progress) + " " + N(elapsed) + " " + N(total));
  }
  // By the comma operator, Answer writes the out first and Log's E_FAIL becomes the return value.
  HRESULT CopyMediaSucceeded(VARIANT_BOOL* v) override { return Answer(v), Log("CopyMediaSucceeded"); }
  HRESULT CopyFailed(VARIANT_BOOL* v) override { return Answer(v), Log("CopyFailed"); }
  HRESULT VerifFailed(VARIANT_BOOL* v) override { return Answer(v), Log("VerifFailed"); }
  HRESULT FileAlreadyExists(BSTR file, VARIANT_BOOL* v) override { return Answer(v), Log("FileAlreadyExists " + T(file)); }
  HRESULT UserMustCloseTray(VARIANT_BOOL* v) override { return Answer(v), Log("UserMustCloseTray"); }
  HRESULT TargetWillBeConvertedToNTFS(VARIANT_BOOL* v) override { return Answer(v), Log("TargetWillBeConvertedToNTFS"); }
  // The identifiers 501, 502 and 503 are written whatever `answers` says, so a test can see each
  // one arrive in the engine's own variable.
  HRESULT DriveMediaCreated(BSTR path, BSTR description, ULONGLONG serial, BSTR guid, ULONGLONG* id) override {
    *id = 501;
    return Log("DriveMediaCreated " + T(path) + " " + T(description) + " " + N(serial) + " " + T(guid));
  }
  HRESULT OpticalMediaCreated(BSTR path, BSTR description, ULONGLONG* id) override {
    *id = 502;
    return Log("OpticalMediaCreated " + T(path) + " " + T(description));
  }
  HRESULT NetworkMediaCreated(BSTR path, BSTR description, BSTR login, BSTR password, ULONGLONG* id) override {
    *id = 503;
    return Log("NetworkMediaCreated " + T(path) + " " + T(description) + " " + T(login) + " " + T(password));
  }
  HRESULT CopyHasFinished() override { return Log("CopyHasFinished"); }
  HRESULT RWDiscWillBeFormatted(VARIANT_BOOL* v) override { return Answer(v), Log("RWDiscWillBeFormatted"); }
  HRESULT TargetDeviceNotAvailable() override { return Log("TargetDeviceNotAvailable"); }
  HRESULT DeviceListHasChanged() override { return Log("DeviceListHasChanged"); }
  HRESULT FileCopyProgress(BSTR source, BSTR target, ULONGLONG size, ULONGLONG copied, LONG percent) override {
    return Log("FileCopyProgress " + T(source) + " " + T(target) + " " + N(size) + " " + N(copied) + " " + N(percent));
  }
  HRESULT TargetWillBeFormatedInNTFS(VARIANT_BOOL* v) override { return Answer(v), Log("TargetWillBeFormatedInNTFS"); }
  HRESULT CheckWaitMediaAbort(VARIANT_BOOL* v) override { return Answer(v), Log("CheckWaitMediaAbort"); }

  ULONG refs = 1;
  // While false, every VARIANT_BOOL out keeps whatever the server stored there before the call;
  // the "outs left alone" case relies on this.
  bool answers = false;           // write `answer` into every VARIANT_BOOL out
  VARIANT_BOOL answer = VARIANT_TRUE;
  std::string log;
  // Points at a test's flag that records when the last Release deleted the client.
  bool* destroyed = nullptr;
  std::function<void()> during;   // run inside CopyError

 private:
  template <class V>
  static std::string N(V v) {
    return std::to_string(v);
  }
  // A null BSTR prints as "(null)"; any other BSTR is converted from UTF-16 to UTF-8 using its
  // stored length.
  static std::string T(BSTR b) { return b ? zvplatform::Utf16ToUtf8(std::u16string_view(b, SysStringLen(b))) : "(null)"; }
  void Answer(VARIANT_BOOL* v) {
    if (answers) *v = answer;
  }
  HRESULT Log(const std::string& line) {
    log += line + "\n";
    return E_FAIL;  // the server ignores what the client answers
  }
};

class ArchiverObjectTest : public ::testing::Test {
 protected:
  // The machine is built before live_ is sampled, and the sample is taken before the object
  // exists, so TearDown's count covers only the BSTRs that the object and the tests allocate.
  void SetUp() override {
    m_.Default().Build();
    live_ = zvplatform::LiveBstrCount();
    ASSERT_EQ(ComObject<CCOMArchiver>::CreateInstance(&object_), S_OK);
    // This AddRef is the fixture's one reference; TearDown releases it unless a test already did
    // so and cleared object_.
    object_->AddRef();
  }
  void TearDown() override {
    if (object_) object_->Release();
    EXPECT_EQ(zvplatform::LiveBstrCount(), live_);
  }
  // The same object, seen through its engine-facing observer base, so a test makes the calls the
  // engine would make, with C++ types instead of COM ones.
  ZVArchiverObserver& Engine() { return *object_; }  // what the engine calls

  zvtesting::MachineBuilder m_;
  long live_ = 0;
  ComObject<CCOMArchiver>* object_ = nullptr;
};

TEST_F(ArchiverObjectTest, TheClientObserverIsHeldOnceAndReplaced) {
  Client* first = new Client;
  Client* second = new Client;
  EXPECT_EQ(object_->SetObserver(first), S_OK);
  // The archiver now holds one reference beside the test's own: 2.
  EXPECT_EQ(first->refs, 2u);
  // Setting the same observer again leaves refs at 2: the archiver neither adds a second reference
  // nor drops the one it holds.
  EXPECT_EQ(object_->SetObserver(first), S_OK) << "the same observer again";
  EXPECT_EQ(first->refs, 2u);
  EXPECT_EQ(object_->SetObserver(nullptr), E_INVALIDARG);
  EXPECT_EQ(first->refs, 2u);
  Engine().DeviceListHasChanged();
  EXPECT_EQ(first->log, "DeviceListHasChanged\n") << "a refused null keeps the previous observer";

  // Replacing moves the archiver's reference: first falls from 2 to 1 and second rises from 1 to
  // 2.
  EXPECT_EQ(object_->SetObserver(second), S_OK);
  EXPECT_EQ(first->refs, 1u);
  EXPECT_EQ(second->refs, 2u);
  first->Release();
  object_->Release();
  object_ = nullptr;
  EXPECT_EQ(second->refs, 1u) << "the object gives its reference back when it goes";
  second->Release();
}

TEST_F(ArchiverObjectTest, SettingTheSameLastReferenceAgainKeepsItAlive) {
  bool destroyed = false;
  Client* only = new Client;
  only->destroyed = &destroyed;
  ASSERT_EQ(object_->SetObserver(only), S_OK);
  // Now refs is 1 and it is the archiver's; if re-setting the same pointer released the old
  // observer before taking the new one, refs would reach 0 and delete the client.
  only->Release();  // the object's reference is the only one now
  ASSERT_EQ(object_->SetObserver(only), S_OK);
  EXPECT_FALSE(destroyed);
  Engine().CopyHasFinished();
  EXPECT_EQ(only->log, "CopyHasFinished\n");
}

TEST_F(ArchiverObjectTest, WithoutAClientTheEnginesDefaultsStand) {
  // Every engine variable goes in true, or 9 for the identifier, so any value the archiver writes
  // without a client shows up.
  bool retry = true, skip = true, overwrite = true, abort = true, answer = true;
  UINT64 id = 9;
  Engine().CopyError(u"a", 5, retry, skip);
  Engine().FileAlreadyExists(u"a", overwrite);
  Engine().CopyFailed(answer);
  Engine().DriveMediaCreated(u"E:\\", u"disk", 1, u"{g}", id);
  EXPECT_TRUE(retry && skip && overwrite && answer);
  EXPECT_EQ(id, 9u);
  Engine().CheckWaitMediaAbort(abort);
  // Unlike the other questions, this out comes back false even though it went in true.
  EXPECT_FALSE(abort) << "the media wait is never aborted without a client";
}

TEST_F(ArchiverObjectTest, AnswersCountAsTrueOnlyForVariantTrue) {
  Client* client = new Client;
  ASSERT_EQ(object_->SetObserver(client), S_OK);
  client->Release();

  struct Case {
    const char* what;
    bool answers;
    VARIANT_BOOL answer;
    bool expected;
  } const cases[] = {
      {"outs left alone", false, 0, false},
      {"VARIANT_TRUE", true, VARIANT_TRUE, true},
      {"1 is not VARIANT_TRUE", true, 1, false},
      {"VARIANT_FALSE", true, VARIANT_FALSE, false},
  };
  using Question = void (ZVArchiverObserver::*)(bool&);
  // Eight yes/no questions that share the signature void(bool&), each checked against every case.
  const Question questions[] = {&ZVArchiverObserver::CopyMediaSucceeded,        &ZVArchiverObserver::CopyFailed,
                                &ZVArchiverObserver::VerifFailed,               &ZVArchiverObserver::UserMustCloseTray,
                                &ZVArchiverObserver::TargetWillBeConvertedToNTFS, &ZVArchiverObserver::TargetWillBeFormatedInNTFS,
                                &ZVArchiverObserver::RWDiscWillBeFormatted,     &ZVArchiverObserver::CheckWaitMediaAbort};
  for (const Case& c : cases) {
    client->answers = c.answers;
    client->answer = c.answer;
    for (Question q : questions) {
      // value starts opposite to the expected result, so a call that leaves it alone fails; with
      // "1 is not VARIANT_TRUE", value starts true, the client writes 1, and the archiver must
      // give false. In "outs left alone" an untouched out still yields false, whatever the
      // engine's variable held.
      bool value = !c.expected;
      (Engine().*q)(value);
      EXPECT_EQ(value, c.expected) << c.what;
    }
    // CopyError and FileAlreadyExists take other arguments besides their outs, so they are checked
    // apart under the same rule.
    bool retry = !c.expected, skip = !c.expected, overwrite = !c.expected;
    Engine().CopyError(u"f", 1, retry, skip);
    Engine().FileAlreadyExists(u"f", overwrite);
    EXPECT_EQ(retry, c.expected) << c.what;
    EXPECT_EQ(skip, c.expected) << c.what;
    EXPECT_EQ(overwrite, c.expected) << c.what;
  }
}

TEST_F(ArchiverObjectTest, EveryCallbackReachesTheClientWithItsArguments) {
  Client* client = new Client;
  ASSERT_EQ(object_->SetObserver(client), S_OK);
  client->Release();
  bool b = false;
  UINT64 drive = 0, optical = 0, network = 0;
  Engine().NotifyUser(FC_EVENT_REQUEST_NEW_MEDIA, FC_SUBTYPE_END);
  Engine().CopyError(u"C:\\a.txt", 32, b, b);
  Engine().FileCopied(u"C:\\a.txt", u"Disc 1");
  Engine().ProgressInfo(PROGRESS_VERIFICATION, 40, 4, 10);
  // A kind outside the enumeration, -1, reaches the client as 4294967295: it becomes a 32-bit
  // unsigned value before it is widened to ULONGLONG.
  Engine().ProgressInfo(static_cast<ProgressTypeEnum>(-1), 0, 0, 0);
  Engine().FileCopyProgress(u"C:\\a", u"E:\\a", 100, 50, 50);
  Engine().FileAlreadyExists(u"E:\\a", b);
  // The serial 0x1234 appears as 4660 because N prints in decimal.
  Engine().DriveMediaCreated(u"E:\\", u"USB", 0x1234, u"{vol}", drive);
  Engine().OpticalMediaCreated(u"D:\\", u"DVD", optical);
  Engine().NetworkMediaCreated(u"\\\\srv\\share", u"net", u"user", u"s3cret", network);
  Engine().TargetDeviceNotAvailable();
  Engine().DeviceListHasChanged();
  Engine().CopyHasFinished();
  EXPECT_EQ(client->log,
            "NotifyUser 19 4\n"
            "CopyError C:\\a.txt 32\n"
            "FileCopied C:\\a.txt Disc 1\n"
            "ProgressInfo 1 40 4 10\n"
            "ProgressInfo 4294967295 0 0 0\n"
            "FileCopyProgress C:\\a E:\\a 100 50 50\n"
            "FileAlreadyExists E:\\a\n"
            "DriveMediaCreated E:\\ USB 4660 {vol}\n"
            "OpticalMediaCreated D:\\ DVD\n"
            "NetworkMediaCreated \\\\srv\\share net user s3cret\n"
            "TargetDeviceNotAvailable\n"
            "DeviceListHasChanged\n"
            "CopyHasFinished\n")
      << "the progress kind is widened without its sign";
  EXPECT_EQ(drive, 501u) << "identifiers land in the engine's variables";
  EXPECT_EQ(optical, 502u);
  EXPECT_EQ(network, 503u);
  // Every BSTR made to carry a callback's arguments must be freed by now; the count is compared
  // with SetUp's snapshot.
  EXPECT_EQ(zvplatform::LiveBstrCount(), live_) << "every BSTR of a callback is freed after it";
}

TEST_F(ArchiverObjectTest, AClientReplacedInsideItsCallbackLivesUntilTheCallReturns) {
  bool destroyed = false;
  Client* first = new Client;
  Client* second = new Client;
  first->destroyed = &destroyed;
  ASSERT_EQ(object_->SetObserver(first), S_OK);
  // From here on the archiver's reference is the only one that keeps first alive.
  first->Release();  // the object holds the only reference
  // Replacing the observer inside first's own CopyError drops the archiver's reference to it;
  // destroyed staying false shows that the archiver keeps first alive until the call returns.
  first->during = [&] {
    object_->SetObserver(second);
    EXPECT_FALSE(destroyed) << "still inside its own call";
  };
  bool retry = false, skip = false;
  Engine().CopyError(u"f", 1, retry, skip);
  EXPECT_TRUE(destroyed) << "gone once the call returned";
  Engine().DeviceListHasChanged();
  EXPECT_EQ(second->log, "DeviceListHasChanged\n");
  second->Release();
}

TEST_F(ArchiverObjectTest, NullOutPointersAreRefused) {
  // Numeric outs are refused with E_POINTER, but the string getters and a null or empty letter are
  // refused with E_INVALIDARG.
  EXPECT_EQ(object_->GetDeviceCount(nullptr), E_POINTER);
  EXPECT_EQ(object_->GetSourceTotalSize(nullptr), E_POINTER);
  EXPECT_EQ(object_->GetMediaCountForSize(650, nullptr), E_POINTER);
  EXPECT_EQ(object_->GetMediaCountForType(MEDIA_TYPE_CD, nullptr), E_POINTER);
  LONG type = 0;
  // Either missing out is refused on its own.
  EXPECT_EQ(object_->WaitForMediaOnTarget(0, 0, &type, nullptr), E_POINTER);
  EXPECT_EQ(object_->WaitForMediaOnTarget(0, 0, nullptr, &type), E_POINTER);
  EXPECT_EQ(object_->GetPowerStatus(nullptr), E_POINTER);
  EXPECT_EQ(object_->GetVolumeName(VOL_NAME, nullptr), E_INVALIDARG);
  EXPECT_EQ(object_->GetRPLocation(nullptr), E_INVALIDARG);
  EXPECT_EQ(object_->GetFileCopierVersion(nullptr), E_INVALIDARG);
  EXPECT_EQ(object_->SelectTargetDeviceFromLetter(nullptr), E_INVALIDARG);
  BSTR empty = SysAllocString(u"");
  EXPECT_EQ(object_->SelectTargetDeviceFromLetter(empty), E_INVALIDARG);
  SysFreeString(empty);
}

TEST_F(ArchiverObjectTest, BeforeInitializeThereIsNoDevice) {
  ULONG count = 7;
  EXPECT_EQ(object_->GetDeviceCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // info is seeded with 0x1 so the test can see GetDeviceInfo write null even when it fails.
  IArchiverDeviceInfo* info = reinterpret_cast<IArchiverDeviceInfo*>(0x1);
  EXPECT_EQ(object_->GetDeviceInfo(0, &info), E_INVALIDARG);
  EXPECT_EQ(info, nullptr);
  // With no device and a null out, the missing device is reported before the null pointer is.
  EXPECT_EQ(object_->GetDeviceInfo(0, nullptr), E_INVALIDARG) << "the engine's answer comes first";
  BSTR version = nullptr;
  ASSERT_EQ(object_->GetFileCopierVersion(&version), S_OK);
  // The version is available before Initialize and is compared as the exact string, leading spaces
  // included.
  EXPECT_EQ(std::u16string(version), u"  9.0.28.53");
  SysFreeString(version);
  EXPECT_EQ(object_->Start(), E_ACCESSDENIED);
  // Before Initialize, Start is denied as out of order, while SetMode fails because no edition has
  // been loaded.
  EXPECT_EQ(object_->SetMode(ORL_OTC), E_FAIL) << "no edition yet";
}

TEST_F(ArchiverObjectTest, DeviceDescriptionsAreSnapshotsWithTheirMediaAnswers) {
  zvfilecopier::ZVDeviceInfo d;
  d.m_Index = 3;
  d.m_Type = DEVICE_TYPE_OPTICAL_DEVICE;
  d.m_Name = u"DVD-RW SIM";
  d.m_DeviceLetter = u'E';
  d.m_SupportedMedia = zvfilecopier::kMediaCD | zvfilecopier::kMediaDVD;
  d.m_LoadedMediaType = zvfilecopier::kMediaDVD;
  d.m_FileSystem = u"CDFS";
  IArchiverDeviceInfo* info = nullptr;
  ASSERT_EQ(CArchiverDeviceInfo::Create(d, &info), S_OK);
  // The name is changed after Create, yet GetName below still returns the old one, so the
  // description holds its own copy.
  d.m_Name = u"changed later";

  VARIANT_BOOL v = 0;
  // The out is set to 7, neither VARIANT_TRUE nor VARIANT_FALSE, so the method must write each
  // answer itself.
  auto answer = [&](HRESULT (IArchiverDeviceInfo::*q)(VARIANT_BOOL*)) {
    v = 7;
    EXPECT_EQ((info->*q)(&v), S_OK);
    return v;
  };
  EXPECT_EQ(answer(&IArchiverDeviceInfo::SupportCD), VARIANT_TRUE);
  EXPECT_EQ(answer(&IArchiverDeviceInfo::SupportDVD), VARIANT_TRUE);
  EXPECT_EQ(answer(&IArchiverDeviceInfo::SupportDVDDL), VARIANT_FALSE);
  EXPECT_EQ(answer(&IArchiverDeviceInfo::SupportBD), VARIANT_FALSE);
  // A DVD is loaded and DVD is among the supported media, so the loaded medium counts as
  // supported.
  EXPECT_EQ(answer(&IArchiverDeviceInfo::SupportLoadedMedia), VARIANT_TRUE);
  ULONG index = 0, supported = 0;
  EXPECT_EQ(info->GetDeviceIndex(&index), S_OK);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(info->GetSupportedMediaType(&supported), S_OK);
  EXPECT_EQ(supported, 0x12u);
  BSTR name = nullptr;
  ASSERT_EQ(info->GetName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"DVD-RW SIM");
  SysFreeString(name);
  info->Release();

  // A BD loaded in a drive that supports only CD and DVD makes SupportLoadedMedia false.
  d.m_LoadedMediaType = zvfilecopier::kMediaBD;
  ASSERT_EQ(CArchiverDeviceInfo::Create(d, &info), S_OK);
  EXPECT_EQ(answer(&IArchiverDeviceInfo::SupportLoadedMedia), VARIANT_FALSE);
  info->Release();
}

}  // namespace
}  // namespace zvcomtest
