// ArchiverDeviceInfo created on its own through the registry: a default description, its setters
// and getters, the answers to null pointers, and the support answers from the media flags.
#include <gtest/gtest.h>

#include <string>

#include "tests/comserver/support/server_fixture.h"

namespace zvcomtest {
namespace {

// Each test starts from a successful Register and a fresh object. If an ASSERT in SetUp fails,
// info_ stays null, which is why TearDown releases it only when it is set.
class DeviceInfoTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(Register(), S_OK);
    info_ = Create<IArchiverDeviceInfo>(CLSID_ArchiverDeviceInfo, IID_IArchiverDeviceInfo);
    ASSERT_NE(info_, nullptr);
  }
  void TearDown() override {
    if (info_) info_->Release();
    ServerFixture::TearDown();
  }

  // Calls any BSTR getter through a pointer to member and copies the answer into a u16string, so
  // callers own nothing afterwards. A null BSTR becomes the empty string, since u"" is used and
  // SysStringLen of null is 0.
  std::u16string Text(HRESULT (IArchiverDeviceInfo::*getter)(BSTR*)) {
    BSTR b = nullptr;
    EXPECT_EQ((info_->*getter)(&b), S_OK);
    std::u16string s(b ? b : u"", SysStringLen(b));
    SysFreeString(b);
    return s;
  }
  VARIANT_BOOL Answer(HRESULT (IArchiverDeviceInfo::*getter)(VARIANT_BOOL*)) {
    // The seed 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that answers S_OK
    // without writing its out-parameter fails the caller's comparison.
    VARIANT_BOOL v = 7;
    EXPECT_EQ((info_->*getter)(&v), S_OK);
    return v;
  }

  IArchiverDeviceInfo* info_ = nullptr;
};

TEST_F(DeviceInfoTest, AFreshObjectHoldsTheDefaultDescription) {
  // Seeded with a different kind, so the check proves GetType wrote DEVICE_TYPE_UNKNOWN instead of
  // leaving the variable alone.
  DeviceInfoTypeEnum type = DEVICE_TYPE_OPTICAL_DEVICE;
  ASSERT_EQ(info_->GetType(&type), S_OK);
  EXPECT_EQ(type, DEVICE_TYPE_UNKNOWN);
  // Seeded with 5, so the zeros prove both getters wrote their outputs.
  LONGLONG space = 5, capacity = 5;
  EXPECT_EQ(info_->GetAvailableSpace(&space), S_OK);
  EXPECT_EQ(info_->GetCapacity(&capacity), S_OK);
  EXPECT_EQ(space, 0);
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(Text(&IArchiverDeviceInfo::GetName), u"");
  EXPECT_EQ(Text(&IArchiverDeviceInfo::GetDeviceLetter), u"") << "no letter: an empty string";
  EXPECT_EQ(Answer(&IArchiverDeviceInfo::SupportLoadedMedia), VARIANT_TRUE) << "no medium is always supported";
  EXPECT_EQ(Answer(&IArchiverDeviceInfo::SupportCD), VARIANT_FALSE);
  EXPECT_EQ(Answer(&IArchiverDeviceInfo::IsFlash), VARIANT_FALSE);
}

TEST_F(DeviceInfoTest, SettersAndGettersRoundTrip) {
  BSTR name = SysAllocString(u"Disk One");
  BSTR letter = SysAllocString(u"e:");
  BSTR media = SysAllocString(u"Hard Drive");
  EXPECT_EQ(info_->SetName(name), S_OK);
  EXPECT_EQ(info_->SetDeviceLetter(letter), S_OK);
  EXPECT_EQ(info_->SetLoadedMediaText(media), S_OK);
  EXPECT_EQ(info_->SetType(DEVICE_REMOVABLE_USB_DEVICE), S_OK);
  // A negative space is accepted without a range check and reads back as -1 below.
  EXPECT_EQ(info_->SetAvailableSpace(-1), S_OK);
  // 2^40 does not fit in 32 bits, so reading it back unchanged shows the capacity is kept at full
  // 64-bit width.
  EXPECT_EQ(info_->SetCapacity(1ll << 40), S_OK);
  // The inputs are freed before the getters are called, so the texts read back below must be
  // copies held by the object.
  SysFreeString(name);
  SysFreeString(letter);
  SysFreeString(media);

  EXPECT_EQ(Text(&IArchiverDeviceInfo::GetName), u"Disk One");
  // "e:" is stored as "e": only the first character of the letter is kept.
  EXPECT_EQ(Text(&IArchiverDeviceInfo::GetDeviceLetter), u"e") << "the first character only";
  EXPECT_EQ(Text(&IArchiverDeviceInfo::GetLoadedMediaText), u"Hard Drive");
  DeviceInfoTypeEnum type{};
  LONGLONG space = 0, capacity = 0;
  info_->GetType(&type);
  info_->GetAvailableSpace(&space);
  info_->GetCapacity(&capacity);
  EXPECT_EQ(type, DEVICE_REMOVABLE_USB_DEVICE);
  EXPECT_EQ(space, -1);
  EXPECT_EQ(capacity, 1ll << 40);

  // The loaded-media setter is accepted and changes nothing.
  EXPECT_EQ(info_->SetLoadedMediaType(0x10), S_OK);
  // Seeded with 99, so reading 0 proves the getter wrote it, and that the earlier 0x10 was not
  // stored.
  ULONG loaded = 99;
  EXPECT_EQ(info_->GetLoadedMediaType(&loaded), S_OK);
  EXPECT_EQ(loaded, 0u);
}

TEST_F(DeviceInfoTest, NullPointersAndEmptyLettersAreRefused) {
  EXPECT_EQ(info_->GetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetType(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetAvailableSpace(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetCapacity(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetDeviceLetter(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetLoadedMediaText(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetLoadedMediaType(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetSupportedMediaType(nullptr), E_INVALIDARG);
  // Applies one null check to every VARIANT_BOOL getter through pointers to members of the same
  // signature.
  for (auto getter : {&IArchiverDeviceInfo::SupportCD, &IArchiverDeviceInfo::SupportDVD,
                      &IArchiverDeviceInfo::SupportDVDDL, &IArchiverDeviceInfo::SupportBD,
                      &IArchiverDeviceInfo::SupportLoadedMedia, &IArchiverDeviceInfo::IsFlash})
    EXPECT_EQ((info_->*getter)(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetFileSystem(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->GetDeviceIndex(nullptr), E_INVALIDARG);

  EXPECT_EQ(info_->SetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->SetLoadedMediaText(nullptr), E_INVALIDARG);
  EXPECT_EQ(info_->SetDeviceLetter(nullptr), E_INVALIDARG);
  // An allocated empty BSTR, unlike nullptr, is a real string. SetDeviceLetter refuses it because
  // there is no first character to keep, while SetName takes it.
  BSTR empty = SysAllocString(u"");
  EXPECT_EQ(info_->SetDeviceLetter(empty), E_INVALIDARG);
  EXPECT_EQ(info_->SetName(empty), S_OK) << "an empty name is a name";
  SysFreeString(empty);
}

}  // namespace
}  // namespace zvcomtest
