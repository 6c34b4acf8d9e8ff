/*
 * Exercises BufferStream statuses and positions, number and text round trips, code-page strings,
 * the sharing and lifetime of clipped BufferHandles, and reference counting from several threads.
 */
#include "setup/scriptlib/codec/buffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Tovrin::ORN::BufferHandle;
using Tovrin::ORN::BufferStream;
namespace st = Tovrin::ORN::buffer_status;

// Holds the creator's references; the stream keeps its own on the buffer, so the buffer is freed
// by whichever release comes last.
struct stream_holder {
  explicit stream_holder(std::uint32_t length) {
    buffer = BufferHandle::Create(length);
    stream = BufferStream::Create(buffer);
  }
  ~stream_holder() {
    stream->Release();
    buffer->Release();
  }
  BufferHandle* buffer;
  BufferStream* stream;
};

TEST(BufferStream, FourByteBufferTakesOneInt32) {
  stream_holder h(4);
  EXPECT_EQ(h.stream->WriteU32(0x01020304), st::ok);
  // The position is now 4, equal to the length, so the second write reports at_end, not failed.
  EXPECT_EQ(h.stream->WriteU32(5), st::at_end);
  const std::uint8_t* d = h.buffer->GetData();
  EXPECT_EQ(d[0], 4);  // little-endian
  EXPECT_EQ(d[3], 1);
}

TEST(BufferStream, StatusTable) {
  struct row {
    std::uint32_t length, pos;
    std::uint32_t size;
    int status;
    std::uint32_t pos_after;
  } rows[] = {
      {8, 0, 8, st::ok, 8}, {8, 4, 8, st::failed, 4}, {8, 8, 1, st::at_end, 8}, {8, 9, 1, st::at_end, 9},
      {8, 7, 1, st::ok, 8}, {8, 7, 2, st::failed, 7}, {0, 0, 1, st::at_end, 0},
  };
  // {8,4,8} needs 12 of 8 bytes and fails without moving; {8,9,1} starts past the end and is
  // at_end; {0,0,1} shows an empty buffer gives at_end. Reading uses the same room check and so
  // gives the same status.
  for (const auto& r : rows) {
    stream_holder h(r.length);
    h.stream->SetCurrentPos(r.pos);
    std::vector<std::uint8_t> bytes(r.size, 0xAB);
    EXPECT_EQ(h.stream->WriteBytes(bytes.data(), r.size), r.status)
        << r.length << "/" << r.pos << "/" << r.size;
    EXPECT_EQ(h.stream->GetCurrentPos(), r.pos_after);
    h.stream->SetCurrentPos(r.pos);
    EXPECT_EQ(h.stream->ReadBytes(bytes.data(), r.size), r.status);
  }
}

TEST(BufferStream, NumbersRoundTrip) {
  stream_holder h(1 + 2 + 4 + 8);
  EXPECT_EQ(h.stream->WriteU8(0xFE), st::ok);
  EXPECT_EQ(h.stream->WriteU16(0xBEEF), st::ok);
  EXPECT_EQ(h.stream->WriteU32(0xDEADBEEF), st::ok);
  EXPECT_EQ(h.stream->WriteU64(0x0123456789ABCDEFull), st::ok);
  h.stream->SetCurrentPos(0);
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  EXPECT_EQ(h.stream->ReadU8(a), st::ok);
  EXPECT_EQ(h.stream->ReadU16(b), st::ok);
  EXPECT_EQ(h.stream->ReadU32(c), st::ok);
  EXPECT_EQ(h.stream->ReadU64(d), st::ok);
  EXPECT_EQ(a, 0xFE);
  EXPECT_EQ(b, 0xBEEF);
  EXPECT_EQ(c, 0xDEADBEEFu);
  EXPECT_EQ(d, 0x0123456789ABCDEFull);
  // All 15 bytes are consumed, so the position equals the length and one more byte is at_end.
  EXPECT_EQ(h.stream->ReadU8(a), st::at_end);
}

TEST(BufferStream, TextsWithLengths) {
  stream_holder h(32);
  EXPECT_EQ(h.stream->WriteTextWithLength("hello", true), st::ok);
  EXPECT_EQ(h.stream->WriteTextWithLength("", true), st::no_data);
  EXPECT_EQ(h.stream->WriteTextWithLength("world!", false), st::ok);
  // Short prefix 2 + 5 bytes, then long prefix 4 + 6 bytes.
  EXPECT_EQ(h.stream->GetCurrentPos(), 2u + 5 + 4 + 6);
  EXPECT_EQ(h.stream->WriteTextWithLength(std::string(20, 'x'), false), st::failed);
  EXPECT_EQ(h.stream->GetCurrentPos(), 17u);  // nothing of the failed write
  EXPECT_EQ(h.stream->WriteText("abc"), st::ok);
  h.stream->SetCurrentPos(0);
  std::string s;
  EXPECT_EQ(h.stream->ReadTextWithLength(s, true), st::ok);
  EXPECT_EQ(s, "hello");
  EXPECT_EQ(h.stream->ReadTextWithLength(s, false), st::ok);
  EXPECT_EQ(s, "world!");
  // A length that claims more than is left: failed, position unchanged.
  h.stream->SetCurrentPos(17);
  // At 17 the bytes 'a' 'b' 'c' 0 read as the count 0x00636261, far more than the 15 bytes left,
  // so the read fails and rewinds over the prefix.
  EXPECT_EQ(h.stream->ReadTextWithLength(s, false), st::failed);
  EXPECT_EQ(h.stream->GetCurrentPos(), 17u);
}

TEST(BufferStream, CodePageStrings) {
  stream_holder h(64);
  std::uint32_t written = 0;
  // "中文" in UTF-8 becomes four bytes in code page 936.
  ASSERT_EQ(h.stream->WriteStringWithLength("\xe4\xb8\xad\xe6\x96\x87", 936, true, &written), st::ok);
  EXPECT_EQ(written, 4u);
  // Byte 0 is the low byte of the 2-byte count; the converted text starts at byte 2.
  EXPECT_EQ(h.buffer->GetData()[0], 4);
  EXPECT_EQ(h.buffer->GetData()[2], 0xD6);
  EXPECT_EQ(h.stream->WriteStringWithLength("abc", 65001, false, &written), st::ok);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(h.stream->WriteStringWithLength("x", 123456, true, &written), st::failed);
  h.stream->SetCurrentPos(0);
  std::string s;
  EXPECT_EQ(h.stream->ReadStringWithLength(s, 936, true), st::ok);
  EXPECT_EQ(s, "\xe4\xb8\xad\xe6\x96\x87");
  EXPECT_EQ(h.stream->ReadStringWithLength(s, 65001, false), st::ok);
  EXPECT_EQ(s, "abc");
}

TEST(BufferHandle, ClipSharesBytesAndKeepsOwnerAlive) {
  BufferHandle* whole = BufferHandle::CreateFromBytes("0123456789");
  ASSERT_NE(whole, nullptr);
  // 8 + 3 and 11 + 0 run past the 10 bytes; 0xFFFFFFFF + 2 is refused because the bound is checked
  // in 64 bits.
  EXPECT_EQ(whole->ClipSubBindBuffer(8, 3), nullptr);
  EXPECT_EQ(whole->ClipSubBindBuffer(11, 0), nullptr);
  EXPECT_EQ(whole->ClipSubBindBuffer(0xFFFFFFFFu, 2), nullptr);
  BufferHandle* clip = whole->ClipSubBindBuffer(2, 5);
  ASSERT_NE(clip, nullptr);
  // inner is clipped from clip but points at offset 3 of whole and references whole directly.
  BufferHandle* inner = clip->ClipSubBindBuffer(1, 2);
  ASSERT_NE(inner, nullptr);
  // whole had its own reference plus one from each clip, so releasing it leaves 2.
  EXPECT_EQ(whole->Release(), 0 + 2);  // the two clips still hold it
  EXPECT_EQ(clip->GetLength(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(clip->GetData()), 5), "23456");
  inner->GetData()[0] = 'X';
  EXPECT_EQ(std::string(reinterpret_cast<char*>(clip->GetData()), 5), "2X456");
  // Freeing clip drops one reference on whole, which stays alive for inner.
  clip->Release();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inner->GetData()), 2), "X4");
  inner->Release();  // frees everything (ASan reports a leak or a use after free otherwise)
}

TEST(BufferHandle, ReferenceCountsAcrossThreads) {
  BufferHandle* buffer = BufferHandle::Create(16);
  BufferStream* stream = BufferStream::Create(buffer);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([buffer, stream] {
      for (int i = 0; i < 10000; ++i) {
        buffer->AddRef();
        stream->AddRef();
        stream->Release();
        buffer->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each thread's releases follow its own adds, so no count reaches zero in the loops; afterwards
  // only the creator's and the stream's references remain.
  EXPECT_EQ(buffer->AddRef(), 3);  // caller + stream + this
  buffer->Release();
  stream->Release();
  // Releasing the stream deleted it and dropped its reference, so this last release frees the
  // buffer.
  EXPECT_EQ(buffer->Release(), 0);
}

}  // namespace
