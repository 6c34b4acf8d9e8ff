// Tests: the account module's log captured into a sink in the test's prefix, read back as
// (function, message) pairs in the order they were written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "account/module_log.h"
#include "platform/event_trace.h"
#include "platform/text.h"

namespace qv::account {

struct logged {
  std::string function;
  std::string message;
};

class log_capture {
 public:
  explicit log_capture(std::u16string sink) : sink_(std::move(sink)) {
    log_register();
    platform::trace_enable(kTraceControlGuid, kLogLevel, sink_);
  }
  ~log_capture() {
    platform::trace_disable(kTraceControlGuid);
    log_unregister();
  }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  // Every line so far: "[function - file - line] message" split into its function and message.
  std::vector<logged> lines() const {
    std::vector<logged> out;
    for (const auto& record : platform::read_trace_sink(sink_).records) {
      const auto line = platform::decode_trace_text_line(record.payload);
      if (!line) continue;
      const std::string text = platform::utf16_to_utf8(line->text);
      const std::size_t dash = text.find(" - ");
      const std::size_t close = text.find("] ");
      if (text.empty() || text[0] != '[' || dash == std::string::npos || close == std::string::npos) {
        out.push_back({"", text});
        continue;
      }
      out.push_back({text.substr(1, dash - 1), text.substr(close + 2)});
    }
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) out.push_back(l.message);
    return out;
  }

 private:
  std::u16string sink_;
};

}  // namespace qv::account
