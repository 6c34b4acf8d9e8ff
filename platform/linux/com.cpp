#include "platform/com.h"

#include <cstdlib>
#include <cstring>

namespace {

// The length word sits before the text; the allocation starts there.
std::uint32_t* header_of(BSTR text) { return reinterpret_cast<std::uint32_t*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  if (length > (0x7FFFFFFFu - 8) / 2) return nullptr;
  auto* block =
      static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(char16_t)));
  if (!block) return nullptr;
  block[0] = length * 2;
  auto* chars = reinterpret_cast<char16_t*>(block + 1);
  if (text)
    std::memcpy(chars, text, length * sizeof(char16_t));
  else
    std::memset(chars, 0, length * sizeof(char16_t));
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
  if (text) std::free(header_of(text));
}

std::uint32_t SysStringLen(BSTR text) { return text ? *header_of(text) / 2 : 0; }

namespace platform {
namespace {

constexpr char16_t hex_digits[] = u"0123456789ABCDEF";

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

void put_hex(std::u16string& out, std::uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(hex_digits[(v >> (i * 4)) & 0xF]);
}

}  // namespace

std::u16string guid_to_string(const GUID& g) {
  std::u16string s = u"{";
  put_hex(s, g.Data1, 8);
  s += u'-';
  put_hex(s, g.Data2, 4);
  s += u'-';
  put_hex(s, g.Data3, 4);
  s += u'-';
  put_hex(s, g.Data4[0], 2);
  put_hex(s, g.Data4[1], 2);
  s += u'-';
  for (int i = 2; i < 8; ++i) put_hex(s, g.Data4[i], 2);
  s += u'}';
  return s;
}

std::optional<GUID> guid_from_string(std::u16string_view t) {
  if (t.size() == 38) {
    if (t.front() != u'{' || t.back() != u'}') return std::nullopt;
    t = t.substr(1, 36);
  }
  if (t.size() != 36) return std::nullopt;
  std::uint8_t bytes[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != u'-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_value(t[i]), lo = hex_value(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g{};
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
            (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

bstr::bstr(std::u16string_view text)
    : value_(SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()))) {}

bstr& bstr::operator=(bstr&& other) noexcept {
  if (this != &other) {
    SysFreeString(value_);
    value_ = other.value_;
    other.value_ = nullptr;
  }
  return *this;
}

BSTR* bstr::out() {
  SysFreeString(value_);
  value_ = nullptr;
  return &value_;
}

BSTR bstr::release() {
  BSTR v = value_;
  value_ = nullptr;
  return v;
}

}  // namespace platform
