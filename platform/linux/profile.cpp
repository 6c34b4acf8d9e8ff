/*
 * Reads and writes INI-style profile files with Windows-compatible rules: a file name without a
 * folder resolves to the Windows special folder, names match ASCII-case-insensitively, and buffers
 * are filled the way the Windows profile calls fill them. A file is loaded into a document of
 * lines that keeps each line's exact bytes and line end, plus text decoded by the encoding its
 * byte-order mark selects. Lookups reparse the decoded lines on demand and never cache anything
 * between calls. A write changes or inserts only the lines it needs and saves the whole document,
 * re-encoding just those lines. The ANSI overloads widen their arguments through the ANSI code
 * page and delegate to the wide ones.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/internal/posix.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace platform {
namespace {

// Chosen by split from the byte-order mark; ansi means no mark was found, and the bytes are read
// in the ANSI code page. join writes the same mark back, so a file keeps its encoding across
// saves.
enum class encoding { ansi, utf8_bom, utf16le, utf16be };

struct line {
  std::string raw;  // content bytes as stored, without the line end
  std::string eol;  // the line end bytes as stored ("" on a last line without one)
  // The decoded form of raw. Lookups parse this, and writes replace it when they set changed.
  std::u16string text;
  // When set, join writes text re-encoded in place of raw. Untouched lines go out byte for byte,
  // so a save leaves them exactly as stored, even if they would not survive a decode and encode.
  bool changed = false;
};

struct document {
  encoding enc = encoding::ansi;
  std::vector<line> lines;
};

// Any line that is neither blank nor a '[' header counts as an entry, so a comment such as ";x"
// parses as an entry named ";x".
enum class kind { blank, section, entry };

struct parsed {
  kind k = kind::blank;
  std::u16string name;   // section or key name, trimmed
  std::u16string value;  // entry value, trimmed (quotes kept)
};

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string trim(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

// For "  [Sec] x" the trimmed text is "[Sec] x", ']' is at 4, and the name is "Sec"; a header
// without ']' takes the rest of the line as its name. For "a = b" the name is "a" and the value
// "b"; a line without '=' is an entry whose name is the whole line and whose value is empty.
parsed parse_line(std::u16string_view text) {
  parsed p;
  std::u16string t = trim(text);
  if (t.empty()) return p;
  if (t[0] == u'[') {
    p.k = kind::section;
    std::size_t close = t.find(u']');
    p.name = trim(
        std::u16string_view(t).substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
    return p;
  }
  p.k = kind::entry;
  std::size_t eq = t.find(u'=');
  if (eq == std::u16string::npos) {
    p.name = t;
  } else {
    p.name = trim(std::u16string_view(t).substr(0, eq));
    p.value = trim(std::u16string_view(t).substr(eq + 1));
  }
  return p;
}

std::u16string decode(encoding enc, std::string_view raw) {
  switch (enc) {
    case encoding::ansi:
      return multibyte_to_wide(cp_acp, raw);
    case encoding::utf8_bom:
      return utf8_to_utf16(raw);
    case encoding::utf16le:
    case encoding::utf16be: {
      std::u16string out;
      out.reserve(raw.size() / 2);
      // Units are built from byte pairs in the file's order: bytes 41 00 give U+0041 as
      // little-endian and U+4100 as big-endian. An odd last byte is ignored.
      for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        auto a = static_cast<unsigned char>(raw[i]), b = static_cast<unsigned char>(raw[i + 1]);
        out.push_back(enc == encoding::utf16le ? static_cast<char16_t>(a | (b << 8))
                                               : static_cast<char16_t>((a << 8) | b));
      }
      return out;
    }
  }
  return {};
}

// The inverse of decode for the same encoding. join uses it only for changed lines, and writes use
// it for new line ends.
std::string encode(encoding enc, std::u16string_view text) {
  switch (enc) {
    case encoding::ansi:
      return wide_to_multibyte(cp_acp, text);
    case encoding::utf8_bom:
      return utf16_to_utf8(text);
    case encoding::utf16le:
    case encoding::utf16be: {
      std::string out;
      out.reserve(text.size() * 2);
      for (char16_t c : text) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        if (enc == encoding::utf16le) {
          out.push_back(lo);
          out.push_back(hi);
        } else {
          out.push_back(hi);
          out.push_back(lo);
        }
      }
      return out;
    }
  }
  return {};
}

std::string_view bom_of(encoding enc) {
  switch (enc) {
    case encoding::utf8_bom:
      return "\xEF\xBB\xBF";
    case encoding::utf16le:
      return "\xFF\xFE";
    case encoding::utf16be:
      return "\xFE\xFF";
    default:
      return "";
  }
}

// Splits the bytes after the byte-order mark into lines at "\r\n", "\n" or "\r" (in units of the
// encoding), keeping the exact bytes of each line and its end.
document split(std::string_view bytes) {
  document doc;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    doc.enc = encoding::utf8_bom;
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    doc.enc = encoding::utf16le;
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    doc.enc = encoding::utf16be;
  }
  // ansi has an empty mark, so nothing is removed in that case.
  bytes.remove_prefix(bom_of(doc.enc).size());
  const bool wide = doc.enc == encoding::utf16le || doc.enc == encoding::utf16be;
  const std::size_t unit = wide ? 2 : 1;
  auto unit_at = [&](std::size_t i) -> char16_t {
    if (!wide) return static_cast<unsigned char>(bytes[i]);
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return doc.enc == encoding::utf16le ? static_cast<char16_t>(a | (b << 8))
                                        : static_cast<char16_t>((a << 8) | b);
  };
  std::size_t start = 0, i = 0;
  // end stops at the last whole unit: with 5 bytes of UTF-16, end is 4, so unit_at never reads
  // past the last full pair.
  const std::size_t end = bytes.size() - bytes.size() % unit;
  while (i < end) {
    char16_t c = unit_at(i);
    if (c == u'\r' || c == u'\n') {
      std::size_t eol_len = unit;
      // "\r\n" is one line end, and a lone "\r" or "\n" also ends a line. For "a\r\nb" the first
      // line gets raw "a" and eol "\r\n", and "b" becomes a last line with an empty eol.
      if (c == u'\r' && i + unit < end && unit_at(i + unit) == u'\n') eol_len += unit;
      line l;
      l.raw = std::string(bytes.substr(start, i - start));
      l.eol = std::string(bytes.substr(i, eol_len));
      doc.lines.push_back(std::move(l));
      i += eol_len;
      start = i;
    } else {
      i += unit;
    }
  }
  // Any text after the last line end becomes a line with no eol. Empty input yields no lines at
  // all.
  if (start < bytes.size()) {
    line l;
    l.raw = std::string(bytes.substr(start));  // an odd trailing byte of a UTF-16 file stays as it is
    doc.lines.push_back(std::move(l));
  }
  for (auto& l : doc.lines) l.text = decode(doc.enc, l.raw);
  return doc;
}

std::string join(const document& doc) {
  // Writes the mark, then each line and its stored end. When no line is changed, split followed by
  // join gives back the input bytes.
  std::string out(bom_of(doc.enc));
  for (const auto& l : doc.lines) {
    out += l.changed ? encode(doc.enc, l.text) : l.raw;
    out += l.eol;
  }
  return out;
}

// A file name without a folder lives in the Windows folder, as on Windows.
std::string native_file(std::u16string_view file) {
  // If the special folder comes back empty, the relative name is used as given.
  if (!path_is_absolute(file)) {
    const std::u16string windows = special_folder(csidl::windows);
    if (!windows.empty()) return to_native_path(path_join_unlimited(windows, file));
  }
  return to_native_path(file);
}

enum class load_result { ok, missing, failed };

// Reads the whole file into doc in 64 KiB chunks until read returns 0. A file or folder that does
// not exist counts as missing, with file_not_found set; this lets a write create the file and lets
// a delete succeed. Other open errors keep the errno-derived code, and a directory or other
// non-regular file fails with access_denied.
load_result load(const std::string& native, document& doc) {
  posix::unique_fd fd(posix::retry_eintr([&] { return ::open(native.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    int err = errno;
    set_last_error_from_errno(err);
    if (err == ENOENT || err == ENOTDIR) {
      set_last_error(win_error::file_not_found);
      return load_result::missing;
    }
    return load_result::failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    set_last_error(win_error::access_denied);
    return load_result::failed;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = posix::retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) {
      set_last_error_from_errno(errno);
      return load_result::failed;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  doc = split(bytes);
  return load_result::ok;
}

// Writes to a temporary file beside the target and renames it into place, so that a reader sees
// either the old or the new file, never a half-written one.
bool save(const std::string& native, const document& doc) {
  const int err = posix::write_file_replacing(native, join(doc));
  if (err) {
    set_last_error_from_errno(err);
    // ENOENT, for example from a folder that does not exist, is reported as path_not_found. Other
    // errors keep the errno-derived code.
    if (err == ENOENT) set_last_error(win_error::path_not_found);
    return false;
  }
  set_last_error(win_error::success);
  return true;
}

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// A linear scan over trimmed names. When a section appears twice, the first header wins.
std::size_t find_section(const document& doc, std::u16string_view name) {
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    parsed p = parse_line(doc.lines[i].text);
    if (p.k == kind::section && ascii_iequals(p.name, trim(name))) return i;
  }
  return npos;
}

// One past the last line of the section whose header is at `header`.
std::size_t section_end(const document& doc, std::size_t header) {
  std::size_t i = header + 1;
  while (i < doc.lines.size() && parse_line(doc.lines[i].text).k != kind::section) ++i;
  return i;
}

// Searches only up to section_end, so a same-named key in a later duplicate of this section is
// never found. Within the section, the first match wins.
std::size_t find_key(const document& doc, std::size_t header, std::u16string_view key) {
  std::u16string k = trim(key);
  std::size_t end = section_end(doc, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    parsed p = parse_line(doc.lines[i].text);
    if (p.k == kind::entry && ascii_iequals(p.name, k)) return i;
  }
  return npos;
}

std::u16string unquote(std::u16string_view v) {
  // Strips one matching pair of quotes: "\"x\"" gives x, while "'x\"" or a lone quote stays as it
  // is.
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
    v.remove_prefix(1);
    v.remove_suffix(1);
  }
  return std::u16string(v);
}

// What a read yields: one value, or a list of names (each followed by '\0').
struct read_result {
  std::u16string text;
  // Set when text holds names, each followed by '\0', rather than one value.
  bool list = false;
  // False makes the callers fall back to the default text.
  bool found = false;
};

// A null section lists every section header, and a null key lists the section's entry names except
// those starting with ';'. Otherwise the first matching entry's value is returned unquoted. A file
// that cannot be loaded leaves found false with load's error set, and a missing section or key
// sets file_not_found.
read_result read_profile(const char16_t* section, const char16_t* key, const std::u16string& file) {
  read_result r;
  document doc;
  if (load(native_file(file), doc) != load_result::ok) return r;
  if (!section) {
    for (const auto& l : doc.lines) {
      parsed p = parse_line(l.text);
      if (p.k == kind::section) r.text += p.name + u'\0';
    }
    r.list = r.found = true;
    return r;
  }
  std::size_t header = find_section(doc, section);
  if (header == npos) {
    set_last_error(win_error::file_not_found);
    return r;
  }
  if (!key) {
    std::size_t end = section_end(doc, header);
    for (std::size_t i = header + 1; i < end; ++i) {
      parsed p = parse_line(doc.lines[i].text);
      if (p.k == kind::entry && !p.name.empty() && p.name[0] != u';') r.text += p.name + u'\0';
    }
    r.list = r.found = true;
    return r;
  }
  std::size_t at = find_key(doc, header, key);
  if (at == npos) {
    set_last_error(win_error::file_not_found);
    return r;
  }
  r.text = unquote(parse_line(doc.lines[at].text).value);
  r.found = true;
  set_last_error(win_error::success);
  return r;
}

std::u16string default_text(const char16_t* def) {
  // Trailing spaces and tabs are dropped, so "abc  " becomes "abc"; a null default gives an empty
  // string.
  std::u16string d = def ? std::u16string(def) : std::u16string();
  while (!d.empty() && is_blank(d.back())) d.pop_back();
  return d;
}

// Copies like GetPrivateProfileString: cut to fit, always terminated, lists end in two '\0'.
template <typename Char>
std::uint32_t copy_out(const std::basic_string<Char>& text, bool list, Char* buffer, std::uint32_t size) {
  // A null or zero-size buffer receives nothing, and the result is 0.
  if (!buffer || size == 0) return 0;
  if (list) {
    // text holds each name followed by '\0'; the list ends with one more.
    if (text.size() + 1 <= size) {
      std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
      buffer[text.size()] = 0;
      // The list "a\0b\0" with size 10 fills five units and returns 4, the count before the final
      // '\0'.
      return text.empty() ? 0 : static_cast<std::uint32_t>(text.size());
    }
    if (size < 2) {
      buffer[0] = 0;
      return 0;
    }
    // When the list does not fit, size-2 units are kept and two '\0' close it. With "a\0b\0" and
    // size 4 the buffer holds "a\0\0\0" and 2 is returned; the cut may fall inside a name.
    std::memcpy(buffer, text.data(), (size - 2) * sizeof(Char));
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
  }
  // A single value is cut to size-1 units: "hello" with size 3 gives "he" and returns 2.
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n * sizeof(Char));
  buffer[n] = 0;
  return static_cast<std::uint32_t>(n);
}

// A null argument stays null, because a null section, key or value selects the list and delete
// modes.
std::optional<std::u16string> ansi_arg(const char* s) {
  if (!s) return std::nullopt;
  return multibyte_to_wide(cp_acp, s);
}

const char16_t* ptr(const std::optional<std::u16string>& s) { return s ? s->c_str() : nullptr; }

// Skips leading blanks and line breaks, then reads an optional sign and a 0x, 0o or 0b prefix.
// Digits stop at the first character that is not valid for the base. So "12abc" gives 12, "0x1F"
// gives 31, "0x" alone gives 0, and "-5" gives 4294967291, the unsigned form of -5.
std::uint32_t parse_int(std::u16string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (is_blank(t[i]) || t[i] == u'\r' || t[i] == u'\n')) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  unsigned base = 10;
  if (i + 1 < t.size() && t[i] == u'0') {
    char16_t p = ascii_to_lower(t[i + 1]);
    if (p == u'x') base = 16;
    if (p == u'o') base = 8;
    if (p == u'b') base = 2;
    if (base != 10) i += 2;
  }
  std::uint32_t v = 0;
  for (; i < t.size(); ++i) {
    char16_t c = ascii_to_lower(t[i]);
    unsigned d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (c >= u'a' && c <= u'z')
      d = c - u'a' + 10;
    else
      break;
    if (d >= base) break;
    v = v * base + d;  // wraps like the 32-bit conversion does
  }
  return negative ? 0u - v : v;
}

bool has_line_break(const char16_t* s) {
  if (!s) return false;
  for (; *s; ++s)
    if (*s == u'\r' || *s == u'\n') return true;
  return false;
}

// A single mutex for the whole process. It orders writes between threads before the per-file lock
// is taken.
std::mutex& write_lock() {
  static std::mutex m;
  return m;
}

// Serialises read-modify-write of one file between processes (an installer and an updater may
// both write the shared store): an exclusive lock on a lock file named after the path, in the
// runtime folder so the file's own folder stays as it was. Without a lock the write still
// happens, as it would on a system without locks.
class process_lock {
 public:
  explicit process_lock(const std::string& native) : lock_(lock_file_of(native), 0, 0600) {}

 private:
  static std::string lock_file_of(const std::string& native) {
    // Equal paths hash to the same name, so every writer of one file shares one lock file; the
    // hash is printed as 16 hex digits.
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the path
    for (unsigned char c : native) h = (h ^ c) * 1099511628211ull;
    char name[40];
    std::snprintf(name, sizeof name, "/profile-%016llx.lock", static_cast<unsigned long long>(h));
    return runtime_folder() + name;
  }
  posix::exclusive_file_lock lock_;
};

}  // namespace

std::uint32_t get_private_profile_string(const char16_t* section, const char16_t* key,
                                         const char16_t* default_value, char16_t* buffer, std::uint32_t size,
                                         const char16_t* file) {
  // Without a file, the default is copied out and invalid_parameter is set. A failed lookup also
  // copies the default, trimmed of trailing blanks.
  if (!file) {
    set_last_error(win_error::invalid_parameter);
    return copy_out(default_text(default_value), false, buffer, size);
  }
  read_result r = read_profile(section, key, file);
  if (!r.found) return copy_out(default_text(default_value), false, buffer, size);
  return copy_out(r.text, r.list, buffer, size);
}

std::uint32_t get_private_profile_string(const char* section, const char* key, const char* default_value,
                                         char* buffer, std::uint32_t size, const char* file) {
  // The wide read does the work, and its result is narrowed before copy_out, so size counts bytes
  // of the ANSI text.
  auto s = ansi_arg(section), k = ansi_arg(key), d = ansi_arg(default_value), f = ansi_arg(file);
  if (!f) {
    set_last_error(win_error::invalid_parameter);
    return copy_out(wide_to_multibyte(cp_acp, default_text(ptr(d))), false, buffer, size);
  }
  read_result r = read_profile(ptr(s), ptr(k), *f);
  if (!r.found) return copy_out(wide_to_multibyte(cp_acp, default_text(ptr(d))), false, buffer, size);
  std::string out;
  if (r.list) {
    // Convert name by name so the separators survive any code page.
    std::size_t start = 0;
    for (std::size_t i = 0; i < r.text.size(); ++i) {
      if (r.text[i] == u'\0') {
        out += wide_to_multibyte(cp_acp, std::u16string_view(r.text).substr(start, i - start));
        out.push_back('\0');
        start = i + 1;
      }
    }
  } else {
    out = wide_to_multibyte(cp_acp, r.text);
  }
  return copy_out(out, r.list, buffer, size);
}

std::uint32_t get_private_profile_int(const char16_t* section, const char16_t* key, int default_value,
                                      const char16_t* file) {
  // A null section or key would ask for a list, which has no number, so the default is returned. A
  // negative default comes back in unsigned form: -1 becomes 4294967295.
  if (!section || !key || !file) return static_cast<std::uint32_t>(default_value);
  read_result r = read_profile(section, key, file);
  // An empty value also gives the default. A non-numeric value gives whatever digits come before
  // the first invalid character, which may be 0.
  if (!r.found || r.text.empty()) return static_cast<std::uint32_t>(default_value);
  return parse_int(r.text);
}

std::uint32_t get_private_profile_int(const char* section, const char* key, int default_value,
                                      const char* file) {
  auto s = ansi_arg(section), k = ansi_arg(key), f = ansi_arg(file);
  // ptr keeps absent arguments null, so the wide overload's null checks still apply.
  return get_private_profile_int(ptr(s), ptr(k), default_value, ptr(f));
}

bool write_private_profile_string(const char16_t* section, const char16_t* key, const char16_t* value,
                                  const char16_t* file) {
  if (!file) {
    set_last_error(win_error::invalid_parameter);
    return false;
  }
  if (!section) return true;  // "flush the cache": nothing is cached
  // A line break (or a '=' in a key, a ']' in a section) would inject other lines into the file.
  if (has_line_break(section) || has_line_break(key) || has_line_break(value) ||
      std::u16string_view(section).find(u']') != std::u16string_view::npos ||
      (key && (std::u16string_view(key).find(u'=') != std::u16string_view::npos || trim(key).empty())) ||
      trim(section).empty()) {
    set_last_error(win_error::invalid_parameter);
    return false;
  }
  // The thread mutex comes first, then the per-file lock, and only then the load. Both stay held
  // through the save, so no other writer can change the file between this load and the save.
  std::lock_guard<std::mutex> guard(write_lock());
  const std::string native = native_file(file);
  process_lock across_processes(native);
  document doc;
  load_result lr = load(native, doc);
  if (lr == load_result::failed) return false;
  // A null key deletes the whole section, and a null value deletes one key. Deleting from a file
  // that does not exist succeeds without creating it.
  const bool deleting = !key || !value;
  if (lr == load_result::missing && deleting) {
    set_last_error(win_error::success);
    return true;
  }

  std::size_t header = find_section(doc, section);
  // New lines end with CR LF in the file's encoding, which is four bytes in UTF-16. They are
  // marked changed so join encodes their text.
  auto new_line = [&doc](std::u16string text) {
    line l;
    l.text = std::move(text);
    l.eol = encode(doc.enc, u"\r\n");
    l.changed = true;
    return l;
  };
  // A line we add after the current last line needs that one to be ended first. An odd byte
  // left at the end of a UTF-16 file is no character: it is dropped, or every line after it
  // would be read shifted by one byte.
  auto end_last_line = [&] {
    if (doc.lines.empty() || !doc.lines.back().eol.empty()) return;
    line& last = doc.lines.back();
    if ((doc.enc == encoding::utf16le || doc.enc == encoding::utf16be) && last.raw.size() % 2 != 0)
      last.raw.pop_back();
    last.eol = encode(doc.enc, u"\r\n");
  };

  // Removes the header and everything up to the next header, comments and blank lines included. An
  // absent section returns true without saving.
  if (!key) {
    if (header == npos) return true;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(section_end(doc, header)));
    return save(native, doc);
  }
  if (!value) {
    if (header == npos) return true;
    // Only the first matching key in the section is removed.
    std::size_t at = find_key(doc, header, key);
    if (at == npos) return true;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(at));
    return save(native, doc);
  }

  std::u16string k = trim(key);
  // A new section and its key are appended at the end of the file. The value is written as given,
  // neither trimmed nor quoted.
  if (header == npos) {
    end_last_line();
    doc.lines.push_back(new_line(u"[" + trim(section) + u"]"));
    doc.lines.push_back(new_line(k + u"=" + value));
    return save(native, doc);
  }
  std::size_t at = find_key(doc, header, key);
  if (at != npos) {
    // Keep the name as the file spells it.
    line& l = doc.lines[at];
    // Keeps the name and replaces the rest: " A = 1" with value "2" becomes "A=2". If the rebuilt
    // text equals the stored line, as with "A=2" again, nothing is saved.
    std::u16string text = parse_line(l.text).name + u"=" + value;
    if (text == l.text) {
      set_last_error(win_error::success);
      return true;
    }
    l.text = std::move(text);
    l.changed = true;
    return save(native, doc);
  }
  // New key: after the section's last non-blank line.
  std::size_t end = section_end(doc, header);
  std::size_t insert_at = end;
  while (insert_at > header + 1 && parse_line(doc.lines[insert_at - 1].text).k == kind::blank) --insert_at;
  // At the end of the file, the last line may lack a line end. Elsewhere, the line before the
  // insertion point gets CR LF if it has none.
  if (insert_at == doc.lines.size())
    end_last_line();
  else if (doc.lines[insert_at - 1].eol.empty())
    doc.lines[insert_at - 1].eol = encode(doc.enc, u"\r\n");
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line(k + u"=" + value));
  return save(native, doc);
}

bool write_private_profile_string(const char* section, const char* key, const char* value, const char* file) {
  auto s = ansi_arg(section), k = ansi_arg(key), v = ansi_arg(value), f = ansi_arg(file);
  return write_private_profile_string(ptr(s), ptr(k), ptr(v), ptr(f));
}

std::optional<std::u16string> profile_value(std::u16string_view file, std::u16string_view section,
                                            std::u16string_view key) {
  std::u16string s(section), k(key);
  // Both names are non-null, so this always asks for a single value. A missing value gives
  // nullopt, with no default applied.
  read_result r = read_profile(s.c_str(), k.c_str(), std::u16string(file));
  if (!r.found) return std::nullopt;
  return r.text;
}

bool write_private_profile_int(const char16_t* section, const char16_t* key, int value,
                               const char16_t* file) {
  // to_string yields ASCII digits, which the UTF-8 conversion keeps unchanged: -12 is written as
  // "-12".
  std::u16string text = utf8_to_utf16(std::to_string(value));
  return write_private_profile_string(section, key, text.c_str(), file);
}

}  // namespace platform
