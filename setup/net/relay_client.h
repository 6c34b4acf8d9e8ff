// The relay client: the native object behind the script class Tovrin.PathnetSetup.ShubClient. It
// sends one relay message as an HTTP POST and hands the decoded answer to the script, with a
// time-out counted in ticks of one process-wide 1000 ms thread timer and a bounded number of
// attempts.
//
// States: 0 created, 1 server set, 2 ready (callbacks set), 3 started (connecting), 4 request
// sent, 5 answer incomplete, 6 answer being delivered, 7 retrying, 8 finished (deleted at the
// next tick).
//
// Tick (every 1000 ms, UI thread): clients in state 8 are deleted; every other client not inside
// a script callback counts down (from 20, then from 10 after each time-out); at 0 a time-out is
// handled: unless retrying, the failure callback gets (attempt, 1460); false with attempts left
// starts a new attempt through state 7, anything else ends the client.
//
// Where the product's behaviour would be unsound, this client does the sound thing:
// - Script objects name their client by id; once the client is deleted every method answers nil.
// - A failure callback that answers anything but a boolean is reported to the runtime's error
//   callback as "boolean expect" and taken as true (stop); so is a failure callback that fails.
// - Without a failure callback yet (before SetCallBack succeeded) a client that would tell it is
//   finished silently.
// - Transport failures (refused, not resolved, reset, cut short) go to the failure callback with
//   their code at once and then follow the time-out rule (retry on false while attempts remain).
// - An answer status other than 200 goes to the failure callback with the status; the client ends.
// - Start from a wrong state tells the failure callback code 0.
//
// Threads: everything here runs on the UI thread (the thread of the first CreateShubClient).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVLuaRuntime.h"
#include "common/net/http_message.h"
#include "setup/binding/callback.h"
#include "setup/net/relay_transport.h"
#include "setup/scriptlib/async/lua_listener.h"

namespace qv::relay {

inline constexpr std::uint32_t kTickIntervalMs = 1000;
inline constexpr int kFirstTicks = 20;
inline constexpr int kLaterTicks = 10;
inline constexpr std::uint32_t kDefaultRetryLimit = 3;
inline constexpr std::uint32_t kDefaultTimeoutMs = 10000;
inline constexpr std::uint32_t kTimeoutCode = 1460;
inline constexpr std::uint32_t kNoTransportCode = 20100001;
inline constexpr std::uint32_t kMisuseCode = 0;
inline constexpr char16_t kListenerContext[] = u"ShubClient::CallBack";

enum class client_state : int {
  created = 0,
  server_set = 1,
  ready = 2,
  started = 3,
  request_sent = 4,
  answer_incomplete = 5,
  delivering = 6,
  retrying = 7,
  finished = 8,
};

// The script functions of one client: request, answer and failure callbacks, kept as registry
// references in the state of the script that set them.
class RelayListener : public Tovrin::ORN::BaseLuaListener {
 public:
  // The three functions at stack indexes first..first+2 (checked by the caller).
  RelayListener(lua_State* L, int first);
  qv::binding::script_callback request;
  qv::binding::script_callback answer;
  qv::binding::script_callback failure;
};

class ShubClient final : private relay_transport_events {
 public:
  using id_type = std::uint32_t;

  // Script methods; each returns what the script gets (1 or 0).
  int SetServerInfo(const std::string& host, std::uint16_t port, const std::string& method,
                    const std::string& header_host);
  // The three functions at L's indexes first..first+2 (functions, checked by the caller).
  int SetCallBack(lua_State* L, int first);
  int Start();
  int SetRetryTimes(std::uint32_t limit);
  int SetTimeOut(std::uint32_t milliseconds);

  id_type id() const { return id_; }
  client_state state() const { return state_; }
  std::uint32_t attempt() const { return attempt_; }
  int ticks() const { return ticks_; }
  std::uint32_t timeout() const { return timeout_ms_; }
  bool inside_callback() const { return in_callback_ > 0; }
  const qv::win32::net::http_request& request() const { return request_; }

  // One tick of the timer (the list calls it).
  void Tick();

  ~ShubClient() override;

 private:
  friend class ShubClientList;
  ShubClient(std::uint32_t mode, id_type id);

  // relay_transport_events
  void OnTransportConnected() override;
  void OnTransportAnswerPiece() override;
  void OnTransportAnswer(std::uint32_t status, std::string body) override;
  void OnTransportError(std::uint32_t code) override;

  std::unique_ptr<relay_transport> MakeTransport();
  void ResetTransport();
  void Finish();
  void HandleTimeout();
  // Tells the failure callback; true means stop. Without one the client is finished silently.
  bool TellFailure(std::uint32_t code);
  // A failure that may be retried (time-out, transport failure).
  void FailWithRetry(std::uint32_t code);
  // A failure that ends the client.
  void FailAndFinish(std::uint32_t code);
  void DeliverAnswer(const std::string& header, const std::string& body);

  // Fields in the product's order.
  std::uint32_t mode_;
  std::unique_ptr<relay_transport> transport_;
  client_state state_ = client_state::created;
  std::uint32_t retry_limit_ = kDefaultRetryLimit;
  std::uint32_t attempt_ = 1;
  int ticks_ = kFirstTicks;
  std::uint32_t timeout_ms_ = kDefaultTimeoutMs;
  std::string host_;
  std::uint16_t port_ = 0;
  std::unique_ptr<RelayListener> listener_;
  int in_callback_ = 0;
  qv::win32::net::http_request request_;
  // Ours: the "Host" line (the fifth argument), the script's handle, transports retired inside
  // their own events (deleted at the next tick).
  std::string header_host_;
  id_type id_;
  std::vector<std::unique_ptr<relay_transport>> retired_;
};

// The process-wide list of clients and its timer.
class ShubClientList {
 public:
  static ShubClientList& Get();

  // A new client in the list; the first one starts the timer on the calling thread.
  ShubClient* Create(std::uint32_t mode);
  // The client of that id, or null once it is deleted.
  ShubClient* Find(ShubClient::id_type id) const;
  std::size_t size() const { return clients_.size(); }

  // The timer's work: deletes finished clients, then ticks the others.
  void Tick();

  // Tests: the timer's ticks do nothing while paused (tests drive Tick themselves); Reset deletes
  // every client and stops the timer.
  void PauseTimerForTests(bool paused) { paused_ = paused; }
  void ResetForTests();
  bool TimerRunning() const { return timer_ != 0; }
  int TimerTicksSeen() const { return timer_ticks_; }

 private:
  std::vector<std::unique_ptr<ShubClient>> clients_;
  ShubClient::id_type next_id_ = 1;
  std::uintptr_t timer_ = 0;
  bool paused_ = false;
  int timer_ticks_ = 0;
};

}  // namespace qv::relay
