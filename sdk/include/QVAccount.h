// The maker's COM account component QVAccount.dll: its class, its four interfaces and its two
// event interfaces, slot for slot.
//
// Every method returns an HRESULT (S_OK = 0 on success) and gives its results through
// out-parameters; strings are BSTRs (the caller frees what it receives, the callee never keeps
// what it is given). Slots count from 0: slot 3 is the first method after IUnknown's three. The
// comment in front of each method gives its slot; tests check every one of them.
//
// Numbers are 32-bit (std::int32_t, LONG on Windows) unless marked "64-bit". Flags are BOOLs
// (32-bit): 0 is false, anything else true. A 64-bit parameter travels as two 32-bit halves on
// 32-bit Windows; here it is one std::int64_t / std::uint64_t.
//
// Slots the component does not offer to its callers are named ReservedN (LoginReserved14 in the
// login interface, whose name must differ from the VIP interface's slot 14) and answer
// E_NOTIMPL; they keep the later slots in place.
//
// The component is loaded from QVAccount.dll with CoLoadLibrary; its DllGetClassObject
// (LPFNGETCLASSOBJECT) gives the class factory of CLSID_QVAccount, whose CreateInstance makes
// the login object (IQVLogin). The login object answers QueryInterface for the identity, profile and VIP
// interfaces and is an IConnectionPointContainer with one connection point for each event interface.
#pragma once

#include <cstdint>

#include "platform/com.h"

// {ADBA70A2-433F-4A76-AF60-6FDA0E5D34B5}
constexpr CLSID CLSID_QVAccount = {
    0xADBA70A2, 0x433F, 0x4A76, {0xAF, 0x60, 0x6F, 0xDA, 0x0E, 0x5D, 0x34, 0xB5}};
// {6E1C3FF7-B69E-4778-82D9-1CC26855D268}
constexpr IID IID_IQVLogin = {0x6E1C3FF7, 0xB69E, 0x4778, {0x82, 0xD9, 0x1C, 0xC2, 0x68, 0x55, 0xD2, 0x68}};
// {CFAFE9A4-0FEA-4465-98A5-1F8E77274CDF}
constexpr IID IID_IQVUserIdentity = {
    0xCFAFE9A4, 0x0FEA, 0x4465, {0x98, 0xA5, 0x1F, 0x8E, 0x77, 0x27, 0x4C, 0xDF}};
// {8CA70023-312D-4391-86B8-04B5C3E052AB}
constexpr IID IID_IQVUserProfile = {
    0x8CA70023, 0x312D, 0x4391, {0x86, 0xB8, 0x04, 0xB5, 0xC3, 0xE0, 0x52, 0xAB}};
// {F7B663F0-6E8D-4028-AB9F-6A2FF57E9CF8}
constexpr IID IID_IQVUserVip = {0xF7B663F0, 0x6E8D, 0x4028, {0xAB, 0x9F, 0x6A, 0x2F, 0xF5, 0x7E, 0x9C, 0xF8}};
// {58747C56-0D45-4B84-B9B2-C87661E97F39}
constexpr IID IID_IQVUserEvents = {
    0x58747C56, 0x0D45, 0x4B84, {0xB9, 0xB2, 0xC8, 0x76, 0x61, 0xE9, 0x7F, 0x39}};
// {E73987CA-A79D-4954-8B05-2B07E73764DF}
constexpr IID IID_IQVUserEvents2 = {
    0xE73987CA, 0xA79D, 0x4954, {0x8B, 0x05, 0x2B, 0x07, 0xE7, 0x37, 0x64, 0xDF}};

// The login interface: the object CreateInstance makes. Calls marked "Answer:" only start the
// work: S_OK means "asked"; the answer comes later as that event, on the thread that created the
// object.
struct IQVLogin : IUnknown {
  // 3: business id, three strings, vas id, the caller's update directory.
  virtual HRESULT Init(std::int32_t business_id, BSTR text1, BSTR text2, BSTR text3, std::int32_t vas_id,
                       BSTR directory) = 0;
  // 4: ends the session; no event arrives afterwards.
  virtual HRESULT UnInit() = 0;
  // 5: user, password, a third string, two flags. Answer: OnLoginFinish.
  virtual HRESULT Login(BSTR user, BSTR password, BSTR text3, BOOL flag1, BOOL flag2) = 0;
  // 6: user id (64-bit, unsigned), session id, two numbers. Answer: OnLoginFinish.
  virtual HRESULT SessionLogin(std::uint64_t user_id, BSTR session_id, std::int32_t number1,
                               std::int32_t number2) = 0;
  // 7: four strings. Answer: OnLoginFinish.
  virtual HRESULT TokenLogin(BSTR text1, BSTR text2, BSTR text3, BSTR text4) = 0;
  // 8: key. Answer: OnLoginFinish.
  virtual HRESULT KeyLogin(BSTR key) = 0;
  // 9: a number, key. Answer: OnLoginFinish.
  virtual HRESULT KeyLoginEx(std::int32_t number, BSTR key) = 0;
  // 10: Answer: OnGetVerifyPicure.
  virtual HRESULT RefreshVerifyCodePicture() = 0;
  // 11: Answer: OnLogoutFinish.
  virtual HRESULT Logout() = 0;
  // 12: drops the answer of a login still under way.
  virtual HRESULT CancelLogin() = 0;
  // 13: a number (0 for the plain jump key), out jump key.
  virtual HRESULT GetJumpKey(std::int32_t number, BSTR* jump_key) = 0;
  // 14
  virtual HRESULT LoginReserved14() = 0;
  // 15: type, flag, two 64-bit numbers, a second string, data, flag, out number (the message's
  // sequence number). Acknowledged by OnChannelMessageACK with that number; a "dlfile_report" is
  // answered with a "dlfile_response" OnChannelMessage.
  virtual HRESULT SendChannelMessage(BSTR type, BOOL flag1, std::int64_t number1, std::int64_t number2,
                                     BSTR text2, BSTR data, BOOL flag2, std::int32_t* result) = 0;
  // 16: the verify code the next Login (slot 5) carries.
  virtual HRESULT SetVerifyCode(BSTR verify_code) = 0;
  // 17: out verify type.
  virtual HRESULT GetVerifyType(BSTR* verify_type) = 0;
  // 18: out device id.
  virtual HRESULT GetDeviceID(BSTR* device_id) = 0;
  // 19: out device sign.
  virtual HRESULT GetDeviceSign(BSTR* device_sign) = 0;
  // 20: the vas id as text.
  virtual HRESULT SetVasID(BSTR vas_id) = 0;
  // 21: asks for the user's data again. Answer: OnGetUserVipFinish.
  virtual HRESULT UpdateUserInfo() = 0;
  // 22: jump key. Answer: OnLoginFinish.
  virtual HRESULT JumpKeyLogin(BSTR jump_key) = 0;
  // 23: two strings, flag, two 64-bit numbers, a string, out number (sequence number).
  // Acknowledged by OnChannelMessageACK; a reply comes as OnChannelMessageEx.
  virtual HRESULT SendChannelMessageEx(BSTR text1, BSTR text2, BOOL flag, std::int64_t number1,
                                       std::int64_t number2, BSTR text3, std::int32_t* result) = 0;
  // 24: mobile number, two strings, a number. Answer: OnGetMobileVerifyFinish (IQVUserEvents2).
  virtual HRESULT SendSms(BSTR mobile, BSTR text2, BSTR text3, std::int32_t number) = 0;
  // 25: mobile number, SMS code, number, string, two numbers, string. Answer: OnLoginFinish.
  virtual HRESULT SmsLogin(BSTR mobile, BSTR sms_code, std::int32_t number1, BSTR text3, std::int32_t number2,
                           std::int32_t number3, BSTR text4) = 0;
  // 26: out common parameter data.
  virtual HRESULT GetCommonParamData(BSTR* data) = 0;
  // 27: out authorised-user state.
  virtual HRESULT GetAuthUserState(std::int32_t* state) = 0;
  // 28: authorised-user state. Answer: OnAuthUserResult (IQVUserEvents2).
  virtual HRESULT SetAuthUserState(std::int32_t state) = 0;

 protected:
  ~IQVLogin() = default;
};

// The logged-in user's identity.
struct IQVUserIdentity : IUnknown {
  virtual HRESULT GetSessionID(BSTR* session_id) = 0;       // 3
  virtual HRESULT GetUserID(std::uint64_t* user_id) = 0;    // 4, 64-bit
  virtual HRESULT GetUserName(BSTR* user_name) = 0;         // 5
  virtual HRESULT GetUserNewID(std::uint64_t* new_id) = 0;  // 6, 64-bit
  virtual HRESULT GetNickName(BSTR* nick_name) = 0;         // 7
  virtual HRESULT GetAccount(std::int32_t* account) = 0;    // 8

 protected:
  ~IQVUserIdentity() = default;
};

// The logged-in user's profile.
struct IQVUserProfile : IUnknown {
  virtual HRESULT GetRank(std::int32_t* rank) = 0;         // 3
  virtual HRESULT GetOrder(std::int32_t* order) = 0;       // 4
  virtual HRESULT GetIsSubAccount(BOOL* flag) = 0;         // 5
  virtual HRESULT GetCountry(BSTR* country) = 0;           // 6
  virtual HRESULT GetProvince(BSTR* province) = 0;         // 7
  virtual HRESULT GetCity(BSTR* city) = 0;                 // 8
  virtual HRESULT GetBirthday(BSTR* birthday) = 0;         // 9
  virtual HRESULT GetSex(BSTR* sex) = 0;                   // 10
  virtual HRESULT GetIsSpecialNum(BOOL* flag) = 0;         // 11
  virtual HRESULT GetRole(std::int32_t* role) = 0;         // 12
  virtual HRESULT GetTodayScore(std::int32_t* score) = 0;  // 13
  virtual HRESULT GetPersonalSign(BSTR* sign) = 0;         // 14
  virtual HRESULT GetImgURL(BSTR* url) = 0;                // 15
  virtual HRESULT GetMobileNumber(BSTR* mobile) = 0;       // 16

 protected:
  ~IQVUserProfile() = default;
};

// The logged-in user's VIP data, per value-added-service (vas) id. Callers use the even slots
// 18 to 40; the others are reserved.
struct IQVUserVip : IUnknown {
  virtual HRESULT Reserved3() = 0;                                          // 3
  virtual HRESULT Reserved4() = 0;                                          // 4
  virtual HRESULT Reserved5() = 0;                                          // 5
  virtual HRESULT Reserved6() = 0;                                          // 6
  virtual HRESULT Reserved7() = 0;                                          // 7
  virtual HRESULT Reserved8() = 0;                                          // 8
  virtual HRESULT Reserved9() = 0;                                          // 9
  virtual HRESULT Reserved10() = 0;                                         // 10
  virtual HRESULT Reserved11() = 0;                                         // 11
  virtual HRESULT Reserved12() = 0;                                         // 12
  virtual HRESULT Reserved13() = 0;                                         // 13
  virtual HRESULT Reserved14() = 0;                                         // 14
  virtual HRESULT Reserved15() = 0;                                         // 15
  virtual HRESULT Reserved16() = 0;                                         // 16
  virtual HRESULT Reserved17() = 0;                                         // 17
  virtual HRESULT GetIsVip(std::int32_t vas_id, std::int32_t* is_vip) = 0;  // 18
  virtual HRESULT Reserved19() = 0;                                         // 19
  virtual HRESULT GetLevel(std::int32_t vas_id, std::int32_t* level) = 0;   // 20
  virtual HRESULT Reserved21() = 0;                                         // 21
  virtual HRESULT GetExpireDate(std::int32_t vas_id, BSTR* date) = 0;       // 22
  virtual HRESULT Reserved23() = 0;                                         // 23
  virtual HRESULT GetVipType(std::int32_t vas_id, std::int32_t* type) = 0;  // 24
  virtual HRESULT Reserved25() = 0;                                         // 25
  virtual HRESULT GetPayID(std::int32_t vas_id, std::int32_t* pay_id) = 0;  // 26
  virtual HRESULT Reserved27() = 0;                                         // 27
  virtual HRESULT GetPayName(std::int32_t vas_id, BSTR* pay_name) = 0;      // 28
  virtual HRESULT Reserved29() = 0;                                         // 29
  virtual HRESULT GetGrow(std::int32_t vas_id, std::int32_t* grow) = 0;     // 30
  virtual HRESULT Reserved31() = 0;                                         // 31
  virtual HRESULT GetDayGrow(std::int32_t vas_id, std::int32_t* grow) = 0;  // 32
  virtual HRESULT Reserved33() = 0;                                         // 33
  virtual HRESULT GetIsAutoDeduct(std::int32_t vas_id, BOOL* flag) = 0;     // 34
  virtual HRESULT Reserved35() = 0;                                         // 35
  virtual HRESULT GetIsRemind(std::int32_t vas_id, BOOL* flag) = 0;         // 36
  virtual HRESULT Reserved37() = 0;                                         // 37
  virtual HRESULT GetIsYear(std::int32_t vas_id, BOOL* flag) = 0;           // 38
  virtual HRESULT Reserved39() = 0;                                         // 39
  virtual HRESULT GetRegisterTime(std::int32_t vas_id, BSTR* time) = 0;     // 40

 protected:
  ~IQVUserVip() = default;
};

// The first event interface. The component calls these on the thread that created the login
// object; the BSTRs it passes stay its own.
struct IQVUserEvents : IUnknown {
  virtual HRESULT OnNetError(std::int32_t code) = 0;                                    // 3
  virtual HRESULT OnLoginFinish(std::int32_t result, BSTR text1, BSTR text2) = 0;       // 4
  virtual HRESULT OnGetUserVipFinish(std::int32_t result, BSTR text1, BSTR text2) = 0;  // 5
  virtual HRESULT OnLogoutFinish(std::int32_t result, BSTR text1, BSTR text2) = 0;      // 6
  virtual HRESULT OnGetVerifyPicure(std::int32_t result, BSTR text) = 0;                // 7
  virtual HRESULT OnKickOut() = 0;                                                      // 8
  virtual HRESULT OnFallLine() = 0;                                                     // 9
  virtual HRESULT OnSessionTimeout() = 0;                                               // 10
  virtual HRESULT OnChannelMessage(BSTR type, BSTR data) = 0;                           // 11
  virtual HRESULT OnChannelMessageACK(std::int32_t number) = 0;                         // 12
  virtual HRESULT OnReportFileStatFinish(std::int32_t result, BSTR text, std::int32_t number1,
                                         std::int32_t number2, std::int32_t number3,
                                         std::int32_t number4) = 0;            // 13
  virtual HRESULT OnNetworkAnomaly() = 0;                                      // 14
  virtual HRESULT OnChannelMessageEx(BSTR text1, BSTR text2, BSTR text3) = 0;  // 15

 protected:
  ~IQVUserEvents() = default;
};

// The second event interface: slots 3 to 15 as in IQVUserEvents, then 16 and 17. It derives
// from IUnknown, not from IQVUserEvents, so that one sink class can implement both interfaces
// as two unambiguous bases.
struct IQVUserEvents2 : IUnknown {
  virtual HRESULT OnNetError(std::int32_t code) = 0;                                    // 3
  virtual HRESULT OnLoginFinish(std::int32_t result, BSTR text1, BSTR text2) = 0;       // 4
  virtual HRESULT OnGetUserVipFinish(std::int32_t result, BSTR text1, BSTR text2) = 0;  // 5
  virtual HRESULT OnLogoutFinish(std::int32_t result, BSTR text1, BSTR text2) = 0;      // 6
  virtual HRESULT OnGetVerifyPicure(std::int32_t result, BSTR text) = 0;                // 7
  virtual HRESULT OnKickOut() = 0;                                                      // 8
  virtual HRESULT OnFallLine() = 0;                                                     // 9
  virtual HRESULT OnSessionTimeout() = 0;                                               // 10
  virtual HRESULT OnChannelMessage(BSTR type, BSTR data) = 0;                           // 11
  virtual HRESULT OnChannelMessageACK(std::int32_t number) = 0;                         // 12
  virtual HRESULT OnReportFileStatFinish(std::int32_t result, BSTR text, std::int32_t number1,
                                         std::int32_t number2, std::int32_t number3,
                                         std::int32_t number4) = 0;            // 13
  virtual HRESULT OnNetworkAnomaly() = 0;                                      // 14
  virtual HRESULT OnChannelMessageEx(BSTR text1, BSTR text2, BSTR text3) = 0;  // 15
  // 16: result, three texts.
  virtual HRESULT OnGetMobileVerifyFinish(std::int32_t result, BSTR text1, BSTR text2, BSTR text3) = 0;
  // 17: result, text.
  virtual HRESULT OnAuthUserResult(std::int32_t result, BSTR text) = 0;

 protected:
  ~IQVUserEvents2() = default;
};

extern "C" {
// For tests only (exported as "QVAccountTest_RaiseEvent"): raises event `slot` of the event
// interface `events` (1: IQVUserEvents, 2: IQVUserEvents2) on every sink advised to that
// connection point of `login`, now, on the calling thread (the thread that created `login`).
// `arguments_json` is a JSON array with the event's arguments in order: integers for numbers,
// strings (UTF-8) for BSTRs. E_INVALIDARG when `login` is not a live login object of the library,
// the slot is not one of the interface, or the arguments do not match the event; E_UNEXPECTED
// from another thread.
using QVAccountTestRaiseEvent = HRESULT (*)(IUnknown* login, std::int32_t events, std::int32_t slot,
                                            const char* arguments_json);
}
