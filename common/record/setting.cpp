/*
 * Gives the library process-wide configuration readers. A slot per reader type creates one
 * instance from the first non-null host interface and keeps it for the rest of the process. Each
 * reader holds one reference to its interface and turns every failed query, or a missing
 * interface, into the caller's default.
 */
#include "common/record/setting.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace qv {
namespace {

// Clamps the length to what the interface's 32-bit length field takes; a longer view passes only
// its first 4294967295 bytes.
std::uint32_t length_of(std::string_view s) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(s.size(), std::numeric_limits<std::uint32_t>::max()));
}

// Process-wide instances: created by the first install, never destroyed (the host's interface
// may be gone by the time static destructors run).
template <typename T>
struct slot {
  std::mutex lock;
  std::atomic<T*> instance{nullptr};

  bool install(IConfigReader* source) {
    if (!source) return false;
    std::lock_guard<std::mutex> guard(lock);
    // A second install, even with another source, leaves the first instance in place and takes no
    // reference on the new source.
    if (instance.load()) return false;
    instance.store(new T(source));
    return true;
  }
};

template <typename T>
slot<T>& slot_of() {
  // There is one function-local static per T, so setting and stat_data install independently.
  static slot<T> s;
  return s;
}

}  // namespace

config_reader::config_reader(IConfigReader* source) : source_(source) {
  if (source_) source_->AddRef();
}

config_reader::~config_reader() {
  if (source_) source_->Release();
}

int config_reader::get_int(std::string_view section, std::string_view key, int default_value) const {
  if (!source_) return default_value;
  int result = default_value;
  HRESULT hr = source_->GetInt(length_of(section), section.data(), length_of(key), key.data(), &result);
  return FAILED(hr) ? default_value : result;
}

std::string config_reader::get_string(std::string_view section, std::string_view key,
                                      std::string_view default_value) const {
  if (!source_) return std::string(default_value);
  std::string value;
  // The setter starts with one reference, owned here, and writes the host's answer into value; the
  // Release below drops that reference.
  CStringSetter* setter = CStringSetter::Create(value);
  HRESULT hr = source_->GetString(length_of(section), section.data(), length_of(key), key.data(), setter);
  setter->Release();
  return FAILED(hr) ? std::string(default_value) : value;
}

bool setting::install(IConfigReader* source) { return slot_of<setting>().install(source); }
setting* setting::instance() { return slot_of<setting>().instance.load(); }

bool stat_data::install(IConfigReader* source) { return slot_of<stat_data>().install(source); }
stat_data* stat_data::instance() { return slot_of<stat_data>().instance.load(); }

}  // namespace qv
