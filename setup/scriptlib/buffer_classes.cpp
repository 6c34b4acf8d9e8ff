// Tovrin.ORN.BufferHandle.Class and Tovrin.ORN.BufferStream.Class: each script object holds one
// reference to its native buffer or stream and gives it back in __gc (the kit's counted
// script_class, setup/binding/buffer_objects.h).
//
// Results for a wrong self: nil, except the reads (nil and nil) and SetCurrentPos (nothing).
// The number writes raise Lua's "number expected" error for an argument that is no number, as
// they always did; every other argument of the wrong type gives a status or nil.
#include "setup/binding/args.h"
#include "setup/binding/buffer_objects.h"
#include "setup/binding/push.h"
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
using buffer_class = kit::buffer_handle_class;
using stream_class = kit::buffer_stream_class;

// A 32-bit unsigned argument (offsets, lengths, positions): truncated; empty when missing, not a
// number, negative, NaN or beyond 2^32 - 1.
std::optional<std::uint32_t> arg_u32(lua_State* L, int index) {
  const std::optional<lua_Number> n = kit::opt_number(L, index);
  if (!n || !(*n >= 0) || *n > 4294967295.0) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// A number written as an integer of up to 32 bits: truncated, taken modulo 2^32 (NaN and the
// infinities give 0), as the int64 library converts script numbers.
std::uint32_t bits_of(lua_Number n) { return static_cast<std::uint32_t>(qv::int64_math::from_number_32(n)); }

int two_nils(lua_State* L) {
  lua_pushnil(L);
  lua_pushnil(L);
  return 2;
}

int push_status(lua_State* L, int s) {
  lua_pushinteger(L, s);
  return 1;
}

// ---- BufferHandle

int ClipSubBindBuffer(lua_State* L) {
  const std::optional<std::uint32_t> offset = arg_u32(L, 2), length = arg_u32(L, 3);
  return buffer_class::method(L, kit::nil, [&](BufferHandle& buffer) {
    if (!offset || !length) return kit::push_value(L, kit::nil);
    // The clip comes with one reference, which the script object takes over.
    return buffer_class::push_owned(L, buffer.ClipSubBindBuffer(*offset, *length));
  });
}

int GetLength(lua_State* L) {
  return buffer_class::method(L, kit::nil, [&](BufferHandle& buffer) {
    return kit::push_value(L, static_cast<lua_Number>(buffer.GetLength()));
  });
}

constexpr QVLRT_METHOD kBufferMethods[] = {{"ClipSubBindBuffer", ClipSubBindBuffer, 0},
                                           {"GetLength", GetLength, 0},
                                           {"__gc", buffer_class::gc, 0},
                                           {nullptr, nullptr, 0}};
static_assert(kit::has_method(kBufferMethods, "__gc"));

// ---- BufferStream

// Write<n>(number): the status. The number is checked first, so a missing one or another type
// raises whatever the self.
template <typename T, int (BufferStream::*Write)(T)>
int write_number(lua_State* L) {
  const auto v = static_cast<T>(bits_of(kit::check_number(L, 2)));
  return stream_class::method(L, status::failed,
                              [&](BufferStream& stream) { return push_status(L, (stream.*Write)(v)); });
}

int WriteByte(lua_State* L) { return write_number<std::uint8_t, &BufferStream::WriteU8>(L); }
int WriteShort(lua_State* L) { return write_number<std::uint16_t, &BufferStream::WriteU16>(L); }
int WriteInt32(lua_State* L) { return write_number<std::uint32_t, &BufferStream::WriteU32>(L); }

// Read<n>(): a T shown to the script as Shown (nil unless it was read), then the status.
template <typename T, typename Shown, int (BufferStream::*Read)(T&)>
int read_number(lua_State* L) {
  return stream_class::method_or(L, two_nils, two_nils, [&](BufferStream& stream) {
    T v = 0;
    const int s = (stream.*Read)(v);
    if (s == status::ok)
      lua_pushnumber(L, static_cast<Shown>(v));
    else
      lua_pushnil(L);
    lua_pushinteger(L, s);
    return 2;
  });
}

int ReadByte(lua_State* L) { return read_number<std::uint8_t, std::uint8_t, &BufferStream::ReadU8>(L); }
int ReadChar(lua_State* L) { return read_number<std::uint8_t, std::int8_t, &BufferStream::ReadU8>(L); }
int ReadShort(lua_State* L) { return read_number<std::uint16_t, std::int16_t, &BufferStream::ReadU16>(L); }
int ReadUShort(lua_State* L) { return read_number<std::uint16_t, std::uint16_t, &BufferStream::ReadU16>(L); }
int ReadInt32(lua_State* L) { return read_number<std::uint32_t, std::int32_t, &BufferStream::ReadU32>(L); }

int WriteInt64(lua_State* L) {
  std::int64_t v = 0;
  const bool given = kit::to_int64(L, 2, v);
  return stream_class::method(L, status::failed, [&](BufferStream& stream) {
    if (!given) return push_status(L, status::no_data);
    return push_status(L, stream.WriteU64(static_cast<std::uint64_t>(v)));
  });
}

int ReadInt64(lua_State* L) {
  return stream_class::method_or(L, two_nils, two_nils, [&](BufferStream& stream) {
    std::uint64_t v = 0;
    const int s = stream.ReadU64(v);
    if (s == status::ok)
      kit::push_int64(L, static_cast<std::int64_t>(v));
    else
      lua_pushnil(L);
    lua_pushinteger(L, s);
    return 2;
  });
}

int WriteBufferHandle(lua_State* L) {
  BufferHandle* buffer = kit::to_buffer(L, 2);
  return stream_class::method(L, status::failed, [&](BufferStream& stream) {
    if (buffer == nullptr || buffer->GetLength() == 0) return push_status(L, status::no_data);
    return push_status(L, stream.WriteBytes(buffer->GetData(), buffer->GetLength()));
  });
}

// A text write: the status, then the count of bytes written (0 unless it succeeded).
int write_result(lua_State* L, int s, lua_Number written) {
  lua_pushinteger(L, s);
  lua_pushnumber(L, s == status::ok ? written : 0);
  return 2;
}

int write_failure(lua_State* L) { return write_result(L, status::failed, 0); }

int WriteUTF8String(lua_State* L) {
  const std::string_view text = kit::text(L, 2);
  return stream_class::method(L, write_failure, [&](BufferStream& stream) {
    return write_result(L, stream.WriteText(text), static_cast<lua_Number>(text.size()));
  });
}

template <bool Short>
int WriteUTF8WithLength(lua_State* L) {
  const std::string_view text = kit::text(L, 2);
  return stream_class::method(L, write_failure, [&](BufferStream& stream) {
    return write_result(L, stream.WriteTextWithLength(text, Short), static_cast<lua_Number>(text.size()));
  });
}

template <bool Short>
int WriteStringWithLength(lua_State* L) {
  const std::string_view text = kit::text(L, 2);
  const std::uint32_t code_page = bits_of(kit::number(L, 3, 0));
  return stream_class::method(L, write_failure, [&](BufferStream& stream) {
    std::uint32_t written = 0;
    const int s = stream.WriteStringWithLength(text, code_page, Short, &written);
    return write_result(L, s, written);
  });
}

// A text read: the text (nil unless it was read), then the status. A read that fails for want
// of memory gives nil and 1 and consumes nothing: the length prefix it had read is put back.
template <typename Read>
int read_text(lua_State* L, Read read) {
  BufferStream* stream = stream_class::self(L);
  const std::uint32_t start = stream != nullptr ? stream->GetCurrentPos() : 0;
  auto failure = [stream, start](lua_State* S) {
    stream->SetCurrentPos(start);
    lua_pushnil(S);
    lua_pushinteger(S, status::failed);
    return 2;
  };
  return stream_class::method_or(L, two_nils, failure, [&](BufferStream& s) {
    std::string text;
    const int rc = read(s, text);
    if (rc == status::ok)
      kit::push_bytes(L, text);
    else
      lua_pushnil(L);
    lua_pushinteger(L, rc);
    return 2;
  });
}

template <bool Short>
int ReadUTF8WithLength(lua_State* L) {
  return read_text(L, [](BufferStream& s, std::string& text) { return s.ReadTextWithLength(text, Short); });
}

template <bool Short>
int ReadStringWithLength(lua_State* L) {
  const std::uint32_t code_page = bits_of(kit::number(L, 2, 0));
  return read_text(L, [code_page](BufferStream& s, std::string& text) {
    return s.ReadStringWithLength(text, code_page, Short);
  });
}

int GetCurrentPos(lua_State* L) {
  return stream_class::method(L, kit::nil, [&](BufferStream& stream) {
    return kit::push_value(L, static_cast<lua_Number>(stream.GetCurrentPos()));
  });
}

// SetCurrentPos(position): nothing; a position that is no 32-bit unsigned number moves nothing.
int SetCurrentPos(lua_State* L) {
  const std::optional<std::uint32_t> pos = arg_u32(L, 2);
  return stream_class::method_or(L, kit::nothing, kit::nothing, [&](BufferStream& stream) {
    if (pos) stream.SetCurrentPos(*pos);
    return 0;
  });
}

constexpr QVLRT_METHOD kStreamMethods[] = {{"WriteByte", WriteByte, 0},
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
                                           {"__gc", stream_class::gc, 0},
                                           {nullptr, nullptr, 0}};
static_assert(kit::has_method(kStreamMethods, "__gc"));

}  // namespace

void RegisterBufferClasses(QVLRT_ENV env) {
  buffer_class::register_in(env, kBufferMethods);
  stream_class::register_in(env, kStreamMethods);
}

}  // namespace qv::scriptlib
