// The device layer under the relay client's mode 0: overlapped sockets on an I/O completion port,
// their completions handed back to the UI thread.
//
//   IoDevice        a thing that issues IoCommands and takes their results (UI thread)
//   MessageDevice   owns one completion port, its one worker thread and the receiver window
//                   (SafeWindowWrapper<IoMessageHandler>) through which results come back
//   SocketDevice    owns one overlapped TCP socket on that port: created, bound to any address
//                   and port 0 once ("bound"), associated with the port, ConnectEx taken through
//                   WSAIoctl; issues connect, send and receive commands
//   TcpClient       (relay_tcp_client.h) the relay framing over a SocketDevice
//
// Command protocol between the UI thread, the worker and the window:
//   1. The UI thread makes an IoCommand (kind, buffer, the device's current generation), starts
//      the overlapped call with the command as its OVERLAPPED record and gives up the command
//      (the call accepted it: pending 997). A refused call gives the command back at once.
//   2. The worker waits in GetQueuedCompletionStatus without time-out. Each packet's record is
//      an IoCommand; the worker stores the packet's error and byte count in it, appends it to
//      the device's done queue (under the queue's lock) and posts kIoDoneMessage to the window.
//      It touches nothing else of the device.
//   3. The window (UI thread) drains the queue and hands each command to the device's
//      OnIoDone, then frees it. A command of an older generation (its socket was closed since:
//      a retry) or of a device that is closed is only freed.
//   4. Closing the socket completes its pending commands with 995; they travel the same way and
//      are dropped at step 3. Destroying the device closes the socket and the port (the worker
//      wakes with 735 and ends; it is joined), then frees whatever is still queued, so every
//      command is freed exactly once whether or not its packet arrived.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "platform/completion_port.h"
#include "platform/overlapped_socket.h"
#include "setup/scriptlib/async/safe_window.h"

namespace Tovrin::PathnetSetup {

inline constexpr std::uint32_t kIoDoneMessage = platform::wm::user + 667;  // 1691

// One overlapped operation; the packet's OVERLAPPED pointer is this command.
struct IoCommand : platform::overlapped {
  enum class Kind { connect, send, recv };
  Kind kind = Kind::recv;
  std::uint64_t generation = 0;
  std::string buffer;         // bytes to send, or room to receive into
  std::uint32_t address = 0;  // connect: network order
  std::uint16_t port = 0;     // connect: host order
  platform::wsa_buf wsa;
  std::uint32_t error = 0;  // from the packet: 0 or the Winsock error
  std::uint32_t bytes = 0;
};

// Completed commands waiting for the UI thread; shared by the worker and the window.
struct IoDoneQueue {
  std::mutex lock;
  std::unordered_set<IoCommand*> outstanding;  // issued, packet not yet taken
  std::deque<std::unique_ptr<IoCommand>> done;
};

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // A completed command of the current generation (UI thread).
  virtual void OnIoDone(IoCommand& command) = 0;
};

// The receiver window's handler: drains the queue on kIoDoneMessage.
class IoMessageHandler {
 public:
  IoMessageHandler(std::shared_ptr<IoDoneQueue> queue, IoDevice* device, const std::uint64_t* generation)
      : queue_(std::move(queue)), device_(device), generation_(generation) {}
  virtual ~IoMessageHandler() = default;
  platform::lresult WindowProc(platform::window_handle w, std::uint32_t msg, platform::wparam wp,
                               platform::lparam lp);

 private:
  std::shared_ptr<IoDoneQueue> queue_;
  IoDevice* device_;
  const std::uint64_t* generation_;
};

class MessageDevice : public IoDevice {
 public:
  MessageDevice();
  ~MessageDevice() override;
  MessageDevice(const MessageDevice&) = delete;
  MessageDevice& operator=(const MessageDevice&) = delete;

  // Creates the port, the window (on the calling thread, the UI thread) and the worker.
  bool OpenPort();
  bool PortOpen() const { return window_ != nullptr; }

 protected:
  platform::completion_port& port() { return port_; }
  const std::shared_ptr<IoDoneQueue>& queue() const { return queue_; }
  // Raised by a close: commands issued before it are dropped when they come back.
  void NextGeneration() { ++generation_; }
  std::uint64_t generation() const { return generation_; }

 private:
  void ClosePort();

  platform::completion_port port_;
  std::thread worker_;
  std::shared_ptr<IoDoneQueue> queue_;
  Tovrin::ORN::SafeWindowWrapper<IoMessageHandler>* window_ = nullptr;
  std::uint64_t generation_ = 1;
};

class SocketDevice : public MessageDevice {
 public:
  ~SocketDevice() override;

 protected:
  // A new overlapped socket, bound once, on this device's port, with ConnectEx looked up.
  // False with the Winsock error.
  bool OpenSocket(std::uint32_t& error);
  // The operations; false with the Winsock error when the call is refused (then no completion
  // follows).
  bool IssueConnect(std::uint32_t address, std::uint16_t port, std::uint32_t& error);
  bool IssueSend(std::string bytes, std::uint32_t& error);
  bool IssueRecv(std::uint32_t& error);
  // Closes the socket: its pending commands come back with 995 and are dropped.
  void CloseSocket();
  bool SocketOpen() const { return socket_ != platform::invalid_socket; }

 private:
  bool Issue(std::unique_ptr<IoCommand> command, std::uint32_t& error);

  platform::socket_handle socket_ = platform::invalid_socket;
  bool bound_ = false;
  platform::connect_ex_function connect_ex_ = nullptr;
};

}  // namespace Tovrin::PathnetSetup
