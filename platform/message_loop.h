// Per-thread message queues and hidden windows, like the Windows USER message model:
// windows with a procedure, posted and sent messages, thread messages, quit with an exit code,
// window and thread timers, and file-descriptor watches for the socket layer.
//
// Window handles are ids looked up in a table, never pointers: a message posted to a window
// that is gone is dropped (post_message returns false once it is destroyed), and a handle is
// never reused. Posting from any thread is safe and wakes the owner's loop at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using window_handle = std::uintptr_t;  // 0 means none
using wparam = std::uintptr_t;
using lparam = std::intptr_t;
using lresult = std::intptr_t;

namespace wm {
inline constexpr std::uint32_t null = 0x0000;
inline constexpr std::uint32_t create = 0x0001;
inline constexpr std::uint32_t destroy = 0x0002;
inline constexpr std::uint32_t close = 0x0010;
inline constexpr std::uint32_t quit = 0x0012;
inline constexpr std::uint32_t ncdestroy = 0x0082;  // the final message of a window
inline constexpr std::uint32_t timer = 0x0113;
inline constexpr std::uint32_t user = 0x0400;
inline constexpr std::uint32_t app = 0x8000;
}  // namespace wm

struct message {
  window_handle window = 0;
  std::uint32_t id = 0;
  wparam wp = 0;
  lparam lp = 0;
  std::uint32_t time = 0;  // tick_count() when the loop took it in
};

using window_procedure = std::function<lresult(window_handle, std::uint32_t msg, wparam, lparam)>;

struct window_options {
  std::u16string class_name;
  std::u16string title;
};

// Creates a hidden window owned by the calling thread. The procedure receives wm::create first.
window_handle create_window(window_procedure procedure, const window_options& options = {});
// Owner thread only. The procedure gets wm::destroy, then wm::ncdestroy, after which nothing
// reaches it any more; an object may delete itself at wm::ncdestroy. Its timers are killed.
bool destroy_window(window_handle window);
bool is_window(window_handle window);
// The thread that owns the window, or 0.
std::uint32_t window_thread_id(window_handle window);
const window_options* window_info_unsafe(window_handle window);  // owner thread only

bool post_message(window_handle window, std::uint32_t msg, wparam wp, lparam lp);
// On the owner thread the procedure runs directly; from another thread the call waits until the
// owner has handled it (0 when the window is gone or goes away meanwhile).
lresult send_message(window_handle window, std::uint32_t msg, wparam wp, lparam lp);
bool post_thread_message(std::uint32_t thread_id, std::uint32_t msg, wparam wp, lparam lp);
// Ends the calling thread's loop with `exit_code` once the posted messages before it are handled.
void post_quit_message(int exit_code);

// Window timers: wm::timer with wp = id every `elapse_ms`. Setting an existing id replaces it.
// Returns the id, or 0 when the window is not the caller's.
std::uintptr_t set_timer(window_handle window, std::uintptr_t id, std::uint32_t elapse_ms);
bool kill_timer(window_handle window, std::uintptr_t id);
// The timers armed on a window of the calling thread: (id, interval in ms) in the order they
// were first set. Empty for a window of another thread. Lets tests see a 15-minute timer armed
// without waiting for it.
std::vector<std::pair<std::uintptr_t, std::uint32_t>> window_timers(window_handle window);
// Thread timers without a window: the procedure runs on the calling thread's loop.
using timer_procedure = std::function<void(std::uintptr_t id)>;
std::uintptr_t set_thread_timer(std::uint32_t elapse_ms, timer_procedure procedure);
bool kill_thread_timer(std::uintptr_t id);

// GetMessage: waits for the next message. False when it is wm::quit (msg.wp holds the code).
bool get_message(message& out);
// PeekMessage: true when a message was there (removed when `remove`).
bool peek_message(message& out, bool remove);
// Waits at most timeout_ms for a message, timer or watch to be ready; true when one is.
bool wait_for_message(std::uint32_t timeout_ms);
lresult dispatch_message(const message& msg);
// Handler for thread messages (window 0) that dispatch_message gets.
void set_thread_message_handler(std::function<void(const message&)> handler);
// get_message + dispatch_message until quit; returns the quit code.
int run_message_loop();

// File-descriptor watches on the calling thread's loop; the callback runs on that thread when
// the descriptor is ready. Level-triggered: change the events to stop repeated calls.
namespace io_event {
inline constexpr std::uint32_t read = 1;
inline constexpr std::uint32_t write = 2;
inline constexpr std::uint32_t hangup = 4;  // error or peer closed; always reported
}  // namespace io_event
using io_callback = std::function<void(std::uint32_t events)>;
using io_watch_id = std::uintptr_t;
io_watch_id watch_io(int native_handle, std::uint32_t events, io_callback callback);
bool modify_io_watch(io_watch_id id, std::uint32_t events);
bool unwatch_io(io_watch_id id);

// What the calling thread's loop still holds: the windows it owns (not being destroyed), its
// window and thread timers, its descriptor watches. Lets tests see that nothing is left behind.
struct loop_holdings {
  std::vector<std::u16string> window_classes;  // one per window
  std::size_t timers = 0;
  std::size_t io_watches = 0;
};
loop_holdings thread_loop_holdings();

}  // namespace platform
