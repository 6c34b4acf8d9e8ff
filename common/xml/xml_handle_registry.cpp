// Handles of elements for script code: a handle is the element's address, and the registry of
// the elements whose handle was given out tells a live one from a stale or forged one.
#include <mutex>
#include <unordered_set>

#include "common/xml/xml_element.h"

namespace qv::xml {
namespace {

// Elements whose handle has been given out, per character type.
template <typename Ch>
struct handle_registry {
  std::mutex lock;
  std::unordered_set<const void*> live;
  static handle_registry& get() {
    static handle_registry* r = new handle_registry();  // never destroyed: elements may outlive statics
    return *r;
  }
};

}  // namespace

template <typename Ch>
const void* basic_xml_element<Ch>::handle() const {
  if (!handle_issued_) {
    auto& r = handle_registry<Ch>::get();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.insert(this);
    handle_issued_ = true;
  }
  return this;
}

template <typename Ch>
basic_xml_element<Ch>* basic_xml_element<Ch>::from_handle(const void* handle) {
  if (!handle) return nullptr;
  auto& r = handle_registry<Ch>::get();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.live.count(handle) == 0) return nullptr;
  return static_cast<basic_xml_element*>(const_cast<void*>(handle));
}

template <typename Ch>
void basic_xml_element<Ch>::forget_handle() const noexcept {
  auto& r = handle_registry<Ch>::get();
  std::lock_guard<std::mutex> guard(r.lock);
  r.live.erase(this);
}

#define QV_XML_HANDLES(Ch)                                                         \
  template const void* basic_xml_element<Ch>::handle() const;                      \
  template basic_xml_element<Ch>* basic_xml_element<Ch>::from_handle(const void*); \
  template void basic_xml_element<Ch>::forget_handle() const noexcept;
QV_XML_HANDLES(char)
QV_XML_HANDLES(char16_t)
#undef QV_XML_HANDLES

}  // namespace qv::xml
