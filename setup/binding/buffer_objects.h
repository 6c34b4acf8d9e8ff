// The byte buffers and buffer streams as script objects (Tovrin.ORN.BufferHandle.Class and
// Tovrin.ORN.BufferStream.Class): their names and their reference-counted lifetime. Native code
// hands them to scripts with push_buffer / push_stream (push.h); the classes' methods live with
// the other codecs (setup/scriptlib/buffer_classes.cpp).
#pragma once

#include "setup/binding/push.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/buffer.h"

namespace qv::binding {

struct buffer_handle_names {
  static constexpr const char* class_name = kBufferHandleClass;
  static void add_ref(Tovrin::ORN::BufferHandle* b) { b->AddRef(); }
  static void release(Tovrin::ORN::BufferHandle* b) { b->Release(); }
};
using buffer_handle_class = script_class<Tovrin::ORN::BufferHandle, buffer_handle_names>;

struct buffer_stream_names {
  static constexpr const char* class_name = kBufferStreamClass;
  static void add_ref(Tovrin::ORN::BufferStream* s) { s->AddRef(); }
  static void release(Tovrin::ORN::BufferStream* s) { s->Release(); }
};
using buffer_stream_class = script_class<Tovrin::ORN::BufferStream, buffer_stream_names>;

}  // namespace qv::binding
