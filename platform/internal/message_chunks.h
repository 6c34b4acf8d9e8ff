// The storage of one thread's posted messages: fixed-size chunks in a list. Posters append to
// the tail under the queue's lock; the owning thread takes the whole list at once and reads it
// without the lock. Chunks the owner has read go back to a small pool for the posters, so a
// busy queue neither allocates nor copies anything once it is warm.
#pragma once

#include <cstddef>

#include "platform/message_loop.h"

namespace platform::detail {

struct sent_call;  // a cross-thread send waiting for its result

struct queued_message {
  message msg;
  sent_call* call = nullptr;  // the sender waits on it until the owner finishes it
};

struct message_chunk {
  static constexpr std::size_t capacity = 84;  // about 4 KB with the header
  message_chunk* next = nullptr;
  std::size_t count = 0;
  queued_message items[capacity];
};

// What the owner took in: read front to back without any lock.
class message_batch {
 public:
  message_batch() = default;
  message_batch(const message_batch&) = delete;
  message_batch& operator=(const message_batch&) = delete;
  ~message_batch();

  bool empty() const { return head_ == nullptr; }
  const queued_message& front() const { return head_->items[position_]; }
  void pop_front() {
    if (++position_ == head_->count) retire_head();
  }
  // Frees the chunks read to the end beyond the first `keep`.
  void trim_read(std::size_t keep);
  // Drops what is not read yet.
  void clear();
  // Calls f for every message not read yet.
  template <typename F>
  void for_each(F f) const {
    std::size_t from = position_;
    for (message_chunk* c = head_; c; c = c->next, from = 0) {
      for (std::size_t i = from; i < c->count; ++i) f(c->items[i]);
    }
  }

 private:
  friend class message_chunks;
  void retire_head();

  message_chunk* head_ = nullptr;
  std::size_t position_ = 0;
  // Chunks read to the end, waiting to be reused.
  message_chunk* read_ = nullptr;
  message_chunk* read_tail_ = nullptr;
  std::size_t read_count_ = 0;
};

// The posters' side. Every member needs the queue's lock.
class message_chunks {
 public:
  // Enough for bursts of a few thousand messages; more is freed rather than kept.
  static constexpr std::size_t max_spare = 32;

  message_chunks() = default;
  message_chunks(const message_chunks&) = delete;
  message_chunks& operator=(const message_chunks&) = delete;
  ~message_chunks();

  bool empty() const { return head_ == nullptr; }
  void append(const queued_message& m) {
    if (!tail_ || tail_->count == message_chunk::capacity) add_chunk();
    tail_->items[tail_->count++] = m;
    ++count_;
  }
  // Hands everything appended so far to `batch`, which must have been read to the end, and
  // takes back the chunks it has read (trim them first: this is one splice). Returns how many
  // messages were handed over.
  std::size_t take_all(message_batch& batch);
  // Drops everything appended.
  void clear();
  template <typename F>
  void for_each(F f) const {
    for (message_chunk* c = head_; c; c = c->next) {
      for (std::size_t i = 0; i < c->count; ++i) f(c->items[i]);
    }
  }

 private:
  void add_chunk();

  message_chunk* head_ = nullptr;
  message_chunk* tail_ = nullptr;
  std::size_t count_ = 0;
  message_chunk* spare_ = nullptr;
  std::size_t spare_count_ = 0;
};

}  // namespace platform::detail
