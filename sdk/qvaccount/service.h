// The account-service double behind the component: accounts, sessions, tokens, keys, verify and
// SMS codes, the logged-in user and the answers a server would send. It only decides; the
// component journals the calls, queues the answers and raises them as events.
//
// Login-type calls return S_OK ("asked") and produce their answers; the user counts as logged in
// (or out) only when the answer is delivered, as it would be when the server's answer arrives.
// CancelLogin drops the login answers still queued.
//
// What each call matches in the fixture, and its answers (answer names as in fixture.h):
//   Login            "user", "password", and "verify_code" when the account has one (given
//                    before through SetVerifyCode): ok, unknown_user, wrong_password,
//                    need_verify_code, wrong_verify_code
//   SessionLogin     "user_id", "session_id": ok, unknown_user, wrong_session
//   TokenLogin       "user" (first string), "token" (second): ok, unknown_user, wrong_token
//   KeyLogin(Ex)     "key"; JumpKeyLogin "jump_key": ok, wrong_key
//   SmsLogin         "mobile", "sms_code": ok, unknown_mobile, wrong_sms_code
// A login answers OnLoginFinish; a successful one then OnGetUserVipFinish: ok when the account
// has a VIP row for the current vas id (Init, SetVasID), no_vip otherwise. UpdateUserInfo answers
// the same OnGetUserVipFinish, or not_logged_in. Logout: OnLogoutFinish (logout, not_logged_in).
// SendSms: OnGetMobileVerifyFinish(sms_sent or unknown_mobile, the number, text1, text2).
// SetAuthUserState: OnAuthUserResult(auth_user, "auth_user_text"). RefreshVerifyCodePicture:
// OnGetVerifyPicure(1, "verify_picture").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "sdk/qvaccount/events.h"
#include "sdk/qvaccount/fixture.h"

namespace qvaccount {

struct answer {
  event what;
  bool login_answer = false;  // an answer to a login: CancelLogin drops it
  enum class effect { none, log_in, log_out } on_delivery = effect::none;
  Json::ArrayIndex account = 0;  // for log_in
};

class account_service {
 public:
  explicit account_service(fixture data) : data_(std::move(data)), auth_user_state_(data_.auth_user_state) {}

  // The HRESULT the fixture's "hresults" gives `interface_name slot`, if any.
  std::optional<HRESULT> hresult_override(std::string_view interface_name, int slot) const;

  // Login interface.
  HRESULT init(std::int32_t business_id, std::int32_t vas_id);
  void uninit();
  HRESULT login(std::u16string_view user, std::u16string_view password, std::vector<answer>& answers);
  HRESULT session_login(std::uint64_t user_id, std::u16string_view session_id, std::vector<answer>& answers);
  HRESULT token_login(std::u16string_view user, std::u16string_view token, std::vector<answer>& answers);
  HRESULT key_login(std::u16string_view key, std::vector<answer>& answers);
  HRESULT jump_key_login(std::u16string_view jump_key, std::vector<answer>& answers);
  HRESULT sms_login(std::u16string_view mobile, std::u16string_view sms_code, std::vector<answer>& answers);
  HRESULT refresh_verify_picture(std::vector<answer>& answers);
  HRESULT logout(std::vector<answer>& answers);
  HRESULT jump_key(std::int32_t number, std::u16string& out) const;
  // Slot 15 (extended = false) and 23: `type` is the message type (slot 23: its first string),
  // `text` the second string passed along to an extended reply.
  HRESULT send_channel_message(std::u16string_view type, bool extended, std::u16string_view text,
                               std::int32_t& sequence, std::vector<answer>& answers);
  void set_verify_code(std::u16string_view code) { verify_code_ = std::u16string(code); }
  // device_id, device_sign, verify_type, common_param_data: E_FAIL when the fixture has none.
  HRESULT text(const std::string& name, std::u16string& out) const;
  HRESULT set_vas_id(std::u16string_view text);
  HRESULT update_user_info(std::vector<answer>& answers);
  HRESULT send_sms(std::u16string_view mobile, std::vector<answer>& answers);
  std::int32_t auth_user_state() const { return auth_user_state_; }
  HRESULT set_auth_user_state(std::int32_t state, std::vector<answer>& answers);

  // Applies what a delivered answer changes (the user logs in or out).
  void deliver(const answer& delivered);

  // A member of the logged-in user: section "" (identity), "profile", or "vip" with a vas id.
  // E_UNEXPECTED when nobody is logged in, E_INVALIDARG without a VIP row for the vas id,
  // E_FAIL when the member is missing. The value has the member's checked type.
  HRESULT user_member(std::string_view section, std::int32_t vas_id, const char* member,
                      const Json::Value*& out) const;

  bool logged_in() const { return user_.has_value(); }
  std::int32_t vas_id() const { return vas_id_; }

 private:
  const answer_result& result(std::string_view name) const;
  event login_finished(std::string_view result_name) const;
  // Answers of a login that found the account `index` (or the failure `failure`).
  HRESULT answer_login(std::optional<Json::ArrayIndex> index, std::string_view failure,
                       std::vector<answer>& answers) const;
  std::optional<Json::ArrayIndex> find_account(const char* member, std::u16string_view value) const;
  event vip_finished(Json::ArrayIndex index) const;

  fixture data_;
  std::optional<Json::ArrayIndex> user_;
  std::optional<std::u16string> verify_code_;
  std::int32_t business_id_ = 0;
  std::int32_t vas_id_ = 0;
  std::int32_t auth_user_state_ = 0;
  std::int32_t next_sequence_ = 1;
};

}  // namespace qvaccount
