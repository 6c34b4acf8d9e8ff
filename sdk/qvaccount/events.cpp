/*
 * Turns an event interface number, a slot and JSON argument text into an event value.
 * event_signature looks the slot up in one table of type letters shared by both interfaces, where
 * interface 1 stops at slot 15 and interface 2 at slot 17. event_from_json takes that signature,
 * parses the JSON strictly, then checks the array length and each element against the letters,
 * converting strings from UTF-8 to UTF-16. Every failure writes a message into `error` and returns
 * nullopt.
 */
#include "sdk/qvaccount/events.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "platform/text.h"

namespace qvaccount {

std::optional<std::string_view> event_signature(int events_interface, int slot) {
  // Slots 3 to 15 of both interfaces, then 16 and 17 of the second.
  static constexpr std::string_view signatures[] = {
      "i",       // 3 OnNetError
      "iss",     // 4 OnLoginFinish
      "iss",     // 5 OnGetUserVipFinish
      "iss",     // 6 OnLogoutFinish
      "is",      // 7 OnGetVerifyPicure
      "",        // 8 OnKickOut
      "",        // 9 OnFallLine
      "",        // 10 OnSessionTimeout
      "ss",      // 11 OnChannelMessage
      "i",       // 12 OnChannelMessageACK
      "isiiii",  // 13 OnReportFileStatFinish
      "",        // 14 OnNetworkAnomaly
      "sss",     // 15 OnChannelMessageEx
      "isss",    // 16 OnGetMobileVerifyFinish
      "is",      // 17 OnAuthUserResult
  };
  // Any interface other than 1 or 2 gets a last slot of 0, so every slot fails the range check
  // below. Slot 16 is refused for interface 1 but gives "isss" for interface 2.
  const int last = events_interface == 1 ? 15 : events_interface == 2 ? 17 : 0;
  if (slot < 3 || slot > last) return std::nullopt;
  // The table starts at slot 3, so slot 4 reads index 1, "iss".
  return signatures[slot - 3];
}

std::optional<event> event_from_json(int events_interface, int slot, std::string_view arguments_json,
                                     std::string& error) {
  const auto signature = event_signature(events_interface, slot);
  if (!signature) {
    error =
        "no event slot " + std::to_string(slot) + " in event interface " + std::to_string(events_interface);
    return std::nullopt;
  }
  Json::Value arguments;
  try {
    Json::CharReaderBuilder builder;
    // The parse can either return false or throw, so both paths below report failure with the same
    // prefix.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(arguments_json.data(), arguments_json.data() + arguments_json.size(), &arguments,
                       &errors)) {
      error = "arguments are not valid JSON: " + errors;
      return std::nullopt;
    }
  } catch (const std::exception& e) {
    error = std::string("arguments are not valid JSON: ") + e.what();
    return std::nullopt;
  }
  // The array length must equal the number of letters, so a slot with the empty signature accepts
  // only "[]".
  if (!arguments.isArray() || arguments.size() != signature->size()) {
    error = "expected a JSON array of " + std::to_string(signature->size()) + " arguments";
    return std::nullopt;
  }
  event out{events_interface, slot, {}};
  for (Json::ArrayIndex i = 0; i < arguments.size(); ++i) {
    const Json::Value& a = arguments[i];
    if ((*signature)[i] == 'i') {
      if (!a.isInt()) {
        // Argument positions in messages count from 1.
        error = "argument " + std::to_string(i + 1) + ": expected a 32-bit integer";
        return std::nullopt;
      }
      out.arguments.emplace_back(static_cast<std::int32_t>(a.asInt()));
    } else {
      if (!a.isString()) {
        error = "argument " + std::to_string(i + 1) + ": expected a string";
        return std::nullopt;
      }
      out.arguments.emplace_back(platform::utf8_to_utf16(a.asString()));
    }
  }
  return out;
}

}  // namespace qvaccount
