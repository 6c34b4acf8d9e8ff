// QVAccount.h against the component's slot numbers and identifiers: every method sits in the
// slot callers use, with nothing missing in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QVAccount.h"

namespace {

// The vtable slot of a virtual member function. Under the Itanium C++ ABI (GCC and Clang on
// Linux) a pointer to a virtual member function holds 1 + the slot's byte offset in the vtable.
template <class C, class R, class... A>
long slot_of(R (C::*method)(A...)) {
  // Under the layout the comment above names, a member function pointer is two words: the function
  // pointer or vtable offset, then the this-adjustment, which is ignored because only the slot
  // matters.
  struct representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  // If a member pointer is not exactly two words, the layout assumption does not hold, so the
  // build stops instead of copying the wrong number of bytes.
  static_assert(sizeof(method) == sizeof(representation));
  representation r;
  std::memcpy(&r, &method, sizeof r);
  // A non-virtual member holds the function's address, whose low bit is clear. -1 matches no
  // expected slot, so a method that is no longer virtual fails its test.
  if ((r.pointer & 1) == 0) return -1;  // not virtual
  // Worked example on a 64-bit build: slot 5 sits at byte offset 40, the pointer holds 41, and (41
  // - 1) / 8 gives 5.
  return static_cast<long>((r.pointer - 1) / sizeof(void*));
}

// Each list holds an interface's methods in declaration order: the n-th must sit in slot 3 + n.
void expect_consecutive_from_3(const std::vector<long>& slots) {
  // An empty list passes without checks, so the tests also pin the count or the last slot. If a
  // method between two others is dropped from an interface, every later entry reads one lower and
  // each one reports its own index.
  for (std::size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(slots[i], static_cast<long>(3 + i)) << "method " << i;
}

// QueryInterface, AddRef and Release fill slots 0 to 2 in COM order, checked through one method
// from each of three interfaces.
TEST(QVAccountInterfaces, IUnknownTakesTheFirstThreeSlots) {
  EXPECT_EQ(slot_of(&IQVLogin::QueryInterface), 0);
  EXPECT_EQ(slot_of(&IQVUserVip::AddRef), 1);
  EXPECT_EQ(slot_of(&IQVUserEvents2::Release), 2);
}

// The placeholder LoginReserved14 keeps slot 14 filled, so SendChannelMessage stays at 15 and
// every later method keeps its number.
TEST(QVAccountInterfaces, LoginSlots3To28) {
  const std::vector<long> slots = {
      slot_of(&IQVLogin::Init),                      // 3
      slot_of(&IQVLogin::UnInit),                    // 4
      slot_of(&IQVLogin::Login),                     // 5
      slot_of(&IQVLogin::SessionLogin),              // 6
      slot_of(&IQVLogin::TokenLogin),                // 7
      slot_of(&IQVLogin::KeyLogin),                  // 8
      slot_of(&IQVLogin::KeyLoginEx),                // 9
      slot_of(&IQVLogin::RefreshVerifyCodePicture),  // 10
      slot_of(&IQVLogin::Logout),                    // 11
      slot_of(&IQVLogin::CancelLogin),               // 12
      slot_of(&IQVLogin::GetJumpKey),                // 13
      slot_of(&IQVLogin::LoginReserved14),           // 14
      slot_of(&IQVLogin::SendChannelMessage),        // 15
      slot_of(&IQVLogin::SetVerifyCode),             // 16
      slot_of(&IQVLogin::GetVerifyType),             // 17
      slot_of(&IQVLogin::GetDeviceID),               // 18
      slot_of(&IQVLogin::GetDeviceSign),             // 19
      slot_of(&IQVLogin::SetVasID),                  // 20
      slot_of(&IQVLogin::UpdateUserInfo),            // 21
      slot_of(&IQVLogin::JumpKeyLogin),              // 22
      slot_of(&IQVLogin::SendChannelMessageEx),      // 23
      slot_of(&IQVLogin::SendSms),                   // 24
      slot_of(&IQVLogin::SmsLogin),                  // 25
      slot_of(&IQVLogin::GetCommonParamData),        // 26
      slot_of(&IQVLogin::GetAuthUserState),          // 27
      slot_of(&IQVLogin::SetAuthUserState),          // 28
  };
  // 26 is 28 - 3 + 1. A shorter list would still pass the consecutive check, so the count guards
  // against an entry lost from the end.
  EXPECT_EQ(slots.size(), 26u);
  expect_consecutive_from_3(slots);
}

// Six identity getters fill slots 3 through 8, in the order callers index them.
TEST(QVAccountInterfaces, IdentitySlots3To8) {
  const std::vector<long> slots = {
      slot_of(&IQVUserIdentity::GetSessionID), slot_of(&IQVUserIdentity::GetUserID),
      slot_of(&IQVUserIdentity::GetUserName),  slot_of(&IQVUserIdentity::GetUserNewID),
      slot_of(&IQVUserIdentity::GetNickName),  slot_of(&IQVUserIdentity::GetAccount),
  };
  expect_consecutive_from_3(slots);
  EXPECT_EQ(slots.back(), 8);
}

// Fourteen profile getters fill slots 3 through 16.
TEST(QVAccountInterfaces, ProfileSlots3To16) {
  const std::vector<long> slots = {
      slot_of(&IQVUserProfile::GetRank),         slot_of(&IQVUserProfile::GetOrder),
      slot_of(&IQVUserProfile::GetIsSubAccount), slot_of(&IQVUserProfile::GetCountry),
      slot_of(&IQVUserProfile::GetProvince),     slot_of(&IQVUserProfile::GetCity),
      slot_of(&IQVUserProfile::GetBirthday),     slot_of(&IQVUserProfile::GetSex),
      slot_of(&IQVUserProfile::GetIsSpecialNum), slot_of(&IQVUserProfile::GetRole),
      slot_of(&IQVUserProfile::GetTodayScore),   slot_of(&IQVUserProfile::GetPersonalSign),
      slot_of(&IQVUserProfile::GetImgURL),       slot_of(&IQVUserProfile::GetMobileNumber),
  };
  expect_consecutive_from_3(slots);
  EXPECT_EQ(slots.back(), 16);
}

// Reserved entries fill slots 3 to 17 and every odd slot from 19 to 39, so the VIP getters land on
// the even slots 18 to 40. All 38 entries are listed, so each gap is checked as well.
TEST(QVAccountInterfaces, VipGettersInTheEvenSlots18To40) {
  const std::vector<long> slots = {
      slot_of(&IQVUserVip::Reserved3),  slot_of(&IQVUserVip::Reserved4),
      slot_of(&IQVUserVip::Reserved5),  slot_of(&IQVUserVip::Reserved6),
      slot_of(&IQVUserVip::Reserved7),  slot_of(&IQVUserVip::Reserved8),
      slot_of(&IQVUserVip::Reserved9),  slot_of(&IQVUserVip::Reserved10),
      slot_of(&IQVUserVip::Reserved11), slot_of(&IQVUserVip::Reserved12),
      slot_of(&IQVUserVip::Reserved13), slot_of(&IQVUserVip::Reserved14),
      slot_of(&IQVUserVip::Reserved15), slot_of(&IQVUserVip::Reserved16),
      slot_of(&IQVUserVip::Reserved17), slot_of(&IQVUserVip::GetIsVip),
      slot_of(&IQVUserVip::Reserved19), slot_of(&IQVUserVip::GetLevel),
      slot_of(&IQVUserVip::Reserved21), slot_of(&IQVUserVip::GetExpireDate),
      slot_of(&IQVUserVip::Reserved23), slot_of(&IQVUserVip::GetVipType),
      slot_of(&IQVUserVip::Reserved25), slot_of(&IQVUserVip::GetPayID),
      slot_of(&IQVUserVip::Reserved27), slot_of(&IQVUserVip::GetPayName),
      slot_of(&IQVUserVip::Reserved29), slot_of(&IQVUserVip::GetGrow),
      slot_of(&IQVUserVip::Reserved31), slot_of(&IQVUserVip::GetDayGrow),
      slot_of(&IQVUserVip::Reserved33), slot_of(&IQVUserVip::GetIsAutoDeduct),
      slot_of(&IQVUserVip::Reserved35), slot_of(&IQVUserVip::GetIsRemind),
      slot_of(&IQVUserVip::Reserved37), slot_of(&IQVUserVip::GetIsYear),
      slot_of(&IQVUserVip::Reserved39), slot_of(&IQVUserVip::GetRegisterTime),
  };
  expect_consecutive_from_3(slots);
  // The two ends are also checked by name, so a getter that shifts by one slot is reported under
  // its own name rather than only by list index.
  EXPECT_EQ(slot_of(&IQVUserVip::GetIsVip), 18);
  EXPECT_EQ(slot_of(&IQVUserVip::GetRegisterTime), 40);
}

// Both event interfaces share slots 3 to 15; the second adds 16 and 17.
template <class Events>
std::vector<long> common_event_slots() {
  // As a template, the same thirteen callbacks are checked against each event interface:
  // OnNetError is expected at slot 3 and OnChannelMessageEx at slot 15.
  return {
      slot_of(&Events::OnNetError),
      slot_of(&Events::OnLoginFinish),
      slot_of(&Events::OnGetUserVipFinish),
      slot_of(&Events::OnLogoutFinish),
      slot_of(&Events::OnGetVerifyPicure),
      slot_of(&Events::OnKickOut),
      slot_of(&Events::OnFallLine),
      slot_of(&Events::OnSessionTimeout),
      slot_of(&Events::OnChannelMessage),
      slot_of(&Events::OnChannelMessageACK),
      slot_of(&Events::OnReportFileStatFinish),
      slot_of(&Events::OnNetworkAnomaly),
      slot_of(&Events::OnChannelMessageEx),
  };
}

TEST(QVAccountInterfaces, EventSlots) {
  const auto first = common_event_slots<IQVUserEvents>();
  expect_consecutive_from_3(first);
  EXPECT_EQ(first.back(), 15);
  // The second interface must repeat the first one's thirteen slots unchanged before
  // OnGetMobileVerifyFinish at 16 and OnAuthUserResult at 17.
  auto second = common_event_slots<IQVUserEvents2>();
  second.push_back(slot_of(&IQVUserEvents2::OnGetMobileVerifyFinish));
  second.push_back(slot_of(&IQVUserEvents2::OnAuthUserResult));
  expect_consecutive_from_3(second);
  EXPECT_EQ(second.back(), 17);
}

// Each class or interface identifier is rendered as text and compared with its braced form, so a
// changed byte in any header constant fails under that row.
TEST(QVAccountInterfaces, Identifiers) {
  const struct {
    // This is a reference, so each row checks the header's own GUID object.
    const GUID& guid;
    const char16_t* text;
  } rows[] = {
      {CLSID_QVAccount, u"{ADBA70A2-433F-4A76-AF60-6FDA0E5D34B5}"},
      {IID_IQVLogin, u"{6E1C3FF7-B69E-4778-82D9-1CC26855D268}"},
      {IID_IQVUserIdentity, u"{CFAFE9A4-0FEA-4465-98A5-1F8E77274CDF}"},
      {IID_IQVUserProfile, u"{8CA70023-312D-4391-86B8-04B5C3E052AB}"},
      {IID_IQVUserVip, u"{F7B663F0-6E8D-4028-AB9F-6A2FF57E9CF8}"},
      {IID_IQVUserEvents, u"{58747C56-0D45-4B84-B9B2-C87661E97F39}"},
      {IID_IQVUserEvents2, u"{E73987CA-A79D-4954-8B05-2B07E73764DF}"},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::guid_to_string(row.guid), row.text);
}

}  // namespace
