#include "common/xml/xml_node.h"

#include "platform/thread.h"

namespace qv::xml {

xml_node::~xml_node() = default;

std::size_t xml_node::size_estimate() const { return 0; }

std::int32_t xml_node::add_ref() noexcept { return platform::interlocked_increment(refs_); }

std::int32_t xml_node::release() noexcept {
  std::int32_t n = platform::interlocked_decrement(refs_);
  if (n == 0) delete this;
  return n;
}

bool xml_node::drop_ref() noexcept { return platform::interlocked_decrement(refs_) == 0; }

}  // namespace qv::xml
