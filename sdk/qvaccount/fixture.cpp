/*
 * Reads the account-service double's fixture from JSON and checks every member before storing it.
 * load_fixture reads the file the prefix setting names, or uses "{}" when the setting is unset.
 * parse_fixture parses that text strictly and hands the root to read_fixture, which walks the
 * top-level members, validates each through a checker against the rule tables, and fills a
 * fixture. The checker writes its message into the caller's error string, so the first failure
 * ends the walk. After the walk, each answer name without an entry gets its built-in result from
 * answer_names.
 */
#include "sdk/qvaccount/fixture.h"

#include <charconv>
#include <exception>
#include <memory>

#include "platform/file_stream.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace qvaccount {
namespace {

// The value kinds a member may have; kind_text and has_kind both switch over them.
enum class kind { text, int32, uint64, flag };

struct member_rule {
  const char* name;
  kind type;
};

// "profile" and "vip" are absent here because checker::account passes them as extra names and
// checks them separately.
constexpr member_rule account_rules[] = {
    {"user", kind::text},      {"password", kind::text}, {"verify_code", kind::text},
    {"user_id", kind::uint64}, {"new_id", kind::uint64}, {"user_name", kind::text},
    {"nick_name", kind::text}, {"account", kind::int32}, {"session_id", kind::text},
    {"token", kind::text},     {"key", kind::text},      {"jump_key", kind::text},
    {"mobile", kind::text},    {"sms_code", kind::text},
};
constexpr member_rule profile_rules[] = {
    {"rank", kind::int32},    {"order", kind::int32},        {"is_sub_account", kind::flag},
    {"country", kind::text},  {"province", kind::text},      {"city", kind::text},
    {"birthday", kind::text}, {"sex", kind::text},           {"is_special_num", kind::flag},
    {"role", kind::int32},    {"today_score", kind::int32},  {"personal_sign", kind::text},
    {"img_url", kind::text},  {"mobile_number", kind::text},
};
constexpr member_rule vip_rules[] = {
    {"is_vip", kind::int32},   {"level", kind::int32},    {"expire_date", kind::text},
    {"vip_type", kind::int32}, {"pay_id", kind::int32},   {"pay_name", kind::text},
    {"grow", kind::int32},     {"day_grow", kind::int32}, {"is_auto_deduct", kind::flag},
    {"is_remind", kind::flag}, {"is_year", kind::flag},   {"register_time", kind::text},
};
// Top-level members that read_fixture accepts only as strings and stores in fixture::texts.
constexpr const char* text_members[] = {"device_id",      "device_sign",       "verify_type",
                                        "verify_picture", "common_param_data", "auth_user_text"};

struct slot_range {
  const char* interface_name;
  int first, last;
};
// Inclusive slot bounds for the keys of "hresults", so "vip 40" is accepted and "identity 9" is
// not.
constexpr slot_range slot_ranges[] = {
    {"login", 3, 28}, {"identity", 3, 8}, {"profile", 3, 16}, {"vip", 3, 40}};

const char* kind_text(kind type) {
  switch (type) {
    case kind::text:
      return "a string";
    case kind::int32:
      return "a 32-bit integer";
    case kind::uint64:
      return "an unsigned 64-bit integer";
    case kind::flag:
      return "true or false";
  }
  return "?";
}

bool has_kind(const Json::Value& value, kind type) {
  switch (type) {
    case kind::text:
      return value.isString();
    case kind::int32:
      return value.isInt();
    case kind::uint64:
      return value.isUInt64();
    case kind::flag:
      return value.isBool();
  }
  return false;
}

std::u16string wide(const Json::Value& string_value) {
  return platform::utf8_to_utf16(string_value.asString());
}

// A decimal 32-bit integer in its one canonical spelling ("7", "-3"; not "07", "+7", "7 ").
std::optional<std::int32_t> canonical_int32(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The round trip through to_string rejects spellings that from_chars accepts, such as "07" (read
  // as 7 but printed "7") and "-0"; a trailing space leaves `end` short of the end.
  if (ec != std::errc() || end != text.data() + text.size() || std::to_string(value) != text)
    return std::nullopt;
  return value;
}

// Holds a reference to the caller's error string, which must outlive the checker. fail overwrites
// that string with "where: what" and returns false, so callers can return its result directly.
class checker {
 public:
  explicit checker(std::string& error) : error_(error) {}

  bool fail(const std::string& where, const std::string& what) {
    error_ = where + ": " + what;
    return false;
  }

  // Every member of `object` is one of `rules` and of its kind; `extra` names members checked
  // elsewhere.
  template <std::size_t N>
  bool members(const Json::Value& object, const std::string& where, const member_rule (&rules)[N],
               std::initializer_list<std::string_view> extra = {}) {
    // A non-object fails here, which also covers a "profile" or a vas entry that is not an object.
    if (!object.isObject()) return fail(where, "expected an object");
    for (const std::string& name : object.getMemberNames()) {
      bool known = false;
      // Names in `extra` count as known without any type check.
      for (const std::string_view e : extra) known = known || e == name;
      for (const member_rule& rule : rules) {
        if (name != rule.name) continue;
        known = true;
        if (!has_kind(object[name], rule.type))
          return fail(where + "." + name, std::string("expected ") + kind_text(rule.type));
      }
      if (!known) return fail(where + "." + name, "unknown member");
    }
    return true;
  }

  bool account(const Json::Value& row, const std::string& where) {
    if (!members(row, where, account_rules, {"profile", "vip"})) return false;
    // "profile" is optional, but when it is present it must follow profile_rules.
    if (row.isMember("profile") && !members(row["profile"], where + ".profile", profile_rules)) return false;
    if (!row.isMember("vip")) return true;
    const Json::Value& vip = row["vip"];
    if (!vip.isObject()) return fail(where + ".vip", "expected an object of vas ids");
    // Each vas key must be a canonical decimal 32-bit integer, so "7" passes and "07" or "x"
    // fails. Each value is then checked against vip_rules.
    for (const std::string& vas : vip.getMemberNames()) {
      if (!canonical_int32(vas))
        return fail(where + ".vip." + vas, "not a vas id (a decimal 32-bit integer)");
      if (!members(vip[vas], where + ".vip." + vas, vip_rules)) return false;
    }
    return true;
  }

 private:
  std::string& error_;
};

// Returns false at the first bad member and may leave `out` partly filled; parse_fixture then
// discards it.
bool read_fixture(const Json::Value& root, fixture& out, std::string& error) {
  checker check(error);
  if (!root.isObject()) return check.fail("fixture", "expected an object");
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& value = root[name];
    if (name == "accounts") {
      if (!value.isArray()) return check.fail(name, "expected an array");
      for (Json::ArrayIndex i = 0; i < value.size(); ++i)
        if (!check.account(value[i], "accounts[" + std::to_string(i) + "]")) return false;
      // The whole array is stored only after every element has passed the checks.
      out.accounts = value;
    } else if (name == "auth_user_state") {
      if (!value.isInt()) return check.fail(name, "expected a 32-bit integer");
      out.auth_user_state = value.asInt();
    } else if (name == "results") {
      if (!value.isObject()) return check.fail(name, "expected an object");
      for (const std::string& answer : value.getMemberNames()) {
        const std::string where = "results." + answer;
        const Json::Value& row = value[answer];
        if (!answer_names().count(answer)) return check.fail(where, "unknown answer name");
        if (!row.isObject()) return check.fail(where, "expected an object");
        // Starts from result 0 and empty texts, not from the built-in answer, so a text1 or text2
        // left out stays empty.
        answer_result r;
        for (const std::string& member : row.getMemberNames()) {
          const Json::Value& v = row[member];
          // A "result" that is not an int falls through to the final branch and fails with the
          // combined message.
          if (member == "result" && v.isInt()) {
            r.result = v.asInt();
          } else if ((member == "text1" || member == "text2") && v.isString()) {
            (member == "text1" ? r.text1 : r.text2) = wide(v);
          } else {
            return check.fail(where + "." + member,
                              "expected \"result\" (32-bit integer), \"text1\", \"text2\" (strings)");
          }
        }
        // The texts are optional, but "result" is required.
        if (!row.isMember("result")) return check.fail(where, "\"result\" is missing");
        out.results[answer] = r;
      }
    } else if (name == "channel_replies") {
      if (!value.isObject()) return check.fail(name, "expected an object");
      for (const std::string& sent : value.getMemberNames()) {
        const std::string where = "channel_replies." + sent;
        const Json::Value& row = value[sent];
        if (!row.isObject()) return check.fail(where, "expected an object");
        for (const std::string& member : row.getMemberNames())
          if (member != "type" && member != "data") return check.fail(where + "." + member, "unknown member");
        // Indexing a const value for a missing member yields null, so a missing "type" fails here
        // and a missing "data" fails below.
        if (!row["type"].isString()) return check.fail(where + ".type", "expected a string");
        const Json::Value& data = row["data"];
        channel_reply reply{wide(row["type"]), {}};
        if (data.isString()) {
          reply.data = wide(data);
        } else if (data.isObject() || data.isArray()) {
          Json::StreamWriterBuilder writer;
          writer["indentation"] = "";
          reply.data = platform::utf8_to_utf16(Json::writeString(writer, data));
        } else {
          return check.fail(where + ".data", "expected a string, an object or an array");
        }
        // Keyed by the sent type in UTF-16, so a later duplicate key would replace an earlier one.
        out.channel_replies[platform::utf8_to_utf16(sent)] = std::move(reply);
      }
    } else if (name == "hresults") {
      if (!value.isObject()) return check.fail(name, "expected an object");
      for (const std::string& key : value.getMemberNames()) {
        const std::string where = "hresults." + key;
        // The key is split at the first space, so "login 5" gives interface "login" and slot text
        // "5".
        const std::size_t space = key.find(' ');
        const std::string_view interface_name = std::string_view(key).substr(0, space);
        const auto parsed = space == std::string::npos
                                ? std::nullopt
                                : canonical_int32(std::string_view(key).substr(space + 1));
        // With no space, or with a non-canonical slot such as "05", the slot is 0, which is below
        // every range and therefore rejected.
        const std::int32_t slot = parsed.value_or(0);
        bool known = false;
        for (const slot_range& range : slot_ranges)
          known =
              known || (interface_name == range.interface_name && slot >= range.first && slot <= range.last);
        if (!known)
          return check.fail(where,
                            "expected \"<login|identity|profile|vip> <slot>\" with a slot of that interface");
        const Json::Value& hr = value[key];
        // Values in the signed range take this branch. Larger values up to 4294967295 take the
        // next branch, and anything else fails.
        if (hr.isInt()) {
          out.hresults[key] = hr.asInt();
        } else if (hr.isUInt()) {
          // The cast keeps the same 32 bits, so 2147500037 becomes a negative value.
          out.hresults[key] = static_cast<std::int32_t>(hr.asUInt());  // 0x80004005 written as unsigned
        } else {
          return check.fail(where, "expected a 32-bit HRESULT");
        }
      }
    } else {
      // Any other top-level name must be one of text_members.
      bool text = false;
      for (const char* member : text_members) text = text || name == member;
      if (!text) return check.fail(name, "unknown member");
      if (!value.isString()) return check.fail(name, "expected a string");
      out.texts[name] = wide(value);
    }
  }
  // try_emplace inserts only the answers still absent, so fixture entries win and results ends up
  // holding every answer name.
  for (const auto& [answer, result] : answer_names()) out.results.try_emplace(answer, result);
  return true;
}

}  // namespace

const std::map<std::string, answer_result, std::less<>>& answer_names() {
  // A function-local static, built once on first call and shared by every later caller.
  static const std::map<std::string, answer_result, std::less<>> names = {
      {"ok", {0, u"", u""}},
      {"unknown_user", {101, u"unknown user", u""}},
      {"wrong_password", {102, u"wrong password", u""}},
      {"need_verify_code", {103, u"verify code needed", u""}},
      {"wrong_verify_code", {104, u"wrong verify code", u""}},
      {"wrong_session", {105, u"session not valid", u""}},
      {"wrong_token", {106, u"token not valid", u""}},
      {"wrong_key", {107, u"key not valid", u""}},
      {"wrong_sms_code", {108, u"wrong SMS code", u""}},
      {"not_logged_in", {109, u"not logged in", u""}},
      {"unknown_mobile", {110, u"unknown mobile number", u""}},
      {"no_vip", {111, u"no VIP data", u""}},
      {"logout", {0, u"", u""}},
      {"sms_sent", {0, u"", u""}},
      {"auth_user", {0, u"", u""}},
  };
  return names;
}

std::optional<fixture> parse_fixture(std::string_view json, std::string& error) {
  try {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) {
      error = "not valid JSON: " + errors;
      while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
      return std::nullopt;
    }
    fixture out;
    if (!read_fixture(root, out, error)) return std::nullopt;
    return out;
  } catch (const std::exception& e) {  // the reader throws past its nesting limit
    error = std::string("not valid JSON: ") + e.what();
    return std::nullopt;
  }
}

std::optional<fixture> load_fixture(std::string& error) {
  const auto named = platform::prefix_setting("qvaccount_fixture");
  // An unset or empty setting yields the empty fixture: no accounts, no texts, and the built-in
  // answers.
  if (!named || named->empty()) return parse_fixture("{}", error);
  // 16 << 20 is 16,777,216 bytes, or 16 MiB.
  constexpr std::size_t limit = 16u << 20;
  platform::file_stream file;
  if (!file.open(platform::utf8_to_utf16(*named), "rb")) {
    error = "fixture " + *named + ": cannot be opened";
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  // Reads in 8192-byte chunks until a short read, which means end of file or an error; failed()
  // then tells the two apart. The size is checked after each append, so at most one chunk past the
  // limit is held before the file is rejected.
  for (;;) {
    const std::size_t n = file.read(buffer, sizeof buffer);
    text.append(buffer, n);
    if (text.size() > limit) {
      error = "fixture " + *named + ": larger than 16 MiB";
      return std::nullopt;
    }
    if (n < sizeof buffer) break;
  }
  if (file.failed()) {
    error = "fixture " + *named + ": cannot be read";
    return std::nullopt;
  }
  auto parsed = parse_fixture(text, error);
  // The file name is put in front of the parse or check message.
  if (!parsed) error = "fixture " + *named + ": " + error;
  return parsed;
}

}  // namespace qvaccount
