// qv.config.config and its factory. Every method called on something that is not a store
// returns nil.
#include <cinttypes>

#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/int64_math.h"
#include "setup/scriptlib/config_store.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

namespace kit = qv::binding;

// Names passed to `config_class` as its template parameter: the script class name, the factory's
// global row and the factory method's name.
struct config_names {
  static constexpr char class_name[] = "qv.config.config";
  static constexpr kit::global_row factory = {"qv.config.config.factory", "qv.config.config.factory.class"};
  static constexpr char factory_method[] = "create_instance";
};
using config_class = kit::script_class<qv::config, config_names>;

// Unsigned decimal scan like %llu: white space, optional sign (a '-' negates modulo 2^64),
// digits; 0 when there are none.
std::uint64_t scan_u64(std::u16string_view text) {
  // Leading spaces and the characters from \t to \r (tab, newline, vertical tab, form feed,
  // carriage return) are skipped.
  std::size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  bool negative = false;
  // A sign is taken only right before the digits; a second sign ends the scan with no digits,
  // giving 0.
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  std::uint64_t v = 0;
  bool overflow = false;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    const unsigned d = static_cast<unsigned>(text[at] - u'0');
    // v * 10 + d exceeds UINT64_MAX exactly when v > (UINT64_MAX - d) / 10. For example, v =
    // 1844674407370955161 with d = 6 overflows, while d = 5 gives exactly UINT64_MAX.
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    v = v * 10 + d;
  }
  // After an overflow the loop still consumes the remaining digits, and the result is UINT64_MAX
  // even when a '-' was given.
  if (overflow) return UINT64_MAX;
  // 0 - v wraps modulo 2^64, so "-1" gives 18446744073709551615.
  return negative ? 0 - v : v;
}

// Values are stored as decimal text, which `scan_u64` reads back.
std::u16string decimal(std::uint64_t v) { return platform::utf8_to_utf16(std::to_string(v)); }

// `make_value` is only called inside the store callback, so `set_string` reads argument 4 only
// there. Arguments 2 and 3 name where the value goes, and the bool result of `store.set` is
// pushed.
template <typename Set>
int set_value(lua_State* L, Set make_value) {
  return config_class::method(L, false, [&](qv::config& store) {
    return kit::push_value(L, store.set(kit::wide(L, 2), kit::wide(L, 3), make_value()));
  });
}

int set_uint32(lua_State* L) {
  // Argument 4 defaults to 0 and is converted before the receiver is checked, then stored as
  // unsigned 32-bit decimal text.
  const auto v = static_cast<std::uint32_t>(qv::int64_math::from_number_32(kit::number(L, 4, 0)));
  return set_value(L, [v] { return decimal(v); });
}

int set_uint64(lua_State* L) {
  // The converted value is cast to unsigned 64 bits, so a negative result is stored as its value
  // modulo 2^64.
  const auto v = static_cast<std::uint64_t>(qv::int64_math::from_double(kit::number(L, 4, 0)));
  return set_value(L, [v] { return decimal(v); });
}

int set_bool(lua_State* L) {
  // Stored as the text "true" or "false", which `get_bool` accepts back.
  const bool v = kit::truth(L, 4);
  return set_value(L, [v] { return std::u16string(v ? u"true" : u"false"); });
}

int set_string(lua_State* L) {
  return set_value(L, [L] { return kit::wide(L, 4); });
}

// The default argument (index 4): what a get gives for an absent item, or when it fails.
int push_default(lua_State* L) {
  lua_pushvalue(L, 4);
  return 1;
}

// Pushes the stored item through `push`, or the default argument when absent.
template <typename Push>
int get_value(lua_State* L, Push push) {
  // The default argument answers both an absent item and, as the fallback handed to `method`, a
  // receiver that is not a store. Each push callback pushes exactly one value.
  return config_class::method(L, push_default, [&](qv::config& store) {
    const std::optional<std::u16string> item = store.get(kit::wide(L, 2), kit::wide(L, 3));
    if (!item) return push_default(L);
    push(*item);
    return 1;
  });
}

int get_uint32(lua_State* L) {
  return get_value(L, [L](const std::u16string& s) {
    // For example, "4294967301" scans to 4294967301 and is cut to 5, and "-1" becomes 4294967295.
    lua_pushnumber(L, static_cast<std::uint32_t>(scan_u64(s)));  // a 64-bit parse cut to 32 bits
  });
}

int get_uint64(lua_State* L) {
  // The conversion to lua_Number drops precision above 2^53. For example, "18446744073709551615"
  // comes back as 1.8446744073709552e19.
  return get_value(L,
                   [L](const std::u16string& s) { lua_pushnumber(L, static_cast<lua_Number>(scan_u64(s))); });
}

int get_bool(lua_State* L) {
  return get_value(L, [L](const std::u16string& s) {
    // Only "true" in any ASCII case, or exactly "1", counts as true; "yes", "0" and "" all give
    // false.
    lua_pushboolean(L, platform::ascii_iequals(s, std::u16string_view(u"true")) || s == u"1");
  });
}

int get_string(lua_State* L) {
  return get_value(L, [L](const std::u16string& s) { kit::push_wide(L, s); });
}

int get_section_count(lua_State* L) {
  return config_class::method(L, kit::nil, [&](qv::config& store) {
    return kit::push_value(L, static_cast<lua_Number>(store.section_count()));
  });
}

// A 0-based index argument; empty when missing, negative or fractional.
std::optional<std::size_t> index_arg(lua_State* L, int index) {
  // !(*n >= 0) also rejects NaN. The round trip through uint64 rejects fractions, for example 1.5
  // becomes 1, which is not equal to 1.5. Anything above 4294967295 is rejected as well.
  const std::optional<lua_Number> n = kit::opt_number(L, index);
  if (!n || !(*n >= 0) || *n > 4294967295.0 || *n != static_cast<lua_Number>(static_cast<std::uint64_t>(*n)))
    return std::nullopt;
  return static_cast<std::size_t>(*n);
}

int get_section(lua_State* L) {
  // The index is read before the receiver is checked; a bad index just leads to nil below.
  const std::optional<std::size_t> i = index_arg(L, 2);
  return config_class::method(L, kit::nil, [&](qv::config& store) {
    const qv::config::section* s = i ? store.section_at(*i) : nullptr;
    return s ? kit::push_value(L, std::u16string_view(s->name)) : kit::push_value(L, kit::nil);
  });
}

int get_item_count(lua_State* L) {
  const std::optional<std::size_t> i = index_arg(L, 2);
  // 0 is both the fallback for a wrong receiver and the count for a bad section index.
  return config_class::method(L, lua_Number(0), [&](qv::config& store) {
    const qv::config::section* s = i ? store.section_at(*i) : nullptr;
    return kit::push_value(L, s ? static_cast<lua_Number>(s->items.size()) : lua_Number(0));
  });
}

// Keeps the result count at two for a wrong receiver, a bad section and a bad item index alike.
int two_nils(lua_State* L) {
  lua_pushnil(L);
  lua_pushnil(L);
  return 2;
}

int get_item(lua_State* L) {
  const std::optional<std::size_t> si = index_arg(L, 2);
  const std::optional<std::size_t> ii = index_arg(L, 3);
  return config_class::method(L, two_nils, [&](qv::config& store) {
    const qv::config::section* s = si ? store.section_at(*si) : nullptr;
    // The item index is range-checked here against the section's item count; the section index
    // relies on `section_at` returning null.
    if (s == nullptr || !ii || *ii >= s->items.size()) return two_nils(L);
    // The pair's first element, then its second.
    kit::push_wide(L, s->items[*ii].first);
    kit::push_wide(L, s->items[*ii].second);
    return 2;
  });
}

template <typename Op>
int boolean_op(lua_State* L, Op op) {
  // The operation's result is narrowed to bool, and false is the fallback handed to `method`.
  return config_class::method(
      L, false, [&](qv::config& store) { return kit::push_value(L, static_cast<bool>(op(store))); });
}

int load(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.load(kit::wide(L, 2)); });
}
int save(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.save(kit::wide(L, 2)); });
}
int is_section_exist(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.has_section(kit::wide(L, 2)); });
}
int del_section(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.remove_section(kit::wide(L, 2)); });
}
int is_item_exist(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.has_item(kit::wide(L, 2), kit::wide(L, 3)); });
}
int del_item(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.remove_item(kit::wide(L, 2), kit::wide(L, 3)); });
}
int is_empty(lua_State* L) {
  return boolean_op(L, [](qv::config& c) { return c.empty(); });
}
int is_dirty(lua_State* L) {
  return boolean_op(L, [](qv::config& c) { return c.dirty(); });
}

// `clear` returns no values, both on a store and on any other receiver.
int clear(lua_State* L) {
  return config_class::method(
      L, [](lua_State*) { return 0; },
      [&](qv::config& store) {
        store.clear();
        return 0;
      });
}

// The table ends with a null row; `__gc` goes to `config_class::gc`.
const QVLRT_METHOD kConfigMethods[] = {{"load", load, 0},
                                       {"save", save, 0},
                                       {"set_uint32", set_uint32, 0},
                                       {"get_uint32", get_uint32, 0},
                                       {"set_uint64", set_uint64, 0},
                                       {"get_uint64", get_uint64, 0},
                                       {"set_bool", set_bool, 0},
                                       {"get_bool", get_bool, 0},
                                       {"set_string", set_string, 0},
                                       {"get_string", get_string, 0},
                                       {"get_section_count", get_section_count, 0},
                                       {"get_section", get_section, 0},
                                       {"is_section_exist", is_section_exist, 0},
                                       {"del_section", del_section, 0},
                                       {"get_item_count", get_item_count, 0},
                                       {"get_item", get_item, 0},
                                       {"is_item_exist", is_item_exist, 0},
                                       {"del_item", del_item, 0},
                                       {"clear", clear, 0},
                                       {"is_empty", is_empty, 0},
                                       {"is_dirty", is_dirty, 0},
                                       {"__gc", config_class::gc, 0},
                                       {nullptr, nullptr, 0}};

}  // namespace

// Registers the class together with its factory name from `config_names` through
// `config_class::register_in`.
void RegisterConfig(QVLRT_ENV env) { config_class::register_in(env, kConfigMethods); }

}  // namespace qv::scriptlib
