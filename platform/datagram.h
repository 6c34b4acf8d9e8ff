// A UDP socket kept open for a series of datagrams (socket(AF_INET, SOCK_DGRAM) once, then
// sendto per datagram), for senders of many small reports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class datagram_socket {
 public:
  datagram_socket() = default;
  ~datagram_socket();
  datagram_socket(const datagram_socket&) = delete;
  datagram_socket& operator=(const datagram_socket&) = delete;

  // False (last error a Winsock number) when no socket could be made.
  bool open();
  bool is_open() const { return fd_ >= 0; }
  // address in network order, port in host order.
  bool send_to(std::uint32_t address, std::uint16_t port, const void* data, std::size_t length);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace platform
