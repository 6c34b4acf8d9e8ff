// Events the component raises: which event interface, which slot, which arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvaccount {

using event_argument = std::variant<std::int32_t, std::u16string>;

struct event {
  int events_interface = 1;  // 1: IQVUserEvents, 2: IQVUserEvents2
  int slot = 0;
  std::vector<event_argument> arguments;

  friend bool operator==(const event&, const event&) = default;
};

// The argument types of an event slot, one letter each: 'i' a 32-bit number, 's' a string
// ("iss" for OnLoginFinish). nullopt when the interface has no such slot.
std::optional<std::string_view> event_signature(int events_interface, int slot);

// An event from a JSON array of arguments (integers and UTF-8 strings in the slot's order);
// nullopt with `error` when the slot or the arguments do not fit.
std::optional<event> event_from_json(int events_interface, int slot, std::string_view arguments_json,
                                     std::string& error);

}  // namespace qvaccount
