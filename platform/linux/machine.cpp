/*
 * Gathers hardware facts about the Linux machine from sysfs, statfs and a disk device: network
 * adapters with their hardware addresses, a volume serial, and the first disk's identify block or
 * serial text. The free helpers read sysfs text files, parse colon-separated hex addresses and
 * pick the disk, and linux_machine exposes them through the machine_facts interface. machine()
 * returns the override installed by set_machine when there is one, and otherwise a single static
 * linux_machine, so callers can swap the source of facts without changing call sites.
 */
#include "platform/machine.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/path.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Returns the whole file with trailing newlines, spaces and NUL bytes trimmed. A file that cannot
// be opened gives an empty string, so callers treat unreadable and empty files alike.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Turns groups of one or two hex digits separated by ':' into bytes, so "0a:1B:c" gives {0x0a,
// 0x1b, 0x0c}. An empty group, a longer group or a non-hex character empties the whole result, and
// empty text yields no bytes.
std::vector<std::uint8_t> parse_mac(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ':')) {
    if (part.empty() || part.size() > 2) return {};
    unsigned v = 0;
    for (char c : part) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return {};
      v = v * 16 + static_cast<unsigned>(d);
    }
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

constexpr int arphrd_loopback = 772;

// One adapter per network interface that has a hardware address, loopback left out (as the
// system's adapter list does). Interfaces without a device behind them (bridges, veth, tunnels,
// dial-up) are described as virtual, so that the software ones are never taken for the machine.
bool list_adapters(std::vector<network_adapter>& out) {
  // Cleared first, so a failure to open the directory leaves out empty.
  out.clear();
  std::error_code ec;
  fs::directory_iterator it("/sys/class/net", ec);
  if (ec) return false;
  struct entry {
    long index;
    network_adapter adapter;
  };
  std::vector<entry> found;
  for (const auto& e : it) {
    const fs::path dir = e.path();
    const std::string name = dir.filename().string();
    // An unreadable type file gives atoi("") == 0, so such an interface is kept rather than
    // skipped as loopback.
    if (std::atoi(read_text(dir / "type").c_str()) == arphrd_loopback) continue;
    std::vector<std::uint8_t> address = parse_mac(read_text(dir / "address"));
    // Interfaces whose address is missing or does not parse are left out.
    if (address.empty()) continue;
    network_adapter a;
    a.name = name;
    a.address = std::move(address);
    const fs::path device = dir / "device";
    if (fs::exists(device, ec)) {
      // The driver name is the last component of the driver symlink. When that link cannot be
      // read, "network" is used instead.
      std::string driver = fs::read_symlink(device / "driver", ec).filename().string();
      if (ec) driver = "network";
      a.description = driver + " adapter " + name;
      const std::string vendor = read_text(device / "vendor"), product = read_text(device / "device");
      // Vendor and product ids are appended only when both files have text.
      if (!vendor.empty() && !product.empty()) a.description += " [" + vendor + ":" + product + "]";
    } else {
      a.description = "Virtual network interface " + name;
    }
    // A missing ifindex reads as 0 and sorts first.
    found.push_back({std::atol(read_text(dir / "ifindex").c_str()), std::move(a)});
  }
  // Sorting by interface index makes the order follow the kernel's numbering rather than the order
  // of directory iteration.
  std::sort(found.begin(), found.end(), [](const entry& x, const entry& y) { return x.index < y.index; });
  for (auto& f : found) out.push_back(std::move(f.adapter));
  return true;
}

// The file system that holds "c:\" (or its nearest existing parent): its id folded to 32 bits.
std::optional<std::uint32_t> system_volume_serial() {
  // The native path may not exist, so the loop below climbs to parents until one exists or the
  // root is reached. An empty result falls back to "/".
  fs::path p = to_native_path(u"c:\\");
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec) && p != p.root_path()) p = p.parent_path();
  if (p.empty()) p = "/";
  struct statfs st {};
  if (::statfs(p.c_str(), &st) != 0) return std::nullopt;
  // f_fsid is copied as two ints, whose size the static_assert checks, and the two halves are
  // XORed: words {5, 3} give 6. A zero result counts as having no serial.
  int words[2];
  static_assert(sizeof(words) == sizeof(st.f_fsid));
  std::memcpy(words, &st.f_fsid, sizeof words);
  const auto serial = static_cast<std::uint32_t>(words[0]) ^ static_cast<std::uint32_t>(words[1]);
  if (serial == 0) return std::nullopt;
  return serial;
}

// The first disk in name order that is backed by a device (no loop, RAM or optical drives).
std::optional<std::string> first_disk() {
  std::error_code ec;
  std::vector<std::string> disks;
  for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
    const std::string name = e.path().filename().string();
    static const char* skipped[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    bool skip = false;
    // rfind(s, 0) == 0 is a starts-with test, so "loop0" is skipped while "sda" passes and is kept
    // if it has a device entry.
    for (const char* s : skipped) skip = skip || name.rfind(s, 0) == 0;
    if (!skip && fs::exists(e.path() / "device", ec)) disks.push_back(name);
  }
  if (disks.empty()) return std::nullopt;
  // Plain string order, so "nvme0n1" comes before "sda".
  std::sort(disks.begin(), disks.end());
  return disks.front();
}

class linux_machine : public machine_facts {
 public:
  bool adapters(std::vector<network_adapter>& out) override { return list_adapters(out); }
  std::optional<std::uint32_t> volume_serial() override { return system_volume_serial(); }

  // Asks the kernel for the 512-byte identify block of the disk chosen by first_disk. The
  // descriptor is closed before rc is checked, and a failed open or ioctl yields no data.
  std::optional<std::vector<std::uint8_t>> disk_identify_data() override {
    auto disk = first_disk();
    if (!disk) return std::nullopt;
    const std::string dev = "/dev/" + *disk;
    int fd = ::open(dev.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> data(512);
    const int rc = ::ioctl(fd, HDIO_GET_IDENTITY, data.data());
    ::close(fd);
    if (rc != 0) return std::nullopt;
    return data;
  }

  // The sysfs serial files are tried first and the SCSI page last. The first non-empty text wins.
  std::optional<std::string> disk_serial_text() override {
    auto disk = first_disk();
    if (!disk) return std::nullopt;
    const fs::path block = fs::path("/sys/block") / *disk;
    for (const fs::path& f : {block / "serial", block / "device" / "serial"}) {
      std::string s = read_text(f);
      if (!s.empty()) return s;
    }
    // SCSI unit serial number page: 4-byte header, then the text.
    std::ifstream in(block / "device" / "vpd_pg80", std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (page.size() > 4) {
      // Byte 3 gives the text length, and the copy is clamped to what the file holds: a 10-byte
      // page claiming 20 yields 6 bytes.
      const std::size_t length = static_cast<unsigned char>(page[3]);
      std::string s = page.substr(4, std::min(length, page.size() - 4));
      if (!s.empty()) return s;
    }
    return std::nullopt;
  }
};

// The override installed by set_machine; null selects the real machine. It is atomic so it can be
// swapped while other threads call machine().
std::atomic<machine_facts*> g_override{nullptr};

}  // namespace

// A function-local static, so the one linux_machine is created on the first call.
machine_facts& real_machine() {
  static linux_machine m;
  return m;
}

machine_facts& machine() {
  machine_facts* m = g_override.load();
  return m ? *m : real_machine();
}

// Installs facts as the override (null restores the real machine) and returns the previous
// override so the caller can put it back.
machine_facts* set_machine(machine_facts* facts) { return g_override.exchange(facts); }

}  // namespace platform
