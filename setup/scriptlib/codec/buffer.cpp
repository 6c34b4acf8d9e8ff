/*
 * Implements reference-counted byte blocks and a cursor that reads and writes little-endian
 * numbers and length-prefixed text in them. A BufferHandle either owns its bytes or, when clipped,
 * points into the bytes of a root handle that it keeps referenced. A BufferStream holds one
 * reference on its handle plus a position that each successful call advances. Every read and write
 * first asks check_room, so a call that does not fit leaves the position where it was. The
 * code-page calls convert through the platform text helpers and reuse the length-prefixed text
 * calls.
 */
#include "setup/scriptlib/codec/buffer.h"

#include <cstring>
#include <new>

#include "platform/text.h"

namespace Tovrin::ORN {

BufferHandle::BufferHandle(std::uint8_t* data, std::uint32_t length, BufferHandle* parent)
    : data_(data), length_(length), parent_(parent) {}

// A clipped handle never frees bytes: it drops the reference it took on its root, and only the
// root, which allocated data_, frees them.
BufferHandle::~BufferHandle() {
  if (parent_ != nullptr)
    parent_->Release();
  else
    delete[] data_;
}

BufferHandle* BufferHandle::Create(std::uint32_t length) {
  // Zero length still allocates one byte so data_ is never null; the trailing () fills the block
  // with zeros.
  auto* data = new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]();
  if (data == nullptr) return nullptr;
  auto* handle = new (std::nothrow) BufferHandle(data, length, nullptr);
  // The bytes are freed here when the handle cannot be allocated, since nothing owns them yet.
  if (handle == nullptr) delete[] data;
  return handle;
}

BufferHandle* BufferHandle::CreateFromBytes(std::string_view bytes) {
  if (bytes.size() > 0xFFFFFFFFu) return nullptr;
  BufferHandle* handle = Create(static_cast<std::uint32_t>(bytes.size()));
  if (handle != nullptr && !bytes.empty()) std::memcpy(handle->data_, bytes.data(), bytes.size());
  return handle;
}

BufferHandle* BufferHandle::ClipSubBindBuffer(std::uint32_t offset, std::uint32_t length) {
  // The sum is taken in 64 bits so a huge offset cannot wrap: 0xFFFFFFFF + 2 would be 1 in 32 bits
  // and pass.
  if (std::uint64_t{offset} + length > length_) return nullptr;
  // A clip of a clip refers to the root, so releasing the middle clip cannot free bytes still in
  // use; data_ + offset is right because a clip's data_ already points into the root's bytes.
  BufferHandle* owner = parent_ != nullptr ? parent_ : this;
  auto* clip = new (std::nothrow) BufferHandle(data_ + offset, length, owner);
  if (clip != nullptr) owner->AddRef();
  return clip;
}

std::int32_t BufferHandle::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::int32_t BufferHandle::Release() {
  // acq_rel makes other threads' earlier uses visible before the last release deletes the object.
  const std::int32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

BufferStream::BufferStream(BufferHandle* buffer) : buffer_(buffer) { buffer_->AddRef(); }
BufferStream::~BufferStream() { buffer_->Release(); }

BufferStream* BufferStream::Create(BufferHandle* buffer) {
  if (buffer == nullptr) return nullptr;
  return new (std::nothrow) BufferStream(buffer);
}

std::int32_t BufferStream::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::int32_t BufferStream::Release() {
  const std::int32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

int BufferStream::check_room(std::uint64_t size) const {
  // A position at or past the end gives at_end even for size 0; otherwise a size that runs past
  // the end gives failed. With length 8, pos 7 and size 2 fail, while pos 8 and size 1 are at_end.
  if (pos_ >= buffer_->GetLength()) return buffer_status::at_end;
  if (pos_ + size > buffer_->GetLength()) return buffer_status::failed;
  return buffer_status::ok;
}

int BufferStream::WriteBytes(const void* data, std::uint32_t size) {
  const int status = check_room(size);
  if (status != buffer_status::ok) return status;
  if (size != 0) std::memcpy(buffer_->GetData() + pos_, data, size);
  pos_ += size;
  return buffer_status::ok;
}

int BufferStream::ReadBytes(void* data, std::uint32_t size) {
  const int status = check_room(size);
  if (status != buffer_status::ok) return status;
  if (size != 0) std::memcpy(data, buffer_->GetData() + pos_, size);
  pos_ += size;
  return buffer_status::ok;
}

namespace {

template <typename T>
void to_le(T v, std::uint8_t* out) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <typename T>
T from_le(const std::uint8_t* in) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{in[i]} << (8 * i));
  return v;
}

}  // namespace

int BufferStream::WriteU16(std::uint16_t v) {
  std::uint8_t b[2];
  to_le(v, b);
  return WriteBytes(b, 2);
}

int BufferStream::WriteU32(std::uint32_t v) {
  std::uint8_t b[4];
  to_le(v, b);
  return WriteBytes(b, 4);
}

int BufferStream::WriteU64(std::uint64_t v) {
  std::uint8_t b[8];
  to_le(v, b);
  return WriteBytes(b, 8);
}

int BufferStream::ReadU16(std::uint16_t& v) {
  std::uint8_t b[2];
  const int status = ReadBytes(b, 2);
  if (status == buffer_status::ok) v = from_le<std::uint16_t>(b);
  return status;
}

int BufferStream::ReadU32(std::uint32_t& v) {
  std::uint8_t b[4];
  const int status = ReadBytes(b, 4);
  if (status == buffer_status::ok) v = from_le<std::uint32_t>(b);
  return status;
}

int BufferStream::ReadU64(std::uint64_t& v) {
  std::uint8_t b[8];
  const int status = ReadBytes(b, 8);
  if (status == buffer_status::ok) v = from_le<std::uint64_t>(b);
  return status;
}

int BufferStream::WriteText(std::string_view bytes) {
  if (bytes.empty()) return buffer_status::no_data;
  if (bytes.size() > 0xFFFFFFFFu) return buffer_status::failed;
  return WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

int BufferStream::WriteTextWithLength(std::string_view bytes, bool short_length) {
  if (bytes.empty()) return buffer_status::no_data;
  const std::uint64_t limit = short_length ? 0xFFFFu : 0xFFFFFFFFu;
  if (bytes.size() > limit) return buffer_status::failed;
  const std::uint32_t prefix = short_length ? 2 : 4;
  // Room for prefix and text is checked together, so the two writes below cannot fail and their
  // statuses are not needed; at pos 17 of 32 bytes, 20 bytes with a 4-byte prefix need 41 and
  // nothing is written.
  const int status = check_room(prefix + std::uint64_t{bytes.size()});
  if (status != buffer_status::ok) return status;
  if (short_length)
    WriteU16(static_cast<std::uint16_t>(bytes.size()));
  else
    WriteU32(static_cast<std::uint32_t>(bytes.size()));
  return WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

int BufferStream::ReadTextWithLength(std::string& out, bool short_length) {
  // Kept so a count that claims more bytes than remain can be undone, leaving the prefix unread as
  // well.
  const std::uint32_t start = pos_;
  std::uint32_t length = 0;
  int status;
  if (short_length) {
    std::uint16_t n = 0;
    status = ReadU16(n);
    length = n;
  } else {
    status = ReadU32(length);
  }
  if (status != buffer_status::ok) return status;
  // A zero count reads as empty text, although the write calls refuse empty text.
  if (length == 0) {
    out.clear();
    return buffer_status::ok;
  }
  if (std::uint64_t{pos_} + length > buffer_->GetLength()) {
    pos_ = start;  // nothing of a partial string is consumed
    return buffer_status::failed;
  }
  out.assign(reinterpret_cast<const char*>(buffer_->GetData() + pos_), length);
  pos_ += length;
  return buffer_status::ok;
}

int BufferStream::WriteStringWithLength(std::string_view utf8, std::uint32_t code_page, bool short_length,
                                        std::uint32_t* written_length) {
  // Cleared first so the caller sees 0 after any failure.
  if (written_length != nullptr) *written_length = 0;
  if (utf8.empty()) return buffer_status::no_data;
  bool ok = false;
  // UTF-8 goes to UTF-16 and then to the code page; a failed conversion or an empty result is
  // reported as failed.
  const std::string bytes = platform::wide_to_multibyte(code_page, platform::utf8_to_utf16(utf8), &ok);
  if (!ok || bytes.empty()) return buffer_status::failed;
  const int status = WriteTextWithLength(bytes, short_length);
  if (status == buffer_status::ok && written_length != nullptr)
    *written_length = static_cast<std::uint32_t>(bytes.size());
  return status;
}

int BufferStream::ReadStringWithLength(std::string& utf8, std::uint32_t code_page, bool short_length) {
  // Checked before anything is read, so an unsupported code page consumes nothing.
  if (!platform::is_code_page_supported(code_page)) return buffer_status::failed;
  std::string bytes;
  const int status = ReadTextWithLength(bytes, short_length);
  if (status != buffer_status::ok) return status;
  if (bytes.empty()) {
    utf8.clear();
    return buffer_status::ok;
  }
  bool ok = false;
  utf8 = platform::utf16_to_utf8(platform::multibyte_to_wide(code_page, bytes, &ok));
  return ok ? buffer_status::ok : buffer_status::failed;
}

}  // namespace Tovrin::ORN
