/*
 * Builds the 16-character peer id from a network adapter address (or a fallback), a
 * three-character machine tag and a closing product character. compute_peer_id reads a machine
 * record of serial, address and tag from the common store and decides whether it still describes
 * this machine. It then writes the record back, as upper-case hex of a scrambled bencoded
 * dictionary. get_peer_id runs that computation once per process under a mutex and hands out
 * copies of the cached result. The three store paths come from the common data folder, the folder
 * of this module and the system folder.
 */
#include "common/peerid/peer_id.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/peerid/adapter_address.h"
#include "common/peerid/machine_serial.h"
#include "common/record/bencoding.h"
#include "common/record/scrambler.h"
#include "common/record/setting.h"
#include "platform/module_path.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/special_folders.h"

namespace qv::peerid {
namespace {

// All three stores share this file name and differ only in their folder.
constexpr const char16_t* store_name = u"pub_store.dat";
// Used as the address when neither an adapter nor the volume fallback gives one.
constexpr const char* unknown_address = "FFFFFFFFFFFF";

// The common application data folder, or "c:\windows\temp" when there is none.
std::u16string common_data_folder() {
  std::u16string folder = platform::special_folder(platform::csidl::common_appdata);
  return folder.empty() ? std::u16string(u"c:\\windows\\temp") : folder;
}

// The common store's file, its folders created when missing.
std::u16string common_store_path() {
  // The folders are created here so that the later write of the record can create the file.
  std::u16string folder = platform::path_join_unlimited(common_data_folder(), u"Ravelon Network");
  folder = platform::path_join_unlimited(folder, u"DownloadLib");
  platform::make_folders(platform::to_native_path(folder));
  return platform::path_join_unlimited(folder, store_name);
}

// The folder of the module this code is linked into (the library, or the program).
std::u16string module_store_path() {
  // The address of a function-local static lies inside whichever module this code was linked into,
  // so module_file_name_of finds that module. An empty name gives an empty path.
  static const int anchor = 0;
  const std::u16string module = platform::module_file_name_of(&anchor);
  if (module.empty()) return {};
  return platform::path_join_unlimited(platform::path_folder(module), store_name);
}

std::u16string legacy_store_path() {
  const std::u16string system = platform::special_folder(platform::csidl::system);
  // When the system folder is unknown, the path is empty.
  if (system.empty()) return {};
  return platform::path_join_unlimited(system, store_name);
}

// Accepts both cases. -1 marks a non-hex character so that decode_hex can reject the whole text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Upper-case, high nibble first: byte 0xA1 becomes "A1", so the text is twice as long as the byte
// count.
std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xF]);
  }
  return text;
}

struct record {
  std::string serial, mac, hash;
};

// The record kept in the common store, when there is a readable one.
std::optional<record> stored_record(const std::u16string& common) {
  std::optional<std::string> text = read_store(common, u"computer", u"", 8192);
  if (!text) return std::nullopt;
  std::string bytes = decode_hex(*text);
  if (bytes.empty()) return std::nullopt;
  std::uint32_t state = record_scramble_seed, counter = 0;
  unscramble(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), &state, &counter);
  bencoding::var value;
  if (!bencoding::decode(bytes, value) || value.type() != bencoding::var::type_dictionary)
    return std::nullopt;
  return record{value["serial"].string(), value["mac"].string(), value["hash"].string()};
}

// id stays empty until a computation succeeds. lock serialises that first computation.
struct cache {
  std::mutex lock;
  std::optional<std::string> id;
};

cache& process_cache() {
  static cache c;
  return c;
}

}  // namespace

// Finds the bit length by shifting until the flag is zero. For example, 6 is 110 in binary, three
// bits, so table[3] = '4'. 0 gives '1', and 0xFFFFFFFF gives table[32] = 'Y', the largest index
// used.
char product_character(std::uint32_t product_flag) {
  static const char table[] = "12345689ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  int bits = 0;
  while (product_flag) {
    ++bits;
    product_flag >>= 1;
  }
  return table[bits];
}

// Any bad pair discards the bytes already decoded, so invalid text always comes back empty.
// "00fFa1" gives 00 FF A1, but "0G" gives nothing.
std::string decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return {};
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

// Scrambling restarts from the fixed seed and a zero counter for each record, and stored_record
// relies on that to unscramble.
std::string encode_record(const std::string& serial, const std::string& mac, const std::string& hash) {
  bencoding::var value;
  value["serial"] = bencoding::var(serial);
  value["mac"] = bencoding::var(mac);
  value["hash"] = bencoding::var(hash);
  std::string bytes = bencoding::encode(value);
  std::uint32_t state = record_scramble_seed, counter = 0;
  scramble(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), &state, &counter);
  return to_hex(bytes);
}

stores default_stores() { return stores{common_store_path(), module_store_path(), legacy_store_path()}; }

context default_context() {
  context ctx;
  ctx.machine = &platform::machine();
  ctx.files = default_stores();
  // With no setting installed, the strategy stays 0, so the tag comes from the record.
  if (const setting* s = setting::instance()) ctx.strategy = s->generate_peerid_strategy();
  ctx.filters = filter_list(stat_data::instance());
  ctx.random = default_random;
  return ctx;
}

std::string compute_peer_id(const context& ctx) {
  platform::machine_facts& machine = *ctx.machine;
  const std::string serial_now = current_serial(machine);
  // A lambda, so the adapter and volume are queried only when an address is actually needed.
  auto address_now = [&]() -> std::string {
    if (auto a = current_adapter_address(machine, ctx.filters)) return *a;
    if (auto v = volume_fallback(machine)) return *v;
    return unknown_address;
  };

  record r;
  bool keep = false;
  if (auto stored = stored_record(ctx.files.common)) {
    r = std::move(*stored);
    // A stored address of the wrong length is replaced before the presence check below, so that
    // check then tests the current address.
    if (r.mac.size() != 12) r.mac = address_now();
    // This may read the store's rand entry, or draw a new tag and save it.
    if (r.hash.size() != 3) r.hash = tag_from_common_store(ctx.files, serial_now, ctx.random);
    // An empty stored serial never matches, even when the current serial is also empty.
    if (!r.serial.empty() && r.serial == serial_now) {
      keep = true;
    } else if (address_present(r.mac, machine, ctx.filters)) {
      // Same machine with a new disk (or a disk that reports differently): keep the identity.
      r.serial = serial_now;
      keep = true;
    }
  }
  // A record that matched neither way takes the current serial and address but keeps a valid
  // stored tag, so the tag survives a change of both disk and adapter.
  if (!keep) {
    r.serial = serial_now;
    r.mac = address_now();
    if (r.hash.size() != 3) r.hash = tag_from_common_store(ctx.files, serial_now, ctx.random);
  }
  // The record is written on every run, even when nothing changed.
  write_store(ctx.files.common, u"computer", encode_record(r.serial, r.mac, r.hash));  // failure ignored

  // With a non-zero strategy, the id's tag comes from the module store while the record keeps its
  // own hash.
  const std::string tag = ctx.strategy != 0 ? tag_from_module_store(ctx.files, ctx.random) : r.hash;
  return r.mac + tag + "1";
}

// Arguments and buffer size are checked before any computation, so a short buffer never starts one
// and leaves *length as it was. The lock is held across the whole first computation, so callers
// arriving together wait and share its result. A computation that throws returns result_exception
// and leaves the cache empty, so the next call tries again.
int get_peer_id(char* buffer, int* length) {
  if (!buffer || !length) return result_missing_argument;
  if (*length < peer_id_length) return result_buffer_too_small;
  std::string id;
  {
    cache& c = process_cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.id) {
      try {
        c.id = compute_peer_id(default_context());
      } catch (...) {
        return result_exception;
      }
    }
    id = *c.id;
  }
  // Copies exactly 16 bytes, with no terminator.
  std::memcpy(buffer, id.data(), peer_id_length);
  *length = peer_id_length;
  return result_ok;
}

int get_peer_id_for_product(char* buffer, int* length, std::uint32_t product_flag) {
  const int result = get_peer_id(buffer, length);
  // The last character, at index 15, is replaced only when the call succeeds.
  if (result == result_ok) buffer[peer_id_length - 1] = product_character(product_flag);
  return result;
}

}  // namespace qv::peerid
