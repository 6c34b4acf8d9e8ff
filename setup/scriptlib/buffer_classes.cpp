// Tovrin.ORN.BufferHandle.Class and Tovrin.ORN.BufferStream.Class: each script object holds one
// reference to its native buffer or stream and gives it back in __gc.
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/buffer.h"
#include "setup/scriptlib/codec/int64_math.h"
#include "setup/scriptlib/codec_classes.h"

namespace qv::scriptlib {
namespace {

using Tovrin::ORN::BufferHandle;
using Tovrin::ORN::BufferStream;
namespace status = Tovrin::ORN::buffer_status;
namespace kit = qv::binding;

// A 32-bit unsigned argument (offsets, lengths, positions); false when missing or negative.
bool arg_u32(lua_State* L, int index, std::uint32_t& out) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const lua_Number n = lua_tonumber(L, index);
  if (!(n >= 0) || n > 4294967295.0) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

// Numbers written as integers of up to 32 bits: truncated, taken modulo 2^32.
std::uint32_t arg_bits(lua_State* L, int index) {
  return static_cast<std::uint32_t>(qv::int64_math::from_number_32(kit::number(L, index, 0)));
}

// ---- BufferHandle

int ClipSubBindBuffer(lua_State* L) {
  BufferHandle* buffer = ToBufferHandle(L, 1);
  std::uint32_t offset = 0, length = 0;
  BufferHandle* clip = nullptr;
  if (buffer != nullptr && arg_u32(L, 2, offset) && arg_u32(L, 3, length))
    clip = buffer->ClipSubBindBuffer(offset, length);
  PushBufferHandle(L, clip);
  if (clip != nullptr) clip->Release();  // the script object holds its own reference now
  return 1;
}

int GetLength(lua_State* L) {
  BufferHandle* buffer = ToBufferHandle(L, 1);
  if (buffer == nullptr)
    lua_pushnil(L);
  else
    lua_pushnumber(L, buffer->GetLength());
  return 1;
}

template <typename T>
int release_gc(lua_State* L, const char* class_name) {
  if (QVLRT_ToQVObject(L, 1, class_name) != nullptr) {
    auto** slot = static_cast<T**>(lua_touserdata(L, 1));
    (*slot)->Release();
    *slot = nullptr;
  }
  return 0;
}

int buffer_gc(lua_State* L) { return release_gc<BufferHandle>(L, kBufferHandleClass); }

// ---- BufferStream

int push_status(lua_State* L, int s) {
  lua_pushinteger(L, s);
  return 1;
}

template <typename T, typename Write>
int write_number(lua_State* L, Write w) {
  luaL_checknumber(L, 2);
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  return push_status(L, (stream->*w)(static_cast<T>(arg_bits(L, 2))));
}

int WriteByte(lua_State* L) { return write_number<std::uint8_t>(L, &BufferStream::WriteU8); }
int WriteShort(lua_State* L) { return write_number<std::uint16_t>(L, &BufferStream::WriteU16); }
int WriteInt32(lua_State* L) { return write_number<std::uint32_t>(L, &BufferStream::WriteU32); }

// Reads a T and pushes it as the script sees it (Shown), then the status.
template <typename T, typename Shown, typename Read>
int read_number(lua_State* L, Read r) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  T v = 0;
  const int s = (stream->*r)(v);
  if (s == status::ok)
    lua_pushnumber(L, static_cast<Shown>(v));
  else
    lua_pushnil(L);
  lua_pushinteger(L, s);
  return 2;
}

int ReadByte(lua_State* L) { return read_number<std::uint8_t, std::uint8_t>(L, &BufferStream::ReadU8); }
int ReadChar(lua_State* L) { return read_number<std::uint8_t, std::int8_t>(L, &BufferStream::ReadU8); }
int ReadShort(lua_State* L) { return read_number<std::uint16_t, std::int16_t>(L, &BufferStream::ReadU16); }
int ReadUShort(lua_State* L) { return read_number<std::uint16_t, std::uint16_t>(L, &BufferStream::ReadU16); }
int ReadInt32(lua_State* L) { return read_number<std::uint32_t, std::int32_t>(L, &BufferStream::ReadU32); }

int WriteInt64(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  std::int64_t v = 0;
  if (!kit::to_int64(L, 2, v)) return push_status(L, status::no_data);
  return push_status(L, stream->WriteU64(static_cast<std::uint64_t>(v)));
}

int ReadInt64(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  std::uint64_t v = 0;
  const int s = stream->ReadU64(v);
  if (s == status::ok)
    kit::push_int64(L, static_cast<std::int64_t>(v));
  else
    lua_pushnil(L);
  lua_pushinteger(L, s);
  return 2;
}

int WriteBufferHandle(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  BufferHandle* buffer = ToBufferHandle(L, 2);
  if (buffer == nullptr || buffer->GetLength() == 0) return push_status(L, status::no_data);
  return push_status(L, stream->WriteBytes(buffer->GetData(), buffer->GetLength()));
}

int WriteUTF8String(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  const std::string_view text = kit::text(L, 2);
  const int s = stream->WriteText(text);
  lua_pushinteger(L, s);
  lua_pushnumber(L, s == status::ok ? static_cast<lua_Number>(text.size()) : 0);
  return 2;
}

template <bool Short>
int WriteUTF8WithLength(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  const std::string_view text = kit::text(L, 2);
  const int s = stream->WriteTextWithLength(text, Short);
  lua_pushinteger(L, s);
  lua_pushnumber(L, s == status::ok ? static_cast<lua_Number>(text.size()) : 0);
  return 2;
}

// A text read: the text (nil unless it was read) and the status.
int read_result(lua_State* L, int s, std::string_view text) {
  if (s == status::ok)
    kit::push_bytes(L, text);
  else
    lua_pushnil(L);
  lua_pushinteger(L, s);
  return 2;
}

int read_failure(lua_State* L) { return read_result(L, status::failed, {}); }

template <bool Short>
int ReadUTF8WithLength(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  return kit::guarded(L, read_failure, [&] {
    std::string text;
    const int s = stream->ReadTextWithLength(text, Short);
    return read_result(L, s, text);
  });
}

template <bool Short>
int WriteStringWithLength(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  const std::string_view text = kit::text(L, 2);
  const std::uint32_t code_page = arg_bits(L, 3);
  auto failure = [](lua_State* S) {
    lua_pushinteger(S, status::failed);
    lua_pushnumber(S, 0);
    return 2;
  };
  return kit::guarded(L, failure, [&] {
    std::uint32_t written = 0;
    const int s = stream->WriteStringWithLength(text, code_page, Short, &written);
    lua_pushinteger(L, s);
    lua_pushnumber(L, written);
    return 2;
  });
}

template <bool Short>
int ReadStringWithLength(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  const std::uint32_t code_page = arg_bits(L, 2);
  return kit::guarded(L, read_failure, [&] {
    std::string text;
    const int s = stream->ReadStringWithLength(text, code_page, Short);
    return read_result(L, s, text);
  });
}

int GetCurrentPos(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  if (stream == nullptr)
    lua_pushnil(L);
  else
    lua_pushnumber(L, stream->GetCurrentPos());
  return 1;
}

int SetCurrentPos(lua_State* L) {
  BufferStream* stream = ToBufferStream(L, 1);
  std::uint32_t pos = 0;
  if (stream != nullptr && arg_u32(L, 2, pos)) stream->SetCurrentPos(pos);
  return 0;
}

int stream_gc(lua_State* L) { return release_gc<BufferStream>(L, kBufferStreamClass); }

const QVLRT_METHOD kBufferMethods[] = {{"ClipSubBindBuffer", ClipSubBindBuffer, 0},
                                       {"GetLength", GetLength, 0},
                                       {"__gc", buffer_gc, 0},
                                       {nullptr, nullptr, 0}};

const QVLRT_METHOD kStreamMethods[] = {
    {"WriteByte", WriteByte, 0},
    {"ReadByte", ReadByte, 0},
    {"WriteChar", WriteByte, 0},
    {"ReadChar", ReadChar, 0},
    {"WriteShort", WriteShort, 0},
    {"ReadShort", ReadShort, 0},
    {"WriteUShort", WriteShort, 0},
    {"ReadUShort", ReadUShort, 0},
    {"WriteInt32", WriteInt32, 0},
    {"ReadInt32", ReadInt32, 0},
    {"WriteUInt32", WriteInt32, 0},
    {"ReadUInt32", ReadInt32, 0},
    {"WriteInt64", WriteInt64, 0},
    {"ReadInt64", ReadInt64, 0},
    {"WriteUInt64", WriteInt64, 0},
    {"ReadUInt64", ReadInt64, 0},
    {"WriteBufferHandle", WriteBufferHandle, 0},
    {"WriteUTF8String", WriteUTF8String, 0},
    {"WriteUTF8StringWithShortLength", WriteUTF8WithLength<true>, 0},
    {"ReadUTF8StringWithShortLength", ReadUTF8WithLength<true>, 0},
    {"WriteUTF8StringWithIntLength", WriteUTF8WithLength<false>, 0},
    {"ReadUTF8StringWithIntLength", ReadUTF8WithLength<false>, 0},
    {"WriteStringWithShortLength", WriteStringWithLength<true>, 0},
    {"ReadStringWithShortLength", ReadStringWithLength<true>, 0},
    {"WriteStringWithIntLength", WriteStringWithLength<false>, 0},
    {"ReadStringWithIntLength", ReadStringWithLength<false>, 0},
    {"GetCurrentPos", GetCurrentPos, 0},
    {"SetCurrentPos", SetCurrentPos, 0},
    {"__gc", stream_gc, 0},
    {nullptr, nullptr, 0}};

}  // namespace

void RegisterBufferClasses(QVLRT_ENV env) {
  QVLRT_RegisterClass(env, kBufferHandleClass, kBufferMethods, 0, 0);
  QVLRT_RegisterClass(env, kBufferStreamClass, kStreamMethods, 0, 0);
}

void PushBufferHandle(lua_State* L, BufferHandle* buffer) {
  if (buffer == nullptr) {
    lua_pushnil(L);
    return;
  }
  buffer->AddRef();
  if (QVLRT_PushQVObject(L, kBufferHandleClass, buffer) != 0) buffer->Release();  // nil was pushed
}

void PushBufferStream(lua_State* L, BufferStream* stream) {
  if (stream == nullptr) {
    lua_pushnil(L);
    return;
  }
  stream->AddRef();
  if (QVLRT_PushQVObject(L, kBufferStreamClass, stream) != 0) stream->Release();
}

BufferHandle* ToBufferHandle(lua_State* L, int index) {
  return static_cast<BufferHandle*>(QVLRT_ToQVObject(L, index, kBufferHandleClass));
}

BufferStream* ToBufferStream(lua_State* L, int index) {
  return static_cast<BufferStream*>(QVLRT_ToQVObject(L, index, kBufferStreamClass));
}

}  // namespace qv::scriptlib
