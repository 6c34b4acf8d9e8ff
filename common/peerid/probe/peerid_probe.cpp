// peerid_probe ADDRESS SERIAL VOLUME: prints the peer id that this process computes on a machine
// with one adapter of ADDRESS (12 hex digits), the disk serial text SERIAL and the volume serial
// VOLUME (hex); "-" leaves a fact out. The stores are those of QV_PREFIX.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/peerid/peer_id.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: peerid_probe ADDRESS SERIAL VOLUME\n");
    return 2;
  }
  platform::fixed_machine machine;
  const std::string address = argv[1], serial = argv[2], volume = argv[3];
  if (address != "-") {
    if (address.size() != 12) return 2;
    platform::network_adapter a{"eth0", "probe adapter", {}};
    for (std::size_t i = 0; i < 12; i += 2)
      a.address.push_back(static_cast<std::uint8_t>(std::strtoul(address.substr(i, 2).c_str(), nullptr, 16)));
    machine.adapter_list.push_back(a);
  }
  if (serial != "-") machine.serial_text = serial;
  if (volume != "-") machine.volume = static_cast<std::uint32_t>(std::strtoul(volume.c_str(), nullptr, 16));
  platform::set_machine(&machine);

  char id[qv::peerid::peer_id_length];
  int length = sizeof id;
  const int result = qv::peerid::get_peer_id(id, &length);
  platform::set_machine(nullptr);
  if (result != qv::peerid::result_ok) {
    std::printf("error %d\n", result);
    return 1;
  }
  std::printf("%.*s\n", length, id);
  return 0;
}
