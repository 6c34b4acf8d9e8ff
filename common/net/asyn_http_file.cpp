/*
 * Downloads a URL into a file through an asyn_http it is the sink of. Body pieces of a 200
 * response go to "<path>.tmp", which is renamed over the destination when the response ends; a
 * conditional request sends If-Modified-Since from the destination's time, and a 304 leaves the
 * file as it is. A thread timer ends a download that is too slow, and a transport failure with an
 * existing destination is reported as a file kept rather than an error. Every event copies id, url
 * and path before close(), which clears them and lets the sink start a new download inside its
 * event.
 */
#include "common/net/asyn_http_file.h"

#include <algorithm>

#include "common/net/http_date.h"
#include "common/net/net_errors.h"
#include "common/net/protocol.h"
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/internet.h"
#include "platform/message_loop.h"

namespace qv::win32::net {

namespace {

// Leading blanks are skipped and reading stops at the first non-digit, so "12abc" gives 12 and ""
// gives 0; a value past 64 bits saturates at ~0ULL instead of wrapping.
std::uint64_t parse_length(const std::string& s) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    unsigned d = static_cast<unsigned>(s[i] - '0');
    if (v > (~0ULL - d) / 10) return ~0ULL;
    v = v * 10 + d;
  }
  return v;
}

// The destination's last-write time, when it can be opened for reading.
std::optional<std::uint64_t> modification_time(std::u16string_view path) {
  // Opened only to learn that the destination can be read; the time itself comes from
  // get_file_times.
  platform::file f = platform::file::open(path, platform::file_access::read, platform::file_share::all,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return std::nullopt;
  f.close();
  platform::file_times t;
  // A last-write time of 0 counts as unknown, so no If-Modified-Since is sent.
  if (!platform::get_file_times(path, t) || t.last_write == 0) return std::nullopt;
  return t.last_write;
}

}  // namespace

asyn_http_file::asyn_http_file(asyn_http_file_event* sink) : sink_(sink), http_(this) {}

asyn_http_file::~asyn_http_file() { close(); }

bool asyn_http_file::request_file(std::uint32_t id, std::string_view url,
                                  const http_header_list& extra_headers, std::u16string_view path) {
  // path_ is non-empty only while a download runs, so this keeps to one download at a time.
  if (!path_.empty() || url.empty() || path.empty()) return false;
  http_header_list headers = extra_headers;
  if (auto t = conditional_ ? modification_time(path) : std::nullopt)
    headers.set(protocol::if_modified_since, format_http_date(*t));
  // Recorded before the request goes out, so that every event finds the download's state.
  id_ = id;
  url_.assign(url);
  path_.assign(path);
  temp_path_ = path_ + u".tmp";
  temp_file_.reset();
  written_ = 0;
  file_length_ = 0;
  requesting_ = true;
  // Running before the request goes out: a download that ends inside the call stops it again.
  start_speed_check();
  std::weak_ptr<char> alive = alive_;
  if (http_.request(id, url, headers)) return true;
  // The client was destroyed inside request(): return without touching members.
  if (alive.expired()) return false;
  // The request was refused, so the download's state is undone and no timer is left running.
  stop_speed_check();
  id_ = 0;
  url_.clear();
  path_.clear();
  temp_path_.clear();
  requesting_ = false;
  return false;
}

std::string asyn_http_file::get_response_header(std::string_view name) const {
  // The same lock on_response takes when it replaces the headers.
  std::lock_guard<std::mutex> lock(headers_mutex_);
  return response_headers_.get(name);
}

void asyn_http_file::start_speed_check() {
  stop_speed_check();
  const platform::low_speed_rule rule = platform::download_low_speed_rule();
  received_ = 0;
  window_start_ = 0;
  // A rate of 0 turns the check off.
  if (rule.bytes_per_second == 0) return;
  const std::uint32_t seconds = std::min<std::uint32_t>(rule.seconds, 24u * 3600u);
  // Each window must bring at least rate × seconds bytes: 1000 bytes/s over 30 s needs 30000 bytes
  // per 30 s tick.
  window_bytes_ = static_cast<std::uint64_t>(rule.bytes_per_second) * seconds;
  speed_timer_ = platform::set_thread_timer(seconds * 1000u, [this](std::uintptr_t) { check_speed(); });
}

void asyn_http_file::stop_speed_check() {
  if (speed_timer_ == 0) return;
  platform::kill_thread_timer(speed_timer_);
  speed_timer_ = 0;
}

void asyn_http_file::check_speed() {
  if (!requesting_) return stop_speed_check();
  // Enough arrived since the last tick: the next window starts at the current count.
  if (received_ - window_start_ >= window_bytes_) {
    window_start_ = received_;
    return;
  }
  // Too slow for a whole window: ended like a transport failure, so an existing file stands.
  on_error(id_, platform::win_error::operation_aborted);
}

void asyn_http_file::close() {
  stop_speed_check();
  http_.close();
  id_ = 0;
  url_.clear();
  // The temporary file is deleted only when this download opened one.
  if (temp_file_) {
    temp_file_->close();
    temp_file_.reset();
    platform::delete_file(temp_path_);
  }
  path_.clear();
  temp_path_.clear();
  requesting_ = false;
}

std::uint32_t asyn_http_file::on_response_piece(std::uint32_t, http_response* response, const char* data,
                                                std::size_t length, std::uint64_t, bool& keep) {
  // Counted for every response, so the speed check sees bytes of any status.
  received_ += length;
  // Bodies of other statuses keep their preset keep and go to the response body, not to the file.
  if (response->status_code != 200 || path_.empty()) return 0;
  if (file_length_ == 0) {
    const std::string& cl = response->headers.get(protocol::content_length);
    if (!cl.empty()) file_length_ = parse_length(cl);
  }
  // A 200 body goes only to the file, so it is not also held in memory.
  keep = false;
  written_ += length;
  if (!temp_file_) {
    auto f = std::make_unique<platform::file>(
        platform::file::open(temp_path_, platform::file_access::write, platform::file_share::none,
                             platform::file_disposition::create_always));
    if (!f->valid()) return fail_file(platform::get_last_error());
    temp_file_ = std::move(f);
  }
  std::int64_t n = temp_file_->write(data, length);
  if (n < 0 || static_cast<std::size_t>(n) != length) {
    // A short write without an error is taken as a full disk, and an error code of 0 as a write
    // fault.
    std::uint32_t code = n < 0 ? platform::get_last_error() : platform::win_error::disk_full;
    return fail_file(code ? code : platform::win_error::write_fault);
  }
  return 0;
}

std::uint32_t asyn_http_file::fail_file(std::uint32_t code) {
  std::uint32_t id = id_;
  std::string url = url_;
  close();
  std::weak_ptr<char> alive = alive_;
  if (sink_) sink_->on_file_error(id, url, code);
  // The client was closed inside its own event either way: it stops.
  return error::released_in_event;
}

std::uint32_t asyn_http_file::finish_200() {
  // A temporary file exists only when at least one body piece arrived.
  if (temp_file_) {
    temp_file_->close();
    temp_file_.reset();
    // The rename replaces the destination in one step, so it is never missing in between.
    if (!platform::move_file(temp_path_, path_, platform::move_flags::replace_existing)) {
      return platform::get_last_error();
    }
    return 0;
  }
  // No body: an empty destination, also written aside and renamed into place.
  platform::file f =
      platform::file::open(temp_path_, platform::file_access::write, platform::file_share::none,
                           platform::file_disposition::create_always);
  if (!f.valid()) return platform::get_last_error();
  f.close();
  if (!platform::move_file(temp_path_, path_, platform::move_flags::replace_existing)) {
    std::uint32_t code = platform::get_last_error();
    platform::delete_file(temp_path_);
    return code;
  }
  return 0;
}

std::uint32_t asyn_http_file::on_response(std::uint32_t, http_response* response) {
  std::uint32_t id = id_;
  std::string url = url_;
  std::u16string path = path_;
  std::uint32_t status = response->status_code;
  std::weak_ptr<char> alive = alive_;
  if (status == 200) {
    std::uint32_t code = finish_200();
    // fail_file closes and reports the error; the time and headers below are skipped.
    if (code != 0) {
      fail_file(code);
      return alive.expired() ? error::released_in_event : 0;
    }
    // The destination takes the server's Last-Modified, which a later conditional request sends
    // back.
    if (auto t = parse_http_date(response->headers.get(protocol::last_modified))) {
      platform::file_times times;
      times.last_write = *t;
      platform::set_file_times(path, times);
    }
  }
  if (status == 200 || status == 304) {
    std::lock_guard<std::mutex> lock(headers_mutex_);
    response_headers_ = response->headers;
  }
  // Closed before the event, so the sink may start another download from inside it.
  close();
  if (status == 200 || status == 304) {
    if (sink_) sink_->on_file_ready(id, url, path, status == 200 ? file_downloaded : file_not_modified);
  } else {
    // Any other status reaches the sink as the error code.
    if (sink_) sink_->on_file_error(id, url, status);
  }
  return alive.expired() ? error::released_in_event : 0;
}

std::uint32_t asyn_http_file::on_error(std::uint32_t, std::uint32_t code) {
  std::uint32_t id = id_;
  std::string url = url_;
  std::u16string path = path_;
  close();
  std::weak_ptr<char> alive = alive_;
  // A destination left from before counts as usable, so the sink gets it as kept instead of an
  // error.
  if (platform::path_exists(path) && !platform::is_directory(path)) {
    if (sink_) sink_->on_file_ready(id, url, path, file_request_failed_file_kept);
  } else {
    if (sink_) sink_->on_file_error(id, url, code);
  }
  return alive.expired() ? error::released_in_event : 0;
}

}  // namespace qv::win32::net
