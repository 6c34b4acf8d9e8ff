// The texts that tie the machine record to the machine: the first disk's serial number, and the
// system volume's serial number as a fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace qv::peerid {

// Serial from ATA identify data: words 10 to 19, each high byte first, up to the first zero
// byte, blanks removed. Empty when the data is shorter than 40 bytes.
std::string serial_from_identify(const std::vector<std::uint8_t>& identify);

// Serial from the storage property query's text: hex pairs decoded (a blank counts as "0"),
// or the text itself when it is not hex but printable; pairs of characters swapped; blanks
// trimmed at both ends. Empty unless the first or twentieth character is alphanumeric.
std::string serial_from_property_text(std::string_view text);

// The disk serial: identify data first, then the property text; blanks removed. Empty when
// neither gives one.
std::string disk_serial(platform::machine_facts& machine);

// "%02X" of the four serial bytes, least significant first, then "0000": 1234ABCD gives
// CDAB34120000.
std::string volume_text(std::uint32_t serial);
std::optional<std::string> volume_fallback(platform::machine_facts& machine);

// The current serial: the disk serial, else the volume text, else empty.
std::string current_serial(platform::machine_facts& machine);

}  // namespace qv::peerid
