// SafeWindowWrapper<T>: a hidden window whose handler object T can be destroyed at any time on
// its thread, also from inside its own message handling. Destroying the window from inside a
// handler runs wm::destroy and wm::ncdestroy at once (nothing reaches T afterwards), and a
// DestroyAndDelete asked for there deletes the object only when the outermost handler of the
// window has returned, so no member function of a deleted object is ever on the stack.
//
// T provides
//   platform::lresult WindowProc(platform::window_handle, std::uint32_t msg, platform::wparam,
//                                platform::lparam);
// and may provide `void OnWindowGone()`, called once after the window's final message.
//
// Threads: create, destroy and delete on the thread that owns the window; PostMessage and
// GetHwnd from any thread (a post to a window that is gone fails and is dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/message_loop.h"
#include "platform/thread.h"

namespace Tovrin::ORN {

template <typename T>
class SafeWindowWrapper : public T {
 public:
  template <typename... Args>
  explicit SafeWindowWrapper(Args&&... args) : T(std::forward<Args>(args)...) {}
  ~SafeWindowWrapper() { DestroyWindow(); }
  SafeWindowWrapper(const SafeWindowWrapper&) = delete;
  SafeWindowWrapper& operator=(const SafeWindowWrapper&) = delete;

  // Creates the window on the calling thread; false when it has one already or creation fails.
  bool Create(const platform::window_options& options = {}) {
    if (hwnd_.load() != 0) return false;
    owner_thread_ = platform::current_thread_id();
    const platform::window_handle h =
        platform::create_window([this](platform::window_handle w, std::uint32_t msg, platform::wparam wp,
                                       platform::lparam lp) { return Dispatch(w, msg, wp, lp); },
                                options);
    if (h == 0) return false;
    hwnd_ = h;
    return true;
  }

  platform::window_handle GetHwnd() const { return hwnd_.load(); }
  bool IsWindow() const { return hwnd_.load() != 0; }
  std::uint32_t OwnerThread() const { return owner_thread_; }
  bool OnOwnerThread() const { return owner_thread_ == platform::current_thread_id(); }
  bool PostMessage(std::uint32_t msg, platform::wparam wp, platform::lparam lp) const {
    const platform::window_handle h = hwnd_.load();
    return h != 0 && platform::post_message(h, msg, wp, lp);
  }

  // Destroys the window (owner thread). From inside its handling too: the handler that runs
  // then returns normally, with the window gone.
  void DestroyWindow() {
    const platform::window_handle h = hwnd_.load();
    if (h != 0 && OnOwnerThread()) platform::destroy_window(h);
  }

  // Destroys the window and deletes this object (created with new) as soon as no handler of
  // it runs: at once outside its handling, else when the outermost handler returns. Off the
  // owner thread, while the window exists, nothing happens (false): its procedure still needs
  // the object.
  bool DestroyAndDelete() {
    if (IsWindow() && !OnOwnerThread()) return false;
    DestroyWindow();
    if (depth_ > 0) {
      delete_pending_ = true;
    } else {
      delete this;
    }
    return true;
  }

 private:
  platform::lresult Dispatch(platform::window_handle w, std::uint32_t msg, platform::wparam wp,
                             platform::lparam lp) {
    ++depth_;
    const platform::lresult result = T::WindowProc(w, msg, wp, lp);
    if (msg == platform::wm::ncdestroy) {
      hwnd_ = 0;
      if constexpr (requires(T & t) { t.OnWindowGone(); }) T::OnWindowGone();
    }
    if (--depth_ == 0 && delete_pending_) delete this;  // nothing of this object runs after
    return result;
  }

  std::atomic<platform::window_handle> hwnd_{0};
  std::uint32_t owner_thread_ = 0;
  int depth_ = 0;  // nesting of this window's handlers on the owner thread
  bool delete_pending_ = false;
};

}  // namespace Tovrin::ORN
