/*
 * Exposes the relay client to scripts: a global factory object that makes clients, buffers and
 * buffer streams, and a client class whose methods forward to a ShubClient. A script client object
 * stores only an id, so every client method looks its client up again in the process-wide list.
 * Arguments are read from the stack first; the body then runs through a wrapper that answers nil
 * on failure.
 */
#include "setup/net/relay_classes.h"

#include <string>

#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/net/relay_client.h"
#include "setup/scriptlib/codec/buffer.h"

namespace qv::relay {
namespace {

namespace kit = qv::binding;
using Tovrin::ORN::BufferHandle;
using Tovrin::ORN::BufferStream;

// What a script object holds: the id of its client, never the client itself, so a client
// deleted by the timer leaves the object answering nil.
struct client_handle {
  static constexpr const char* class_name = kClientClass;
  ShubClient::id_type id = 0;
};
using client_class = kit::script_class<client_handle>;

struct factory_object {
  static constexpr kit::global_row rows[] = {{kFactoryObject, kFactoryClass}};
};
using factory_class = kit::global_object<factory_object>;

// The client behind the script object at index 1, or null.
ShubClient* client_of(lua_State* L) {
  const client_handle* h = client_class::self(L);
  // The lookup runs on every call, so a client the list has already deleted gives null here.
  return h != nullptr ? ShubClientList::Get().Find(h->id) : nullptr;
}

template <typename Body>
int client_method(lua_State* L, Body&& body) noexcept {
  ShubClient* client = client_of(L);
  if (client == nullptr) return kit::push_value(L, kit::nil);
  return kit::guarded(L, kit::nil, [&] { return body(*client); });
}

int CreateShubClient(lua_State* L) {
  // Argument 2, defaulting to 0 (the overlapped TcpClient mode), read before the factory wrapper
  // runs.
  const auto mode = kit::to_wrapped<std::uint32_t>(kit::number(L, 2, 0));
  return factory_class::method(L, kit::nil, [&](factory_object&) {
    // The handle stays in a unique_ptr until push_owned is reached, so a throw from Create frees
    // it.
    auto handle = std::make_unique<client_handle>();
    handle->id = ShubClientList::Get().Create(mode)->id();
    return client_class::push_owned(L, handle.release());
  });
}

int CreateBuffer(lua_State* L) {
  const auto length = kit::opt_number(L, 2);
  return factory_class::method(L, kit::nil, [&](factory_object&) {
    // The negated test also rejects NaN; for example, -1 gives nil, while 268435456 (256 MiB) is
    // accepted and 268435457 gives nil.
    if (!length || !(*length >= 0) || *length > kMaxScriptBuffer) return kit::push_value(L, kit::nil);
    BufferHandle* buffer = BufferHandle::Create(static_cast<std::uint32_t>(*length));
    kit::push_buffer(L, buffer);
    // The creation reference is dropped once the buffer has been pushed.
    if (buffer != nullptr) buffer->Release();
    return 1;
  });
}

int CreateBufferStream(lua_State* L) {
  BufferHandle* buffer = kit::to_buffer(L, 2);
  return factory_class::method(L, kit::nil, [&](factory_object&) {
    // A non-buffer argument left buffer null, so nil is pushed.
    BufferStream* stream = buffer != nullptr ? BufferStream::Create(buffer) : nullptr;
    kit::push_stream(L, stream);
    if (stream != nullptr) stream->Release();
    return 1;
  });
}

int SetServerInfo(lua_State* L) {
  const std::string_view host = kit::text(L, 2);
  const auto port = kit::to_wrapped<std::uint16_t>(kit::number(L, 3, 0));
  const auto method = kit::opt_text(L, 4);
  const auto header_host = kit::opt_text(L, 5);
  // For example, SetServerInfo("relay", 8080) sends method POST with the Host line "relay".
  return client_method(L, [&](ShubClient& c) {
    return kit::push_value(L, c.SetServerInfo(std::string(host), port, std::string(method.value_or("POST")),
                                              std::string(header_host.value_or(host))));
  });
}

int SetCallBack(lua_State* L) {
  // Raised before any native object exists in this frame; a wrong object answers nil first.
  if (client_of(L) == nullptr) return kit::push_value(L, kit::nil);
  if (!lua_isfunction(L, 2) || !lua_isfunction(L, 3) || !lua_isfunction(L, 4)) {
    lua_pushstring(L, "function expect");
    return lua_error(L);
  }
  // first = 2, so the client takes the three functions at indexes 2 to 4.
  return client_method(L, [&](ShubClient& c) { return kit::push_value(L, c.SetCallBack(L, 2)); });
}

int Start(lua_State* L) {
  return client_method(L, [&](ShubClient& c) { return kit::push_value(L, c.Start()); });
}

int SetRetryTimes(lua_State* L) {
  // A missing count keeps the default of 3.
  const auto limit = kit::to_wrapped<std::uint32_t>(kit::number(L, 2, kDefaultRetryLimit));
  return client_method(L, [&](ShubClient& c) { return kit::push_value(L, c.SetRetryTimes(limit)); });
}

int SetTimeOut(lua_State* L) {
  // 0 passes through; ShubClient::SetTimeOut then leaves the current time-out unchanged.
  const auto ms = kit::to_wrapped<std::uint32_t>(kit::number(L, 2, 0));
  return client_method(L, [&](ShubClient& c) { return kit::push_value(L, c.SetTimeOut(ms)); });
}

constexpr QVLRT_METHOD kFactoryMethods[] = {
    {"CreateShubClient", CreateShubClient, 0},
    {"CreateBuffer", CreateBuffer, 0},
    {"CreateBufferStream", CreateBufferStream, 0},
    {nullptr, nullptr, 0},
};

// Collecting the script object does not remove its client: the list deletes a client only after it
// has finished.
constexpr QVLRT_METHOD kClientMethods[] = {
    {"SetServerInfo", SetServerInfo, 0},
    {"SetCallBack", SetCallBack, 0},
    {"Start", Start, 0},
    {"SetRetryTimes", SetRetryTimes, 0},
    {"SetTimeOut", SetTimeOut, 0},
    {"__gc", client_class::gc, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

void RegisterRelayClient(QVLRT_ENV env) {
  // The factory object is registered before the client class.
  factory_class::register_in(env, kFactoryMethods);
  client_class::register_in(env, kClientMethods);
}

}  // namespace qv::relay
