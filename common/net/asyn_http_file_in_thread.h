// A file download on a thread of its own: the worker runs an asyn_http_file with its own
// message loop, and the outcome comes back to the creating thread through one process-wide
// message window, where the callbacks run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/net/asyn_http_file.h"
#include "common/net/http_header_list.h"
#include "platform/thread.h"

namespace qv::win32::net {

inline constexpr std::uint32_t wm_file_ready = 2024;
inline constexpr std::uint32_t wm_file_error = 2025;

class asyn_http_file_in_thread : public asyn_http_file_event {
 public:
  using ready_callback = std::uint32_t (*)(std::uint32_t id, const std::string& url,
                                           const std::u16string& path, std::uint32_t code, void* context);
  using error_callback = std::uint32_t (*)(std::uint32_t id, const std::string& url, std::uint32_t code,
                                           void* context);

  asyn_http_file_in_thread();
  // Stops a running download (no callback) and waits for the worker.
  ~asyn_http_file_in_thread() override;
  asyn_http_file_in_thread(const asyn_http_file_in_thread&) = delete;
  asyn_http_file_in_thread& operator=(const asyn_http_file_in_thread&) = delete;

  // Starts the worker. False only while an earlier download of this object still runs (two
  // workers would share one download object).
  bool request_file(std::uint32_t id, std::string_view url, const http_header_list& extra_headers,
                    std::u16string_view path, ready_callback on_ready, error_callback on_error,
                    void* context);
  bool is_requesting() const { return file_->is_requesting() || running_.load(); }
  std::string get_response_header(std::string_view name) const { return file_->get_response_header(name); }
  std::uint64_t get_file_length() const { return file_->get_file_length(); }
  std::uint64_t get_downloaded_length() const { return file_->get_downloaded_length(); }
  // Cancels the download without a callback.
  void close();

 protected:
  std::uint32_t on_file_ready(std::uint32_t id, const std::string& url, const std::u16string& path,
                              std::uint32_t code) override;
  std::uint32_t on_file_error(std::uint32_t id, const std::string& url, std::uint32_t code) override;

 private:
  static std::uintptr_t shared_window();
  void worker_body(std::uint64_t request);
  void stop_worker();
  void deliver(std::uint32_t msg, std::uint64_t request);
  static std::intptr_t window_procedure(std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp);

  std::uint32_t id_ = 0;
  std::string url_;
  http_header_list extra_headers_;
  std::u16string path_;
  std::unique_ptr<asyn_http_file> file_;
  std::uint32_t ready_code_ = 0;
  std::uint32_t error_code_ = 0;
  ready_callback on_ready_ = nullptr;
  error_callback on_error_ = nullptr;
  void* context_ = nullptr;

  std::uint64_t serial_;                   // names this object in posted messages
  std::atomic<std::uint64_t> request_{0};  // the download a posted result belongs to
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<std::uint32_t> worker_thread_id_{0};
  std::mutex result_mutex_;
  std::unique_ptr<platform::thread> worker_;
};

}  // namespace qv::win32::net
