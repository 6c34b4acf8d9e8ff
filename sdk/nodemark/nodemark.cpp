// The library's only export: the machine's peer id (16 characters, no terminator) into buffer,
// with *length in/out. Results as the common peer id code gives them: 0, -4, -11, -20.
#include "common/peerid/peer_id.h"

extern "C" __attribute__((visibility("default"))) int get_peer_id(char* buffer, int* length) {
  return qv::peerid::get_peer_id(buffer, length);
}
