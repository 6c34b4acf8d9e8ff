/*
 * Exercises asyn_tcp_socket against a local synchronous listener and records every callback in a
 * sink. Each test calls create, which gives the socket its window and target, then starts it with
 * connect or send. It then waits in qv_test::pump_until until the sink shows the expected event,
 * while the listener side accepts, reads and writes synchronously. The sink is also a probe: it
 * can limit how much of each delivery is consumed, run code from inside on_recv, and flag connect
 * or error events that arrive before a call has returned.
 */
#include "common/net/asyn_tcp_socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "tests/support/pump.h"
#include "tests/support/socket_sync.h"

namespace qv::win32::net {
namespace {

struct sink : asyn_tcp_socket_event {
  bool connected = false, closed = false;
  std::uint32_t error = 0;
  std::uint32_t peer = 0;
  std::uint16_t peer_port = 0, local_port = 0;
  std::vector<std::uint64_t> sent;
  std::vector<std::string> deliveries;  // the whole unconsumed buffer each time
  // All ones, so by default std::min returns n and each delivery is consumed whole; a smaller
  // value leaves the rest in the socket's buffer.
  std::size_t consume_at_most = ~static_cast<std::size_t>(0);
  // Runs after a delivery is recorded, still inside on_recv; the last test uses it to destroy or
  // delete the socket from its own event.
  std::function<void()> after_recv;
  // While a test sets inside_call around a call, note() sets event_inside_call if on_connected or
  // on_error runs before that call returns; on_sent, on_recv and on_closed do not check.
  bool inside_call = false;
  bool event_inside_call = false;

  void note() {
    if (inside_call) event_inside_call = true;
  }
  std::uint32_t on_connected(std::uint32_t, std::uint16_t lp, std::uint32_t p, std::uint16_t pp) override {
    note();
    connected = true;
    local_port = lp, peer = p, peer_port = pp;
    return 0;
  }
  std::uint32_t on_sent(std::uint64_t total) override {
    sent.push_back(total);
    return 0;
  }
  std::uint32_t on_recv(const char* d, std::size_t n, std::size_t& consumed) override {
    deliveries.emplace_back(d, n);
    // Reporting fewer than n bytes consumed makes the socket keep the rest and put it in front of
    // the next delivery, as the third test shows.
    consumed = std::min(n, consume_at_most);
    if (after_recv) after_recv();
    return 0;
  }
  std::uint32_t on_error(std::uint32_t code) override {
    note();
    error = code;
    return 0;
  }
  std::uint32_t on_closed() override {
    closed = true;
    return 0;
  }
};

// connect is refused before create and again once started, and a connection made with nothing
// queued reports no on_sent until a send happens.
TEST(AsynTcpSocket, ConnectWithoutDataThenSend) {
  platform::sync_listener listener;
  sink s;
  asyn_tcp_socket sock(&s);
  EXPECT_FALSE(sock.connect());  // no window yet
  ASSERT_TRUE(sock.create("127.0.0.1", listener.port()));
  ASSERT_TRUE(sock.connect());
  EXPECT_FALSE(sock.connect());  // only from idle
  ASSERT_TRUE(qv_test::pump_until([&] { return s.connected; }));
  platform::sync_stream server = listener.accept(5000);
  ASSERT_TRUE(server.valid());
  EXPECT_TRUE(s.sent.empty());  // nothing was queued, nothing reported
  ASSERT_TRUE(sock.send("later", 5));
  ASSERT_TRUE(qv_test::pump_until([&] { return !s.sent.empty(); }));
  EXPECT_EQ(server.receive_exact(5, 5000), "later");
}

TEST(AsynTcpSocket, ConnectSendReceiveAndPeerClose) {
  // Runs once with a literal address and once with a name, so the direct path and the lookup path
  // must both pass the same checks.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    platform::sync_listener listener;
    sink s;
    asyn_tcp_socket sock(&s);
    ASSERT_TRUE(sock.create(host, listener.port()));
    EXPECT_FALSE(sock.create(host, listener.port()));  // once
    ASSERT_TRUE(sock.send("hello", 5));
    EXPECT_FALSE(sock.send("again", 5));  // the send buffer is busy
    // A name is looked up first: the loop runs until the connection stands.
    ASSERT_TRUE(qv_test::pump_until([&] { return s.connected; })) << host;
    platform::sync_stream server = listener.accept(5000);
    ASSERT_TRUE(server.valid());
    ASSERT_TRUE(qv_test::pump_until([&] { return !s.sent.empty(); })) << host;
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(platform::inet_ntoa(s.peer), "127.0.0.1");
    EXPECT_EQ(s.peer_port, listener.port());
    EXPECT_NE(s.local_port, 0);
    // A single on_sent with the total 5, the length of the one queued send.
    EXPECT_EQ(s.sent, std::vector<std::uint64_t>{5});
    EXPECT_EQ(sock.state(), asyn_tcp_socket::connected);
    EXPECT_EQ(server.receive_exact(5, 5000), "hello");
    server.send_all("world");
    ASSERT_TRUE(qv_test::pump_until([&] { return !s.deliveries.empty(); }));
    EXPECT_EQ(s.deliveries[0], "world");
    server.close();
    ASSERT_TRUE(qv_test::pump_until([&] { return s.closed; }));
    // The peer's close returns the socket to idle without any error.
    EXPECT_EQ(sock.state(), asyn_tcp_socket::idle);
    EXPECT_TRUE(sock.has_window());  // close keeps the window
    EXPECT_EQ(s.error, 0u);
    sock.destroy();
    EXPECT_FALSE(sock.has_window());
    EXPECT_EQ(sock.port(), 0);
  }
}

TEST(AsynTcpSocket, UnconsumedBytesStayForTheNextDelivery) {
  platform::sync_listener listener;
  sink s;
  // With at most 2 bytes consumed per delivery, "abcd" leaves "cd", so the next delivery is that
  // remainder followed by "ef", which is "cdef".
  s.consume_at_most = 2;
  asyn_tcp_socket sock(&s);
  ASSERT_TRUE(sock.create("127.0.0.1", listener.port()));
  // The send starts the connection; there is no separate connect call here.
  ASSERT_TRUE(sock.send("x", 1));
  platform::sync_stream server = listener.accept(5000);
  server.send_all("abcd");
  ASSERT_TRUE(qv_test::pump_until([&] { return s.deliveries.size() == 1; }));
  server.send_all("ef");
  ASSERT_TRUE(qv_test::pump_until([&] { return s.deliveries.size() == 2; }));
  EXPECT_EQ(s.deliveries[0], "abcd");
  EXPECT_EQ(s.deliveries[1], "cdef");
}

TEST(AsynTcpSocket, WindowAnswersTheEndOfSessionQuestion) {
  sink s;
  auto sock = std::make_unique<asyn_tcp_socket>(&s);
  // No listener is needed, because the window exists from create on, whatever happens to the
  // connection.
  ASSERT_TRUE(sock->create("127.0.0.1", 9));
  platform::window_handle w = sock->window_handle();
  ASSERT_TRUE(platform::is_window(w));
  // The window replies 1 to wm_queryendsession; after destroy, is_window no longer finds it.
  EXPECT_EQ(platform::send_message(w, wm_queryendsession, 0, 0), 1);
  sock->destroy();
  EXPECT_FALSE(platform::is_window(w));
}

TEST(AsynTcpSocket, Refusals) {
  sink s;
  asyn_tcp_socket sock(&s);
  // Each call below returns false: send before create, an empty host, port 0, null data and a zero
  // length.
  EXPECT_FALSE(sock.send("x", 1));  // no window yet
  EXPECT_FALSE(sock.create("", 80));
  EXPECT_FALSE(sock.create("h", 0));
  ASSERT_TRUE(sock.create("127.0.0.1", 9));
  EXPECT_FALSE(sock.send(nullptr, 1));
  EXPECT_FALSE(sock.send("x", 0));
}

TEST(AsynTcpSocket, FailuresAreNeverReportedInsideTheCall) {
  std::uint16_t closed_port;
  {
    // This listener closes at the end of the block, so its port has nothing listening and a
    // connect to it is refused.
    platform::sync_listener gone;
    closed_port = gone.port();
  }
  struct row {
    const char* host;
    std::uint16_t port;
  } rows[] = {{"127.0.0.1", closed_port}, {"255.255.255.255", 80}};
  // Both rows must fail later; only the first has a known code, connrefused.
  for (const auto& r : rows) {
    sink s;
    asyn_tcp_socket sock(&s);
    ASSERT_TRUE(sock.create(r.host, r.port));
    // The flag covers only the send call, so any on_connected or on_error during it would set
    // event_inside_call.
    s.inside_call = true;
    ASSERT_TRUE(sock.send("x", 1));
    s.inside_call = false;
    EXPECT_FALSE(s.event_inside_call) << r.host;
    ASSERT_TRUE(qv_test::pump_until([&] { return s.error != 0; })) << r.host;
    // After the failure the socket is idle again.
    EXPECT_EQ(sock.state(), asyn_tcp_socket::idle);
    if (r.port == closed_port) {
      EXPECT_EQ(s.error, platform::wsa_error::connrefused);
    }
  }
}

TEST(AsynTcpSocket, InactivityTimeout) {
  platform::sync_listener listener;
  sink s;
  asyn_tcp_socket sock(&s);
  ASSERT_TRUE(sock.create("127.0.0.1", listener.port()));
  // The listener accepts and never writes, so once the connection stands the only way to an error
  // is the inactivity timeout, reported as operation_aborted.
  sock.set_timeout(100);
  ASSERT_TRUE(sock.send("x", 1));
  platform::sync_stream server = listener.accept(5000);
  ASSERT_TRUE(qv_test::pump_until([&] { return s.error != 0; }));
  EXPECT_EQ(s.error, platform::win_error::operation_aborted);
  EXPECT_TRUE(s.connected);
}

TEST(AsynTcpSocket, DestroyedInsideItsOwnEvent) {
  platform::sync_listener listener;
  for (bool destroy_only : {false, true}) {
    sink s;
    auto* sock = new asyn_tcp_socket(&s);
    // Runs inside the first on_recv: one pass only destroys the window while its message is being
    // handled, the other deletes the whole socket and clears the pointer.
    s.after_recv = [&] {
      if (destroy_only) {
        sock->destroy();  // the window goes while its message is being handled
      } else {
        delete sock;
        sock = nullptr;
      }
    };
    ASSERT_TRUE(sock->create("127.0.0.1", listener.port()));
    ASSERT_TRUE(sock->send("x", 1));
    platform::sync_stream server = listener.accept(5000);
    server.send_all("data");
    ASSERT_TRUE(qv_test::pump_until([&] { return !s.deliveries.empty(); }));
    // More data and a close follow; after pumping, the sink must still show one delivery and no
    // on_closed, so nothing reaches it once the socket is gone.
    server.send_all("more");
    server.close();
    qv_test::pump_for(100);
    EXPECT_EQ(s.deliveries.size(), 1u);
    EXPECT_FALSE(s.closed);
    // Frees the socket in the destroy-only pass; in the other pass sock is null, and deleting null
    // does nothing.
    delete sock;
  }
}

}  // namespace
}  // namespace qv::win32::net
