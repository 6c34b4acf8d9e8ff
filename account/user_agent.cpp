/*
 * CLuaUserAgent is one process-wide object that owns a COM user agent and keeps giving it the
 * signed-in user's data. SetAccountInterfaces stores the account interfaces and creates the agent.
 * OnLoginSucceeded gives the agent the user data and VIP state, then starts a one-shot timer on a
 * hidden window; when it fires, the agent is recreated, given the data again, and a repeating
 * refresh timer takes over and does the same. OnConnectionReset stops both timers and recreates
 * the agent, and Shutdown removes the window, the interfaces and COM. The same instance is
 * registered as a script global whose methods forward to the agent, log each call and report only
 * S_OK as success.
 */
#include "account/user_agent.h"

#include <new>
#include <string>

#include "account/module_log.h"
#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/push.h"
#include "setup/binding/script_class.h"

// Lines under the class's own function names, as the module's other classes write them.
#define AGENT_LOG(function, ...)                                                                       \
  ::qv::account::log_write(::qv::account::kLogLevel, function, ::qv::account::log_file_word(__FILE__), \
                           __LINE__, __VA_ARGS__)

namespace qv::account {
namespace {

namespace kit = qv::binding;

// Converts text for the %s arguments of log lines.
std::string u8(std::u16string_view text) { return platform::utf16_to_utf8(text); }

constexpr char16_t kWindowClass[] = u"LuaUserAgentWnd";

}  // namespace

// Allocated on first call and never deleted, so no destructor runs at process exit; the
// function-local static is initialised once even if threads race.
CLuaUserAgent* CLuaUserAgent::GetInstance() {
  static CLuaUserAgent* const instance = new CLuaUserAgent();
  return instance;
}

CLuaUserAgent::CLuaUserAgent() { EnsureWindow(); }

// A window stays until Shutdown, so a second call does nothing. The callback handles only timer
// messages, passing the timer id from wparam to OnTimer, and answers 0 for every message.
void CLuaUserAgent::EnsureWindow() {
  if (window_) return;
  window_ = platform::create_window(
      [this](platform::window_handle, std::uint32_t msg, platform::wparam wp,
             platform::lparam) -> platform::lresult {
        if (msg == platform::wm::timer) OnTimer(wp);
        return 0;
      },
      {kWindowClass, u""});
}

void CLuaUserAgent::SetAccountInterfaces(IQVLogin* login, IQVUserIdentity* identity, IQVUserProfile* profile,
                                         IQVUserVip* vip) {
  EnsureWindow();  // gone after a Shutdown
  m_pLogin = platform::com_ptr<IQVLogin>(login);
  m_pIdentity = platform::com_ptr<IQVUserIdentity>(identity);
  m_pProfile = platform::com_ptr<IQVUserProfile>(profile);
  m_pVip = platform::com_ptr<IQVUserVip>(vip);
  CreateAgent();
}

void CLuaUserAgent::CreateAgent() {
  // The agent is an apartment-threaded server created on the script thread: that thread needs
  // COM, whether or not the host initialised it.
  if (!com_initialised_) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Only a successful CoInitializeEx is recorded, so Shutdown's CoUninitialize pairs with it; a
    // failed call is tried again on the next CreateAgent.
    com_initialised_ = SUCCEEDED(init);
  }
  const HRESULT hr = CoCreateInstance(CLSID_QVUserAgent, nullptr, CLSCTX_INPROC_SERVER, IID_IQVUserAgent,
                                      m_pUserAgent.out_void());
  AGENT_LOG("CLuaUserAgent::CreateAgent", "create m_pUserAgent hr: %x", static_cast<unsigned>(hr));
  // A failed creation leaves the agent empty, which every later use checks.
  if (FAILED(hr)) m_pUserAgent.reset();
}

void CLuaUserAgent::RecreateAgent() {
  if (m_pUserAgent) {
    // The old agent is uninitialised with the same business type before it is released.
    const HRESULT hr = m_pUserAgent->UnInitUserAgent(static_cast<std::int32_t>(m_dwBusinessType));
    AGENT_LOG("CLuaUserAgent::RecreateAgent", "UnInitUserAgent m_dwBusinessType: %d, hRet: %d",
              static_cast<int>(m_dwBusinessType), hr);
    m_pUserAgent.reset();
  }
  CreateAgent();
}

// Logs under InitUserAgent's name. It needs the agent and the login, identity and VIP interfaces;
// the profile is not read. Six key/value texts go in first, numbers as decimal text, then the VIP
// flag for the vas id of the last login, and only then InitUserAgent.
void CLuaUserAgent::GiveUserData() {
  constexpr const char* fn = "CLuaUserAgent::InitUserAgent";
  if (!m_pUserAgent) {
    AGENT_LOG(fn, "m_pUserAgent NULL");
    return;
  }
  if (!m_pLogin || !m_pIdentity || !m_pVip) {
    AGENT_LOG(fn, "account component NULL");
    return;
  }
  // A getter that fails gives 0 or the empty text, as the account object's getters do.
  std::uint64_t user_no = 0, new_no = 0;
  platform::bstr user_name, nick_name, session_id, jump_key;
  if (FAILED(m_pIdentity->GetUserID(&user_no))) user_no = 0;
  if (FAILED(m_pIdentity->GetUserName(user_name.out()))) user_name = platform::bstr();
  if (FAILED(m_pIdentity->GetNickName(nick_name.out()))) nick_name = platform::bstr();
  if (FAILED(m_pIdentity->GetSessionID(session_id.out()))) session_id = platform::bstr();
  if (FAILED(m_pLogin->GetJumpKey(0, jump_key.out()))) jump_key = platform::bstr();
  if (FAILED(m_pIdentity->GetUserNewID(&new_no))) new_no = 0;
  const std::u16string items[][2] = {
      {u"UserNo", platform::utf8_to_utf16(std::to_string(user_no))},
      {u"UserName", user_name.str()},
      {u"NickName", nick_name.str()},
      {u"Sessionid", session_id.str()},
      {u"JumpKey", jump_key.str()},
      {u"UserNewNumberName", platform::utf8_to_utf16(std::to_string(new_no))},
  };
  for (const auto& item : items) {
    const platform::bstr key(item[0]), value(item[1]);
    // Results are not checked; one failing item does not stop the others.
    m_pUserAgent->SetUserInfo(key.get(), value.get());
  }
  std::int32_t is_vip = 0;
  // A failed call counts as not VIP, the same as a zero answer.
  const bool bIsVip = SUCCEEDED(m_pVip->GetIsVip(vas_id_, &is_vip)) && is_vip != 0;
  AGENT_LOG(fn, "%s", bIsVip ? "bIsVip true" : "bIsVip false");
  m_pUserAgent->SetIsVip(bIsVip ? 1 : 0);
  const HRESULT hr = m_pUserAgent->InitUserAgent(static_cast<std::int32_t>(m_dwBusinessType));
  AGENT_LOG(fn, "InitUserAgent m_dwBusinessType: %d, hRet: %d", static_cast<int>(m_dwBusinessType), hr);
}

// Timers exist only with a window, so after Shutdown both calls do nothing.
void CLuaUserAgent::SetTimer(std::uintptr_t id, std::uint32_t ms) {
  if (window_) platform::set_timer(window_, id, ms);
}

void CLuaUserAgent::KillTimer(std::uintptr_t id) {
  if (window_) platform::kill_timer(window_, id);
}

void CLuaUserAgent::OnLoginSucceeded(std::int32_t vas_id) {
  // Stored for every later GiveUserData, including the timer refreshes.
  vas_id_ = vas_id;
  GiveUserData();
  // A second login starts the refresh over: one cycle runs, not two side by side.
  KillTimer(kRefreshTimer);
  SetTimer(kFirstRefreshTimer, kFirstRefreshMs);
}

// Stops any refresh cycle; a new one begins only with the next login.
void CLuaUserAgent::OnConnectionReset() {
  KillTimer(kFirstRefreshTimer);
  KillTimer(kRefreshTimer);
  RecreateAgent();
}

// The first-refresh timer is used once: it is killed on arrival and replaced by the repeating
// refresh timer. That timer keeps recreating the agent and giving the data until a reset, a new
// login or Shutdown stops it.
void CLuaUserAgent::OnTimer(std::uintptr_t id) {
  if (id == kFirstRefreshTimer) {
    KillTimer(kFirstRefreshTimer);
    RecreateAgent();
    GiveUserData();
    SetTimer(kRefreshTimer, kRefreshMs);
  } else if (id == kRefreshTimer) {
    RecreateAgent();
    GiveUserData();
  }
}

// The window goes first so no timer can call in during the release. The agent and interfaces are
// released before CoUninitialize, since COM objects must not outlive their thread's COM
// initialisation.
void CLuaUserAgent::Shutdown() {
  if (window_) {
    platform::destroy_window(window_);  // its timers go with it
    window_ = 0;
  }
  m_pUserAgent.reset();
  m_pVip.reset();
  m_pProfile.reset();
  m_pIdentity.reset();
  m_pLogin.reset();
  if (com_initialised_) {
    CoUninitialize();
    com_initialised_ = false;
  }
}

// ---- The script object "Tovrin.UserAgent".

namespace {

// The agent of the object at stack index 1; null, with the reason logged, when the object is
// not ours or has no agent.
IQVUserAgent* AgentOf(lua_State* L, const char* fn) {
  auto* object = static_cast<CLuaUserAgent*>(QVLRT_ToQVObject(L, 1, CLuaUserAgent::kClassName));
  if (!object) {
    AGENT_LOG(fn, "ppLuaUserAgent NULL");
    return nullptr;
  }
  if (!object->Agent()) {
    AGENT_LOG(fn, "m_pUserAgent NULL");
    return nullptr;
  }
  return object->Agent();
}

// Two results, false and 0, for calls whose object or agent is missing; also passed to
// kit::guarded in place of the plain false that other methods pass.
int PushFalseAndZero(lua_State* L) {
  lua_pushboolean(L, 0);
  lua_pushinteger(L, 0);
  return 2;
}

int PushFalseAndEmpty(lua_State* L) {
  lua_pushboolean(L, 0);
  lua_pushstring(L, "");
  return 2;
}

// A method that takes one business id and answers whether the call succeeded.
template <typename Call>
int IdCall(lua_State* L, const char* fn, Call call) {
  // The business id is read from stack index 2 before the guarded block. Only an exact S_OK counts
  // as success, so S_FALSE also returns false.
  const std::int32_t id = kit::integer<std::int32_t>(L, 2, 0);
  return kit::guarded(L, false, [&] {
    IQVUserAgent* agent = AgentOf(L, fn);
    if (!agent) return kit::push_value(L, false);
    const HRESULT hr = call(agent, id);
    AGENT_LOG(fn, "nBussinessId: %d, hRet: %d", id, hr);
    return kit::push_value(L, hr == S_OK);
  });
}

int Init(lua_State* L) {
  return IdCall(L, "CLuaUserAgent::Init",
                [](IQVUserAgent* a, std::int32_t id) { return a->InitUserAgent(id); });
}

int Remove(lua_State* L) {
  return IdCall(L, "CLuaUserAgent::Remove",
                [](IQVUserAgent* a, std::int32_t id) { return a->UnInitUserAgent(id); });
}

int InitEnumBussinessid(lua_State* L) {
  constexpr const char* fn = "CLuaUserAgent::InitEnumBussinessid";
  return kit::guarded(L, false, [&] {
    IQVUserAgent* agent = AgentOf(L, fn);
    if (!agent) return kit::push_value(L, false);
    const HRESULT hr = agent->InitEnumBussinessid();
    AGENT_LOG(fn, "hRet: %d", hr);
    return kit::push_value(L, hr == S_OK);
  });
}

int GetBussinessid(lua_State* L) {
  constexpr const char* fn = "CLuaUserAgent::GetBussinessid";
  return kit::guarded(L, PushFalseAndZero, [&] {
    IQVUserAgent* agent = AgentOf(L, fn);
    if (!agent) return PushFalseAndZero(L);
    std::int32_t id = 0;
    const HRESULT hr = agent->GetBussinessid(&id);
    if (hr != S_OK) id = 0;
    AGENT_LOG(fn, "nBussinessId: %d, hRet: %d", id, hr);
    lua_pushboolean(L, hr == S_OK);
    lua_pushinteger(L, id);
    return 2;
  });
}

int MoveNextBussiness(lua_State* L) {
  constexpr const char* fn = "CLuaUserAgent::MoveNextBussiness";
  return kit::guarded(L, false, [&] {
    IQVUserAgent* agent = AgentOf(L, fn);
    if (!agent) return kit::push_value(L, false);
    const HRESULT hr = agent->MoveNextBussiness();
    AGENT_LOG(fn, "hRet: %d", hr);
    return kit::push_value(L, hr == S_OK);
  });
}

int SetUserInfo(lua_State* L) {
  constexpr const char* fn = "CLuaUserAgent::SetUserInfo";
  return kit::guarded(L, false, [&] {
    const std::u16string type = kit::wide(L, 2);
    const std::u16string info = kit::wide(L, 3);
    IQVUserAgent* agent = AgentOf(L, fn);
    if (!agent) return kit::push_value(L, false);
    const platform::bstr type_text(type), info_text(info);
    // An empty text may come out as a null BSTR, so only a null for non-empty text is treated as
    // out of memory and thrown inside the guarded block.
    if ((!type.empty() && !type_text.get()) || (!info.empty() && !info_text.get())) throw std::bad_alloc();
    const HRESULT hr = agent->SetUserInfo(type_text.get(), info_text.get());
    AGENT_LOG(fn, "strType: %s, strInfo: %s, hRet: %d", u8(type).c_str(), u8(info).c_str(), hr);
    return kit::push_value(L, hr == S_OK);
  });
}

// GetSessionIdByBId and GetUserIdByBId: (business id, type) -> success and a text.
template <typename Call>
int TextByIdCall(lua_State* L, const char* fn, const char* label, Call call) {
  // Arguments come from stack indexes 2 and 3. A failed call returns and logs the empty text, not
  // whatever the out parameter holds.
  const std::int32_t id = kit::integer<std::int32_t>(L, 2, 0);
  const std::int32_t type = kit::integer<std::int32_t>(L, 3, 0);
  return kit::guarded(L, PushFalseAndEmpty, [&] {
    IQVUserAgent* agent = AgentOf(L, fn);
    if (!agent) return PushFalseAndEmpty(L);
    platform::bstr out;
    const HRESULT hr = call(agent, id, type, out.out());
    const std::u16string text = hr == S_OK ? out.str() : std::u16string();
    AGENT_LOG(fn, "nBussinessId: %d, nType: %d, %s: %s, hRet: %d", id, type, label, u8(text).c_str(), hr);
    lua_pushboolean(L, hr == S_OK);
    kit::push_wide(L, text);
    return 2;
  });
}

int GetSessionIdByBId(lua_State* L) {
  return TextByIdCall(L, "CLuaUserAgent::GetSessionIdByBId", "strSessionId",
                      [](IQVUserAgent* a, std::int32_t id, std::int32_t type, BSTR* out) {
                        return a->GetSessionIdByBId(id, type, out);
                      });
}

int GetUserIdByBId(lua_State* L) {
  return TextByIdCall(L, "CLuaUserAgent::GetUserIdByBId", "strUserId",
                      [](IQVUserAgent* a, std::int32_t id, std::int32_t type, BSTR* out) {
                        return a->GetUserIdByBId(id, type, out);
                      });
}

// The table ends with the null entry.
constexpr QVLRT_METHOD kUserAgentMethods[] = {
    {"Init", Init, 0},
    {"Remove", Remove, 0},
    {"InitEnumBussinessid", InitEnumBussinessid, 0},
    {"GetBussinessid", GetBussinessid, 0},
    {"MoveNextBussiness", MoveNextBussiness, 0},
    {"SetUserInfo", SetUserInfo, 0},
    {"GetSessionIdByBId", GetSessionIdByBId, 0},
    {"GetUserIdByBId", GetUserIdByBId, 0},
    {nullptr, nullptr, 0},
};

// The argument is ignored: every registration hands scripts the same singleton.
void* UserAgentObject(uintptr_t) { return CLuaUserAgent::GetInstance(); }

}  // namespace

void CLuaUserAgent::RegisterScriptObject(QVLRT_ENV env) {
  // A null environment registers nothing.
  if (!env) return;
  const QVLRT_GLOBAL_OBJ d = {UserAgentObject, 0, kObjectName, kClassName, kUserAgentMethods, 0};
  QVLRT_RegisterGlobalObj(env, d);
}

}  // namespace qv::account
