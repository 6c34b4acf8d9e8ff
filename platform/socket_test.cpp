/*
 * Tests for the socket layer run real loopback connections against helper peers (sync_listener,
 * sync_stream, sync_datagram_receiver), while a test_window collects the notifications that
 * async_select and async_get_host_by_name post to it. The asynchronous tests follow one order: set
 * the expected handle, arm notifications, cause network activity, then pump messages with
 * pump_until until the awaited event is logged. Other tests check the synchronous helpers:
 * dotted-address parsing and formatting, byte-order conversion, host lookup with its replaceable
 * seam, and the rejection of closed handles.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "tests/support/pump.h"
#include "tests/support/socket_sync.h"

namespace platform {
namespace {

// Two distinct message numbers above wm::user, so socket and lookup notifications reach the same
// window procedure and can be told apart.
constexpr std::uint32_t msg_socket = wm::user + 1;
constexpr std::uint32_t msg_lookup = wm::user + 2;

// Keeps socket notifications in arrival order; has and error_of scan linearly and stop at the
// first match, so an event that repeats reports the error of its first occurrence.
struct event_log {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> events;  // (event, error)
  bool has(std::uint32_t ev) const {
    for (auto& e : events)
      if (e.first == ev) return true;
    return false;
  }
  std::uint32_t error_of(std::uint32_t ev) const {
    for (auto& e : events)
      if (e.first == ev) return e.second;
    // An all-ones sentinel for an event that never arrived, kept apart from the 0 that a
    // successful event carries.
    return 0xFFFFFFFFu;
  }
};

// The window callback captures this object, so the log and lookups fill in place while messages
// are pumped; the destructor destroys the window with the object.
struct test_window {
  event_log log;
  socket_handle expected = invalid_socket;
  std::vector<std::pair<wparam, lparam>> lookups;
  window_handle w = 0;
  test_window() {
    w = create_window([this](window_handle, std::uint32_t m, wparam wp, lparam lp) -> lresult {
      // Socket messages are kept only when wparam equals expected, so expected must be set before
      // async_select, or early events such as fd::connect are dropped.
      if (m == msg_socket && wp == expected) log.events.emplace_back(select_event(lp), select_error(lp));
      if (m == msg_lookup) lookups.emplace_back(wp, lp);
      return 0;
    });
  }
  ~test_window() { destroy_window(w); }
};

TEST(Socket, ConnectSendReceiveAndOrderlyClose) {
  sync_listener listener;
  ASSERT_TRUE(listener.valid());
  test_window tw;
  socket_handle s = tcp_socket();
  ASSERT_NE(s, invalid_socket);
  tw.expected = s;
  ASSERT_TRUE(async_select(s, tw.w, msg_socket, fd::all));
  // The socket is nonblocking once async_select is armed, so connect returns socket_error with
  // wouldblock and the outcome arrives later as fd::connect.
  EXPECT_EQ(connect(s, inet_addr("127.0.0.1"), listener.port()), socket_error);
  EXPECT_EQ(get_last_error(), wsa_error::wouldblock);
  sync_stream server = listener.accept(5000);
  ASSERT_TRUE(server.valid());
  // Waiting for fd::write, not fd::connect, ensures that both have arrived; the check at index 0
  // then fixes their order as connect first, with error 0.
  ASSERT_TRUE(qv_test::pump_until([&] { return tw.log.has(fd::write); }));
  EXPECT_EQ(tw.log.events.at(0), std::make_pair(fd::connect, 0u));

  std::uint32_t addr = 0, peer = 0;
  std::uint16_t port = 0, peer_port = 0;
  ASSERT_TRUE(get_sock_name(s, addr, port));
  ASSERT_TRUE(get_peer_name(s, peer, peer_port));
  EXPECT_EQ(inet_ntoa(peer), "127.0.0.1");
  EXPECT_EQ(peer_port, listener.port());
  // A nonzero local port shows that connect bound the socket to a port of its own.
  EXPECT_NE(port, 0);

  EXPECT_EQ(send(s, "ping", 4), 4);
  EXPECT_EQ(server.receive_exact(4, 5000), "ping");

  server.send_all("hello");
  ASSERT_TRUE(qv_test::pump_until([&] { return tw.log.has(fd::read); }));
  char buf[64];
  EXPECT_EQ(recv(s, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // With the 5 bytes drained, a nonblocking recv reports wouldblock; a return of 0 is kept for the
  // orderly close checked below.
  EXPECT_EQ(recv(s, buf, sizeof buf), socket_error);
  EXPECT_EQ(get_last_error(), wsa_error::wouldblock);

  server.close();
  ASSERT_TRUE(qv_test::pump_until([&] { return tw.log.has(fd::close); }));
  // An orderly close by the peer gives fd::close with error 0, after which recv returns 0.
  EXPECT_EQ(tw.log.error_of(fd::close), 0u);
  EXPECT_EQ(recv(s, buf, sizeof buf), 0);
  // fd::close comes once: nothing spins or repeats afterwards.
  std::size_t n = tw.log.events.size();
  qv_test::pump_for(50);
  EXPECT_EQ(tw.log.events.size(), n);
  EXPECT_TRUE(close_socket(s));
  // The second close of the same handle fails with notsock, so a closed handle is not accepted
  // again.
  EXPECT_FALSE(close_socket(s));
  EXPECT_EQ(get_last_error(), wsa_error::notsock);
}

// Data the peer sends just before closing must still be readable, and fd::read must be announced
// before the loop sees fd::close.
TEST(Socket, DataBeforeCloseIsReadFirst) {
  sync_listener listener;
  test_window tw;
  socket_handle s = tcp_socket();
  tw.expected = s;
  ASSERT_TRUE(async_select(s, tw.w, msg_socket, fd::all));
  connect(s, inet_addr("127.0.0.1"), listener.port());
  sync_stream server = listener.accept(5000);
  server.send_all("last words");
  server.close();
  std::string got;
  ASSERT_TRUE(qv_test::pump_until([&] {
    if (tw.log.has(fd::read)) {
      // Reading "last words" (10 bytes) four at a time takes three reads (4, 4, 2); each partial
      // read is announced again, so the log is cleared after every read and the loop waits for the
      // next announcement.
      char buf[4];  // small reads: the rest is announced again
      int n = recv(s, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      tw.log.events.clear();
    }
    return tw.log.has(fd::close);
  }));
  EXPECT_EQ(got, "last words");
  close_socket(s);
}

TEST(Socket, RefusedConnectionGives10061) {
  std::uint16_t port;
  {
    // The listener closes at the end of this scope, so its port is known but nothing listens on it
    // any more.
    sync_listener gone;
    port = gone.port();
  }
  test_window tw;
  socket_handle s = tcp_socket();
  tw.expected = s;
  ASSERT_TRUE(async_select(s, tw.w, msg_socket, fd::all));
  int rc = connect(s, inet_addr("127.0.0.1"), port);
  ASSERT_EQ(rc, socket_error);
  // Both outcomes are accepted: connect may fail at once with connrefused, or report wouldblock
  // and deliver the refusal as the error of fd::connect.
  if (get_last_error() == wsa_error::wouldblock) {
    ASSERT_TRUE(qv_test::pump_until([&] { return tw.log.has(fd::connect); }));
    EXPECT_EQ(tw.log.error_of(fd::connect), wsa_error::connrefused);
  } else {
    EXPECT_EQ(get_last_error(), wsa_error::connrefused);
  }
  close_socket(s);
}

TEST(Socket, WriteNotificationAfterBackPressure) {
  sync_listener listener;
  test_window tw;
  socket_handle s = tcp_socket();
  tw.expected = s;
  ASSERT_TRUE(async_select(s, tw.w, msg_socket, fd::all));
  connect(s, inet_addr("127.0.0.1"), listener.port());
  sync_stream server = listener.accept(5000);
  ASSERT_TRUE(qv_test::pump_until([&] { return tw.log.has(fd::write); }));
  // Drops the fd::write that followed the connect, so the later wait can only be met by a new one
  // after back-pressure.
  tw.log.events.clear();
  std::string block(65536, 'x');
  std::size_t sent = 0;
  // The cap of 10000 blocks of 64 KiB (655,360,000 bytes) only bounds the loop; send is expected
  // to hit wouldblock long before.
  for (int i = 0; i < 10000; ++i) {
    int n = send(s, block.data(), block.size());
    if (n == socket_error) break;
    sent += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(get_last_error(), wsa_error::wouldblock);
  // The peer drains on another thread because the main thread must keep pumping to receive
  // fd::write; sent is final before the thread starts.
  std::thread drain([&] { EXPECT_EQ(server.receive_exact(sent, 10000).size(), sent); });
  ASSERT_TRUE(qv_test::pump_until([&] { return tw.log.has(fd::write); }));
  drain.join();
  close_socket(s);
}

TEST(Socket, DottedAddresses) {
  struct row {
    const char* text;
    bool ok;
  } rows[] = {{"127.0.0.1", true}, {"10.1.2.3", true},   {"255.255.255.254", true}, {"", false},
              {"abc", false},      {"1.2.3.4.5", false}, {"300.1.1.1", false}};
  for (const auto& r : rows) {
    std::uint32_t a = inet_addr(r.text);
    EXPECT_EQ(a != inaddr_none, r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(inet_ntoa(a), r.text);
    }
  }
  // Each conversion undoes the other, whatever the host byte order.
  EXPECT_EQ(net_to_host16(host_to_net16(0x1234)), 0x1234);
  EXPECT_EQ(net_to_host32(host_to_net32(0x01020304u)), 0x01020304u);
}

// Worked values: "127.1" puts 127 in the top byte and 1 in the low 24 bits; octal 0177 is 127;
// 2130706433 is 127 × 16777216 + 1, which is 127.0.0.1.
TEST(Socket, InetAddrTakesTheClassicFormsAndCannotTellAllOnesFromFailure) {
  struct row {
    const char* text;
    const char* dotted;  // nullptr: refused
  } rows[] = {
      {"127.1", "127.0.0.1"},           // a.b: b fills the last 24 bits
      {"0x7f.0.0.1", "127.0.0.1"},      // hexadecimal part
      {"0177.0.0.2", "127.0.0.2"},      // octal part
      {"2130706433", "127.0.0.1"},      // one 32-bit number
      {"255.255.255.255", nullptr},     // the same value as the failure
      {"127.0.0.1 junk", "127.0.0.1"},  // BSD: a blank ends the address, the rest is not looked at
      {"localhost", nullptr},
  };
  for (const row& r : rows) {
    std::uint32_t a = inet_addr(r.text);
    if (r.dotted) {
      EXPECT_EQ(inet_ntoa(a), r.dotted) << r.text;
    } else {
      EXPECT_EQ(a, inaddr_none) << r.text;
    }
  }
}

TEST(Socket, BlockingHostLookupGivesTheFirstAddressAndHonoursTheSeam) {
  std::uint32_t a = 0;
  ASSERT_TRUE(get_host_by_name("localhost", a));
  EXPECT_EQ(inet_ntoa(a), "127.0.0.1");
  ASSERT_TRUE(get_host_by_name("127.0.0.9", a));
  EXPECT_EQ(inet_ntoa(a), "127.0.0.9");
  // An empty name is refused with inval rather than resolved.
  EXPECT_FALSE(get_host_by_name("", a));
  EXPECT_EQ(get_last_error(), wsa_error::inval);

  // Replaced: the seam answers, also for names the resolver knows.
  std::vector<std::string> asked;
  // set_host_lookup returns the previously installed function, empty on the first install; while
  // installed, every name goes to it, even "localhost", and the last error it sets is what the
  // caller sees.
  host_lookup_function before = set_host_lookup([&](std::string_view name, std::uint32_t& out) {
    asked.emplace_back(name);
    if (name == "relay.example") {
      out = inet_addr("127.0.0.3");
      return true;
    }
    set_last_error(wsa_error::host_not_found);
    return false;
  });
  EXPECT_FALSE(before);
  ASSERT_TRUE(get_host_by_name("relay.example", a));
  EXPECT_EQ(inet_ntoa(a), "127.0.0.3");
  EXPECT_FALSE(get_host_by_name("localhost", a));
  EXPECT_EQ(get_last_error(), wsa_error::host_not_found);
  EXPECT_EQ(asked, (std::vector<std::string>{"relay.example", "localhost"}));
  // Restored: the resolver again.
  set_host_lookup(nullptr);
  // After set_host_lookup(nullptr), the system resolver answers again.
  ASSERT_TRUE(get_host_by_name("localhost", a));
  EXPECT_EQ(inet_ntoa(a), "127.0.0.1");
}

TEST(Socket, HostLookupAnswersIntoTheBuffer) {
  test_window tw;
  char buffer[1024] = {};
  lookup_handle h = async_get_host_by_name(tw.w, msg_lookup, "localhost", buffer, sizeof buffer);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(qv_test::pump_until([&] { return !tw.lookups.empty(); }));
  // The lookup message carries the request handle in wparam and its error in lparam, read with
  // async_error.
  EXPECT_EQ(tw.lookups[0].first, h);
  ASSERT_EQ(async_error(tw.lookups[0].second), 0u);
  std::uint32_t a = 0;
  ASSERT_TRUE(host_entry_address(buffer, sizeof buffer, 0, a));
  EXPECT_EQ(inet_ntoa(a), "127.0.0.1");
  // A length of 3 cannot hold a host entry, so reading the address fails even though the buffer
  // itself is filled.
  EXPECT_FALSE(host_entry_address(buffer, 3, 0, a));
}

TEST(Socket, HostLookupWithTooSmallBufferReportsNobufs) {
  test_window tw;
  char buffer[4] = {};
  async_get_host_by_name(tw.w, msg_lookup, "localhost", buffer, sizeof buffer);
  ASSERT_TRUE(qv_test::pump_until([&] { return !tw.lookups.empty(); }));
  EXPECT_EQ(async_error(tw.lookups[0].second), wsa_error::nobufs);
  // On nobufs, lparam also carries the length the answer needs, which for this lookup is at least
  // 8 bytes.
  EXPECT_GE(async_buffer_length(tw.lookups[0].second), 8u);
}

// A lookup cancelled in time must neither write the buffer, which is freed at once, nor post a
// message; if the answer came first, cancelling fails with inval.
TEST(Socket, CancelledLookupNeverWritesOrPosts) {
  test_window tw;
  for (int i = 0; i < 20; ++i) {
    auto buffer = std::make_unique<char[]>(64);
    std::memset(buffer.get(), 0x5A, 64);
    lookup_handle h = async_get_host_by_name(tw.w, msg_lookup, "localhost", buffer.get(), 64);
    ASSERT_NE(h, 0u);
    if (cancel_async_request(h)) {
      // Cancelled before the answer: the buffer may be freed at once.
      buffer.reset();
    } else {
      EXPECT_EQ(get_last_error(), wsa_error::inval);
    }
  }
  qv_test::pump_for(200);
  // Only completed lookups may post, so every message that did arrive must report error 0.
  for (auto& l : tw.lookups) EXPECT_EQ(async_error(l.second), 0u);
  // A handle that was never issued cannot be cancelled.
  EXPECT_FALSE(cancel_async_request(123456789));
}

TEST(Socket, DatagramToLoopback) {
  sync_datagram_receiver rx;
  ASSERT_TRUE(rx.valid());
  const char data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(send_datagram(inet_addr("127.0.0.1"), rx.port(), data, 4));
  auto got = rx.receive(5000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string(data, 4));
}

TEST(Socket, ClosedHandleIsRejected) {
  socket_handle s = tcp_socket();
  ASSERT_TRUE(close_socket(s));
  char b;
  EXPECT_EQ(send(s, "x", 1), socket_error);
  EXPECT_EQ(get_last_error(), wsa_error::notsock);
  EXPECT_EQ(recv(s, &b, 1), socket_error);
  // A closed handle is refused by every call, not only by send and recv.
  EXPECT_EQ(connect(s, inet_addr("127.0.0.1"), 1), socket_error);
  EXPECT_FALSE(async_select(s, 0, msg_socket, 0));
  // A new socket never gets an old handle back.
  socket_handle t = tcp_socket();
  // Handles are not reused at once, so a stale handle cannot reach a new socket.
  EXPECT_NE(t, s);
  close_socket(t);
}

}  // namespace
}  // namespace platform
