// OutputDebugString: diagnostic lines for a debugger. Here they go to the file named by the
// environment variable QV_DEBUG_TRACE (appended, one call per write) when it is set, and
// nowhere otherwise.
#pragma once

#include <string_view>

namespace platform {

bool debug_trace_enabled();
// UTF-8 text, written as it stands (add the line end yourself).
void output_debug_string(std::string_view text);

}  // namespace platform
