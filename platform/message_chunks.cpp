/*
 * Keeps queued messages in a linked list of fixed-size chunks. A message_chunks fills chunks at
 * its tail, and take_all hands the whole list to a message_batch. The batch reads from head_ and
 * moves each finished chunk onto its read_ list. take_all later splices those read chunks into the
 * spare pool, so add_chunk can reuse them instead of allocating.
 */
#include "platform/internal/message_chunks.h"

#include <utility>

namespace platform::detail {
namespace {

void free_list(message_chunk* c) {
  while (c) {
    message_chunk* next = c->next;
    delete c;
    c = next;
  }
}

}  // namespace

message_batch::~message_batch() {
  free_list(head_);
  free_list(read_);
}

void message_batch::clear() {
  free_list(head_);
  head_ = nullptr;
  position_ = 0;
}

// Pushes the finished chunk onto the front of read_, so the newest read chunk comes first;
// read_tail_ is set only for the first chunk on an empty list.
void message_batch::retire_head() {
  message_chunk* done = head_;
  head_ = head_->next;
  position_ = 0;
  done->next = read_;
  if (!read_) read_tail_ = done;
  read_ = done;
  ++read_count_;
}

// Keeps the first keep chunks (the most recently read) and frees the rest: with 5 read and keep 2,
// the walk stops at the second chunk and frees three.
void message_batch::trim_read(std::size_t keep) {
  if (read_count_ <= keep) return;
  if (keep == 0) {
    free_list(read_);
    read_ = read_tail_ = nullptr;
    read_count_ = 0;
    return;
  }
  message_chunk* last_kept = read_;
  for (std::size_t i = 1; i < keep; ++i) last_kept = last_kept->next;
  free_list(last_kept->next);
  last_kept->next = nullptr;
  read_tail_ = last_kept;
  read_count_ = keep;
}

message_chunks::~message_chunks() {
  free_list(head_);
  free_list(spare_);
}

void message_chunks::clear() {
  free_list(head_);
  head_ = tail_ = nullptr;
  count_ = 0;
}

// A reused chunk still holds its old link and count, so both are reset.
void message_chunks::add_chunk() {
  message_chunk* c;
  if (spare_) {
    c = spare_;
    spare_ = c->next;
    --spare_count_;
    c->next = nullptr;
    c->count = 0;
  } else {
    c = new message_chunk;
  }
  if (tail_) {
    tail_->next = c;
  } else {
    head_ = c;
  }
  tail_ = c;
}

std::size_t message_chunks::take_all(message_batch& batch) {
  // The pool may end up to twice max_spare: still small, and the splice stays one step.
  if (batch.read_ && spare_count_ < max_spare) {
    batch.read_tail_->next = spare_;
    spare_ = batch.read_;
    spare_count_ += batch.read_count_;
    batch.read_ = batch.read_tail_ = nullptr;
    batch.read_count_ = 0;
  }
  batch.head_ = head_;
  batch.position_ = 0;
  head_ = tail_ = nullptr;
  return std::exchange(count_, 0);
}

}  // namespace platform::detail
