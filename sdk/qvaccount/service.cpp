/*
 * Decides what the account-service double answers, using the fixture it was built with. Each
 * login-type call finds an account row by one text member and checks its others; answer_login then
 * queues an OnLoginFinish event (events interface 1, slot 4), followed by an OnGetUserVipFinish
 * event after a success. The logged-in user changes only in deliver, so each answer must be passed
 * to deliver as it is raised, and the getters read that user's row through user_member. A verify
 * code set beforehand is used by the next login, and the vas id from init or set_vas_id picks the
 * VIP row.
 */
#include "sdk/qvaccount/service.h"

#include <charconv>
#include <limits>

#include "platform/text.h"

namespace qvaccount {
namespace {

// Returns false when the member is absent, so a row without "password" or "token" rejects every
// value. The comparison is made in UTF-16.
bool text_member_is(const Json::Value& row, const char* member, std::u16string_view value) {
  return row.isMember(member) && platform::utf8_to_utf16(row[member].asString()) == value;
}

}  // namespace

// The key joins the interface name and the slot with one space: "login" and 9 give "login 9".
std::optional<HRESULT> account_service::hresult_override(std::string_view interface_name, int slot) const {
  const auto found = data_.hresults.find(std::string(interface_name) + " " + std::to_string(slot));
  if (found == data_.hresults.end()) return std::nullopt;
  return found->second;
}

const answer_result& account_service::result(std::string_view name) const {
  // Every answer name is filled in when the fixture is read.
  return data_.results.find(name)->second;
}

event account_service::login_finished(std::string_view result_name) const {
  const answer_result& r = result(result_name);
  return {1, 4, {r.result, r.text1, r.text2}};
}

// The VIP row is looked up under the vas id current when the answer is made, written in decimal: a
// vas id of 7 looks up "7". A missing "vip" member reads as null, fails isObject and gives no_vip.
event account_service::vip_finished(Json::ArrayIndex index) const {
  const Json::Value& vip = data_.accounts[index]["vip"];
  const bool has_row = vip.isObject() && vip.isMember(std::to_string(vas_id_));
  const answer_result& r = result(has_row ? "ok" : "no_vip");
  return {1, 5, {r.result, r.text1, r.text2}};
}

// Rows are searched in order and the first match wins, so a later account with the same value is
// never found.
std::optional<Json::ArrayIndex> account_service::find_account(const char* member,
                                                              std::u16string_view value) const {
  for (Json::ArrayIndex i = 0; i < data_.accounts.size(); ++i)
    if (text_member_is(data_.accounts[i], member, value)) return i;
  return std::nullopt;
}

// A failure queues one answer; a success queues the log-in answer and then the VIP answer. All of
// them are marked as login answers so that CancelLogin can drop them. S_OK only means the login
// was asked for.
HRESULT account_service::answer_login(std::optional<Json::ArrayIndex> index, std::string_view failure,
                                      std::vector<answer>& answers) const {
  if (!index) {
    answers.push_back({login_finished(failure), true, answer::effect::none, 0});
    return S_OK;
  }
  answers.push_back({login_finished("ok"), true, answer::effect::log_in, *index});
  answers.push_back({vip_finished(*index), true, answer::effect::none, 0});
  return S_OK;
}

HRESULT account_service::init(std::int32_t business_id, std::int32_t vas_id) {
  business_id_ = business_id;
  vas_id_ = vas_id;
  return S_OK;
}

void account_service::uninit() {
  user_.reset();
  verify_code_.reset();
}

HRESULT account_service::login(std::u16string_view user, std::u16string_view password,
                               std::vector<answer>& answers) {
  // A verify code set through slot 16 goes with this one login.
  const std::optional<std::u16string> verify_code = std::exchange(verify_code_, std::nullopt);
  // The checks run in a fixed order and the first one that fails names the answer: an unknown user
  // comes before a wrong password, which comes before any verify-code answer.
  const auto index = find_account("user", user);
  if (!index) return answer_login(std::nullopt, "unknown_user", answers);
  const Json::Value& row = data_.accounts[*index];
  if (!text_member_is(row, "password", password))
    return answer_login(std::nullopt, "wrong_password", answers);
  // Only accounts with a "verify_code" member need a code. For them, no code gives
  // need_verify_code and a different code gives wrong_verify_code.
  if (row.isMember("verify_code")) {
    if (!verify_code) return answer_login(std::nullopt, "need_verify_code", answers);
    if (!text_member_is(row, "verify_code", *verify_code))
      return answer_login(std::nullopt, "wrong_verify_code", answers);
  }
  return answer_login(index, {}, answers);
}

HRESULT account_service::session_login(std::uint64_t user_id, std::u16string_view session_id,
                                       std::vector<answer>& answers) {
  // The first row with this user_id decides. A wrong session there is final, even if a later row
  // with the same id would match.
  for (Json::ArrayIndex i = 0; i < data_.accounts.size(); ++i) {
    const Json::Value& row = data_.accounts[i];
    if (!row.isMember("user_id") || row["user_id"].asUInt64() != user_id) continue;
    if (!text_member_is(row, "session_id", session_id))
      return answer_login(std::nullopt, "wrong_session", answers);
    return answer_login(i, {}, answers);
  }
  return answer_login(std::nullopt, "unknown_user", answers);
}

HRESULT account_service::token_login(std::u16string_view user, std::u16string_view token,
                                     std::vector<answer>& answers) {
  const auto index = find_account("user", user);
  if (!index) return answer_login(std::nullopt, "unknown_user", answers);
  if (!text_member_is(data_.accounts[*index], "token", token))
    return answer_login(std::nullopt, "wrong_token", answers);
  return answer_login(index, {}, answers);
}

// There is no separate unknown-account answer: any key that is not found gives wrong_key.
HRESULT account_service::key_login(std::u16string_view key, std::vector<answer>& answers) {
  const auto index = find_account("key", key);
  return answer_login(index, "wrong_key", answers);
}

HRESULT account_service::jump_key_login(std::u16string_view jump_key, std::vector<answer>& answers) {
  const auto index = find_account("jump_key", jump_key);
  return answer_login(index, "wrong_key", answers);
}

HRESULT account_service::sms_login(std::u16string_view mobile, std::u16string_view sms_code,
                                   std::vector<answer>& answers) {
  const auto index = find_account("mobile", mobile);
  if (!index) return answer_login(std::nullopt, "unknown_mobile", answers);
  if (!text_member_is(data_.accounts[*index], "sms_code", sms_code))
    return answer_login(std::nullopt, "wrong_sms_code", answers);
  return answer_login(index, {}, answers);
}

HRESULT account_service::refresh_verify_picture(std::vector<answer>& answers) {
  const auto picture = data_.texts.find("verify_picture");
  // Sends code 1 and the picture text, or an empty string when the fixture has none. It is not a
  // login answer, so CancelLogin keeps it.
  answers.push_back({{1, 7, {1, picture == data_.texts.end() ? std::u16string() : picture->second}}});
  return S_OK;
}

HRESULT account_service::logout(std::vector<answer>& answers) {
  // Logging out while nobody is logged in still answers, with not_logged_in and no effect.
  const answer_result& r = result(user_ ? "logout" : "not_logged_in");
  answers.push_back({{1, 6, {r.result, r.text1, r.text2}},
                     false,
                     user_ ? answer::effect::log_out : answer::effect::none,
                     0});
  return S_OK;
}

HRESULT account_service::jump_key(std::int32_t number, std::u16string& out) const {
  const Json::Value* value = nullptr;
  // Section "" reads the member from the account row itself: with no logged-in user this gives
  // E_UNEXPECTED, and without the member it gives E_FAIL.
  if (const HRESULT hr = user_member("", 0, "jump_key", value); FAILED(hr)) return hr;
  // For example, jump key "abc" with number 3 gives "abc-3", and number 0 gives "abc".
  out = platform::utf8_to_utf16(value->asString());
  // Other numbers ask for the jump key of another business.
  if (number != 0) out += u"-" + platform::utf8_to_utf16(std::to_string(number));
  return S_OK;
}

HRESULT account_service::send_channel_message(std::u16string_view type, bool extended,
                                              std::u16string_view text, std::int32_t& sequence,
                                              std::vector<answer>& answers) {
  // The caller receives the sequence before the counter moves on. After the int32 maximum it wraps
  // to 1, so a sequence is never 0 or negative.
  sequence = next_sequence_;
  next_sequence_ = next_sequence_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_sequence_ + 1;
  // The acknowledgement in slot 12 is always queued. A reply follows only for a type listed in
  // channel_replies: slot 15 with the caller's text for the extended form, slot 11 otherwise.
  answers.push_back({{1, 12, {sequence}}});
  const auto reply = data_.channel_replies.find(type);
  if (reply == data_.channel_replies.end()) return S_OK;
  if (extended) {
    answers.push_back({{1, 15, {reply->second.type, reply->second.data, std::u16string(text)}}});
  } else {
    answers.push_back({{1, 11, {reply->second.type, reply->second.data}}});
  }
  return S_OK;
}

HRESULT account_service::text(const std::string& name, std::u16string& out) const {
  const auto found = data_.texts.find(name);
  if (found == data_.texts.end()) return E_FAIL;
  out = found->second;
  return S_OK;
}

HRESULT account_service::set_vas_id(std::u16string_view text) {
  const std::string digits = platform::utf16_to_utf8(text);
  std::int32_t value = 0;
  // The whole text must be one decimal int32. "7" sets 7, while "", "7a", "+7" and "2147483648"
  // give E_INVALIDARG and leave the vas id as it was.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return E_INVALIDARG;
  vas_id_ = value;
  return S_OK;
}

HRESULT account_service::update_user_info(std::vector<answer>& answers) {
  if (user_) {
    // Uses the current vas id, so calling SetVasID after a login changes whether ok or no_vip
    // comes back.
    answers.push_back({vip_finished(*user_)});
  } else {
    const answer_result& r = result("not_logged_in");
    answers.push_back({{1, 5, {r.result, r.text1, r.text2}}});
  }
  return S_OK;
}

HRESULT account_service::send_sms(std::u16string_view mobile, std::vector<answer>& answers) {
  const bool known = find_account("mobile", mobile).has_value();
  const answer_result& r = result(known ? "sms_sent" : "unknown_mobile");
  // Interface 2, slot 16 carries the result, the mobile number as given, and then the two texts.
  answers.push_back({{2, 16, {r.result, std::u16string(mobile), r.text1, r.text2}}});
  return S_OK;
}

HRESULT account_service::set_auth_user_state(std::int32_t state, std::vector<answer>& answers) {
  // The state is stored before answering and is what auth_user_state returns from then on. The
  // answer text is "auth_user_text" when the fixture has it, otherwise the result's text1.
  auth_user_state_ = state;
  const answer_result& r = result("auth_user");
  const auto text = data_.texts.find("auth_user_text");
  answers.push_back({{2, 17, {r.result, text == data_.texts.end() ? r.text1 : text->second}}});
  return S_OK;
}

void account_service::deliver(const answer& delivered) {
  // Effects apply only here, so a login answer that CancelLogin drops never logs anyone in.
  if (delivered.on_delivery == answer::effect::log_in) user_ = delivered.account;
  if (delivered.on_delivery == answer::effect::log_out) user_.reset();
}

// For example, section "vip", vas id 7 and member "level" read accounts[i]["vip"]["7"]["level"].
// Any section other than "profile" or "vip" reads the row's own members. The pointer returned
// refers into data_, which these methods never change.
HRESULT account_service::user_member(std::string_view section, std::int32_t vas_id, const char* member,
                                     const Json::Value*& out) const {
  if (!user_) return E_UNEXPECTED;
  const Json::Value* row = &data_.accounts[*user_];
  if (section == "profile") {
    if (!row->isMember("profile")) return E_FAIL;
    row = &(*row)["profile"];
  } else if (section == "vip") {
    const std::string vas = std::to_string(vas_id);
    // A missing VIP row gives E_INVALIDARG, which is distinct from the E_FAIL of a missing member.
    if (!row->isMember("vip") || !(*row)["vip"].isMember(vas)) return E_INVALIDARG;
    row = &(*row)["vip"][vas];
  }
  if (!row->isMember(member)) return E_FAIL;
  out = &(*row)[member];
  return S_OK;
}

}  // namespace qvaccount
