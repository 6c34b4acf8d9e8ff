// The process's standard streams.
#pragma once

namespace platform {

enum class std_stream { input, output, error };

// True when the stream is connected to a terminal.
bool is_terminal(std_stream stream);

}  // namespace platform
