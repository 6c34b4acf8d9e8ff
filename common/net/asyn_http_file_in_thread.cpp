/*
 * Runs each asyn_http_file download on a worker thread with its own message loop, and hands the
 * outcome back through one message window shared by every instance. Each instance is entered in a
 * process-wide table under a serial number that is never reused. A posted result carries the
 * request number in wp and the serial in lp, so the window procedure can drop results of destroyed
 * objects and of downloads cancelled since. The worker stores the code under result_mutex_, posts,
 * then quits its loop. The window procedure joins the worker, clears running_ and calls the
 * callback.
 */
#include "common/net/asyn_http_file_in_thread.h"

#include <unordered_map>

#include "platform/error.h"
#include "platform/message_loop.h"

namespace qv::win32::net {

namespace {

// Posted to the worker's thread queue with no window, so the worker loop must recognise it itself
// instead of dispatching it.
constexpr std::uint32_t wm_stop_worker = platform::wm::app + 0x71;

// Serials only grow, so a message naming a destroyed object finds no entry rather than a newer
// object.
struct instance_table {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, asyn_http_file_in_thread*> instances;
  std::uint64_t next = 1;
  platform::window_handle window = 0;
};

instance_table& instances() {
  static instance_table* t = new instance_table;  // lives as long as the process
  return *t;
}

}  // namespace

std::uintptr_t asyn_http_file_in_thread::shared_window() {
  auto& t = instances();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Created once, under the table lock, by the first caller. Results come back on that caller's
  // thread, and the callbacks run there.
  if (!t.window) {
    platform::window_options options;
    options.class_name = u"AsynHttpFileWnd";
    options.title = u"MessageWnd";
    t.window = platform::create_window([](platform::window_handle, std::uint32_t msg, platform::wparam wp,
                                          platform::lparam lp) { return window_procedure(msg, wp, lp); },
                                       options);
  }
  return t.window;
}

asyn_http_file_in_thread::asyn_http_file_in_thread() : file_(std::make_unique<asyn_http_file>(this)) {
  // Creates the window if no instance has done so yet, before any worker of this object can post
  // to it.
  shared_window();
  auto& t = instances();
  std::lock_guard<std::mutex> lock(t.mutex);
  serial_ = t.next++;
  t.instances[serial_] = this;
}

asyn_http_file_in_thread::~asyn_http_file_in_thread() {
  {
    auto& t = instances();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.instances.erase(serial_);
  }
  stop_worker();
}

bool asyn_http_file_in_thread::request_file(std::uint32_t id, std::string_view url,
                                            const http_header_list& extra_headers, std::u16string_view path,
                                            ready_callback on_ready, error_callback on_error, void* context) {
  // running_ stays true from here until the window procedure or stop_worker clears it, so two
  // workers never drive the one file_.
  if (running_.load()) return false;
  if (worker_) {
    worker_->join();  // a finished worker
    worker_.reset();
  }
  id_ = id;
  url_.assign(url);
  extra_headers_ = extra_headers;
  path_.assign(path);
  on_ready_ = on_ready;
  on_error_ = on_error;
  context_ = context;
  // Each request gets a new number; window_procedure ignores results that carry an older one.
  std::uint64_t request = ++request_;
  stop_requested_ = false;
  // Cleared so stop_worker does not post to the previous worker's thread. Until the new worker
  // stores its id, stop_worker can only set stop_requested_ and join.
  worker_thread_id_ = 0;
  running_ = true;
  try {
    worker_ = std::make_unique<platform::thread>([this, request] { worker_body(request); });
  } catch (...) {
    running_ = false;  // no worker started: later requests must not be refused for ever
    throw;
  }
  return true;
}

void asyn_http_file_in_thread::worker_body(std::uint64_t request) {
  worker_thread_id_ = platform::current_thread_id();
  platform::message m;
  platform::peek_message(m, false);  // the thread's queue exists from here on
  // Checked after the queue exists. A stop requested before this point is caught here; one
  // requested after it can reach the loop as wm_stop_worker.
  if (stop_requested_.load()) return;
  if (!file_->request_file(id_, url_, extra_headers_, path_)) {
    // Reported, not swallowed: the caller was told the download started.
    {
      std::lock_guard<std::mutex> lock(result_mutex_);
      error_code_ = platform::win_error::invalid_parameter;
    }
    deliver(wm_file_error, request);
    return;
  }
  // get_message returns false on the quit message posted by on_file_ready or on_file_error, right
  // after the result was posted.
  while (platform::get_message(m)) {
    // A message with no window is a thread message. It is caught here so close() on another thread
    // can end the download.
    if (m.window == 0 && m.id == wm_stop_worker) {
      file_->close();
      break;
    }
    platform::dispatch_message(m);
  }
  // Still "requesting" until the window procedure has delivered the result (or close() ran).
  file_->close();
}

void asyn_http_file_in_thread::deliver(std::uint32_t msg, std::uint64_t request) {
  // The stored results are written before the message goes out; wp names the download.
  platform::post_message(shared_window(), msg, static_cast<platform::wparam>(request),
                         static_cast<platform::lparam>(serial_));
}

std::uint32_t asyn_http_file_in_thread::on_file_ready(std::uint32_t, const std::string&,
                                                      const std::u16string&, std::uint32_t code) {
  {
    std::lock_guard<std::mutex> lock(result_mutex_);
    ready_code_ = code;
  }
  // Tagged with the current request number. A close() after this bumps the number, so the window
  // procedure drops the result.
  deliver(wm_file_ready, request_.load());
  platform::post_quit_message(0);
  return 0;
}

std::uint32_t asyn_http_file_in_thread::on_file_error(std::uint32_t, const std::string&, std::uint32_t code) {
  {
    std::lock_guard<std::mutex> lock(result_mutex_);
    error_code_ = code;
  }
  deliver(wm_file_error, request_.load());
  platform::post_quit_message(0);
  return 0;
}

void asyn_http_file_in_thread::stop_worker() {
  if (!worker_) return;
  stop_requested_ = true;
  // If the worker has not stored its id yet, it sees stop_requested_ at its check instead.
  if (std::uint32_t tid = worker_thread_id_.load()) platform::post_thread_message(tid, wm_stop_worker, 0, 0);
  worker_->join();
  worker_.reset();
  running_ = false;
}

void asyn_http_file_in_thread::close() {
  ++request_;  // a result already on its way belongs to nobody now
  stop_worker();
}

std::intptr_t asyn_http_file_in_thread::window_procedure(std::uint32_t msg, std::uintptr_t wp,
                                                         std::intptr_t lp) {
  // Other messages sent to the shared window return 0 untouched.
  if (msg != wm_file_ready && msg != wm_file_error) return 0;
  asyn_http_file_in_thread* self = nullptr;
  {
    auto& t = instances();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.instances.find(static_cast<std::uint64_t>(lp));
    if (it != t.instances.end()) self = it->second;
  }
  // Dropped when the object is gone, or when its request number moved on through close() or a
  // newer request.
  if (!self || self->request_.load() != static_cast<std::uint64_t>(wp)) return 0;
  // The worker ends right after posting; once it is joined the callback may start anew.
  if (self->worker_) {
    self->worker_->join();
    self->worker_.reset();
  }
  self->running_ = false;
  std::uint32_t code;
  {
    std::lock_guard<std::mutex> lock(self->result_mutex_);
    code = msg == wm_file_ready ? self->ready_code_ : self->error_code_;
  }
  // Copied so that a callback which starts a new request, overwriting url_ and path_, still gets
  // its own values.
  std::string url = self->url_;
  std::u16string path = self->path_;
  if (msg == wm_file_ready) {
    if (self->on_ready_) return self->on_ready_(self->id_, url, path, code, self->context_);
  } else {
    if (self->on_error_) return self->on_error_(self->id_, url, code, self->context_);
  }
  return 0;
}

}  // namespace qv::win32::net
