// The configuration store's loader against arbitrary files: loading never crashes; what it loads
// saves and loads back as the same sections, keys and values in the same order, and saving that
// gives the same bytes again; every loaded entry is one set() accepts (a section named with ']'
// aside), and a store built from those set() calls saves the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_scratch.h"
#include "platform/path.h"
#include "setup/scriptlib/config_store.h"

namespace {

bool same(const qv::config& a, const qv::config& b) {
  if (a.section_count() != b.section_count()) return false;
  for (std::size_t i = 0; i < a.section_count(); ++i) {
    const auto* x = a.section_at(i);
    const auto* y = b.section_at(i);
    if (x->name != y->name || x->items != y->items) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string dir = qv_fuzz::scratch();
  const std::string in = dir + "/in.ini", out1 = dir + "/out1.ini", out2 = dir + "/out2.ini",
                    out3 = dir + "/out3.ini";
  qv_fuzz::write_bytes(in, std::string_view(reinterpret_cast<const char*>(bytes), size));
  const std::u16string win_in = platform::from_native_path(in), win_out1 = platform::from_native_path(out1),
                       win_out2 = platform::from_native_path(out2),
                       win_out3 = platform::from_native_path(out3);

  qv::config first;
  if (!first.load(win_in)) std::abort();  // an existing readable file always loads
  if (first.dirty()) std::abort();
  for (std::size_t i = 0; i < first.section_count(); ++i) {
    const auto* s = first.section_at(i);
    if (s->name.empty()) std::abort();
    for (const auto& [k, v] : s->items) {
      auto got = first.get(s->name, k);
      if (!got || *got != v) std::abort();  // keys are unique within a section
    }
  }
  if (!first.save(win_out1)) std::abort();

  qv::config second;
  if (!second.load(win_out1) || !same(first, second)) std::abort();
  if (!second.save(win_out2)) std::abort();
  if (qv_fuzz::read_bytes(out1) != qv_fuzz::read_bytes(out2)) std::abort();

  // The same entries given through set(): each is accepted, and the file is the same. set() has
  // refused ']' in a section name although the loader reads one back: such a section may be
  // refused (as a whole), nothing else.
  qv::config rebuilt;
  bool refused_section = false;
  for (std::size_t i = 0; i < first.section_count(); ++i) {
    const auto* s = first.section_at(i);
    const bool may_refuse = s->name.find(u']') != std::u16string::npos;
    bool accepted = true;
    if (s->items.empty()) {
      // A section without items is only made by a set(); remove the item again.
      accepted = rebuilt.set(s->name, u"k", u"v") && rebuilt.remove_item(s->name, u"k");
    }
    for (const auto& [k, v] : s->items) accepted = accepted && rebuilt.set(s->name, k, v);
    if (!accepted && !may_refuse) std::abort();
    if (!accepted) {
      if (rebuilt.has_section(s->name)) std::abort();  // refused before anything was stored
      refused_section = true;
    }
  }
  if (!refused_section) {
    if (!same(first, rebuilt)) std::abort();
    if (!rebuilt.save(win_out3) || qv_fuzz::read_bytes(out3) != qv_fuzz::read_bytes(out1)) std::abort();
  }
  return 0;
}
