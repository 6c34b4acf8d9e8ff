// I/O completion ports (CreateIoCompletionPort / PostQueuedCompletionStatus /
// GetQueuedCompletionStatus / CloseHandle) and the overlapped record that file operations
// complete with.
//
// A port is a queue of packets that any number of threads wait on; each packet reaches exactly
// one of them. Packets come from post() and from overlapped operations on a handle associated
// with the port (files, and overlapped sockets through associate_socket; both hold the
// association record io_association below). Closing the port wakes every waiter with 735 and drops what was
// queued.
//
// Handles: a completion_port is a counted handle. Copies name the same port (like a duplicated
// handle), so a thread may keep its own copy while it waits and the owner closes the port.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class file;

// OVERLAPPED: the offset an operation starts at, and, once it completed, its status (a Windows
// error, 0 for success) and the bytes transferred. Callers embed it in a larger record and
// find that record again from the pointer a packet carries.
struct overlapped {
  std::uintptr_t internal = 0;       // status of the completed operation
  std::uintptr_t internal_high = 0;  // bytes transferred
  std::uint64_t offset = 0;          // where a read or write starts
};

// One dequeued packet.
struct completion_packet {
  std::uint32_t bytes = 0;
  std::uintptr_t key = 0;
  overlapped* ov = nullptr;
  std::uint32_t error = 0;  // 0, or the failed operation's Windows error
};

namespace detail {
struct completion_port_state;
}  // namespace detail

class completion_port {
 public:
  static constexpr std::uint32_t infinite = 0xFFFFFFFFu;

  // An invalid port (valid() false); create() makes a working one.
  completion_port() = default;
  static completion_port create();

  bool valid() const { return state_ != nullptr; }

  // Associates an open file with this port under `key`: its overlapped reads and writes then
  // complete here (see file::read_at). A file joins one port once; a second association fails
  // with 87, like Windows. 6 when the file or the port is invalid.
  bool associate(file& f, std::uintptr_t key);
  // The same for an overlapped socket (overlapped_socket.h): its ConnectEx, WSASend and WSARecv
  // then complete here. 87 for a second association, 10038 when `socket` is not an overlapped
  // socket, 6 when the port is invalid.
  bool associate_socket(std::uintptr_t socket, std::uintptr_t key);

  // Queues a packet. False with 6 once the port is closed.
  bool post(std::uint32_t bytes, std::uintptr_t key, overlapped* ov);

  // Takes one packet, waiting at most timeout_ms (infinite: for ever). Like
  // GetQueuedCompletionStatus:
  //  - true: a packet, out filled, out.error 0;
  //  - false with out.ov null: no packet; the last error (and out.error) is 258 on time-out,
  //    735 when the port was closed (before or during the wait);
  //  - false with out.ov set: a packet of an operation that failed; its error in out.error and
  //    the last error.
  bool wait(std::uint32_t timeout_ms, completion_packet& out);

  // Closes the port for every handle of it: every waiter wakes with 735, queued packets are
  // dropped, later posts fail. Idempotent.
  void close();
  bool closed() const;

  // Packets queued now (tests).
  std::size_t queued() const;

  // What an associated handle holds: the port and its key. Platform code of a handle kind
  // (files, sockets) completes an operation through complete().
  struct io_association {
    std::shared_ptr<detail::completion_port_state> port;
    std::uintptr_t key = 0;
    // Records status and bytes in `ov` and queues the packet; false when the port is closed.
    bool complete(overlapped* ov, std::uint32_t error, std::uint32_t bytes) const;
  };
  // The record a handle keeps once associated under `key` (associate() stores one in a file; a
  // socket keeps one in its socket record).
  io_association link(std::uintptr_t key) const { return io_association{state_, key}; }

 private:
  std::shared_ptr<detail::completion_port_state> state_;
};

}  // namespace platform
