// Reference-counted byte blocks and a positioned little-endian reader/writer over them. Scripts
// see them as Tovrin.ORN.BufferHandle.Class and Tovrin.ORN.BufferStream.Class; native code (the
// relay client, the asynchronous file operations) creates and fills them directly.
//
// Reference counts are atomic, so a buffer filled on a worker thread can be handed to the UI
// thread; the bytes themselves must not be touched by two threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace Tovrin::ORN {

class BufferHandle {
 public:
  // A zero-filled block of `length` bytes with one reference held by the caller; nullptr when
  // the memory cannot be had.
  static BufferHandle* Create(std::uint32_t length);
  static BufferHandle* CreateFromBytes(std::string_view bytes);

  // A new handle (one reference, held by the caller) over bytes [offset, offset + length) of
  // this one, keeping this one alive; nullptr when the range does not fit.
  BufferHandle* ClipSubBindBuffer(std::uint32_t offset, std::uint32_t length);

  std::uint8_t* GetData() { return data_; }
  const std::uint8_t* GetData() const { return data_; }
  std::uint32_t GetLength() const { return length_; }

  std::int32_t AddRef();
  // Frees the handle when the last reference goes; returns the remaining count.
  std::int32_t Release();

  BufferHandle(const BufferHandle&) = delete;
  BufferHandle& operator=(const BufferHandle&) = delete;

 private:
  BufferHandle(std::uint8_t* data, std::uint32_t length, BufferHandle* parent);
  ~BufferHandle();

  std::atomic<std::int32_t> refs_{1};
  std::uint8_t* data_;
  std::uint32_t length_;
  BufferHandle* parent_;  // owner of the bytes of a clipped handle, else nullptr
};

// Status values of stream operations.
namespace buffer_status {
inline constexpr int ok = 0;
inline constexpr int failed = 1;    // did not fit, or could not be converted
inline constexpr int no_data = 2;   // nothing to write
inline constexpr int at_end = 300;  // the position is at or beyond the end
}  // namespace buffer_status

class BufferStream {
 public:
  // A stream at position 0 over `buffer` (which gains a reference); one reference for the caller.
  static BufferStream* Create(BufferHandle* buffer);

  std::int32_t AddRef();
  std::int32_t Release();

  BufferHandle* GetBuffer() const { return buffer_; }
  std::uint32_t GetCurrentPos() const { return pos_; }
  void SetCurrentPos(std::uint32_t pos) { pos_ = pos; }

  // Fixed-size little-endian numbers. A failed write or read leaves the position unchanged.
  int WriteBytes(const void* data, std::uint32_t size);
  int ReadBytes(void* data, std::uint32_t size);
  int WriteU8(std::uint8_t v) { return WriteBytes(&v, 1); }
  int WriteU16(std::uint16_t v);
  int WriteU32(std::uint32_t v);
  int WriteU64(std::uint64_t v);
  int ReadU8(std::uint8_t& v) { return ReadBytes(&v, 1); }
  int ReadU16(std::uint16_t& v);
  int ReadU32(std::uint32_t& v);
  int ReadU64(std::uint64_t& v);

  // Text with no prefix; empty text gives no_data.
  int WriteText(std::string_view bytes);
  // A 16-bit (short) or 32-bit byte count, then the bytes; empty text gives no_data, a text too
  // long for a 16-bit count gives failed. Nothing is written unless everything fits.
  int WriteTextWithLength(std::string_view bytes, bool short_length);
  int ReadTextWithLength(std::string& out, bool short_length);
  // As above, with the UTF-8 text converted to/from the Windows code page on the wire.
  int WriteStringWithLength(std::string_view utf8, std::uint32_t code_page, bool short_length,
                            std::uint32_t* written_length);
  int ReadStringWithLength(std::string& utf8, std::uint32_t code_page, bool short_length);

  BufferStream(const BufferStream&) = delete;
  BufferStream& operator=(const BufferStream&) = delete;

 private:
  explicit BufferStream(BufferHandle* buffer);
  ~BufferStream();
  int check_room(std::uint64_t size) const;

  std::atomic<std::int32_t> refs_{1};
  BufferHandle* buffer_;
  std::uint32_t pos_ = 0;
};

}  // namespace Tovrin::ORN
