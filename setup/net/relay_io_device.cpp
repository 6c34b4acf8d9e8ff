/*
 * Runs overlapped socket I/O and hands each completion to a window's thread. `MessageDevice` owns
 * a completion port, a message window and a worker thread. The worker waits on the port, moves
 * each finished `IoCommand` from the outstanding set to the done queue under one lock and posts
 * kIoDoneMessage. `WindowProc` then drains the queue and passes commands of the current generation
 * to `OnIoDone`. `SocketDevice` creates, binds and associates the socket, issues connect, send and
 * receive commands through `Issue`, and advances the generation on close so later completions of
 * the old socket are only freed.
 */
#include "setup/net/relay_io_device.h"

#include "platform/error.h"

namespace Tovrin::PathnetSetup {

platform::lresult IoMessageHandler::WindowProc(platform::window_handle, std::uint32_t msg, platform::wparam,
                                               platform::lparam) {
  if (msg != kIoDoneMessage) return 0;
  std::deque<std::unique_ptr<IoCommand>> done;
  {
    // The whole queue is taken under the lock, so `OnIoDone` runs without holding it while the
    // worker keeps appending.
    std::lock_guard<std::mutex> guard(queue_->lock);
    done.swap(queue_->done);
  }
  // Every drained command is freed when `done` leaves scope, whether or not `OnIoDone` saw it.
  for (auto& command : done) {
    // Commands of a socket closed since are only freed.
    if (command->generation == *generation_) device_->OnIoDone(*command);
  }
  return 0;
}

MessageDevice::MessageDevice() : queue_(std::make_shared<IoDoneQueue>()) {}

MessageDevice::~MessageDevice() { ClosePort(); }

bool MessageDevice::OpenPort() {
  // A window means the port and worker are already running, so a second call does nothing.
  if (window_ != nullptr) return true;
  port_ = platform::completion_port::create();
  if (!port_.valid()) return false;
  // The window gets the shared queue, this device and the address of `generation_`, which
  // `WindowProc` compares against.
  window_ = new Tovrin::ORN::SafeWindowWrapper<IoMessageHandler>(queue_, this, &generation_);
  // On failure both the window and the port are undone, so a later call starts over.
  if (!window_->Create()) {
    delete window_;
    window_ = nullptr;
    port_.close();
    return false;
  }
  const platform::window_handle target = window_->GetHwnd();
  // The worker keeps its own handles of the port and the queue; it ends when the port closes.
  worker_ = std::thread([port = port_, queue = queue_, target]() mutable {
    for (;;) {
      platform::completion_packet packet;
      const bool ok = port.wait(platform::completion_port::infinite, packet);
      if (!ok && packet.ov == nullptr) return;  // the port was closed
      auto* command = static_cast<IoCommand*>(packet.ov);
      // A failed wait that still returned a command reports the packet's error through it; a
      // successful wait reports 0.
      command->error = ok ? 0 : packet.error;
      command->bytes = packet.bytes;
      {
        std::lock_guard<std::mutex> guard(queue->lock);
        // Moving the command from outstanding to done under one lock means `ClosePort` always
        // finds it in exactly one of the two.
        queue->outstanding.erase(command);
        queue->done.emplace_back(command);
      }
      platform::post_message(target, kIoDoneMessage, 0, 0);  // gone: the owner frees the queue
    }
  });
  return true;
}

void MessageDevice::ClosePort() {
  if (window_ == nullptr) return;
  // Closing the port first is what ends the worker's wait, so the join below cannot block forever.
  port_.close();
  if (worker_.joinable()) worker_.join();
  window_->DestroyAndDelete();
  window_ = nullptr;
  // The worker is gone: commands whose packets the closed port dropped are freed here.
  std::lock_guard<std::mutex> guard(queue_->lock);
  queue_->done.clear();
  for (IoCommand* c : queue_->outstanding) delete c;
  queue_->outstanding.clear();
}

SocketDevice::~SocketDevice() { CloseSocket(); }

bool SocketDevice::OpenSocket(std::uint32_t& error) {
  if (!OpenPort()) {
    error = platform::get_last_error();
    return false;
  }
  // A new socket clears `bound_` and `connect_ex_`, since both belong to the socket they were set
  // for.
  if (socket_ == platform::invalid_socket) {
    socket_ = platform::overlapped_tcp_socket();
    bound_ = false;
    connect_ex_ = nullptr;
    if (socket_ == platform::invalid_socket) {
      error = platform::get_last_error();
      return false;
    }
  }
  // Each step is skipped once done, so a call after a partial failure resumes where it stopped.
  if (!bound_) {
    // Bound to any local address and port 0 before being tied to the completion port with key 0.
    if (platform::bind(socket_, platform::inaddr_any, 0) != 0) {
      error = platform::get_last_error();
      return false;
    }
    bound_ = true;
    if (!port().associate_socket(socket_, 0)) {
      error = platform::get_last_error();
      return false;
    }
  }
  if (connect_ex_ == nullptr) {
    std::uint32_t returned = 0;
    // The connect extension function is looked up through the socket once and kept until
    // `CloseSocket` clears it.
    if (platform::wsa_ioctl(socket_, platform::sio_get_extension_function_pointer, &platform::wsaid_connectex,
                            sizeof(platform::wsaid_connectex), &connect_ex_, sizeof connect_ex_,
                            &returned) != 0) {
      error = platform::get_last_error();
      return false;
    }
  }
  return true;
}

bool SocketDevice::Issue(std::unique_ptr<IoCommand> command, std::uint32_t& error) {
  // The current generation is stamped so `WindowProc` can drop the completion if the socket is
  // closed first.
  command->generation = generation();
  IoCommand* raw = command.release();
  {
    std::lock_guard<std::mutex> guard(queue()->lock);
    // Registered before the call so the worker's erase at completion finds it, and `ClosePort` can
    // free it if it never completes.
    queue()->outstanding.insert(raw);
  }
  bool accepted = false;
  // The transfer descriptor points into the command's own buffer, which lives as long as the
  // command.
  raw->wsa.buf = raw->buffer.data();
  raw->wsa.len = static_cast<std::uint32_t>(raw->buffer.size());
  switch (raw->kind) {
    case IoCommand::Kind::connect:
      accepted = !connect_ex_(socket_, raw->address, raw->port, nullptr, 0, nullptr, raw);
      break;
    case IoCommand::Kind::send:
      accepted = platform::wsa_send(socket_, &raw->wsa, 1, nullptr, 0, raw) != 0;
      break;
    case IoCommand::Kind::recv: {
      std::uint32_t flags = 0;
      accepted = platform::wsa_recv(socket_, &raw->wsa, 1, nullptr, &flags, raw) != 0;
      break;
    }
  }
  // Pending (997) is the normal answer; anything else was refused and completes never.
  error = platform::get_last_error();
  // Only a failure return from the call together with the pending error keeps the command. Every
  // other outcome removes it from outstanding and frees it here.
  if (accepted && error == platform::win_error::io_pending) return true;
  {
    std::lock_guard<std::mutex> guard(queue()->lock);
    queue()->outstanding.erase(raw);
  }
  delete raw;
  // On a false return the caller always gets a non-zero error other than pending.
  if (error == 0 || error == platform::win_error::io_pending) error = platform::wsa_error::inval;
  return false;
}

bool SocketDevice::IssueConnect(std::uint32_t address, std::uint16_t port_number, std::uint32_t& error) {
  if (connect_ex_ == nullptr) {
    error = platform::wsa_error::inval;
    return false;
  }
  auto command = std::make_unique<IoCommand>();
  command->kind = IoCommand::Kind::connect;
  command->address = address;
  command->port = port_number;
  return Issue(std::move(command), error);
}

// The bytes are moved into the command, so the buffer stays alive until the send completes.
bool SocketDevice::IssueSend(std::string bytes, std::uint32_t& error) {
  auto command = std::make_unique<IoCommand>();
  command->kind = IoCommand::Kind::send;
  command->buffer = std::move(bytes);
  return Issue(std::move(command), error);
}

bool SocketDevice::IssueRecv(std::uint32_t& error) {
  auto command = std::make_unique<IoCommand>();
  command->kind = IoCommand::Kind::recv;
  // Each receive offers 40960 bytes.
  command->buffer.resize(40960);
  return Issue(std::move(command), error);
}

void SocketDevice::CloseSocket() {
  if (socket_ == platform::invalid_socket) return;
  // The generation advances before the socket closes, so completions of the old socket that arrive
  // later are freed unseen.
  NextGeneration();
  platform::close_socket(socket_);
  socket_ = platform::invalid_socket;
  bound_ = false;
  connect_ex_ = nullptr;
}

}  // namespace Tovrin::PathnetSetup
