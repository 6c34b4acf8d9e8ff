/*
 * Waits for readiness on several descriptors through one epoll instance, and lets another thread
 * cut a wait short through an eventfd. Each watched descriptor is registered with a caller-chosen
 * io_watch_id stored as its epoll data. wait maps epoll flags back to io_event bits tagged with
 * that id. The eventfd is registered under id 0, so its wake-ups are drained inside wait and never
 * reach the caller.
 */
#include "platform/internal/event_pump.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace platform::detail {
namespace {

constexpr std::uint64_t wake_key = 0;  // epoll data of the wake-up descriptor; watch ids start at 1

// EPOLLRDHUP is always requested, so a peer closing its side shows up as hangup even for read-only
// or write-only watches.
std::uint32_t epoll_mask(std::uint32_t events) {
  std::uint32_t m = EPOLLRDHUP;
  if (events & io_event::read) m |= EPOLLIN;
  if (events & io_event::write) m |= EPOLLOUT;
  return m;
}

}  // namespace

event_pump::event_pump() {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = wake_key;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

event_pump::~event_pump() {
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

void event_pump::wake() {
  std::uint64_t one = 1;
  ssize_t r = ::write(wake_fd_, &one, sizeof one);
  (void)r;
}

// Returns how many entries of ready were filled, which can be fewer than the events epoll reported
// because wake-ups are skipped. A failed or timed-out epoll_wait gives 0.
int event_pump::wait(int timeout_ms, ready_watch (&ready)[max_ready]) {
  epoll_event events[max_ready];
  const int n = ::epoll_wait(epoll_fd_, events, max_ready, timeout_ms);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == wake_key) {
      std::uint64_t v;
      // The eventfd is non-blocking, so reading drains the counter and the loop stops at EAGAIN.
      // Several wake calls before one wait therefore cause a single wake-up.
      while (::read(wake_fd_, &v, sizeof v) > 0) {
      }
      continue;
    }
    std::uint32_t got = 0;
    if (events[i].events & EPOLLIN) got |= io_event::read;
    if (events[i].events & EPOLLOUT) got |= io_event::write;
    // Error and hang-up flags arrive from epoll whether or not they were asked for, and both
    // become io_event::hangup.
    if (events[i].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) got |= io_event::hangup;
    ready[count++] = {static_cast<io_watch_id>(events[i].data.u64), got};
  }
  return count;
}

bool event_pump::add(int native_handle, io_watch_id id, std::uint32_t events) {
  epoll_event ev{};
  ev.events = epoll_mask(events);
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, native_handle, &ev) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

bool event_pump::modify(int native_handle, io_watch_id id, std::uint32_t events) {
  epoll_event ev{};
  ev.events = epoll_mask(events);
  ev.data.u64 = id;
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, native_handle, &ev) == 0;
}

void event_pump::remove(int native_handle) { ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, native_handle, nullptr); }

}  // namespace platform::detail
