// The user agent: mirrors the logged-in user's data into the maker's user-agent component
// (QVUserAgent.h, created with CoCreateInstance as an in-process server) so that the client's
// other business ids share the login, refreshes it on two timers, and offers scripts the global
// object "Tovrin.UserAgent" for per-business queries.
//
// Life cycle, driven by the account object (its hooks):
//   component loaded   SetAccountInterfaces: keeps the four account interfaces, creates the agent
//   Init               SetBusinessType + RegisterScriptObject
//   login result 0     OnLoginSucceeded: gives the data, arms timer 3126 (5 minutes) and stops
//                      3125, so one refresh cycle runs after each login
//   timer 3126         stopped; the agent re-created, given the data; timer 3125 (15 minutes,
//                      repeating) armed
//   timer 3125         the agent re-created and given the data
//   kick-out, fall, session time-out   OnConnectionReset: both timers stopped, the agent
//                      re-created without data
//   module unload      Shutdown: timers, window and every interface released
// A missing agent (class not registered, creation failed) is logged as "m_pUserAgent NULL" and
// the calls that need it are skipped.
//
// Threads: the script thread only; the instance's hidden window (its timers) lives on the thread
// that first used it.
#pragma once

#include <cstdint>

#include "QVAccount.h"
#include "QVLuaRuntime.h"
#include "QVUserAgent.h"
#include "platform/message_loop.h"

namespace qv::account {

class CLuaUserAgent {
 public:
  static constexpr std::uintptr_t kFirstRefreshTimer = 3126;
  static constexpr std::uint32_t kFirstRefreshMs = 300000;
  static constexpr std::uintptr_t kRefreshTimer = 3125;
  static constexpr std::uint32_t kRefreshMs = 900000;
  static constexpr char kObjectName[] = "Tovrin.UserAgent";
  static constexpr char kClassName[] = "Tovrin.UserAgent.Class";

  // The one instance, created on first use and never destroyed.
  static CLuaUserAgent* GetInstance();

  // Keeps the account component's interfaces (a reference each) and creates the agent.
  void SetAccountInterfaces(IQVLogin* login, IQVUserIdentity* identity, IQVUserProfile* profile,
                            IQVUserVip* vip);
  void SetBusinessType(std::uint32_t business_type) { m_dwBusinessType = business_type; }
  std::uint32_t BusinessType() const { return m_dwBusinessType; }
  // Registers "Tovrin.UserAgent" in the environment (again after each Init: same object).
  static void RegisterScriptObject(QVLRT_ENV env);

  // The vas id whose VIP flag is passed on (the account object's default vas id).
  void OnLoginSucceeded(std::int32_t vas_id);
  void OnConnectionReset();
  void OnTimer(std::uintptr_t id);
  // Stops the timers, destroys the window and releases every interface; nothing is called on
  // any of them afterwards.
  void Shutdown();

  IQVUserAgent* Agent() const { return m_pUserAgent.get(); }
  platform::window_handle Window() const { return window_; }

  CLuaUserAgent(const CLuaUserAgent&) = delete;
  CLuaUserAgent& operator=(const CLuaUserAgent&) = delete;

 private:
  CLuaUserAgent();
  ~CLuaUserAgent() = delete;  // never destroyed

  void EnsureWindow();
  void CreateAgent();
  void RecreateAgent();
  void GiveUserData();
  void SetTimer(std::uintptr_t id, std::uint32_t ms);
  void KillTimer(std::uintptr_t id);

  platform::com_ptr<IQVLogin> m_pLogin;
  platform::com_ptr<IQVUserIdentity> m_pIdentity;
  platform::com_ptr<IQVUserProfile> m_pProfile;
  platform::com_ptr<IQVUserVip> m_pVip;
  platform::com_ptr<IQVUserAgent> m_pUserAgent;
  std::uint32_t m_dwBusinessType = 0;
  std::int32_t vas_id_ = 0;
  platform::window_handle window_ = 0;
  bool com_initialised_ = false;
};

}  // namespace qv::account
