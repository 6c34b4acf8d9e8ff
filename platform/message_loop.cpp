// The portable half of the message model: per-thread queues, windows, posting and sending,
// timers and dispatch. Waiting for the system (wake-ups and watched handles) is the event pump's
// (internal/event_pump.h), implemented per system.
#include "platform/message_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/internal/event_pump.h"
#include "platform/internal/message_chunks.h"
#include "platform/thread.h"

namespace platform {
namespace detail {

// A SendMessage from another thread: the owner answers through it. It lives on the sender's
// stack; the sender waits until it is finished, so the owner may not touch it after that.
struct sent_call {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  lresult result = 0;
  void finish(lresult r) {
    std::lock_guard<std::mutex> lock(mutex);
    result = r;
    done = true;
    cv.notify_all();
  }
};

}  // namespace detail

namespace {

using detail::message_batch;
using detail::message_chunks;
using detail::queued_message;
using detail::sent_call;

struct timer_entry {
  window_handle window;  // 0 for a thread timer
  std::uintptr_t id;
  std::uint32_t interval;
  std::uint64_t due;
  std::uint64_t seq;  // equal deadlines fire in the order they were set
  std::shared_ptr<timer_procedure> procedure;
};

struct io_watch {
  int fd;
  std::uint32_t events;
  std::shared_ptr<io_callback> callback;
};

class thread_queue {
 public:
  explicit thread_queue(std::uint32_t tid) : thread_id(tid) {}
  ~thread_queue() { close(); }

  // False once the owner thread has ended: nobody would ever read the message.
  bool push(const queued_message& m) {
    bool wake;
    {
      std::lock_guard<spin_lock> lock(posted_lock);
      if (closed) return false;
      posted.append(m);
      wake = sleeping;
      sleeping = false;
    }
    if (wake) pump.wake();
    return true;
  }

  // The owner thread ends: later pushes fail, senders still waiting get 0, and what was
  // queued is dropped. Owner only.
  void close() {
    auto answer = [](const queued_message& m) {
      if (m.call) m.call->finish(0);
    };
    std::lock_guard<spin_lock> lock(posted_lock);
    if (closed) return;
    closed = true;
    ready.for_each(answer);
    ready.clear();
    posted.for_each(answer);
    posted.clear();
  }

  const std::uint32_t thread_id;
  detail::event_pump pump;

  // Shared with posting threads, under `posted_lock`. Kept on cache lines of their own: the owner's
  // fields below would otherwise bounce between the cores with every post. The owner takes
  // everything posted so far under one lock.
  alignas(64) spin_lock posted_lock;
  message_chunks posted;
  bool sleeping = false;
  bool quit = false;
  bool closed = false;
  int quit_code = 0;

  // Touched by the owner thread only.
  alignas(64) message_batch ready;
  // When `ready` was taken in: the time its messages carry. Stamping each post instead would
  // cost every poster a clock read.
  std::uint32_t batch_time = 0;
  bool last_batch_small = false;
  std::vector<timer_entry> timers;
  std::uint64_t timer_seq = 0;
  std::uintptr_t next_thread_timer = 1;
  std::unordered_map<io_watch_id, io_watch> watches;
  std::function<void(const message&)> thread_handler;
  // The procedures of this thread's windows, so dispatching needs no global lock.
  std::unordered_map<window_handle, std::shared_ptr<window_procedure>> procedures;
  // The last window dispatched to: a stream of messages to one window skips the map.
  window_handle last_window = 0;
  window_procedure* last_procedure = nullptr;
  // Procedure calls running on this thread. A window destroyed meanwhile keeps its procedure
  // in `retired` until they have all returned: the running one may be its own.
  int dispatch_depth = 0;
  std::vector<std::shared_ptr<window_procedure>> retired;

  bool has_ready() const { return !ready.empty(); }
};

struct window_entry {
  std::shared_ptr<thread_queue> queue;
  std::shared_ptr<window_procedure> procedure;
  window_options options;
  bool destroying = false;
};

struct registry {
  std::shared_mutex mutex;
  // Bumped (under the lock) whenever a window stops taking posts or a thread's queue goes, so
  // posters may keep the last window they looked up until it changes.
  std::atomic<std::uint64_t> generation{0};
  std::unordered_map<window_handle, window_entry> windows;
  std::unordered_map<std::uint32_t, std::weak_ptr<thread_queue>> threads;
  window_handle next_window = 0x10000;
  io_watch_id next_watch = 1;
};

registry& reg() {
  static registry* r = new registry;  // never destroyed: threads may outlive static destruction
  return *r;
}

struct queue_holder {
  std::shared_ptr<thread_queue> queue;
  ~queue_holder() {
    if (!queue) return;
    queue->close();
    auto& r = reg();
    std::vector<window_handle> orphans;
    {
      std::unique_lock<std::shared_mutex> lock(r.mutex);
      r.threads.erase(queue->thread_id);
      for (auto& [h, w] : r.windows) {
        if (w.queue == queue) orphans.push_back(h);
      }
      for (auto h : orphans) r.windows.erase(h);
      r.generation.fetch_add(1, std::memory_order_release);
    }
  }
};

thread_local queue_holder t_queue;

// The window this thread posted to last and its queue, valid while the registry's generation
// is unchanged. Holding the queue keeps it alive even if its thread ends meanwhile.
struct post_target {
  std::uint64_t generation = ~std::uint64_t{0};
  window_handle window = 0;
  std::shared_ptr<thread_queue> queue;
};
thread_local post_target t_post_target;

[[gnu::noinline]] thread_queue& create_my_queue() {
  auto q = std::make_shared<thread_queue>(current_thread_id());
  {
    std::unique_lock<std::shared_mutex> lock(reg().mutex);
    reg().threads[q->thread_id] = q;
  }
  t_queue.queue = std::move(q);
  return *t_queue.queue;
}

inline thread_queue& my_queue() {
  thread_queue* q = t_queue.queue.get();
  return q ? *q : create_my_queue();
}

std::shared_ptr<thread_queue> queue_of_window(window_handle w) {
  std::shared_lock<std::shared_mutex> lock(reg().mutex);
  auto it = reg().windows.find(w);
  return it == reg().windows.end() ? nullptr : it->second.queue;
}

std::shared_ptr<window_procedure> procedure_of(window_handle w) {
  std::shared_lock<std::shared_mutex> lock(reg().mutex);
  auto it = reg().windows.find(w);
  return it == reg().windows.end() ? nullptr : it->second.procedure;
}

// Earliest due timer, or timers.end().
std::vector<timer_entry>::iterator earliest_timer(thread_queue& q) {
  return std::min_element(q.timers.begin(), q.timers.end(), [](const timer_entry& a, const timer_entry& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
}

// Takes the next ready message without waiting: posted messages, then quit, then timers.
enum class take_result { message, quit, none };
take_result take_ready(thread_queue& q, queued_message& out, bool remove) {
  if (!q.has_ready()) {
    // A poster that keeps the loop in step with it, one or two messages at a time, makes both
    // sides pay for the queue's cache lines on every message. Giving it a microsecond to post
    // more turns that into batches; a message arriving meanwhile waits less than a wake-up would.
    if (q.last_batch_small) {
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
      do {
        for (int i = 0; i < 8; ++i) spin_lock::cpu_relax();
      } while (std::chrono::steady_clock::now() < until);
    }
    q.ready.trim_read(message_chunks::max_spare);  // outside the lock: posters wait on it
    std::size_t taken;
    {
      std::lock_guard<spin_lock> lock(q.posted_lock);
      taken = q.posted.take_all(q.ready);
    }
    constexpr std::size_t small_batch = 16;
    q.last_batch_small = taken > 0 && taken < small_batch;
    if (q.has_ready()) q.batch_time = tick_count();
  }
  if (q.has_ready()) {
    out = q.ready.front();
    if (remove) q.ready.pop_front();
    out.msg.time = q.batch_time;
    return take_result::message;
  }
  {
    std::lock_guard<spin_lock> lock(q.posted_lock);
    if (q.quit) {
      out = {};
      out.msg.id = wm::quit;
      out.msg.wp = static_cast<wparam>(q.quit_code);
      if (remove) q.quit = false;
      return take_result::quit;
    }
  }
  if (q.timers.empty()) return take_result::none;
  auto it = earliest_timer(q);
  std::uint64_t now = tick_count64();
  if (it->due <= now) {
    out = {};
    out.msg.window = it->window;
    out.msg.id = wm::timer;
    out.msg.wp = it->id;
    out.msg.time = static_cast<std::uint32_t>(now);
    if (remove) {
      it->due = now + it->interval;
      it->seq = ++q.timer_seq;
    }
    return take_result::message;
  }
  return take_result::none;
}

// Waits until something may be ready; runs ready descriptor watches. timeout -1 = for ever.
void wait_and_poll(thread_queue& q, int timeout_ms) {
  if (q.has_ready()) return;
  // No spinning on the queue before sleeping: polling it would pull its cache line away from a
  // busy poster with every check (take_ready's short pause after a small batch does not read it).
  {
    std::lock_guard<spin_lock> lock(q.posted_lock);
    if (!q.posted.empty() || q.quit) return;
    q.sleeping = true;
  }
  auto it = earliest_timer(q);
  if (it != q.timers.end()) {
    std::uint64_t now = tick_count64();
    int until = it->due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(it->due - now, 1u << 30));
    timeout_ms = timeout_ms < 0 ? until : std::min(timeout_ms, until);
  }
  detail::event_pump::ready_watch ready[detail::event_pump::max_ready];
  const int n = q.pump.wait(timeout_ms, ready);
  {
    std::lock_guard<spin_lock> lock(q.posted_lock);
    q.sleeping = false;
  }
  for (int i = 0; i < n; ++i) {
    auto w = q.watches.find(ready[i].id);
    if (w == q.watches.end()) continue;  // removed by an earlier callback
    auto cb = w->second.callback;
    (*cb)(ready[i].events);
  }
}

}  // namespace

window_handle create_window(window_procedure procedure, const window_options& options) {
  thread_queue& q = my_queue();
  window_handle h;
  auto proc = std::make_shared<window_procedure>(std::move(procedure));
  {
    std::unique_lock<std::shared_mutex> lock(reg().mutex);
    h = reg().next_window++;
    reg().windows[h] = window_entry{t_queue.queue, proc, options, false};
  }
  try {
    q.procedures[h] = proc;
    if (*proc) (*proc)(h, wm::create, 0, 0);
  } catch (...) {
    // Out of memory half-way: no window is left registered that nobody will ever destroy.
    q.procedures.erase(h);
    std::unique_lock<std::shared_mutex> lock(reg().mutex);
    reg().windows.erase(h);
    throw;
  }
  return h;
}

bool destroy_window(window_handle window) {
  std::shared_ptr<window_procedure> proc;
  {
    std::unique_lock<std::shared_mutex> lock(reg().mutex);
    auto it = reg().windows.find(window);
    if (it == reg().windows.end() || it->second.destroying || it->second.queue != t_queue.queue) {
      set_last_error(win_error::invalid_window_handle);
      return false;
    }
    it->second.destroying = true;
    proc = it->second.procedure;
    reg().generation.fetch_add(1, std::memory_order_release);
  }
  if (*proc) (*proc)(window, wm::destroy, 0, 0);
  thread_queue& q = my_queue();
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(),
                                [&](const timer_entry& t) { return t.window == window; }),
                 q.timers.end());
  {
    std::unique_lock<std::shared_mutex> lock(reg().mutex);
    reg().windows.erase(window);
  }
  q.procedures.erase(window);
  if (q.last_window == window) {
    q.last_window = 0;
    q.last_procedure = nullptr;
  }
  // Messages already queued for it are dropped when they come up.
  if (*proc) (*proc)(window, wm::ncdestroy, 0, 0);
  if (q.dispatch_depth > 0) q.retired.push_back(std::move(proc));
  return true;
}

bool is_window(window_handle window) {
  std::shared_lock<std::shared_mutex> lock(reg().mutex);
  auto it = reg().windows.find(window);
  return it != reg().windows.end() && !it->second.destroying;
}

std::uint32_t window_thread_id(window_handle window) {
  auto q = queue_of_window(window);
  return q ? q->thread_id : 0;
}

const window_options* window_info_unsafe(window_handle window) {
  std::shared_lock<std::shared_mutex> lock(reg().mutex);
  auto it = reg().windows.find(window);
  return it == reg().windows.end() ? nullptr : &it->second.options;
}

bool post_message(window_handle window, std::uint32_t msg, wparam wp, lparam lp) {
  post_target& target = t_post_target;
  std::uint64_t generation = reg().generation.load(std::memory_order_acquire);
  if (target.window != window || target.generation != generation) {
    std::shared_lock<std::shared_mutex> lock(reg().mutex);
    auto it = reg().windows.find(window);
    if (it == reg().windows.end() || it->second.destroying) {
      target = post_target{};
      set_last_error(win_error::invalid_window_handle);
      return false;
    }
    // Read again under the lock: a change between the two reads must not be cached as valid.
    target = post_target{reg().generation.load(std::memory_order_relaxed), window, it->second.queue};
  }
  if (!target.queue->push(queued_message{message{window, msg, wp, lp}, nullptr})) {
    target = post_target{};
    set_last_error(win_error::invalid_window_handle);
    return false;
  }
  return true;
}

lresult send_message(window_handle window, std::uint32_t msg, wparam wp, lparam lp) {
  auto q = queue_of_window(window);
  if (!q) {
    set_last_error(win_error::invalid_window_handle);
    return 0;
  }
  if (q == t_queue.queue) {
    auto proc = procedure_of(window);
    return proc && *proc ? (*proc)(window, msg, wp, lp) : 0;
  }
  sent_call call;
  if (!q->push(queued_message{message{window, msg, wp, lp}, &call})) {
    set_last_error(win_error::invalid_window_handle);
    return 0;
  }
  std::unique_lock<std::mutex> lock(call.mutex);
  call.cv.wait(lock, [&] { return call.done; });
  return call.result;
}

bool post_thread_message(std::uint32_t thread_id, std::uint32_t msg, wparam wp, lparam lp) {
  std::shared_ptr<thread_queue> q;
  {
    std::shared_lock<std::shared_mutex> lock(reg().mutex);
    auto it = reg().threads.find(thread_id);
    if (it != reg().threads.end()) q = it->second.lock();
  }
  if (!q) {
    set_last_error(win_error::invalid_thread_id);
    return false;
  }
  if (!q->push(queued_message{message{0, msg, wp, lp}, nullptr})) {
    set_last_error(win_error::invalid_thread_id);
    return false;
  }
  return true;
}

void post_quit_message(int exit_code) {
  thread_queue& q = my_queue();
  std::lock_guard<spin_lock> lock(q.posted_lock);
  q.quit = true;
  q.quit_code = exit_code;
}

std::uintptr_t set_timer(window_handle window, std::uintptr_t id, std::uint32_t elapse_ms) {
  if (queue_of_window(window) != t_queue.queue || !t_queue.queue) {
    set_last_error(win_error::invalid_window_handle);
    return 0;
  }
  thread_queue& q = my_queue();
  std::uint64_t due = tick_count64() + elapse_ms;
  for (auto& t : q.timers) {
    if (t.window == window && t.id == id) {
      t.interval = elapse_ms;
      t.due = due;
      t.seq = ++q.timer_seq;
      return id;
    }
  }
  q.timers.push_back(timer_entry{window, id, elapse_ms, due, ++q.timer_seq, nullptr});
  return id;
}

bool kill_timer(window_handle window, std::uintptr_t id) {
  thread_queue& q = my_queue();
  auto it = std::find_if(q.timers.begin(), q.timers.end(),
                         [&](const timer_entry& t) { return t.window == window && t.id == id; });
  if (it == q.timers.end()) return false;
  q.timers.erase(it);
  return true;
}

std::vector<std::pair<std::uintptr_t, std::uint32_t>> window_timers(window_handle window) {
  std::vector<std::pair<std::uintptr_t, std::uint32_t>> armed;
  if (window == 0 || !t_queue.queue || queue_of_window(window) != t_queue.queue) return armed;
  for (const timer_entry& t : t_queue.queue->timers) {
    if (t.window == window) armed.emplace_back(t.id, t.interval);
  }
  return armed;
}

std::uintptr_t set_thread_timer(std::uint32_t elapse_ms, timer_procedure procedure) {
  thread_queue& q = my_queue();
  std::uintptr_t id = q.next_thread_timer++;
  q.timers.push_back(timer_entry{0, id, elapse_ms, tick_count64() + elapse_ms, ++q.timer_seq,
                                 std::make_shared<timer_procedure>(std::move(procedure))});
  return id;
}

bool kill_thread_timer(std::uintptr_t id) { return kill_timer(0, id); }

bool get_message(message& out) {
  thread_queue& q = my_queue();
  for (;;) {
    queued_message m;
    switch (take_ready(q, m, true)) {
      case take_result::quit:
        out = m.msg;
        return false;
      case take_result::message:
        if (m.call) {
          // A cross-thread send is handled here, before the caller sees anything.
          auto proc = procedure_of(m.msg.window);
          m.call->finish(proc && *proc ? (*proc)(m.msg.window, m.msg.id, m.msg.wp, m.msg.lp) : 0);
          continue;
        }
        out = m.msg;
        return true;
      case take_result::none:
        wait_and_poll(q, -1);
        break;
    }
  }
}

bool peek_message(message& out, bool remove) {
  thread_queue& q = my_queue();
  wait_and_poll(q, 0);  // runs ready watches, like PeekMessage dispatching sent messages
  for (;;) {
    queued_message m;
    take_result r = take_ready(q, m, remove);
    if (r == take_result::none) return false;
    if (m.call && remove) {
      auto proc = procedure_of(m.msg.window);
      m.call->finish(proc && *proc ? (*proc)(m.msg.window, m.msg.id, m.msg.wp, m.msg.lp) : 0);
      continue;
    }
    out = m.msg;
    return true;
  }
}

bool wait_for_message(std::uint32_t timeout_ms) {
  thread_queue& q = my_queue();
  queued_message m;
  if (take_ready(q, m, false) != take_result::none) return true;
  wait_and_poll(q, static_cast<int>(std::min<std::uint32_t>(timeout_ms, 1u << 30)));
  return take_ready(q, m, false) != take_result::none;
}

namespace {

lresult dispatch_in(thread_queue& q, const message& msg) {
  if (msg.window == 0) {
    if (msg.id == wm::timer) {
      auto it = std::find_if(q.timers.begin(), q.timers.end(),
                             [&](const timer_entry& t) { return t.window == 0 && t.id == msg.wp; });
      if (it != q.timers.end() && it->procedure) {
        auto proc = it->procedure;  // the procedure may kill its own timer
        (*proc)(msg.wp);
      }
      return 0;
    }
    if (q.thread_handler) q.thread_handler(msg);
    return 0;
  }
  if (msg.window != q.last_window) {
    auto it = q.procedures.find(msg.window);
    if (it == q.procedures.end()) {
      // Not one of ours (or gone): call it like any other thread would, holding it meanwhile.
      auto proc = procedure_of(msg.window);
      if (!proc || !*proc) return 0;  // the window is gone: the message is dropped
      return (*proc)(msg.window, msg.id, msg.wp, msg.lp);
    }
    q.last_window = msg.window;
    q.last_procedure = it->second.get();
  }
  window_procedure& proc = *q.last_procedure;
  if (!proc) return 0;
  struct depth_guard {
    thread_queue& q;
    explicit depth_guard(thread_queue& queue) : q(queue) { ++q.dispatch_depth; }
    ~depth_guard() {
      if (--q.dispatch_depth == 0 && !q.retired.empty()) q.retired.clear();
    }
  } guard(q);
  return proc(msg.window, msg.id, msg.wp, msg.lp);
}

}  // namespace

lresult dispatch_message(const message& msg) { return dispatch_in(my_queue(), msg); }

void set_thread_message_handler(std::function<void(const message&)> handler) {
  my_queue().thread_handler = std::move(handler);
}

int run_message_loop() {
  thread_queue& q = my_queue();
  message m;
  for (;;) {
    // Posted messages already taken in go straight to their procedures; sent calls, quit,
    // timers and waiting go through get_message.
    while (q.has_ready() && !q.ready.front().call) {
      m = q.ready.front().msg;
      m.time = q.batch_time;
      q.ready.pop_front();
      dispatch_in(q, m);
    }
    if (!get_message(m)) break;
    dispatch_in(q, m);
  }
  return static_cast<int>(static_cast<std::intptr_t>(m.wp));
}

io_watch_id watch_io(int fd, std::uint32_t events, io_callback callback) {
  thread_queue& q = my_queue();
  io_watch_id id;
  {
    std::unique_lock<std::shared_mutex> lock(reg().mutex);
    id = reg().next_watch++;
  }
  if (!q.pump.add(fd, id, events)) return 0;
  q.watches[id] = io_watch{fd, events, std::make_shared<io_callback>(std::move(callback))};
  return id;
}

bool modify_io_watch(io_watch_id id, std::uint32_t events) {
  thread_queue& q = my_queue();
  auto it = q.watches.find(id);
  if (it == q.watches.end()) return false;
  if (!q.pump.modify(it->second.fd, id, events)) return false;
  it->second.events = events;
  return true;
}

bool unwatch_io(io_watch_id id) {
  thread_queue& q = my_queue();
  auto it = q.watches.find(id);
  if (it == q.watches.end()) return false;
  q.pump.remove(it->second.fd);
  q.watches.erase(it);
  return true;
}

loop_holdings thread_loop_holdings() {
  loop_holdings h;
  thread_queue* q = t_queue.queue.get();
  if (!q) return h;  // this thread never used its loop
  h.timers = q->timers.size();
  h.io_watches = q->watches.size();
  std::shared_lock<std::shared_mutex> lock(reg().mutex);
  for (const auto& [handle, w] : reg().windows) {
    if (w.queue.get() == q && !w.destroying) h.window_classes.push_back(w.options.class_name);
  }
  return h;
}

}  // namespace platform
