// qv.config.config and its factory. Every method called on something that is not a store
// returns nil.
#include <cinttypes>
#include <new>

#include "platform/text.h"
#include "setup/scriptlib/codec/int64_math.h"
#include "setup/scriptlib/config_store.h"
#include "setup/scriptlib/script_args.h"
#include "setup/scriptlib/utility_classes.h"

namespace qv::scriptlib {
namespace {

constexpr char kConfigClass[] = "qv.config.config";

struct config_factory {};

void* get_factory(uintptr_t) {
  static config_factory instance;
  return &instance;
}

qv::config* self(lua_State* L) { return static_cast<qv::config*>(QVLRT_ToQVObject(L, 1, kConfigClass)); }

int create_instance(lua_State* L) {
  auto* store = new (std::nothrow) qv::config;
  if (store == nullptr || QVLRT_PushQVObject(L, kConfigClass, store) != 0) {
    delete store;
    lua_settop(L, 0);
    lua_pushnil(L);
  }
  return 1;
}

int config_gc(lua_State* L) {
  if (self(L) != nullptr) {
    auto** slot = static_cast<qv::config**>(lua_touserdata(L, 1));
    delete *slot;
    *slot = nullptr;
  }
  return 0;
}

int nil(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

// Unsigned decimal scan like %llu: white space, optional sign (a '-' negates modulo 2^64),
// digits; 0 when there are none.
std::uint64_t scan_u64(std::u16string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  std::uint64_t v = 0;
  bool overflow = false;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    const unsigned d = static_cast<unsigned>(text[at] - u'0');
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    v = v * 10 + d;
  }
  if (overflow) return UINT64_MAX;
  return negative ? 0 - v : v;
}

std::u16string decimal(std::uint64_t v) { return platform::utf8_to_utf16(std::to_string(v)); }

template <typename Set>
int set_value(lua_State* L, Set make_value) {
  qv::config* store = self(L);
  if (store == nullptr) return nil(L);
  bool ok = false;
  no_throw([&] { ok = store->set(arg_wide(L, 2), arg_wide(L, 3), make_value()); });
  lua_pushboolean(L, ok);
  return 1;
}

int set_uint32(lua_State* L) {
  const auto v = static_cast<std::uint32_t>(qv::int64_math::from_number_32(arg_number(L, 4, 0)));
  return set_value(L, [v] { return decimal(v); });
}

int set_uint64(lua_State* L) {
  const auto v = static_cast<std::uint64_t>(qv::int64_math::from_double(arg_number(L, 4, 0)));
  return set_value(L, [v] { return decimal(v); });
}

int set_bool(lua_State* L) {
  const bool v = lua_toboolean(L, 4) != 0;
  return set_value(L, [v] { return std::u16string(v ? u"true" : u"false"); });
}

int set_string(lua_State* L) {
  return set_value(L, [L] { return arg_wide(L, 4); });
}

// Pushes the stored item through `push`, or the default argument (index 4) when absent.
template <typename Push>
int get_value(lua_State* L, Push push) {
  qv::config* store = self(L);
  if (store == nullptr) return nil(L);
  std::optional<std::u16string> item;
  no_throw([&] { item = store->get(arg_wide(L, 2), arg_wide(L, 3)); });
  if (!item) {
    lua_pushvalue(L, 4);
    return 1;
  }
  push(*item);
  return 1;
}

int get_uint32(lua_State* L) {
  return get_value(L, [L](const std::u16string& s) {
    lua_pushnumber(L, static_cast<std::uint32_t>(scan_u64(s)));  // a 64-bit parse cut to 32 bits
  });
}

int get_uint64(lua_State* L) {
  return get_value(L, [L](const std::u16string& s) { lua_pushnumber(L, static_cast<lua_Number>(scan_u64(s))); });
}

int get_bool(lua_State* L) {
  return get_value(L, [L](const std::u16string& s) {
    lua_pushboolean(L, platform::ascii_iequals(s, std::u16string_view(u"true")) || s == u"1");
  });
}

int get_string(lua_State* L) {
  return get_value(L, [L](const std::u16string& s) { push_wide(L, s); });
}

int get_section_count(lua_State* L) {
  qv::config* store = self(L);
  if (store == nullptr) return nil(L);
  lua_pushnumber(L, static_cast<lua_Number>(store->section_count()));
  return 1;
}

// A 0-based index argument; false when missing, negative or fractional.
bool index_arg(lua_State* L, int index, std::size_t& out) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const lua_Number n = lua_tonumber(L, index);
  if (!(n >= 0) || n > 4294967295.0 || n != static_cast<lua_Number>(static_cast<std::uint64_t>(n))) return false;
  out = static_cast<std::size_t>(n);
  return true;
}

int get_section(lua_State* L) {
  qv::config* store = self(L);
  std::size_t i = 0;
  if (store == nullptr || !index_arg(L, 2, i) || store->section_at(i) == nullptr) return nil(L);
  push_wide(L, store->section_at(i)->name);
  return 1;
}

int get_item_count(lua_State* L) {
  qv::config* store = self(L);
  if (store == nullptr) return nil(L);
  std::size_t i = 0;
  const qv::config::section* s = index_arg(L, 2, i) ? store->section_at(i) : nullptr;
  lua_pushnumber(L, s ? static_cast<lua_Number>(s->items.size()) : 0);
  return 1;
}

int get_item(lua_State* L) {
  qv::config* store = self(L);
  std::size_t si = 0, ii = 0;
  const qv::config::section* s = store && index_arg(L, 2, si) ? store->section_at(si) : nullptr;
  if (s == nullptr || !index_arg(L, 3, ii) || ii >= s->items.size()) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  push_wide(L, s->items[ii].first);
  push_wide(L, s->items[ii].second);
  return 2;
}

template <typename Op>
int boolean_op(lua_State* L, Op op) {
  qv::config* store = self(L);
  if (store == nullptr) return nil(L);
  bool r = false;
  no_throw([&] { r = op(*store); });
  lua_pushboolean(L, r);
  return 1;
}

int load(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.load(arg_wide(L, 2)); });
}
int save(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.save(arg_wide(L, 2)); });
}
int is_section_exist(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.has_section(arg_wide(L, 2)); });
}
int del_section(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.remove_section(arg_wide(L, 2)); });
}
int is_item_exist(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.has_item(arg_wide(L, 2), arg_wide(L, 3)); });
}
int del_item(lua_State* L) {
  return boolean_op(L, [L](qv::config& c) { return c.remove_item(arg_wide(L, 2), arg_wide(L, 3)); });
}
int is_empty(lua_State* L) {
  return boolean_op(L, [](qv::config& c) { return c.empty(); });
}
int is_dirty(lua_State* L) {
  return boolean_op(L, [](qv::config& c) { return c.dirty(); });
}

int clear(lua_State* L) {
  qv::config* store = self(L);
  if (store == nullptr) return nil(L);
  store->clear();
  return 0;
}

const QVLRT_METHOD kConfigMethods[] = {
    {"load", load, 0},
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
    {"__gc", config_gc, 0},
    {nullptr, nullptr, 0}};

const QVLRT_METHOD kFactoryMethods[] = {{"create_instance", create_instance, 0}, {nullptr, nullptr, 0}};

}  // namespace

void RegisterConfig(QVLRT_ENV env) {
  QVLRT_RegisterClass(env, kConfigClass, kConfigMethods, 0, 0);
  QVLRT_GLOBAL_OBJ d = {get_factory, 0, "qv.config.config.factory", "qv.config.config.factory.class", kFactoryMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::scriptlib
