// The account-service double's data: a JSON fixture that the prefix setting "qvaccount_fixture"
// names (a Windows-style or native path). Without the setting the service has no accounts and
// every value is missing. Every member is checked when the fixture is read, so that nothing
// later meets a value of the wrong type; an unknown member is an error too (a misspelt member
// would otherwise be silently missing).
//
// {
//   "accounts": [ {
//       "user": "alice", "password": "secret",
//       "verify_code": "x7",        (Login needs it through SetVerifyCode when present)
//       "user_id": 4294967301,      (64-bit, unsigned)   "new_id": 77 (64-bit, unsigned)
//       "user_name": "alice", "nick_name": "Alice", "account": 3,
//       "session_id": "S1", "token": "T1", "key": "K1", "jump_key": "J1",
//       "mobile": "13800000000", "sms_code": "2468",
//       "profile": { "rank": 1, "order": 2, "is_sub_account": false, "country": "", "province": "",
//                    "city": "", "birthday": "", "sex": "", "is_special_num": true, "role": 0,
//                    "today_score": 0, "personal_sign": "", "img_url": "", "mobile_number": "" },
//       "vip": { "7": { "is_vip": 1, "level": 5, "expire_date": "", "vip_type": 2, "pay_id": 9,
//                       "pay_name": "", "grow": 0, "day_grow": 0, "is_auto_deduct": true,
//                       "is_remind": false, "is_year": true, "register_time": "" } } } ],
//   "device_id": "...", "device_sign": "...", "verify_type": "...", "verify_picture": "...",
//   "common_param_data": "...", "auth_user_state": 0, "auth_user_text": "...",
//   "results": { "<answer name>": { "result": 102, "text1": "...", "text2": "..." } },
//   "channel_replies": { "<sent type>": { "type": "<reply type>", "data": <text, object or array> } },
//   "hresults": { "<interface> <slot>": <HRESULT, signed or as unsigned 32-bit> }
// }
//
// A getter whose member is missing fails with E_FAIL. "hresults" makes a slot answer that HRESULT
// at once and do nothing else. Answer names and their built-in values: see answer_names().
// A channel message (slot 15, or 23 by its first string) is acknowledged with its sequence
// number, then answered by the reply of "channel_replies" for its type, if there is one: slot 15
// with OnChannelMessage(reply type, data), slot 23 with OnChannelMessageEx(reply type, data,
// its second string).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvaccount {

struct answer_result {
  std::int32_t result = 0;
  std::u16string text1, text2;
};

struct channel_reply {
  std::u16string type;
  std::u16string data;
};

struct fixture {
  Json::Value accounts{Json::arrayValue};       // checked: an array of account objects
  std::map<std::string, std::u16string> texts;  // device_id, device_sign, … as given
  std::int32_t auth_user_state = 0;
  std::map<std::string, answer_result, std::less<>> results;  // every answer name, defaults filled in
  std::map<std::u16string, channel_reply, std::less<>> channel_replies;
  std::map<std::string, std::int32_t, std::less<>> hresults;  // "login 5" → HRESULT
};

// The answer names with their built-in results ("ok", "unknown_user", "wrong_password", …).
const std::map<std::string, answer_result, std::less<>>& answer_names();

// Parses and checks fixture text; nullopt with `error` naming the place on failure.
std::optional<fixture> parse_fixture(std::string_view json, std::string& error);
// The fixture the prefix setting names; nullopt with `error` when it cannot be read or is bad.
std::optional<fixture> load_fixture(std::string& error);

}  // namespace qvaccount
