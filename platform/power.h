// SetThreadExecutionState. Nothing on this system sleeps on its own account of it, so the call
// only records what was asked (for tests: in <state folder>/execution_state, one line
// "<process id> <flags in hex>" per call) and answers the previous flags of the thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

namespace execution_state {
inline constexpr std::uint32_t system_required = 0x00000001u;
inline constexpr std::uint32_t display_required = 0x00000002u;
inline constexpr std::uint32_t away_mode_required = 0x00000040u;
inline constexpr std::uint32_t continuous = 0x80000000u;
}  // namespace execution_state

std::uint32_t set_thread_execution_state(std::uint32_t flags);
// The recorded calls of every process in the prefix, oldest first.
std::vector<std::string> recorded_execution_states();

}  // namespace platform
