// The maker's user-agent component: it keeps the logged-in user's data for other business ids
// of the client, so that they share one login. The account module creates it with
// CoCreateInstance (in-process server) and gives it the user's data after each login.
//
// COM conventions as in QVAccount.h: every method returns an HRESULT and gives results through
// out-parameters; strings are BSTRs (the caller frees what it receives, the callee never keeps
// what it is given); slots count from 0, the comment in front of each method gives its slot.
// Business ids and types are 32-bit numbers. Slots that callers do not use are named ReservedN
// and answer E_NOTIMPL; they keep the later slots in place.
#pragma once

#include <cstdint>

#include "platform/com.h"

// {6EE9CD3E-A386-4DAE-9737-A759DBF927AE}
inline constexpr CLSID CLSID_QVUserAgent = {
    0x6EE9CD3E, 0xA386, 0x4DAE, {0x97, 0x37, 0xA7, 0x59, 0xDB, 0xF9, 0x27, 0xAE}};
// {FF4C4A0D-9158-40D0-A071-9B985B38FE64}
inline constexpr IID IID_IQVUserAgent = {
    0xFF4C4A0D, 0x9158, 0x40D0, {0xA0, 0x71, 0x9B, 0x98, 0x5B, 0x38, 0xFE, 0x64}};

struct IQVUserAgent : IUnknown {
  virtual HRESULT Reserved3() = 0;   // 3
  virtual HRESULT Reserved4() = 0;   // 4
  virtual HRESULT Reserved5() = 0;   // 5
  virtual HRESULT Reserved6() = 0;   // 6
  virtual HRESULT Reserved7() = 0;   // 7
  virtual HRESULT Reserved8() = 0;   // 8
  virtual HRESULT Reserved9() = 0;   // 9
  virtual HRESULT Reserved10() = 0;  // 10
  virtual HRESULT Reserved11() = 0;  // 11
  virtual HRESULT Reserved12() = 0;  // 12
  virtual HRESULT Reserved13() = 0;  // 13
  virtual HRESULT Reserved14() = 0;  // 14
  virtual HRESULT Reserved15() = 0;  // 15
  virtual HRESULT Reserved16() = 0;  // 16
  virtual HRESULT Reserved17() = 0;  // 17
  // 18: takes the user's data given so far (slots 24 and 36) for this business id.
  virtual HRESULT InitUserAgent(std::int32_t business_id) = 0;
  // 19: starts an enumeration of the business ids that hold data.
  virtual HRESULT InitEnumBussinessid() = 0;
  // 20: the enumeration's current business id; S_FALSE (and 0) when it has ended.
  virtual HRESULT GetBussinessid(std::int32_t* business_id) = 0;
  // 21: moves the enumeration on; S_FALSE when it has ended.
  virtual HRESULT MoveNextBussiness() = 0;
  virtual HRESULT Reserved22() = 0;  // 22
  virtual HRESULT Reserved23() = 0;  // 23
  // 24: one item of the user's data ("UserNo", "UserName", "NickName", "Sessionid", "JumpKey",
  // "UserNewNumberName") for the next InitUserAgent.
  virtual HRESULT SetUserInfo(BSTR key, BSTR value) = 0;
  virtual HRESULT Reserved25() = 0;  // 25
  virtual HRESULT Reserved26() = 0;  // 26
  virtual HRESULT Reserved27() = 0;  // 27
  // 28: drops what the business id holds.
  virtual HRESULT UnInitUserAgent(std::int32_t business_id) = 0;
  // 29: the user id the business id holds, by type (0: the user number, 1: the new number).
  virtual HRESULT GetUserIdByBId(std::int32_t business_id, std::int32_t type, BSTR* user_id) = 0;
  virtual HRESULT Reserved30() = 0;  // 30
  virtual HRESULT Reserved31() = 0;  // 31
  virtual HRESULT Reserved32() = 0;  // 32
  // 33: the session id the business id holds (type 0).
  virtual HRESULT GetSessionIdByBId(std::int32_t business_id, std::int32_t type, BSTR* session_id) = 0;
  virtual HRESULT Reserved34() = 0;  // 34
  virtual HRESULT Reserved35() = 0;  // 35
  // 36: the VIP flag for the next InitUserAgent.
  virtual HRESULT SetIsVip(BOOL is_vip) = 0;

 protected:
  ~IQVUserAgent() = default;
};
