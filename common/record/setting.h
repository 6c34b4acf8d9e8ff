// Configuration readers over interfaces that a host installs before it first needs them:
// `setting` (the environment of the product) and `stat_data` (statistics and filter data).
// Queries never fail outward: every failure gives the default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/record/string_setter.h"
#include "platform/com.h"

// What a host implements. Only the first two operations after IUnknown are used.
struct IConfigReader : IUnknown {
  // Stores the integer value of section/key in *result; a negative result means failure.
  virtual HRESULT GetInt(std::uint32_t section_length, const char* section, std::uint32_t key_length,
                         const char* key, int* result) = 0;
  // Hands the string value of section/key to `setter`; a negative result means failure.
  virtual HRESULT GetString(std::uint32_t section_length, const char* section, std::uint32_t key_length,
                            const char* key, IStringSetter* setter) = 0;

 protected:
  ~IConfigReader() = default;
};

namespace qv {

// Holds a configuration interface (one reference, released on destruction) and queries it.
class config_reader {
 public:
  explicit config_reader(IConfigReader* source);
  virtual ~config_reader();
  config_reader(const config_reader&) = delete;
  config_reader& operator=(const config_reader&) = delete;

  int get_int(std::string_view section, std::string_view key, int default_value) const;
  std::string get_string(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

 private:
  IConfigReader* source_;
};

class setting : public config_reader {
 public:
  using config_reader::config_reader;

  // The first call creates the process-wide instance; later calls are ignored. A null source is
  // ignored too. True when this call installed it.
  static bool install(IConfigReader* source);
  // The installed instance, or null.
  static setting* instance();

  // Section "env".
  std::string ravelon_version() const { return get_string("env", "ravelon_version", ""); }
  int product_flag() const { return get_int("env", "product_flag", 0); }
  int product_release_id() const { return get_int("env", "product_release_id", 0); }
  std::string partner_id() const { return get_string("env", "partner_id", ""); }
  int generate_peerid_strategy() const { return get_int("env", "generate_peerid_strategy", 0); }
};

class stat_data : public config_reader {
 public:
  using config_reader::config_reader;

  static bool install(IConfigReader* source);
  static stat_data* instance();
};

}  // namespace qv
