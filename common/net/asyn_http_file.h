// Downloads one URL into a file: a conditional request on the file's time, the body written to
// "<path>.tmp" as it arrives and moved over the destination only when the download is complete.
// Single-threaded like the asyn_http it drives; the queries may be asked from another thread.
// A download that gets fewer body bytes than the low-speed rule's (platform/internet.h) in any
// window of its length (the first one starting with the request) fails with 995, as a transport
// failure: a server that stalls, trickles or never answers cannot hold the download for ever.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/net/asyn_http.h"
#include "common/net/http_header_list.h"

namespace platform {
class file;
}

namespace qv::win32::net {

// Codes of on_file_ready.
inline constexpr std::uint32_t file_downloaded = 0;
inline constexpr std::uint32_t file_not_modified = 1;
inline constexpr std::uint32_t file_request_failed_file_kept = 2;

class asyn_http_file_event {
 public:
  virtual ~asyn_http_file_event() = default;
  virtual std::uint32_t on_file_ready(std::uint32_t /*id*/, const std::string& /*url*/,
                                      const std::u16string& /*path*/, std::uint32_t /*code*/) {
    return 0;
  }
  virtual std::uint32_t on_file_error(std::uint32_t /*id*/, const std::string& /*url*/,
                                      std::uint32_t /*code*/) {
    return 0;
  }
};

class asyn_http_file : public asyn_http_event {
 public:
  explicit asyn_http_file(asyn_http_file_event* sink = nullptr);
  ~asyn_http_file() override;
  asyn_http_file(const asyn_http_file&) = delete;
  asyn_http_file& operator=(const asyn_http_file&) = delete;

  void set_event(asyn_http_file_event* sink) { sink_ = sink; }
  // Whether request_file makes the request conditional on an existing destination's time (the
  // default). A destination that only reserves its name (an empty file made by
  // get_temp_file_name) must not: a server could answer 304 and leave the empty file.
  void set_conditional(bool conditional) { conditional_ = conditional; }
  // False while a download is under way or without URL or path.
  bool request_file(std::uint32_t id, std::string_view url, const http_header_list& extra_headers,
                    std::u16string_view path);
  bool is_requesting() const { return requesting_.load(); }
  std::uint64_t get_file_length() const { return file_length_.load(); }
  std::uint64_t get_downloaded_length() const { return written_.load(); }
  // From the response headers of the last finished download; "" when absent.
  std::string get_response_header(std::string_view name) const;
  // Cancels without an event; the temporary file is removed.
  void close();
  asyn_http& http() { return http_; }

 protected:
  std::uint32_t on_response(std::uint32_t id, http_response* response) override;
  std::uint32_t on_error(std::uint32_t id, std::uint32_t code) override;
  std::uint32_t on_response_piece(std::uint32_t id, http_response* response, const char* data,
                                  std::size_t length, std::uint64_t offset, bool& keep) override;

 private:
  std::uint32_t fail_file(std::uint32_t code);
  std::uint32_t finish_200();
  void start_speed_check();
  void stop_speed_check();
  void check_speed();

  asyn_http_file_event* sink_;
  asyn_http http_;
  std::uint32_t id_ = 0;
  std::string url_;
  std::u16string path_;
  std::u16string temp_path_;
  std::unique_ptr<platform::file> temp_file_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> file_length_{0};
  std::atomic<bool> requesting_{false};
  bool conditional_ = true;
  // The low-speed rule of the download under way (owner thread only).
  std::uintptr_t speed_timer_ = 0;
  std::uint64_t window_bytes_ = 0;  // the fewest bytes a window must bring
  std::uint64_t received_ = 0;      // body bytes of the download so far
  std::uint64_t window_start_ = 0;  // received_ when the current window began
  mutable std::mutex headers_mutex_;
  http_header_list response_headers_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qv::win32::net
