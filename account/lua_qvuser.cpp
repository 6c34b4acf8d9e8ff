// Tovrin.QVUser: the script methods and the event sink (see lua_qvuser.h).
#include "account/lua_qvuser.h"

#include <json/json.h>

#include <charconv>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "account/account_hooks.h"
#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/push.h"
#include "setup/binding/script_class.h"

namespace qv::account {

namespace {

using qv::binding::nil;
using qv::binding::nothing;
using qv::binding::push_value;

// The class's names and lifetime for the binding kit: the factory pushes the one instance, and a
// script object's __gc gives nothing back (the instance is the process's).
struct qvuser_names {
  static constexpr char class_name[] = "Tovrin.QVUser";
  static constexpr qv::binding::global_row factory = {kQVUserFactoryObject, kQVUserFactoryClass};
  static constexpr char factory_method[] = "CreateInstance";
  // Each script CreateInstance gets this same process-wide object. Instance() allocates it once
  // with new and never deletes it, so release and add_ref below do nothing and a collected script
  // object leaves it alive.
  static CLuaQVUserEvent* create() { return &CLuaQVUserEvent::Instance(); }
  static void release(CLuaQVUserEvent*) {}
  static void add_ref(CLuaQVUserEvent*) {}
};
using qvuser = qv::binding::script_class<CLuaQVUserEvent, qvuser_names>;

// Null means SysAllocStringLen (see assign_wide); set_bstr_allocator swaps in another allocator,
// so an allocator that returns null can drive every E_OUTOFMEMORY path below.
bstr_allocator g_bstr_allocator = nullptr;

// A null BSTR reads as an empty view. The length comes from SysStringLen, not from a terminator,
// so embedded null characters are kept.
std::u16string_view bstr_view(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// One BSTR argument for the component, freed when the call is over.
class bstr_arg {
 public:
  // value_ starts null; SysFreeString on null does nothing, so an argument never assigned (after
  // an earlier conversion failed) is destroyed without effect.
  bstr_arg() = default;
  ~bstr_arg() { SysFreeString(value_); }
  bstr_arg(const bstr_arg&) = delete;
  bstr_arg& operator=(const bstr_arg&) = delete;

  // S_OK, or E_OUTOFMEMORY when the conversion or the BSTR cannot be allocated.
  HRESULT assign_wide(std::u16string_view wide) noexcept {
    // Falls back to SysAllocStringLen whenever no allocator has been set.
    const bstr_allocator allocate = g_bstr_allocator ? g_bstr_allocator : SysAllocStringLen;
    BSTR made = allocate(wide.data(), static_cast<std::uint32_t>(wide.size()));
    // The new string is made before the old one is freed, so a failed allocation leaves the
    // previous value in place.
    if (made == nullptr) return E_OUTOFMEMORY;
    SysFreeString(value_);
    value_ = made;
    return S_OK;
  }
  // The UTF-8 to UTF-16 conversion can throw bad_alloc; catching it here turns it into the same
  // E_OUTOFMEMORY that a failed BSTR gives.
  HRESULT assign(std::string_view utf8) noexcept {
    try {
      return assign_wide(platform::utf8_to_utf16(utf8));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  // The component gets the pointer for the call only. This object still owns the string and frees
  // it when the method's scope ends.
  operator BSTR() const { return value_; }

 private:
  BSTR value_ = nullptr;
};

// The text arguments at their stack indexes, converted in order; the first failure ends it.
HRESULT convert(lua_State* L, std::initializer_list<std::pair<bstr_arg*, int>> args) {
  // Arguments are converted in list order. For example, Init passes indexes 3, 4, 5, 7: if 4
  // fails, 5 and 7 stay null and Init answers nil before touching any state.
  for (const auto& [into, index] : args) {
    const HRESULT hr = into->assign(qv::binding::text(L, index));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Script numbers as the component's parameters.
std::int32_t int32_arg(lua_State* L, int index) {
  // The script number is narrowed with to_integer to the width of the component's parameter;
  // int64_arg does the same for the 64-bit counts.
  return qv::binding::to_integer<std::int32_t>(qv::binding::number(L, index, 0));
}
std::int64_t int64_arg(lua_State* L, int index) {
  return qv::binding::to_integer<std::int64_t>(qv::binding::number(L, index, 0));
}
// A flag: a boolean, or a number (non-zero is true); anything else is false.
BOOL flag_arg(lua_State* L, int index) {
  // Strings are neither booleans nor numbers here. For example, true and 2.5 give 1, while 0, nil
  // and "1" give 0.
  if (lua_type(L, index) == LUA_TBOOLEAN) return lua_toboolean(L, index) ? 1 : 0;
  if (lua_type(L, index) == LUA_TNUMBER) return lua_tonumber(L, index) != 0 ? 1 : 0;
  return 0;
}

// SessionLogin's user id: a number (by the defined conversion) or a string of decimal digits
// that fits 64 bits. Anything else (another type, a string that is not such a number) is none:
// a wrong user must never reach the component as 0 or a wrapped id.
std::optional<std::uint64_t> session_user_id_arg(lua_State* L, int index) {
  // A number goes through the binding's defined conversion; only a string gets the digit check
  // below.
  if (lua_type(L, index) == LUA_TNUMBER)
    return qv::binding::to_integer<std::uint64_t>(lua_tonumber(L, index));
  if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  // An empty string is rejected before from_chars, which would otherwise report an error for it
  // anyway.
  if (length == 0) return std::nullopt;
  // Any non-digit rejects the text. So "-1", "+5", " 5" and "0x10" are all none, rather than being
  // read partly.
  for (std::size_t i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports result_out_of_range past 2^64-1. For example, "18446744073709551616" is
  // none, while "18446744073709551615" is accepted.
  const auto [end, error] = std::from_chars(text, text + length, value);
  if (error != std::errc() || end != text + length) return std::nullopt;
  return value;
}

// HRESULTs go back as plain integers, so failure codes, which have the top bit set, reach the
// script as negative numbers and S_OK as 0.
int push_hresult(lua_State* L, HRESULT hr) {
  lua_pushinteger(L, hr);
  return 1;
}

// A method that calls the component: nil without it (and for a wrong self).
template <typename Body>
int component_method(lua_State* L, Body&& body) noexcept {
  // A wrong self gets nil from qvuser::method. A right self without a component gets nil here, so
  // the bodies call through m_login, m_identity, m_profile and m_vip without checking them.
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) -> int {
    if (!user.Loaded()) return push_value(L, nil);
    return body(user);
  });
}

// A module-side method that answers `value` (any push_value type) whatever the component.
template <typename Value>
int constant_method(lua_State* L, Value value) noexcept {
  // The instance is not used, but the call still goes through qvuser::method, so a wrong self gets
  // nil rather than the constant.
  return qvuser::method(L, nil, [&](CLuaQVUserEvent&) { return push_value(L, value); });
}

// ---- Getters: the value of a successful call; 0, false or "" for a failed one.

template <typename Member>
struct getter_traits;
// The one-argument form is the identity, profile and login getters. decltype(Get) picks the
// specialisation, and takes_vas tells getter whether to pass a vas id.
template <typename Interface, typename Value>
struct getter_traits<HRESULT (Interface::*)(Value*)> {
  using interface_type = Interface;
  using value_type = Value;
  static constexpr bool takes_vas = false;
};
template <typename Interface, typename Value>
struct getter_traits<HRESULT (Interface::*)(std::int32_t, Value*)> {
  using interface_type = Interface;
  using value_type = Value;
  static constexpr bool takes_vas = true;
};

// Resolved at compile time from the getter's interface. Any interface other than the first three
// is taken as the VIP one.
template <typename Interface>
Interface* part(CLuaQVUserEvent& user) {
  if constexpr (std::is_same_v<Interface, IQVLogin>)
    return user.m_login.get();
  else if constexpr (std::is_same_v<Interface, IQVUserIdentity>)
    return user.m_identity.get();
  else if constexpr (std::is_same_v<Interface, IQVUserProfile>)
    return user.m_profile.get();
  else
    return user.m_vip.get();
}

// number pushes a Lua number and flag pushes a boolean for non-zero. text only labels BSTR
// getters: the BSTR branch below ignores `how`.
enum class shown { number, flag, text };

// call(out) fills *out; pushes the value as `how` shows it.
template <typename Value, typename Call>
int push_getter_result(lua_State* L, shown how, Call&& call) {
  // platform::bstr receives the out parameter. A failed call pushes "" rather than whatever the
  // component left in it.
  if constexpr (std::is_same_v<Value, BSTR>) {
    platform::bstr out;
    const HRESULT hr = call(out.out());
    qv::binding::push_wide(L, SUCCEEDED(hr) ? out.str() : std::u16string());
    return 1;
  } else {
    // The value starts zero-initialised and is reset to 0 on failure, so a failed call shows 0 or
    // false. A successful flag of 3 shows as true.
    Value value{};
    if (FAILED(call(&value))) value = 0;
    if (how == shown::flag)
      lua_pushboolean(L, value != 0);
    else
      lua_pushnumber(L, static_cast<lua_Number>(value));
    return 1;
  }
}

// A getter without arguments (identity, profile, login), or a VIP getter: Ex takes the vas id as
// its argument, the plain form passes the default vas id.
template <auto Get, shown How, bool Ex = false>
int getter(lua_State* L) noexcept {
  using traits = getter_traits<decltype(Get)>;
  using value_type = typename traits::value_type;
  // Dispatch happens at compile time. For example, GetLevelEx(self, 7) calls GetLevel(7, &out),
  // and GetLevel(self) after Init with vas id 3 calls GetLevel(3, &out).
  return component_method(L, [&](CLuaQVUserEvent& user) {
    auto* target = part<typename traits::interface_type>(user);
    if constexpr (traits::takes_vas) {
      // Ex has effect only for getters that take a vas id; for the others the argument at 2 is
      // never read.
      const std::int32_t vas = Ex ? int32_arg(L, 2) : user.m_defaultVasId;
      return push_getter_result<value_type>(L, How,
                                            [&](value_type* out) { return (target->*Get)(vas, out); });
    } else {
      return push_getter_result<value_type>(L, How, [&](value_type* out) { return (target->*Get)(out); });
    }
  });
}

// ---- Session and login methods.

int Init(lua_State* L) noexcept {
  // Stack layout: 2 business id, 3 to 5 texts for the component, 6 vas id, 7 directory. State and
  // the hooks run even without a component; only the answer (true or nil) tells whether the
  // component was initialised.
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) -> int {
    const std::int32_t business_id = int32_arg(L, 2);
    const std::int32_t vas_id = int32_arg(L, 6);
    bstr_arg text1, text2, text3, directory;
    const HRESULT hr = convert(L, {{&text1, 3}, {&text2, 4}, {&text3, 5}, {&directory, 7}});
    // A failed conversion returns before anything changes: no vas id is stored and no hook runs.
    if (FAILED(hr)) return push_value(L, nil);
    // GetVas reports m_vasId. m_defaultVasId is what the plain VIP getters and on_login_succeeded
    // use, and SetDefaultVasID can later move it apart from m_vasId.
    user.m_vasId = vas_id;
    user.m_defaultVasId = vas_id;
    const bool loaded = user.Loaded();
    // The component's result is not looked at; a loaded component always answers true.
    if (loaded) user.m_login->Init(business_id, text1, text2, text3, vas_id, directory);
    std::u16string update_directory(bstr_view(directory));
    if (!update_directory.empty() && update_directory.back() != u'\\' && update_directory.back() != u'/')
      update_directory += u'\\';
    hooks::on_init(user.m_env, business_id, update_directory);
    return loaded ? push_value(L, true) : push_value(L, nil);
  });
}

// Connections are dropped before the component's UnInit. std::exchange zeroes each cookie, so a
// second UnInit or unload_component skips the Unadvise, because both test the cookie. The
// connection-point pointers stay held until give_back.
int UnInit(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    if (user.m_point1 && user.m_cookie1) user.m_point1->Unadvise(std::exchange(user.m_cookie1, 0));
    if (user.m_point2 && user.m_cookie2) user.m_point2->Unadvise(std::exchange(user.m_cookie2, 0));
    user.m_login->UnInit();
    return push_value(L, true);
  });
}

// Works with or without a component and returns no values. The new id applies to the next plain
// VIP getter and the next on_login_succeeded.
int SetDefaultVasID(lua_State* L) noexcept {
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) {
    user.m_defaultVasId = int32_arg(L, 2);
    return 0;
  });
}

// Passes the text to the component only; m_vasId, and therefore GetVas, keeps the value from Init.
int SetVasID(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    bstr_arg vas;
    if (FAILED(convert(L, {{&vas, 2}}))) return push_value(L, nil);
    user.m_login->SetVasID(vas);
    return 0;
  });
}

// Returns no values; the component's answer is not looked at.
int UpdateUserInfo(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    user.m_login->UpdateUserInfo();
    return 0;
  });
}

// Login's slot 5 call with the arguments at 2-4 (strings) and `flags`, `flags` + 1; clears the
// session login when the call was made.
HRESULT plain_login(lua_State* L, CLuaQVUserEvent& user, bstr_arg& name, bstr_arg& password, bstr_arg& third,
                    int flags) {
  // The two flags sit just after the texts: Login reads 5 and 6, LoginByVerifyCode reads 6 and 7.
  const BOOL flag1 = flag_arg(L, flags), flag2 = flag_arg(L, flags + 1);
  const HRESULT hr = user.m_login->Login(name, password, third, flag1, flag2);
  // Session state is cleared whatever the login answered, so IsSessionLogin is false after any
  // plain login attempt.
  user.m_loggedInBySession = false;
  user.m_sessionUserId = 0;
  return hr;
}

int Login(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    bstr_arg name, password, third;
    const HRESULT hr = convert(L, {{&name, 2}, {&password, 3}, {&third, 4}});
    // A conversion failure answers with its HRESULT, such as E_OUTOFMEMORY, not nil, and the
    // component is not called.
    if (FAILED(hr)) return push_hresult(L, hr);
    return push_hresult(L, plain_login(L, user, name, password, third, 5));
  });
}

// Texts at 2 to 4, the verify code at 5, flags at 6 and 7.
int LoginByVerifyCode(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    bstr_arg name, password, third, code;
    const HRESULT hr = convert(L, {{&name, 2}, {&password, 3}, {&third, 4}, {&code, 5}});
    if (FAILED(hr)) return push_hresult(L, hr);
    // The login runs whatever slot 16 answered; its result is the method's.
    user.m_login->SetVerifyCode(code);
    return push_hresult(L, plain_login(L, user, name, password, third, 6));
  });
}

// Stack layout: 2 user id, 3 session text, 4 and 5 numbers. An id that session_user_id_arg rejects
// answers 1 without calling the component.
int SessionLogin(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    const std::optional<std::uint64_t> user_id = session_user_id_arg(L, 2);
    if (!user_id) return push_hresult(L, 1);
    // Both numbers are read before the conversion, but the order has no effect: reading them does
    // not change the stack.
    const std::int32_t number1 = int32_arg(L, 4), number2 = int32_arg(L, 5);
    bstr_arg session;
    const HRESULT converted = convert(L, {{&session, 3}});
    if (FAILED(converted)) return push_hresult(L, converted);
    const HRESULT hr = user.m_login->SessionLogin(*user_id, session, number1, number2);
    // The session is recorded whatever hr is. For example, SessionLogin(self, "42", ...) makes
    // IsSessionLogin true and GetSessionUserID 42, even if the component refused.
    user.m_loggedInBySession = true;
    user.m_sessionUserId = *user_id;
    return push_hresult(L, hr);
  });
}

int TokenLogin(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    bstr_arg a, b, c, d;
    HRESULT hr = convert(L, {{&a, 2}, {&b, 3}, {&c, 4}, {&d, 5}});
    // A conversion failure skips the call and its HRESULT is answered in its place; KeyLogin,
    // KeyLoginEx, JumpKeyLogin, SendSms and SmsLogin follow the same pattern.
    if (SUCCEEDED(hr)) hr = user.m_login->TokenLogin(a, b, c, d);
    return push_hresult(L, hr);
  });
}

int KeyLogin(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    bstr_arg key;
    HRESULT hr = convert(L, {{&key, 2}});
    if (SUCCEEDED(hr)) hr = user.m_login->KeyLogin(key);
    return push_hresult(L, hr);
  });
}

int KeyLoginEx(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    // KeyLoginEx takes the number first (2) and the key second (3).
    const std::int32_t number = int32_arg(L, 2);
    bstr_arg key;
    HRESULT hr = convert(L, {{&key, 3}});
    if (SUCCEEDED(hr)) hr = user.m_login->KeyLoginEx(number, key);
    return push_hresult(L, hr);
  });
}

int JumpKeyLogin(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    bstr_arg key;
    HRESULT hr = convert(L, {{&key, 2}});
    if (SUCCEEDED(hr)) hr = user.m_login->JumpKeyLogin(key);
    return push_hresult(L, hr);
  });
}

int RefreshVerifyCodePicture(lua_State* L) noexcept {
  return component_method(
      L, [&](CLuaQVUserEvent& user) { return push_hresult(L, user.m_login->RefreshVerifyCodePicture()); });
}

int SendSms(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    // Texts at 2 to 4, the number at 5.
    const std::int32_t number = int32_arg(L, 5);
    bstr_arg a, b, c;
    HRESULT hr = convert(L, {{&a, 2}, {&b, 3}, {&c, 4}});
    if (SUCCEEDED(hr)) hr = user.m_login->SendSms(a, b, c, number);
    return push_hresult(L, hr);
  });
}

int SmsLogin(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    // Texts at 2, 3, 5 and 8 and numbers at 4, 6 and 7, passed interleaved in stack order: a, b,
    // number1, c, number2, number3, d.
    const std::int32_t number1 = int32_arg(L, 4), number2 = int32_arg(L, 6), number3 = int32_arg(L, 7);
    bstr_arg a, b, c, d;
    HRESULT hr = convert(L, {{&a, 2}, {&b, 3}, {&c, 5}, {&d, 8}});
    if (SUCCEEDED(hr)) hr = user.m_login->SmsLogin(a, b, number1, c, number2, number3, d);
    return push_hresult(L, hr);
  });
}

int Logout(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    const HRESULT hr = user.m_login->Logout();
    // Session and VIP state are cleared whatever Logout answered, so IsGainVip is false until the
    // next successful OnGetUserVipFinish.
    user.m_loggedInBySession = false;
    user.m_sessionUserId = 0;
    user.m_vipGained = false;
    return push_hresult(L, hr);
  });
}

int CancelLogin(lua_State* L) noexcept {
  return component_method(
      L, [&](CLuaQVUserEvent& user) { return push_hresult(L, user.m_login->CancelLogin()); });
}

// Shared by both jump key methods: GetJumpKey and LR_GetJumpKey pass 0, and GetJumpKeyNew passes
// the number at 2.
int jump_key(lua_State* L, std::int32_t number, CLuaQVUserEvent& user) {
  return push_getter_result<BSTR>(L, shown::text,
                                  [&](BSTR* out) { return user.m_login->GetJumpKey(number, out); });
}

int GetJumpKey(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) { return jump_key(L, 0, user); });
}

int GetJumpKeyNew(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) { return jump_key(L, int32_arg(L, 2), user); });
}

// Two results: whether the component took the message, and the number it gave back.
int push_channel_result(lua_State* L, HRESULT hr, std::int32_t number) {
  // The second value is 0 when the component did not write it, because the callers start it at 0.
  lua_pushboolean(L, SUCCEEDED(hr));
  lua_pushinteger(L, number);
  return 2;
}

int SendChannelMessage(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    // Stack layout: 2 type, 3 flag, 4 and 5 numbers, 6 data, 7 flag. The component's fifth
    // argument is always an empty BSTR built here.
    const BOOL flag1 = flag_arg(L, 3), flag2 = flag_arg(L, 7);
    const std::int64_t number1 = int64_arg(L, 4), number2 = int64_arg(L, 5);
    bstr_arg type, empty, data;
    // A conversion failure answers a single nil, unlike the two values of a completed call.
    if (FAILED(convert(L, {{&type, 2}, {&data, 6}})) || FAILED(empty.assign(""))) return push_value(L, nil);
    std::int32_t out = 0;
    const HRESULT hr =
        user.m_login->SendChannelMessage(type, flag1, number1, number2, empty, data, flag2, &out);
    return push_channel_result(L, hr, out);
  });
}

int SendChannelMessageEx(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    // Stack layout: 2 and 3 texts, 4 flag, 5 and 6 numbers, 7 text.
    const BOOL flag = flag_arg(L, 4);
    const std::int64_t number1 = int64_arg(L, 5), number2 = int64_arg(L, 6);
    bstr_arg text1, text2, text3;
    if (FAILED(convert(L, {{&text1, 2}, {&text2, 3}, {&text3, 7}}))) return push_value(L, nil);
    std::int32_t out = 0;
    const HRESULT hr = user.m_login->SendChannelMessageEx(text1, text2, flag, number1, number2, text3, &out);
    return push_channel_result(L, hr, out);
  });
}

int SetAuthUserState(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    // Returns no values; the component's answer is not looked at.
    user.m_login->SetAuthUserState(int32_arg(L, 2));
    return 0;
  });
}

// The report's JSON text (compact). JsonCpp writes the members sorted by name; the component
// parses the text, so their order does not matter.
std::string download_report_json(lua_State* L) {
  // Argument 2 is not read. For example, (self, x, 1024, "c", "u", 2, 30) gives
  // {"cid":"c","deadLinks":2,"dlFileSize":1024,"saveTime":30,"url":"u"}.
  Json::Value report(Json::objectValue);
  report["dlFileSize"] = Json::Int64(int64_arg(L, 3));
  report["cid"] = std::string(qv::binding::text(L, 4));
  report["url"] = std::string(qv::binding::text(L, 5));
  report["deadLinks"] = Json::Int(int32_arg(L, 6));
  report["saveTime"] = Json::Int(int32_arg(L, 7));
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, report);
}

// Sent through the channel as type "dlfile_report" with flag 0, the current time, 0, an empty
// text, the JSON and flag 1. OnChannelMessage turns a "dlfile_response" message into
// OnDownloadFileReportedFinish.
int DownloadFileReported(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    bstr_arg type, empty, data;
    HRESULT hr = type.assign("dlfile_report");
    if (SUCCEEDED(hr)) hr = empty.assign("");
    if (SUCCEEDED(hr)) {
      try {
        // The JSON build and its conversion can throw; any std::exception counts as out of memory,
        // so the script gets nil.
        hr = data.assign(download_report_json(L));
      } catch (const std::exception&) {
        hr = E_OUTOFMEMORY;
      }
    }
    if (FAILED(hr)) return push_value(L, nil);
    std::int32_t out = 0;
    // The HRESULT is not looked at; the script gets only the number the component wrote, or 0.
    user.m_login->SendChannelMessage(type, 0, _time64(nullptr), 0, empty, data, 1, &out);
    lua_pushinteger(L, out);
    return 1;
  });
}

// ---- Identity, with the three methods that are more than a getter.

int GetUserIDEx(lua_State* L) noexcept {
  return component_method(L, [&](CLuaQVUserEvent& user) {
    std::uint64_t id = 0;
    // A failed call shows 0, the same as no user.
    if (FAILED(user.m_identity->GetUserID(&id))) id = 0;
    // The int64 module's metatable when the host opened it; a bare 8-byte value otherwise.
    qv::binding::push_int64(L, static_cast<std::int64_t>(id));
    return 1;
  });
}

int IsLogIn(lua_State* L) noexcept {
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) {
    std::uint64_t id = 0;
    // Answers false without a component: Loaded() short-circuits before m_identity is used. A user
    // id of 0 also counts as not logged in.
    const bool in = user.Loaded() && SUCCEEDED(user.m_identity->GetUserID(&id)) && id != 0;
    return push_value(L, in);
  });
}

// ---- Module-side methods.

int Self(lua_State* L) noexcept {
  // Answers argument 1 itself. GetUserInfo and GetUserVipInfo map here, so a script can keep
  // calling the same object's getters on the result.
  return qvuser::method(L, nil, [&](CLuaQVUserEvent&) {
    lua_pushvalue(L, 1);
    return 1;
  });
}

int AttachEvent(lua_State* L) noexcept {
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) {
    // Event name at 2, handler at 3. The cookie written by the container is pushed, and
    // DetachEvent takes it back at 3.
    const std::u16string name = qv::binding::wide(L, 2);
    std::int32_t cookie = 0;
    user.m_events->Attach(name, L, 3, &cookie);
    lua_pushinteger(L, cookie);
    return 1;
  });
}

int DetachEvent(lua_State* L) noexcept {
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) {
    const std::u16string name = qv::binding::wide(L, 2);
    // Detaching always answers 0; the container's outcome is not reported.
    user.m_events->Detach(name, int32_arg(L, 3));
    lua_pushinteger(L, 0);
    return 1;
  });
}

int IsSessionLogin(lua_State* L) noexcept {
  // True only after SessionLogin has been called; any plain login, Logout or unload_component sets
  // it back to false.
  return qvuser::method(L, nil,
                        [&](CLuaQVUserEvent& user) { return push_value(L, user.m_loggedInBySession); });
}
int GetSessionUserID(lua_State* L) noexcept {
  // Pushed as a Lua number; 0 when there is no session login.
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) {
    return push_value(L, static_cast<lua_Number>(user.m_sessionUserId));
  });
}
int GetVas(lua_State* L) noexcept {
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) { return push_value(L, int(user.m_vasId)); });
}
// Set by OnGetUserVipFinish with result 0, cleared by Logout and unload_component.
int IsGainVip(lua_State* L) noexcept {
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) { return push_value(L, user.m_vipGained); });
}
int LR_GetErrorCode(lua_State* L) noexcept {
  return qvuser::method(L, nil, [&](CLuaQVUserEvent& user) { return push_value(L, int(user.m_errorCode)); });
}
// Fixed answers for script methods that do not call the component. Nothing pushes the binding's
// `nothing` value.
int AlwaysTrue(lua_State* L) noexcept { return constant_method(L, true); }
int AlwaysFalse(lua_State* L) noexcept { return constant_method(L, false); }
int AlwaysZero(lua_State* L) noexcept { return constant_method(L, 0); }
int AlwaysOne(lua_State* L) noexcept { return constant_method(L, 1); }
int AlwaysEmpty(lua_State* L) noexcept { return constant_method(L, ""); }
int AlwaysSign(lua_State* L) noexcept { return constant_method(L, "sign"); }
int Nothing(lua_State* L) noexcept { return constant_method(L, nothing); }

// Short names for the How argument in the method table below.
constexpr shown kNumber = shown::number;
constexpr shown kFlag = shown::flag;
constexpr shown kText = shown::text;

}  // namespace

// Script name to function; several names share one implementation (LR_GetUserID and GetUserID,
// GetUserImage and GetImgURL, LR_GetJumpKey and GetJumpKey). Each Ex row passes true so the vas id
// is read from argument 2. The null row ends the table.
const QVLRT_METHOD kQVUserMethods[] = {
    {"Init", Init, 0},
    {"UnInit", UnInit, 0},
    {"SetDefaultVasID", SetDefaultVasID, 0},
    {"SetVasID", SetVasID, 0},
    {"UpdateUserInfo", UpdateUserInfo, 0},
    {"Login", Login, 0},
    {"LoginByVerifyCode", LoginByVerifyCode, 0},
    {"SessionLogin", SessionLogin, 0},
    {"TokenLogin", TokenLogin, 0},
    {"KeyLogin", KeyLogin, 0},
    {"KeyLoginEx", KeyLoginEx, 0},
    {"RefreshVerifyCodePicture", RefreshVerifyCodePicture, 0},
    {"GetVerifyType", getter<&IQVLogin::GetVerifyType, kText>, 0},
    {"SendSms", SendSms, 0},
    {"SmsLogin", SmsLogin, 0},
    {"Logout", Logout, 0},
    {"CancelLogin", CancelLogin, 0},
    {"GetJumpKeyNew", GetJumpKeyNew, 0},
    {"GetUserInfo", Self, 0},
    {"GetUserVipInfo", Self, 0},
    {"IsLogIn", IsLogIn, 0},
    {"SendChannelMessage", SendChannelMessage, 0},
    {"SendChannelMessageEx", SendChannelMessageEx, 0},
    {"GetDeviceID", getter<&IQVLogin::GetDeviceID, kText>, 0},
    {"GetDeviceSign", getter<&IQVLogin::GetDeviceSign, kText>, 0},
    {"GetCommonParamData", getter<&IQVLogin::GetCommonParamData, kText>, 0},
    {"GetAuthUserState", getter<&IQVLogin::GetAuthUserState, kNumber>, 0},
    {"SetAuthUserState", SetAuthUserState, 0},
    {"GetSessionID", getter<&IQVUserIdentity::GetSessionID, kText>, 0},
    {"GetUserID", getter<&IQVUserIdentity::GetUserID, kNumber>, 0},
    {"GetUserIDEx", GetUserIDEx, 0},
    {"GetUserName", getter<&IQVUserIdentity::GetUserName, kText>, 0},
    {"GetUserNewID", getter<&IQVUserIdentity::GetUserNewID, kNumber>, 0},
    {"GetNickName", getter<&IQVUserIdentity::GetNickName, kText>, 0},
    {"GetAccount", getter<&IQVUserIdentity::GetAccount, kNumber>, 0},
    {"GetRank", getter<&IQVUserProfile::GetRank, kNumber>, 0},
    {"GetOrder", getter<&IQVUserProfile::GetOrder, kNumber>, 0},
    {"GetIsSubAccount", getter<&IQVUserProfile::GetIsSubAccount, kFlag>, 0},
    {"GetCountry", getter<&IQVUserProfile::GetCountry, kText>, 0},
    {"GetProvince", getter<&IQVUserProfile::GetProvince, kText>, 0},
    {"GetCity", getter<&IQVUserProfile::GetCity, kText>, 0},
    {"GetBirthday", getter<&IQVUserProfile::GetBirthday, kText>, 0},
    {"GetSex", getter<&IQVUserProfile::GetSex, kText>, 0},
    {"GetIsSpecialNum", getter<&IQVUserProfile::GetIsSpecialNum, kFlag>, 0},
    {"GetRole", getter<&IQVUserProfile::GetRole, kNumber>, 0},
    {"GetTodayScore", getter<&IQVUserProfile::GetTodayScore, kNumber>, 0},
    {"GetPersonalSign", getter<&IQVUserProfile::GetPersonalSign, kText>, 0},
    {"GetImgURL", getter<&IQVUserProfile::GetImgURL, kText>, 0},
    {"GetMobileNumber", getter<&IQVUserProfile::GetMobileNumber, kText>, 0},
    {"GetIsVip", getter<&IQVUserVip::GetIsVip, kNumber>, 0},
    {"GetIsVipEx", getter<&IQVUserVip::GetIsVip, kNumber, true>, 0},
    {"GetLevel", getter<&IQVUserVip::GetLevel, kNumber>, 0},
    {"GetLevelEx", getter<&IQVUserVip::GetLevel, kNumber, true>, 0},
    {"GetExpireDate", getter<&IQVUserVip::GetExpireDate, kText>, 0},
    {"GetExpireDateEx", getter<&IQVUserVip::GetExpireDate, kText, true>, 0},
    {"GetVipType", getter<&IQVUserVip::GetVipType, kNumber>, 0},
    {"GetVipTypeEx", getter<&IQVUserVip::GetVipType, kNumber, true>, 0},
    {"GetPayID", getter<&IQVUserVip::GetPayID, kNumber>, 0},
    {"GetPayIDEx", getter<&IQVUserVip::GetPayID, kNumber, true>, 0},
    {"GetPayName", getter<&IQVUserVip::GetPayName, kText>, 0},
    {"GetPayNameEx", getter<&IQVUserVip::GetPayName, kText, true>, 0},
    {"GetGrow", getter<&IQVUserVip::GetGrow, kNumber>, 0},
    {"GetGrowEx", getter<&IQVUserVip::GetGrow, kNumber, true>, 0},
    {"GetDayGrow", getter<&IQVUserVip::GetDayGrow, kNumber>, 0},
    {"GetDayGrowEx", getter<&IQVUserVip::GetDayGrow, kNumber, true>, 0},
    {"GetIsAutoDeduct", getter<&IQVUserVip::GetIsAutoDeduct, kFlag>, 0},
    {"GetIsAutoDeductEx", getter<&IQVUserVip::GetIsAutoDeduct, kFlag, true>, 0},
    {"GetIsRemind", getter<&IQVUserVip::GetIsRemind, kFlag>, 0},
    {"GetIsRemindEx", getter<&IQVUserVip::GetIsRemind, kFlag, true>, 0},
    {"GetIsYear", getter<&IQVUserVip::GetIsYear, kFlag>, 0},
    {"GetIsYearEx", getter<&IQVUserVip::GetIsYear, kFlag, true>, 0},
    {"GetRegisterTime", getter<&IQVUserVip::GetRegisterTime, kText>, 0},
    {"GetRegisterTimeEx", getter<&IQVUserVip::GetRegisterTime, kText, true>, 0},
    {"InitServer", AlwaysZero, 0},
    {"JumpKeyLogin", JumpKeyLogin, 0},
    {"GetJumpKey", GetJumpKey, 0},
    {"GetUserImage", getter<&IQVUserProfile::GetImgURL, kText>, 0},
    {"DownloadFileReported", DownloadFileReported, 0},
    {"UserEXPPointsReported", Nothing, 0},
    {"SetProxy", Nothing, 0},
    {"IsInitCompleted", AlwaysTrue, 0},
    {"IsSessionLogin", IsSessionLogin, 0},
    {"GetSessionUserID", GetSessionUserID, 0},
    {"GetIsName2NewNo", AlwaysFalse, 0},
    {"GetAllowScore", AlwaysZero, 0},
    {"SetAllowScore", Nothing, 0},
    {"GetAutoLoginSign", AlwaysSign, 0},
    {"GetVas", GetVas, 0},
    {"GetVelvetUserID", AlwaysZero, 0},
    {"GetVelvetVipType", AlwaysZero, 0},
    {"GetVelvetDeadTime", AlwaysZero, 0},
    {"GetVelvetIsAllowed", AlwaysZero, 0},
    {"GetVelvetServerInfo", AlwaysEmpty, 0},
    {"GetDownloadScore", AlwaysZero, 0},
    {"LR_GetErrorCode", LR_GetErrorCode, 0},
    {"LR_GetUserID", getter<&IQVUserIdentity::GetUserID, kNumber>, 0},
    {"LR_GetUserName", getter<&IQVUserIdentity::GetUserName, kText>, 0},
    {"LR_GetUserNewID", getter<&IQVUserIdentity::GetUserNewID, kNumber>, 0},
    {"LR_GetUserType", Nothing, 0},
    {"LR_GetSessionID", getter<&IQVUserIdentity::GetSessionID, kText>, 0},
    {"LR_GetJumpKey", GetJumpKey, 0},
    {"LR_GetImgURL", getter<&IQVUserProfile::GetImgURL, kText>, 0},
    {"LR_GetExpVersionFlag", AlwaysZero, 0},
    {"StartRetryLogin", Nothing, 0},
    {"EndRetryLogin", Nothing, 0},
    {"IsRetryLogin", AlwaysFalse, 0},
    {"GetCmdLine", Nothing, 0},
    {"IsGainVip", IsGainVip, 0},
    {"GetFallCode", AlwaysOne, 0},
    {"AttachEvent", AttachEvent, 0},
    {"DetachEvent", DetachEvent, 0},
    {"__gc", qvuser::gc, 0},
    {nullptr, nullptr, 0},
};

// The env is stored before registration; Init later hands it to hooks::on_init.
void register_classes(QVLRT_ENV env) {
  CLuaQVUserEvent::Instance().m_env = env;
  qvuser::register_in(env, kQVUserMethods);
}

// Passing null restores SysAllocStringLen for the BSTR arguments made later.
void set_bstr_allocator(bstr_allocator allocator) { g_bstr_allocator = allocator; }

// ---- The sink.

CLuaQVUserEvent& CLuaQVUserEvent::Instance() {
  // Never destroyed (see the header): nothing may reach the component or a Lua state at exit.
  static CLuaQVUserEvent* const instance = new CLuaQVUserEvent();
  // The function-local static is initialised once even with concurrent first calls, so every
  // caller shares one object.
  return *instance;
}

// A null out pointer is refused before anything is written. No reference is counted here, since
// the instance lives for the whole process.
HRESULT CLuaQVUserEvent::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown answers with the IQVUserEvents pointer, so comparing identities through IUnknown
  // matches the first event interface.
  if (riid == IID_IUnknown || riid == IID_IQVUserEvents) {
    *object = static_cast<IQVUserEvents*>(this);
  } else if (riid == IID_IQVUserEvents2) {
    *object = static_cast<IQVUserEvents2*>(this);
  } else {
    *object = nullptr;
    // An unknown interface also nulls *object, so a caller never keeps a stale pointer.
    return E_NOINTERFACE;
  }
  return S_OK;
}

namespace {

// A null BSTR converts to "".
std::string utf8_of(BSTR text) { return platform::utf16_to_utf8(bstr_view(text)); }

// Pushes bytes already converted (inside the protected call nothing may own a destructor).
void push_utf8(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// Runs a sink method's body: nothing thrown inside (a conversion out of memory) leaves it.
template <typename Body>
HRESULT sink_body(Body&& body) noexcept {
  // Whatever the body threw, the component is told S_OK.
  try {
    body();
  } catch (...) {
  }
  return S_OK;
}

// A hook that must not take the sink down.
template <typename Hook>
void run_hook(Hook&& hook) noexcept {
  // Used for the hooks after an event; a throwing hook is dropped, so the sink still returns S_OK.
  try {
    hook();
  } catch (...) {
  }
}

// Each field keeps its default when the JSON lacks it or has the wrong type.
struct download_response {
  std::string url;
  std::int32_t df_score = 0;
  std::int32_t allow_score = 0;
};

// The data of a "dlfile_response": none when the text is not a JSON object; a missing or
// mistyped "url" gives "", a missing, mistyped or out-of-range score 0.
std::optional<download_response> parse_download_response(const std::string& data) {
  Json::CharReaderBuilder builder;
  // Text after the value fails the parse: {"url":"a"} x gives none.
  builder["failIfExtra"] = true;
  Json::Value root;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    // A syntax error is none, so no OnDownloadFileReportedFinish is raised, though
    // OnChannelMessage still is.
    if (!reader->parse(data.data(), data.data() + data.size(), &root, &errors)) return std::nullopt;
  } catch (const std::exception&) {  // nesting beyond the reader's limit
    return std::nullopt;
  }
  // Valid JSON that is not an object, such as [1] or "x", is also none.
  if (!root.isObject()) return std::nullopt;
  download_response response;
  const Json::Value& url = root["url"];
  if (url.isString()) response.url = url.asString();
  const Json::Value& df = root["dfScore"];
  // Only an int fits: "dfScore": "5" or 3000000000 leaves it 0.
  if (df.isInt()) response.df_score = df.asInt();
  const Json::Value& allow = root["allowScore"];
  if (allow.isInt()) response.allow_score = allow.asInt();
  return response;
}

}  // namespace

template <typename Push>
void CLuaQVUserEvent::RaiseEvent(const char16_t* name, Push&& push) noexcept {
  try {
    // The container calls push to put the arguments on the stack; anything thrown while raising
    // stays here, so one event cannot stop the next.
    m_events->Raise(name, push);
  } catch (...) {
  }
}

// Handlers get this instance as a kQVUserClass object, the same one that script methods act on.
void CLuaQVUserEvent::PushSelf(lua_State* L) { QVLRT_PushQVObject(L, kQVUserClass, &Instance()); }

// The code is passed on as the handlers' only argument.
HRESULT CLuaQVUserEvent::OnNetError(std::int32_t code) {
  return sink_body([&] {
    RaiseEvent(u"OnNetError", [&](lua_State* L) {
      lua_pushinteger(L, code);
      return 1;
    });
  });
}

// The texts are converted once for both events, so a failed conversion skips both. OnLoginFinish
// gets 3 values; OnGetUserInfoFinish gets the object first, then the same 3.
HRESULT CLuaQVUserEvent::OnLoginFinish(std::int32_t result, BSTR text1, BSTR text2) {
  sink_body([&] {
    const std::string a = utf8_of(text1), b = utf8_of(text2);
    RaiseEvent(u"OnLoginFinish", [&](lua_State* L) {
      lua_pushinteger(L, result);
      push_utf8(L, a);
      push_utf8(L, b);
      return 3;
    });
    RaiseEvent(u"OnGetUserInfoFinish", [&](lua_State* L) {
      PushSelf(L);
      lua_pushinteger(L, result);
      push_utf8(L, a);
      push_utf8(L, b);
      return 4;
    });
  });
  // The hook runs outside sink_body and only for result 0, so handlers see the login before the
  // user agent does, and it runs even if raising threw.
  if (result == 0) run_hook([this] { hooks::on_login_succeeded(m_defaultVasId); });
  return S_OK;
}

// The flag is set outside sink_body, so it holds even when converting the texts fails.
HRESULT CLuaQVUserEvent::OnGetUserVipFinish(std::int32_t result, BSTR text1, BSTR text2) {
  // Set first, so that the handlers already see it.
  if (result == 0) m_vipGained = true;
  return sink_body([&] {
    const std::string a = utf8_of(text1), b = utf8_of(text2);
    RaiseEvent(u"OnGetUserVipFinish", [&](lua_State* L) {
      PushSelf(L);
      lua_pushinteger(L, result);
      push_utf8(L, a);
      push_utf8(L, b);
      return 4;
    });
  });
}

HRESULT CLuaQVUserEvent::OnLogoutFinish(std::int32_t result, BSTR text1, BSTR text2) {
  return sink_body([&] {
    const std::string a = utf8_of(text1), b = utf8_of(text2);
    RaiseEvent(u"OnLogoutFinish", [&](lua_State* L) {
      lua_pushinteger(L, result);
      push_utf8(L, a);
      push_utf8(L, b);
      return 3;
    });
  });
}

// The handlers get true only for a result of 1; any other value, 0 included, gives false.
HRESULT CLuaQVUserEvent::OnGetVerifyPicure(std::int32_t result, BSTR text) {
  return sink_body([&] {
    const std::string a = utf8_of(text);
    RaiseEvent(u"OnGetVerifyPicure", [&](lua_State* L) {
      lua_pushboolean(L, result == 1);
      push_utf8(L, a);
      return 2;
    });
  });
}

namespace {
// Handlers of these events are called with no arguments.
int push_none(lua_State*) { return 0; }
}  // namespace

// The event is raised first, so handlers run before the user agent resets its connection;
// OnFallLine and OnSessionTimeout do the same.
HRESULT CLuaQVUserEvent::OnKickOut() {
  sink_body([&] { RaiseEvent(u"OnKickOut", push_none); });
  run_hook(hooks::on_connection_reset);
  return S_OK;
}

HRESULT CLuaQVUserEvent::OnFallLine() {
  sink_body([&] { RaiseEvent(u"OnFallLine", push_none); });
  run_hook(hooks::on_connection_reset);
  return S_OK;
}

HRESULT CLuaQVUserEvent::OnSessionTimeout() {
  sink_body([&] { RaiseEvent(u"OnSessionTimeout", push_none); });
  run_hook(hooks::on_connection_reset);
  return S_OK;
}

HRESULT CLuaQVUserEvent::OnChannelMessage(BSTR type, BSTR data) {
  return sink_body([&] {
    const std::string t = utf8_of(type), d = utf8_of(data);
    // A "dlfile_response" raises OnDownloadFileReportedFinish first, when its data parses.
    // OnChannelMessage follows for every type, this one included.
    if (t == "dlfile_response") {
      if (const std::optional<download_response> response = parse_download_response(d)) {
        // For example, {"url":"u","dfScore":3} gives handlers "u", 3 and 0.
        RaiseEvent(u"OnDownloadFileReportedFinish", [&](lua_State* L) {
          push_utf8(L, response->url);
          lua_pushinteger(L, response->df_score);
          lua_pushinteger(L, response->allow_score);
          return 3;
        });
      }
    }
    RaiseEvent(u"OnChannelMessage", [&](lua_State* L) {
      push_utf8(L, t);
      push_utf8(L, d);
      return 2;
    });
  });
}

// The number is the handlers' only argument.
HRESULT CLuaQVUserEvent::OnChannelMessageACK(std::int32_t number) {
  return sink_body([&] {
    RaiseEvent(u"OnChannelMessageACK", [&](lua_State* L) {
      lua_pushinteger(L, number);
      return 1;
    });
  });
}

// Handlers get the result, the text and the four numbers in parameter order.
HRESULT CLuaQVUserEvent::OnReportFileStatFinish(std::int32_t result, BSTR text, std::int32_t number1,
                                                std::int32_t number2, std::int32_t number3,
                                                std::int32_t number4) {
  return sink_body([&] {
    const std::string a = utf8_of(text);
    RaiseEvent(u"OnReportFileStatFinish", [&](lua_State* L) {
      lua_pushinteger(L, result);
      push_utf8(L, a);
      lua_pushinteger(L, number1);
      lua_pushinteger(L, number2);
      lua_pushinteger(L, number3);
      lua_pushinteger(L, number4);
      return 6;
    });
  });
}

// Handlers get no arguments, and no hook runs after this event.
HRESULT CLuaQVUserEvent::OnNetworkAnomaly() {
  return sink_body([&] { RaiseEvent(u"OnNetworkAnomaly", push_none); });
}

// All three texts are converted before raising, so one failed conversion drops the event.
HRESULT CLuaQVUserEvent::OnChannelMessageEx(BSTR text1, BSTR text2, BSTR text3) {
  return sink_body([&] {
    const std::string a = utf8_of(text1), b = utf8_of(text2), c = utf8_of(text3);
    RaiseEvent(u"OnChannelMessageEx", [&](lua_State* L) {
      push_utf8(L, a);
      push_utf8(L, b);
      push_utf8(L, c);
      return 3;
    });
  });
}

// The result goes first, followed by the three texts in parameter order.
HRESULT CLuaQVUserEvent::OnGetMobileVerifyFinish(std::int32_t result, BSTR text1, BSTR text2, BSTR text3) {
  return sink_body([&] {
    const std::string a = utf8_of(text1), b = utf8_of(text2), c = utf8_of(text3);
    RaiseEvent(u"OnGetMobileVerifyFinish", [&](lua_State* L) {
      lua_pushinteger(L, result);
      push_utf8(L, a);
      push_utf8(L, b);
      push_utf8(L, c);
      return 4;
    });
  });
}

// Handlers get the result and the text.
HRESULT CLuaQVUserEvent::OnAuthUserResult(std::int32_t result, BSTR text) {
  return sink_body([&] {
    const std::string a = utf8_of(text);
    RaiseEvent(u"OnAuthUserResult", [&](lua_State* L) {
      lua_pushinteger(L, result);
      push_utf8(L, a);
      return 2;
    });
  });
}

}  // namespace qv::account
