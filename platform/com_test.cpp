#include "platform/com.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Com, HresultCodesAndTests) {
  EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_TRUE(SUCCEEDED(S_OK));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(5)), 0x80070005u);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

TEST(Com, GuidTextRoundTrip) {
  const GUID setter = {0x83A323B1, 0x3B99, 0x496F, {0x91, 0xBE, 0x57, 0x86, 0xFC, 0x21, 0x34, 0x43}};
  EXPECT_EQ(guid_to_string(setter), u"{83A323B1-3B99-496F-91BE-5786FC213443}");
  EXPECT_EQ(guid_from_string(u"{83a323b1-3b99-496f-91be-5786fc213443}"), std::optional<GUID>(setter));
  EXPECT_EQ(guid_from_string(u"83A323B1-3B99-496F-91BE-5786FC213443"), std::optional<GUID>(setter));
  EXPECT_EQ(guid_to_string(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
  const std::u16string bad[] = {
      u"", u"{83A323B1-3B99-496F-91BE-5786FC21344}", u"{83A323B1x3B99-496F-91BE-5786FC213443}",
      u"{83A323B1-3B99-496F-91BE-5786FC21344G}", u"(83A323B1-3B99-496F-91BE-5786FC213443)"};
  for (const auto& b : bad) EXPECT_EQ(guid_from_string(b), std::nullopt);
  EXPECT_FALSE(IsEqualGUID(setter, IID_IUnknown));
}

TEST(Com, BstrKeepsLengthAndEmbeddedZeros) {
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], u'\0');
  EXPECT_EQ(std::u16string(s, 3), std::u16string(u"a\0b", 3));
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);

  bstr held(u"text");
  EXPECT_EQ(held.str(), u"text");
  bstr moved(std::move(held));
  EXPECT_EQ(held.get(), nullptr);
  EXPECT_EQ(moved.str(), u"text");
  *moved.out() = SysAllocString(u"other");
  EXPECT_EQ(moved.str(), u"other");
  BSTR raw = moved.release();
  EXPECT_EQ(moved.get(), nullptr);
  SysFreeString(raw);
}

}  // namespace
}  // namespace platform
