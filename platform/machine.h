// Facts about this machine that identify it: network adapters, the system volume's serial
// number and the first disk's identity. Behind one seam so that tests can put a fixed machine in
// place of the real one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct network_adapter {
  std::string name;                   // the system's name for it ("eth0")
  std::string description;            // what it is (driver, vendor, "Virtual" for software ones)
  std::vector<std::uint8_t> address;  // physical address bytes
};

class machine_facts {
 public:
  virtual ~machine_facts() = default;
  // The adapters in the system's order (GetAdaptersInfo); false when they cannot be listed.
  virtual bool adapters(std::vector<network_adapter>& out) = 0;
  // Serial number of the system volume ("c:\"), or nullopt.
  virtual std::optional<std::uint32_t> volume_serial() = 0;
  // 512 bytes of ATA IDENTIFY DEVICE data of the first disk, when the system hands them out.
  virtual std::optional<std::vector<std::uint8_t>> disk_identify_data() = 0;
  // The first disk's serial number text as the storage property query reports it, or nullopt.
  virtual std::optional<std::string> disk_serial_text() = 0;
};

// The facts of this machine, read from the system.
machine_facts& real_machine();
// The facts in use: the real machine unless a test put another in place.
machine_facts& machine();
// Puts `facts` in place (nullptr restores the real machine); returns the previous override.
machine_facts* set_machine(machine_facts* facts);

// A machine whose facts are given: for tests and for replaying a known machine.
class fixed_machine : public machine_facts {
 public:
  bool adapters_ok = true;
  std::vector<network_adapter> adapter_list;
  std::optional<std::uint32_t> volume;
  std::optional<std::vector<std::uint8_t>> identify;
  std::optional<std::string> serial_text;

  bool adapters(std::vector<network_adapter>& out) override {
    out = adapter_list;
    return adapters_ok;
  }
  std::optional<std::uint32_t> volume_serial() override { return volume; }
  std::optional<std::vector<std::uint8_t>> disk_identify_data() override { return identify; }
  std::optional<std::string> disk_serial_text() override { return serial_text; }
};

}  // namespace platform
