#include "setup/net/relay_client.h"

#include <algorithm>
#include <cstdlib>

#include "platform/message_loop.h"
#include "setup/binding/push.h"
#include "setup/net/relay_codec.h"
#include "setup/net/relay_socket_transport.h"
#include "setup/net/relay_tcp_client.h"
#include "setup/scriptlib/codec/buffer.h"

namespace qv::relay {
namespace {

using Tovrin::ORN::BufferHandle;
using Tovrin::ORN::BufferStream;

// Raised inside a protected call, so the text reaches the runtime's error callback under the
// listener's context as any script error would, and nothing unwinds native frames.
int raise_boolean_expect(lua_State* L) {
  lua_pushstring(L, "boolean expect");
  return lua_error(L);
}

void report_boolean_expect(lua_State* L) {
  const int top = lua_gettop(L);
  lua_pushcfunction(L, raise_boolean_expect);
  QVLRT_LuaCall(L, 0, 0, kListenerContext);
  lua_settop(L, top);
}

// Pushes a stream at position 0 over a new buffer holding `bytes`; nil when it cannot be made.
void push_stream_over(lua_State* L, const std::string& bytes) {
  BufferHandle* buffer = BufferHandle::CreateFromBytes(bytes);
  BufferStream* stream = buffer != nullptr ? BufferStream::Create(buffer) : nullptr;
  qv::binding::push_stream(L, stream);  // nil for null; the script object holds its own reference
  if (stream != nullptr) stream->Release();
  if (buffer != nullptr) buffer->Release();
}

// An integer result of the request callback; -1 for anything that is not a number.
long long integer_result(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return -1;
  const lua_Number n = lua_tonumber(L, index);
  if (!(n >= 0) || n > 4294967295.0) return -1;
  return static_cast<long long>(n);
}

}  // namespace

RelayListener::RelayListener(lua_State* L, int first) : BaseLuaListener(L, 0, 0) {
  request.bind(L, first);
  answer.bind(L, first + 1);
  failure.bind(L, first + 2);
}

ShubClient::ShubClient(std::uint32_t mode, id_type id) : mode_(mode), id_(id) {
  transport_ = MakeTransport();
}

ShubClient::~ShubClient() = default;

std::unique_ptr<relay_transport> ShubClient::MakeTransport() {
  // Mode 0: the overlapped TcpClient; mode 1: the message-driven socket; other modes have none
  // (Start refuses).
  auto& events = static_cast<relay_transport_events&>(*this);
  if (mode_ == 0) return std::make_unique<Tovrin::PathnetSetup::TcpClient>(events);
  if (mode_ == 1) return std::make_unique<relay_socket_transport>(events);
  return nullptr;
}

void ShubClient::ResetTransport() {
  // Mode 0 keeps its TcpClient: closed, and given the time-out again.
  if (mode_ == 0 && transport_) {
    transport_->Close();
    transport_->SetTimeout(timeout_ms_);
    return;
  }
  // Mode 1 makes its transport anew. Possibly inside one of the old one's events: that one is
  // only retired here.
  if (transport_) {
    transport_->Close();
    retired_.push_back(std::move(transport_));
  }
  transport_ = MakeTransport();
  if (transport_) transport_->SetTimeout(timeout_ms_);
}

void ShubClient::Finish() {
  state_ = client_state::finished;
  if (transport_) transport_->Close();
}

int ShubClient::SetServerInfo(const std::string& host, std::uint16_t port, const std::string& method,
                              const std::string& header_host) {
  if (state_ != client_state::created) {
    Finish();
    return 0;
  }
  host_ = host;
  port_ = port;
  header_host_ = header_host;
  request_ = {};
  request_.method = method;
  request_.request_uri = "/";
  request_.version = "HTTP/1.1";
  request_.headers.set("Connection", "Close");
  request_.headers.set("Host", header_host);
  request_.headers.set("Accept", "*.*");
  state_ = client_state::server_set;
  return 1;
}

int ShubClient::SetCallBack(lua_State* L, int first) {
  if (state_ != client_state::server_set) {
    Finish();
    return 0;
  }
  listener_ = std::make_unique<RelayListener>(L, first);
  if (transport_) transport_->SetTimeout(timeout_ms_);
  state_ = client_state::ready;
  return 1;
}

int ShubClient::SetRetryTimes(std::uint32_t limit) {
  retry_limit_ = limit;
  return 1;
}

int ShubClient::SetTimeOut(std::uint32_t milliseconds) {
  if (milliseconds != 0) {
    timeout_ms_ = milliseconds;
    if (transport_) transport_->SetTimeout(milliseconds);
  }
  return 1;
}

int ShubClient::Start() {
  if (state_ != client_state::ready && state_ != client_state::retrying) {
    TellFailure(kMisuseCode);
    Finish();
    return 0;
  }
  if (!transport_) {
    TellFailure(kNoTransportCode);
    Finish();
    return 0;
  }
  state_ = client_state::started;
  std::uint32_t refusal = 0;
  if (!transport_->Start(host_, port_, header_host_, refusal)) {
    TellFailure(refusal);
    Finish();
    return 0;
  }
  return 1;
}

bool ShubClient::TellFailure(std::uint32_t code) {
  if (!listener_ || !listener_->failure.bound()) {
    // Nobody to tell: the client simply ends.
    state_ = client_state::finished;
    return true;
  }
  bool stop = true;
  bool not_boolean = false;
  ++in_callback_;
  const int rc = listener_->failure.call(
      kListenerContext, 1,
      [&](lua_State* L) {
        lua_pushnumber(L, attempt_);
        lua_pushnumber(L, code);
        return 2;
      },
      [&](lua_State* L) {
        if (lua_type(L, -1) == LUA_TBOOLEAN)
          stop = lua_toboolean(L, -1) != 0;
        else
          not_boolean = true;
      });
  --in_callback_;
  if (rc != 0) return true;
  if (not_boolean) {
    report_boolean_expect(listener_->failure.state());
    return true;
  }
  return stop;
}

void ShubClient::FailWithRetry(std::uint32_t code) {
  const bool stop = TellFailure(code);
  if (state_ == client_state::finished) return;  // finished meanwhile (by the script, or silently)
  if (!stop && attempt_ < retry_limit_) {
    ++attempt_;
    ticks_ = kLaterTicks;
    ResetTransport();
    state_ = client_state::retrying;
    Start();
    return;
  }
  Finish();
}

void ShubClient::FailAndFinish(std::uint32_t code) {
  TellFailure(code);
  Finish();
}

void ShubClient::HandleTimeout() {
  if (state_ == client_state::retrying) return;
  FailWithRetry(kTimeoutCode);
}

void ShubClient::Tick() {
  if (inside_callback()) return;
  retired_.clear();  // no event of theirs can be running now
  if (state_ == client_state::finished) return;
  if (--ticks_ > 0) return;
  ticks_ = kLaterTicks;
  HandleTimeout();
}

void ShubClient::OnTransportConnected() {
  if (state_ != client_state::started) return;
  if (!listener_ || !listener_->request.bound()) {
    Finish();
    return;
  }
  // The request callback's four values, copied while they are on the stack.
  bool usable = false;
  std::string h_bytes, b_bytes;
  ++in_callback_;
  const int rc = listener_->request.call(
      kListenerContext, 4, [](lua_State*) { return 0; },
      [&](lua_State* L) {
        BufferHandle* h_buffer = qv::binding::to_buffer(L, -4);
        BufferHandle* b_buffer = qv::binding::to_buffer(L, -2);
        const long long h = integer_result(L, -3);
        const long long b = integer_result(L, -1);
        if (h_buffer == nullptr || b_buffer == nullptr || h <= 0 || b <= 0) return;
        // Nothing is read outside the script's buffers; H must reach the flag at offset 16.
        if (static_cast<unsigned long long>(h) > h_buffer->GetLength() ||
            static_cast<unsigned long long>(b) > b_buffer->GetLength() ||
            static_cast<std::size_t>(h) < kMinRequestHeader)
          return;
        try {
          h_bytes.assign(reinterpret_cast<const char*>(h_buffer->GetData()), static_cast<std::size_t>(h));
          b_bytes.assign(reinterpret_cast<const char*>(b_buffer->GetData()), static_cast<std::size_t>(b));
          usable = true;
        } catch (...) {
        }
      });
  --in_callback_;
  if (state_ != client_state::started) return;  // the script changed the client meanwhile
  if (rc != 0 || !usable) {
    FailAndFinish(code::bad_request_data);
    return;
  }
  std::string message;
  std::uint32_t failure = 0;
  if (!encode_request(random_number(static_cast<unsigned>(std::rand())), kKeyText, h_bytes, b_bytes, message,
                      failure)) {
    FailAndFinish(failure);
    return;
  }
  state_ = client_state::request_sent;
  if (!transport_ || !transport_->Send(message)) FailWithRetry(code::bad_request_data);
}

void ShubClient::OnTransportAnswerPiece() {
  if (state_ == client_state::request_sent) state_ = client_state::answer_incomplete;
}

void ShubClient::OnTransportAnswer(std::uint32_t status, std::string body) {
  if (state_ != client_state::request_sent && state_ != client_state::answer_incomplete) {
    if (state_ != client_state::finished) FailAndFinish(kMisuseCode);
    return;
  }
  if (status != 200) {
    FailAndFinish(status);
    return;
  }
  relay_answer answer;
  std::uint32_t failure = 0;
  if (!decode_answer(body, kKeyText, answer, failure)) {
    FailAndFinish(failure);
    return;
  }
  state_ = client_state::delivering;
  DeliverAnswer(answer.header, answer.body);
  Finish();
}

void ShubClient::DeliverAnswer(const std::string& header, const std::string& body) {
  if (!listener_ || !listener_->answer.bound()) return;
  ++in_callback_;
  listener_->answer.call(kListenerContext, [&](lua_State* L) {
    push_stream_over(L, header);
    push_stream_over(L, body);
    return 2;
  });
  --in_callback_;
}

void ShubClient::OnTransportError(std::uint32_t code) {
  if (state_ == client_state::finished || state_ == client_state::retrying) return;
  FailWithRetry(code);
}

// ---- the list ----

ShubClientList& ShubClientList::Get() {
  // Never destroyed: clients still listed at exit would otherwise tear down their sockets after
  // the message loop they belong to.
  static ShubClientList* list = new ShubClientList;
  return *list;
}

ShubClient* ShubClientList::Create(std::uint32_t mode) {
  auto client = std::unique_ptr<ShubClient>(new ShubClient(mode, next_id_++));
  ShubClient* raw = client.get();
  clients_.push_back(std::move(client));
  if (timer_ == 0) {
    timer_ = platform::set_thread_timer(kTickIntervalMs, [this](std::uintptr_t) {
      ++timer_ticks_;
      if (!paused_) Tick();
    });
  }
  return raw;
}

ShubClient* ShubClientList::Find(ShubClient::id_type id) const {
  for (const auto& c : clients_)
    if (c->id() == id) return c.get();
  return nullptr;
}

void ShubClientList::Tick() {
  // Finished clients go (never one whose callback is still running).
  std::vector<std::unique_ptr<ShubClient>> gone;
  for (auto& c : clients_)
    if (c->state() == client_state::finished && !c->inside_callback()) gone.push_back(std::move(c));
  clients_.erase(std::remove(clients_.begin(), clients_.end(), nullptr), clients_.end());
  gone.clear();
  // The others by id: a callback may create or finish clients while the collected ones tick.
  std::vector<ShubClient::id_type> ids;
  for (const auto& c : clients_)
    if (!c->inside_callback()) ids.push_back(c->id());
  for (ShubClient::id_type id : ids)
    if (ShubClient* c = Find(id)) c->Tick();
}

void ShubClientList::ResetForTests() {
  clients_.clear();
  if (timer_ != 0) platform::kill_thread_timer(timer_);
  timer_ = 0;
  timer_ticks_ = 0;
  paused_ = false;
}

}  // namespace qv::relay
