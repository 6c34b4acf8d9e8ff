/*
 * Holds the overlapped socket layer to the contract in its header. Each test drives a client
 * socket through bind, port association, ConnectEx, WSASend and WSARecv. It then reads packets
 * from the client's port, checking the record, key, error and byte count, and that no further
 * packet arrives. The peer side is a synchronous listener and stream from the test support code. A
 * record keeps its overlapped first, so a packet's pointer can be cast back to learn which
 * operation finished.
 */
#include "platform/overlapped_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/thread.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/socket_sync.h"

namespace platform {
namespace {

constexpr std::uint32_t loopback = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr std::uint32_t kWait = 10000;           // generous: only a broken build waits this long

// ov must stay the first member: the cast from a packet's overlapped pointer to record relies on
// it to read tag.
struct record {
  overlapped ov;
  int tag = 0;
};

// A bound overlapped socket associated with its own port, and ConnectEx.
struct client {
  // Members are built in order, so the port and socket exist before the constructor body binds and
  // associates them.
  completion_port port = completion_port::create();
  socket_handle s = overlapped_tcp_socket();
  connect_ex_function connect_ex = nullptr;

  // The flags let tests build the unbound or unassociated sockets that ConnectEx must refuse.
  // ConnectEx is fetched either way, and every associated client uses key 42.
  explicit client(bool bind_it = true, bool associate = true) {
    EXPECT_NE(s, invalid_socket);
    if (bind_it) {
      EXPECT_EQ(bind(s, inaddr_any, 0), 0);
    }
    if (associate) {
      EXPECT_TRUE(port.associate_socket(s, 42));
    }
    std::uint32_t n = 0;
    EXPECT_EQ(wsa_ioctl(s, sio_get_extension_function_pointer, &wsaid_connectex, sizeof(GUID), &connect_ex,
                        sizeof connect_ex, &n),
              0);
    EXPECT_EQ(n, sizeof connect_ex);
  }
  // The socket closes before its port, so aborted operations still post to an open port, which
  // then drops what nobody took.
  ~client() {
    if (s != invalid_socket) close_socket(s);
    port.close();
  }

  // The next packet; fails the test on a time-out.
  completion_packet next(std::uint32_t timeout = kWait) {
    completion_packet p;
    port.wait(timeout, p);
    EXPECT_NE(p.ov, nullptr) << "no packet within " << timeout << " ms, error " << p.error;
    return p;
  }
  // True only for a real time-out: the wait fails, carries no record, and the error is
  // wait_timeout.
  bool quiet(std::uint32_t ms = 100) {
    completion_packet p;
    return !port.wait(ms, p) && p.ov == nullptr && p.error == win_error::wait_timeout;
  }

  // Connects to the listener and returns the server's side.
  sync_stream connect_to(sync_listener& l) {
    // A local record is enough because the connect packet is taken before connect_to returns.
    record r;
    set_last_error(0);
    EXPECT_FALSE(connect_ex(s, loopback, l.port(), nullptr, 0, nullptr, &r.ov));
    EXPECT_EQ(get_last_error(), win_error::io_pending);
    sync_stream server = l.accept(kWait);
    completion_packet p = next();
    EXPECT_EQ(p.ov, &r.ov);
    EXPECT_EQ(p.key, 42u);
    EXPECT_EQ(p.error, 0u);
    return server;
  }
};

// Sends all of data with r as its record. The string and the record must outlive the packet, so
// callers keep both until next() returns it.
int pending_send(socket_handle s, const std::string& data, record& r) {
  wsa_buf b{static_cast<std::uint32_t>(data.size()), const_cast<char*>(data.data())};
  return wsa_send(s, &b, 1, nullptr, 0, &r.ov);
}

int pending_recv(socket_handle s, char* buffer, std::uint32_t length, record& r) {
  wsa_buf b{length, buffer};
  // Set to 7 so the check shows that wsa_recv writes 0 back.
  std::uint32_t flags = 7;
  int rc = wsa_recv(s, &b, 1, nullptr, &flags, &r.ov);
  EXPECT_EQ(flags, 0u);
  return rc;
}

// Each row changes one thing from the valid call and must fail with 10022, leaving f null and n 0.
// n starts at 99 so the 0 proves it was written.
TEST(OverlappedSocket, IoctlGivesConnectExOnlyForItsCodeAndGuid) {
  client c;
  ASSERT_NE(c.connect_ex, nullptr);
  connect_ex_function f = nullptr;
  std::uint32_t n = 99;
  const GUID other = {
      0xb5367df1, 0xcbac, 0x11cf, {0x95, 0xca, 0x00, 0x80, 0x5f, 0x48, 0xa1, 0x92}};  // AcceptEx
  struct row {
    const char* why;
    std::uint32_t code;
    const GUID* guid;
    std::uint32_t out_length;
  } rows[] = {
      {"another control code", 0x98000004u, &wsaid_connectex, sizeof f},
      {"another extension's GUID", sio_get_extension_function_pointer, &other, sizeof f},
      {"an output buffer too small", sio_get_extension_function_pointer, &wsaid_connectex, sizeof f - 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    set_last_error(0);
    EXPECT_EQ(wsa_ioctl(c.s, r.code, r.guid, sizeof(GUID), &f, r.out_length, &n), socket_error);
    EXPECT_EQ(get_last_error(), wsa_error::inval);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(n, 0u);
  }
  // 12345 names no socket, so the failure is notsock rather than inval.
  EXPECT_EQ(
      wsa_ioctl(12345, sio_get_extension_function_pointer, &wsaid_connectex, sizeof(GUID), &f, sizeof f, &n),
      socket_error);
  EXPECT_EQ(get_last_error(), wsa_error::notsock);
}

// ConnectEx needs both a bind and a port association. Without either it fails with 10022 and
// queues nothing. Bind and association each succeed once.
TEST(OverlappedSocket, ConnectExNeedsABoundAssociatedSocket) {
  sync_listener l;
  // Reused across calls because none of them is accepted, so no packet will ever refer to r.
  record r;
  {
    client unbound(false, true);
    set_last_error(0);
    EXPECT_FALSE(unbound.connect_ex(unbound.s, loopback, l.port(), nullptr, 0, nullptr, &r.ov));
    EXPECT_EQ(get_last_error(), wsa_error::inval);
    EXPECT_TRUE(unbound.quiet(50));
    // Bound once: a second bind is refused.
    EXPECT_EQ(bind(unbound.s, inaddr_any, 0), 0);
    EXPECT_EQ(bind(unbound.s, inaddr_any, 0), socket_error);
    EXPECT_EQ(get_last_error(), wsa_error::inval);
  }
  {
    client alone(true, false);
    EXPECT_FALSE(alone.connect_ex(alone.s, loopback, l.port(), nullptr, 0, nullptr, &r.ov));
    EXPECT_EQ(get_last_error(), wsa_error::inval);
    EXPECT_TRUE(alone.port.associate_socket(alone.s, 1));
    EXPECT_FALSE(alone.port.associate_socket(alone.s, 1));
    EXPECT_EQ(get_last_error(), win_error::invalid_parameter);
  }
  completion_port p = completion_port::create();
  EXPECT_FALSE(p.associate_socket(777777, 1));
  EXPECT_EQ(get_last_error(), wsa_error::notsock);
}

TEST(OverlappedSocket, ConnectIsPendingThenCompletesOnceAndTheSocketIsConnected) {
  sync_listener l;
  client c;
  record r;
  char buffer[8];
  record early;
  // Before any connect, a receive is refused with notconn.
  EXPECT_EQ(pending_recv(c.s, buffer, sizeof buffer, early), socket_error);
  EXPECT_EQ(get_last_error(), wsa_error::notconn);

  sync_stream server = c.connect_to(l);
  ASSERT_TRUE(server.valid());
  // Exactly one packet per accepted call: the connect's packet was taken in connect_to.
  EXPECT_TRUE(c.quiet());
  std::uint32_t address = 0, peer_address = 0;
  std::uint16_t port = 0, peer_port = 0;
  ASSERT_TRUE(get_sock_name(c.s, address, port));
  ASSERT_TRUE(get_peer_name(c.s, peer_address, peer_port));
  // bind with port 0 picked a real local port.
  EXPECT_NE(port, 0);
  EXPECT_EQ(peer_address, loopback);
  EXPECT_EQ(peer_port, l.port());
  // Connected: ConnectEx again is refused and queues nothing.
  EXPECT_FALSE(c.connect_ex(c.s, loopback, l.port(), nullptr, 0, nullptr, &r.ov));
  EXPECT_EQ(get_last_error(), wsa_error::isconn);
  EXPECT_TRUE(c.quiet(50));
}

// With a send buffer, the connect packet carries the bytes sent: 11 for "first bytes".
TEST(OverlappedSocket, ConnectExSendsItsOwnDataAndReportsTheBytes) {
  sync_listener l;
  client c;
  record r;
  const std::string hello = "first bytes";
  EXPECT_FALSE(c.connect_ex(c.s, loopback, l.port(), hello.data(), static_cast<std::uint32_t>(hello.size()),
                            nullptr, &r.ov));
  EXPECT_EQ(get_last_error(), win_error::io_pending);
  sync_stream server = l.accept(kWait);
  completion_packet p = c.next();
  EXPECT_EQ(p.ov, &r.ov);
  EXPECT_EQ(p.error, 0u);
  EXPECT_EQ(p.bytes, hello.size());
  EXPECT_EQ(server.receive_exact(hello.size(), kWait), hello);
}

// The listener closes at the end of the block, so nothing listens on closed_port and the connect
// completes with 10061.
TEST(OverlappedSocket, RefusedConnectionCompletesWith10061) {
  std::uint16_t closed_port;
  {
    sync_listener l;
    closed_port = l.port();
  }
  client c;
  record r;
  set_last_error(0);
  EXPECT_FALSE(c.connect_ex(c.s, loopback, closed_port, nullptr, 0, nullptr, &r.ov));
  EXPECT_EQ(get_last_error(), win_error::io_pending);
  completion_packet p = c.next();
  EXPECT_EQ(p.ov, &r.ov);
  EXPECT_EQ(p.error, wsa_error::connrefused);
  // internal mirrors the packet's error once the packet is queued.
  EXPECT_EQ(r.ov.internal, wsa_error::connrefused);
  EXPECT_TRUE(c.quiet());
}

TEST(OverlappedSocket, ReachesAListenerOnlyAtItsOwnLoopbackAddress) {
  qv_test::loopback_listener only_two("127.0.0.2");
  ASSERT_TRUE(only_two.valid());
  EXPECT_EQ(only_two.address(), "127.0.0.2");
  {
    client c;
    record r;
    ASSERT_FALSE(c.connect_ex(c.s, inet_addr("127.0.0.2"), only_two.port(), nullptr, 0, nullptr, &r.ov));
    sync_stream server = only_two.accept(kWait);
    EXPECT_TRUE(server.valid());
    completion_packet p = c.next();
    EXPECT_EQ(p.error, 0u);
    std::uint32_t peer = 0;
    std::uint16_t peer_port = 0;
    ASSERT_TRUE(get_peer_name(c.s, peer, peer_port));
    EXPECT_EQ(inet_ntoa(peer), "127.0.0.2");
  }
  {
    client c;
    record r;
    ASSERT_FALSE(c.connect_ex(c.s, loopback, only_two.port(), nullptr, 0, nullptr, &r.ov));
    EXPECT_EQ(c.next().error, wsa_error::connrefused);
  }
  // A listener on an address outside the loopback range is expected to fail to open.
  EXPECT_FALSE(qv_test::loopback_listener("10.0.0.1").valid());
}

// The 23-byte request completes with exactly that byte count, also left in internal_high.
TEST(OverlappedSocket, SendAndReceiveCompleteWithTheirByteCounts) {
  sync_listener l;
  client c;
  sync_stream server = c.connect_to(l);

  record sent;
  const std::string request = "POST / HTTP/1.1\r\n\r\nbody";
  ASSERT_EQ(pending_send(c.s, request, sent), socket_error);
  EXPECT_EQ(get_last_error(), win_error::io_pending);
  completion_packet p = c.next();
  EXPECT_EQ(p.ov, &sent.ov);
  EXPECT_EQ(p.bytes, request.size());
  EXPECT_EQ(p.error, 0u);
  EXPECT_EQ(sent.ov.internal_high, request.size());
  EXPECT_EQ(server.receive_exact(request.size(), kWait), request);

  // A receive pending before the data comes; scattered over two buffers.
  char first[4] = {}, second[16] = {};
  wsa_buf bufs[2] = {{sizeof first, first}, {sizeof second, second}};
  record got;
  // A null flags pointer is accepted. The 8 bytes scatter over both buffers: 4 fill first and the
  // next 4 go into second.
  ASSERT_EQ(wsa_recv(c.s, bufs, 2, nullptr, nullptr, &got.ov), socket_error);
  EXPECT_EQ(get_last_error(), win_error::io_pending);
  EXPECT_TRUE(c.quiet(50));
  // Counts the receive still waiting for data; it drops to 0 once its packet is queued.
  EXPECT_EQ(overlapped_pending(c.s), 1u);
  ASSERT_TRUE(server.send_all("HTTP/1.1"));
  p = c.next();
  EXPECT_EQ(p.ov, &got.ov);
  EXPECT_EQ(p.bytes, 8u);
  EXPECT_EQ(std::string(first, 4) + std::string(second, 4), "HTTP/1.1");
  EXPECT_EQ(overlapped_pending(c.s), 0u);
}

// 24 sends of 200000 + i bytes each, about 4.8 MB, each chunk a distinct letter. Each packet must
// report its own chunk's size, each record must come once, and the stream must equal the chunks in
// issue order.
TEST(OverlappedSocket, ManySendsGoOutInOrderEachCompletedOnce) {
  sync_listener l;
  client c;
  sync_stream server = c.connect_to(l);
  // Large enough that the kernel takes them in pieces while the server reads slowly.
  constexpr int kSends = 24;
  std::vector<std::string> chunks;
  std::string expected;
  for (int i = 0; i < kSends; ++i) {
    chunks.push_back(std::string(200000 + i, static_cast<char>('a' + i)));
    expected += chunks.back();
  }
  std::vector<record> records(kSends);
  for (int i = 0; i < kSends; ++i) {
    records[i].tag = i;
    ASSERT_EQ(pending_send(c.s, chunks[i], records[i]), socket_error);
    ASSERT_EQ(get_last_error(), win_error::io_pending);
  }
  std::string received;
  // Started after all sends are queued. Without a reader the socket buffers fill and later sends
  // cannot finish.
  std::thread reader([&] { received = server.receive_exact(expected.size(), kWait * 3); });
  std::map<const overlapped*, int> seen;
  for (int i = 0; i < kSends; ++i) {
    completion_packet p = c.next(kWait * 3);
    ASSERT_NE(p.ov, nullptr);
    ++seen[p.ov];
    // Valid because ov is record's first member; tag picks the chunk this packet belongs to.
    const record* r = reinterpret_cast<const record*>(p.ov);
    EXPECT_EQ(p.error, 0u);
    EXPECT_EQ(p.bytes, chunks[r->tag].size());
  }
  reader.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSends));
  for (auto& [ov, count] : seen) EXPECT_EQ(count, 1);
  EXPECT_TRUE(received == expected);
  EXPECT_TRUE(c.quiet());
}

// The first receive gets the 4 bytes of "last". The next one sees the peer's orderly end and
// completes with error 0 and 0 bytes.
TEST(OverlappedSocket, OrderlyCloseCompletesAReceiveWithZeroBytes) {
  sync_listener l;
  client c;
  sync_stream server = c.connect_to(l);
  char buffer[32];
  record a, b;
  ASSERT_EQ(pending_recv(c.s, buffer, sizeof buffer, a), socket_error);
  server.send_all("last");
  server.close();
  completion_packet p = c.next();
  EXPECT_EQ(p.ov, &a.ov);
  EXPECT_EQ(p.bytes, 4u);
  ASSERT_EQ(pending_recv(c.s, buffer, sizeof buffer, b), socket_error);
  p = c.next();
  EXPECT_EQ(p.ov, &b.ov);
  EXPECT_EQ(p.error, 0u);
  EXPECT_EQ(p.bytes, 0u);
  EXPECT_TRUE(c.quiet());
}

// The peer's reset fails the pending receive with 10054 and 0 bytes.
TEST(OverlappedSocket, ResetCompletesAReceiveWith10054) {
  sync_listener l;
  client c;
  sync_stream server = c.connect_to(l);
  char buffer[32];
  record r;
  ASSERT_EQ(pending_recv(c.s, buffer, sizeof buffer, r), socket_error);
  server.reset();
  completion_packet p = c.next();
  EXPECT_EQ(p.ov, &r.ov);
  EXPECT_EQ(p.error, wsa_error::connreset);
  EXPECT_EQ(p.bytes, 0u);
  EXPECT_TRUE(c.quiet());
}

// The 5 bytes arrive before any receive is issued. A 3-byte receive takes "ear" and the next takes
// the remaining "ly", so buffered data waits for later receives.
TEST(OverlappedSocket, DataThatCameFirstCompletesALaterReceive) {
  sync_listener l;
  client c;
  sync_stream server = c.connect_to(l);
  ASSERT_TRUE(server.send_all("early"));
  // Gives "early" time to reach the client before the receive is issued.
  platform::sleep_ms(50);
  char buffer[3];
  record a, b;
  ASSERT_EQ(pending_recv(c.s, buffer, sizeof buffer, a), socket_error);
  completion_packet p = c.next();
  EXPECT_EQ(p.ov, &a.ov);
  EXPECT_EQ(p.bytes, 3u);
  EXPECT_EQ(std::string(buffer, 3), "ear");
  ASSERT_EQ(pending_recv(c.s, buffer, sizeof buffer, b), socket_error);
  p = c.next();
  EXPECT_EQ(p.ov, &b.ov);
  EXPECT_EQ(p.bytes, 2u);
  EXPECT_EQ(std::string(buffer, 2), "ly");
}

TEST(OverlappedSocket, SendingToAResetPeerCompletesWith10054) {
  sync_listener l;
  client c;
  sync_stream server = c.connect_to(l);
  server.reset();
  platform::sleep_ms(50);
  // Enough bytes that the send meets the reset, whether the first write still went out or not.
  const std::string big(8 << 20, 'x');
  record r;
  ASSERT_EQ(pending_send(c.s, big, r), socket_error);
  completion_packet p = c.next();
  EXPECT_EQ(p.ov, &r.ov);
  EXPECT_EQ(p.error, wsa_error::connreset);
  EXPECT_TRUE(c.quiet());
}

// Closing with two receives pending must post exactly two 995 packets, a then b, both with key 42.
// After the close, nothing more arrives and the handle names no socket.
TEST(OverlappedSocket, ClosingCompletesEachPendingOperationWith995Once) {
  sync_listener l;
  client c;
  sync_stream server = c.connect_to(l);
  char one[8], two[8];
  record a, b;
  ASSERT_EQ(pending_recv(c.s, one, sizeof one, a), socket_error);
  ASSERT_EQ(pending_recv(c.s, two, sizeof two, b), socket_error);
  EXPECT_EQ(overlapped_pending(c.s), 2u);
  // A worker waits without time-out, as the device layer's does, while the socket is closed.
  std::vector<completion_packet> packets;
  // Waits without a time-out, so join returns only if the close really posts both packets.
  std::thread worker([&] {
    for (int i = 0; i < 2; ++i) {
      completion_packet p;
      c.port.wait(completion_port::infinite, p);
      packets.push_back(p);
    }
  });
  EXPECT_TRUE(close_socket(c.s));
  worker.join();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].ov, &a.ov);
  EXPECT_EQ(packets[1].ov, &b.ov);
  for (const completion_packet& p : packets) {
    EXPECT_EQ(p.error, win_error::operation_aborted);
    EXPECT_EQ(p.key, 42u);
  }
  // Gone: nothing more comes, later calls name no socket.
  server.send_all("late");
  EXPECT_TRUE(c.quiet());
  record late;
  EXPECT_EQ(pending_recv(c.s, one, sizeof one, late), socket_error);
  EXPECT_EQ(get_last_error(), wsa_error::notsock);
  EXPECT_FALSE(close_socket(c.s));
  EXPECT_EQ(get_last_error(), wsa_error::notsock);
  // Already closed; this keeps the client's destructor from closing it again.
  c.s = invalid_socket;
}

// With the accept queue full, the second connect stays pending. If a packet comes within 300 ms
// the system accepted anyway, so the test is skipped. A second connect meanwhile fails with 10037,
// and the close aborts the first with 995.
TEST(OverlappedSocket, ClosingAbortsAConnectStillUnderWay) {
  // A full accept queue: the system drops the next connection request, so that connect waits.
  qv_test::loopback_listener full("127.0.0.1", 0, 0);
  ASSERT_TRUE(full.valid());
  client first;
  record r1;
  ASSERT_FALSE(first.connect_ex(first.s, loopback, full.port(), nullptr, 0, nullptr, &r1.ov));
  ASSERT_EQ(first.next().error, 0u);
  client waiting;
  record r2;
  ASSERT_FALSE(waiting.connect_ex(waiting.s, loopback, full.port(), nullptr, 0, nullptr, &r2.ov));
  completion_packet early;
  if (waiting.port.wait(300, early)) GTEST_SKIP() << "this system accepted beyond the queue";
  EXPECT_EQ(overlapped_pending(waiting.s), 1u);
  // Another connect meanwhile is refused and changes nothing.
  record r3;
  EXPECT_FALSE(waiting.connect_ex(waiting.s, loopback, full.port(), nullptr, 0, nullptr, &r3.ov));
  EXPECT_EQ(get_last_error(), wsa_error::already);
  ASSERT_TRUE(close_socket(waiting.s));
  // Keeps the destructor from closing the socket a second time.
  waiting.s = invalid_socket;
  completion_packet p = waiting.next();
  EXPECT_EQ(p.ov, &r2.ov);
  EXPECT_EQ(p.error, win_error::operation_aborted);
  EXPECT_TRUE(waiting.quiet());
}

// Eight sockets share one port with keys 0 to 7, and one worker counts packets per record. Each
// socket connects, sends "ping" and receives "pong", so 24 packets are expected, each record once.
TEST(OverlappedSocket, ManySocketsOnOnePortEachOperationCompletesExactlyOnce) {
  sync_listener l;
  completion_port port = completion_port::create();
  constexpr int kSockets = 8;
  struct conn {
    socket_handle s = invalid_socket;
    sync_stream server;
    record connect, send, recv;
    char buffer[16] = {};
  };
  std::vector<conn> conns(kSockets);
  std::map<const overlapped*, int> seen;
  std::mutex seen_mutex;
  std::atomic<int> total{0};
  // A worker that waits without time-out and counts; it ends when the port is closed (735).
  std::thread worker([&] {
    for (;;) {
      completion_packet p;
      // Ends only when a wait fails without a record, which a closed port gives. Failed operations
      // still carry their record and are counted.
      if (!port.wait(completion_port::infinite, p) && p.ov == nullptr) return;
      std::lock_guard<std::mutex> hold(seen_mutex);
      ++seen[p.ov];
      ++total;
    }
  });
  connect_ex_function connect_ex = nullptr;
  for (int i = 0; i < kSockets; ++i) {
    conn& k = conns[i];
    k.s = overlapped_tcp_socket();
    ASSERT_EQ(bind(k.s, inaddr_any, 0), 0);
    ASSERT_TRUE(port.associate_socket(k.s, static_cast<std::uintptr_t>(i)));
    std::uint32_t n;
    ASSERT_EQ(wsa_ioctl(k.s, sio_get_extension_function_pointer, &wsaid_connectex, sizeof(GUID), &connect_ex,
                        sizeof connect_ex, &n),
              0);
    ASSERT_FALSE(connect_ex(k.s, loopback, l.port(), nullptr, 0, nullptr, &k.connect.ov));
    k.server = l.accept(kWait);
  }
  // Polls up to 1000 × 10 ms = 10 s for the worker's count to reach want.
  auto wait_total = [&](int want) {
    for (int i = 0; i < 1000 && total.load() < want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return total.load();
  };
  // All connects must complete first, since a send before the connection is made is refused with
  // notconn.
  ASSERT_EQ(wait_total(kSockets), kSockets);
  const std::string ping = "ping";
  for (conn& k : conns) {
    ASSERT_EQ(pending_send(k.s, ping, k.send), socket_error);
    ASSERT_EQ(pending_recv(k.s, k.buffer, sizeof k.buffer, k.recv), socket_error);
  }
  for (conn& k : conns) {
    EXPECT_EQ(k.server.receive_exact(4, kWait), ping);
    k.server.send_all("pong");
  }
  EXPECT_EQ(wait_total(3 * kSockets), 3 * kSockets);
  // Leaves time for any duplicate packet to arrive. No operation is pending at the close below, so
  // it adds no 995 packets.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (conn& k : conns) close_socket(k.s);
  // Closing the port wakes the worker's wait without a time-out, so join returns.
  port.close();
  worker.join();
  EXPECT_EQ(total.load(), 3 * kSockets);
  for (auto& [ov, count] : seen) EXPECT_EQ(count, 1);
  for (conn& k : conns) {
    EXPECT_EQ(seen.count(&k.connect.ov), 1u);
    EXPECT_EQ(seen.count(&k.send.ov), 1u);
    EXPECT_EQ(seen.count(&k.recv.ov), 1u);
    EXPECT_EQ(std::string(k.buffer, 4), "pong");
  }
}

}  // namespace
}  // namespace platform
