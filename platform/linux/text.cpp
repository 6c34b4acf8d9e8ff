/*
 * Converts text between UTF-8, UTF-16 and legacy code pages, and provides ASCII-only case folding,
 * comparison and search for narrow and UTF-16 strings. UTF-8 and UTF-16 are converted by hand,
 * with U+FFFD in place of malformed input. Other code pages go through iconv under names taken
 * from a fixed table. The ANSI code page is read once, from an override variable or the locale
 * environment, and stands in for cp_acp in both directions.
 */
#include "platform/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

constexpr char16_t replacement = 0xFFFD;

// Callers pass a code point no greater than 0x10FFFF that is not a surrogate. Example: 0x1F600
// minus 0x10000 is 0xF600, giving units 0xD83D and 0xDE00.
void append_utf16(std::u16string& out, std::uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Emits one to four bytes by range, for example U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// nullptr marks a page that cannot be converted, and is_code_page_supported relies on that.
const char* iconv_name(std::uint32_t code_page) {
  switch (code_page) {
    case 65001:
      return "UTF-8";
    case 936:
      return "GBK";
    case 54936:
      return "GB18030";
    case 950:
      return "BIG5";
    case 932:
      return "SHIFT_JIS";
    case 949:
      return "CP949";
    case 1200:
      return "UTF-16LE";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    case 437:
      return "CP437";
    case 850:
      return "CP850";
    case 866:
      return "CP866";
    case 874:
      return "CP874";
    case 1250:
      return "CP1250";
    case 1251:
      return "CP1251";
    case 1252:
      return "CP1252";
    case 1253:
      return "CP1253";
    case 1254:
      return "CP1254";
    case 1255:
      return "CP1255";
    case 1256:
      return "CP1256";
    case 1257:
      return "CP1257";
    case 1258:
      return "CP1258";
    default:
      return nullptr;
  }
}

// Lowercases the codeset and drops its hyphens before the lookup, so "UTF-8", "utf8" and "Utf-8"
// all give 65001. Any codeset not listed falls back to 1252.
std::uint32_t code_page_of_codeset(std::string_view codeset) {
  std::string c = ascii_lower(codeset);
  c.erase(std::remove(c.begin(), c.end(), '-'), c.end());
  if (c == "utf8") return 65001;
  if (c == "gbk" || c == "gb2312" || c == "gb18030" || c == "cp936") return 936;
  if (c == "big5") return 950;
  if (c == "eucjp" || c == "sjis" || c == "shiftjis") return 932;
  if (c == "euckr") return 949;
  if (c == "koi8r" || c == "cp1251") return 1251;
  return 1252;
}

std::uint32_t compute_ansi_code_page() {
  // A positive page number in QV_ANSI_CODEPAGE wins when the table supports it. strtol stops at
  // the first non-digit, so "936x" still selects 936. Zero, negative and unsupported values fall
  // through to the locale.
  if (const char* forced = std::getenv("QV_ANSI_CODEPAGE")) {
    long v = std::strtol(forced, nullptr, 10);
    if (v > 0 && is_code_page_supported(static_cast<std::uint32_t>(v))) return static_cast<std::uint32_t>(v);
  }
  const char* locale = nullptr;
  // Takes the first non-empty variable in this order, so an empty LC_ALL is skipped rather than
  // used.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  if (!locale) return 1252;
  std::string_view l(locale);
  auto dot = l.find('.');
  // A locale with no codeset, such as "C" or "en_US", counts as 1252. "de_DE.UTF-8@euro" is cut to
  // "UTF-8" before the lookup.
  if (dot == std::string_view::npos) return 1252;
  auto codeset = l.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return code_page_of_codeset(codeset);
}

// Runs iconv over the whole input; on an invalid or incomplete sequence it emits `bad` and skips
// `skip` input bytes, so conversion always finishes.
std::string run_iconv(const char* to, const char* from, std::string_view in, std::string_view bad,
                      std::size_t skip, bool* ok) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (ok) *ok = false;
    return {};
  }
  std::string out;
  // Four output bytes per input byte plus some slack fits most input in one pass. On E2BIG the
  // buffer doubles and the loop resumes where iconv stopped.
  out.resize(in.size() * 4 + 16);
  char* inp = const_cast<char*>(in.data());
  std::size_t inleft = in.size();
  std::size_t used = 0;
  while (inleft > 0) {
    char* outp = out.data() + used;
    std::size_t outleft = out.size() - used;
    std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    // iconv advances its pointers and counts even when it fails, so used must be recomputed before
    // a resize moves the buffer.
    used = out.size() - outleft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: replace and move on.
    if (out.size() - used < bad.size()) out.resize(out.size() * 2 + bad.size());
    std::memcpy(out.data() + used, bad.data(), bad.size());
    used += bad.size();
    // min keeps an incomplete sequence at the very end from skipping past the input.
    std::size_t n = std::min(skip, inleft);
    inp += n;
    inleft -= n;
    // Resets the shift state so the next bytes decode from the initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  out.resize(used);
  if (ok) *ok = true;
  return out;
}

template <typename S>
S lower_copy(std::basic_string_view<typename S::value_type> s) {
  S r(s);
  for (auto& c : r) c = ascii_to_lower(c);
  return r;
}

template <typename C>
int icompare(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compares folded units as unsigned values, so a byte 0xE9 sorts after 'z' rather than before
    // it as a negative signed char would.
    auto x = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<C>>(ascii_to_lower(a[i])));
    auto y = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<C>>(ascii_to_lower(b[i])));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // With an equal common prefix the shorter string orders first: "ab" before "abc".
  return a.size() < b.size() ? -1 : 1;
}

template <typename C>
std::size_t ifind(std::basic_string_view<C> h, std::basic_string_view<C> n, std::size_t from) {
  // Covers needles that cannot fit starting at from. An empty needle still matches at any from up
  // to h.size(); anything else gives npos. The check also keeps the unsigned subtraction from
  // wrapping.
  if (n.size() > h.size() || from > h.size() - n.size()) {
    return n.empty() && from <= h.size() ? from : std::basic_string_view<C>::npos;
  }
  // Tries each start position and compares folded units until a mismatch, so the cost is at most
  // h.size() times n.size() comparisons.
  for (std::size_t i = from; i + n.size() <= h.size(); ++i) {
    std::size_t k = 0;
    while (k < n.size() && ascii_to_lower(h[i + k]) == ascii_to_lower(n[k])) ++k;
    if (k == n.size()) return i;
  }
  return std::basic_string_view<C>::npos;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp, min;
    // The lead byte sets the sequence length, its payload bits and the smallest code point that
    // length may encode. Stray continuation bytes and bytes 0xF8 to 0xFF each become one U+FFFD.
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      out.push_back(replacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    // Stops at the full length, at the end of input, or at a byte that is not a continuation byte;
    // k then counts the bytes actually consumed.
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    // Rejects truncated sequences, overlong forms such as C0 80 (code point 0, below min 0x80),
    // values past 0x10FFFF and encoded surrogates. The bytes read so far become one U+FFFD, and a
    // byte that broke the sequence is decoded afresh on the next pass.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(replacement);
      i += k;  // skip the lead byte and the continuation bytes that belonged to it
      continue;
    }
    append_utf16(out, cp);
    i += len;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A high surrogate followed by a low one combines into one code point, and both units are
    // consumed: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = replacement;  // lone surrogate
    }
    append_utf8(out, c);
  }
  return out;
}

bool is_code_page_supported(std::uint32_t code_page) {
  // cp_acp always counts as supported, because conversion substitutes ansi_code_page for it.
  return code_page == cp_acp || iconv_name(code_page) != nullptr;
}

std::uint32_t ansi_code_page() {
  // Read once: the answer must not change while the process runs.
  static const std::uint32_t cp = compute_ansi_code_page();
  return cp;
}

namespace {

// How text in `code_page` converts: as UTF-8 here, through iconv under `name`, or not at all (an
// unknown page: `ok` false). `ok` starts true.
enum class conversion { utf8, iconv, unsupported };
// Resolves cp_acp first, so an ANSI page of UTF-8 takes the hand-written path rather than iconv.
// ok is cleared only for a page missing from the table.
conversion conversion_for(std::uint32_t code_page, const char*& name, bool* ok) {
  if (code_page == cp_acp) code_page = ansi_code_page();
  if (ok) *ok = true;
  if (code_page == cp_utf8) return conversion::utf8;
  name = iconv_name(code_page);
  if (name) return conversion::iconv;
  if (ok) *ok = false;
  return conversion::unsupported;
}

}  // namespace

std::u16string multibyte_to_wide(std::uint32_t code_page, std::string_view bytes, bool* ok) {
  const char* name = nullptr;
  const conversion how = conversion_for(code_page, name, ok);
  if (how == conversion::utf8) return utf8_to_utf16(bytes);
  if (how == conversion::unsupported) return {};
  // U+FFFD in little-endian byte order, written in place of each undecodable byte.
  static const char bad[2] = {static_cast<char>(0xFD), static_cast<char>(0xFF)};  // U+FFFD, LE
  // With skip 1 each replacement consumes a single input byte, so an invalid three-byte run can
  // yield up to three replacements. run_iconv sets ok to false only when iconv_open fails.
  std::string raw = run_iconv("UTF-16LE", name, bytes, std::string_view(bad, 2), 1, ok);
  // Rebuilds little-endian byte pairs into UTF-16 units; an odd trailing byte would be dropped by
  // the division.
  std::u16string out(raw.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                   (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  }
  return out;
}

std::string wide_to_multibyte(std::uint32_t code_page, std::u16string_view text, bool* ok) {
  const char* name = nullptr;
  const conversion how = conversion_for(code_page, name, ok);
  if (how == conversion::utf8) return utf16_to_utf8(text);
  if (how == conversion::unsupported) return {};
  // Through UTF-8 so that lone surrogates are already replaced; unmappable characters become '?'.
  std::string utf8 = utf16_to_utf8(text);
  iconv_t cd = iconv_open(name, "UTF-8");
  // ok, already set true by conversion_for, is cleared here only when iconv has no descriptor for
  // the page.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (ok) *ok = false;
    return {};
  }
  std::string out(utf8.size() * 2 + 16, '\0');
  std::size_t used = 0;
  char* inp = utf8.data();
  std::size_t inleft = utf8.size();
  while (inleft > 0) {
    char* outp = out.data() + used;
    std::size_t outleft = out.size() - used;
    std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    used = out.size() - outleft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // Not representable: one '?' for the whole UTF-8 character, as Windows' default char.
    if (used == out.size()) out.resize(out.size() * 2);
    out[used++] = '?';
    // Skips the lead byte and all of its continuation bytes, so a four-byte character becomes a
    // single '?'.
    do {
      ++inp;
      --inleft;
    } while (inleft > 0 && (static_cast<unsigned char>(*inp) & 0xC0) == 0x80);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

// Adds 32 only for A to Z; every other unit, accented letters included, comes back unchanged.
char ascii_to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char16_t ascii_to_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
std::string ascii_lower(std::string_view s) { return lower_copy<std::string>(s); }
std::u16string ascii_lower(std::u16string_view s) { return lower_copy<std::u16string>(s); }
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && icompare(a, b) == 0;
}
bool ascii_iequals(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && icompare(a, b) == 0;
}
int ascii_icompare(std::string_view a, std::string_view b) { return icompare(a, b); }
int ascii_icompare(std::u16string_view a, std::u16string_view b) { return icompare(a, b); }
std::size_t ascii_ifind(std::string_view h, std::string_view n, std::size_t from) {
  return ifind(h, n, from);
}
std::size_t ascii_ifind(std::u16string_view h, std::u16string_view n, std::size_t from) {
  return ifind(h, n, from);
}

}  // namespace platform
