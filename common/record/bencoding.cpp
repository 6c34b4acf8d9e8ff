/*
 * Reads and writes bencoding for var values, each holding an integer, a byte string, a list or a
 * string-keyed dictionary. Writing walks the value recursively into a stream. Reading is a
 * recursive-descent parser that reports every error only through the stream's fail state, limits
 * nesting depth and reads string bytes in chunks. encode and decode wrap both directions in string
 * streams.
 */
#include "common/record/bencoding.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

namespace bencoding {

// Changing type empties every payload and swaps the containers with empty ones so their memory is
// released. Asking for the current type keeps the contents.
void var::become(type_t t) {
  if (type_ == t) return;
  integer_ = 0;
  string_t().swap(string_);
  list_t().swap(list_);
  dictionary_t().swap(dictionary_);
  type_ = t;
}

// Values of different types are never equal. The default case covers a type without a payload, and
// all such values are equal.
bool operator==(const var& a, const var& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case var::type_integer:
      return a.integer_ == b.integer_;
    case var::type_string:
      return a.string_ == b.string_;
    case var::type_list:
      return a.list_ == b.list_;
    case var::type_dictionary:
      return a.dictionary_ == b.dictionary_;
    default:
      return true;
  }
}

// Zero for anything that is not a dictionary.
std::size_t var::count(const std::string& key) const {
  const auto* d = if_dictionary();
  return d ? d->count(key) : 0;
}

namespace {

// The length in decimal, then the raw bytes: "abc" becomes "3:abc".
void write_string(std::ostream& os, const std::string& s) {
  const std::string len = std::to_string(s.size());
  os.write(len.data(), static_cast<std::streamsize>(len.size()));
  os.put(':');
  os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Integers become "i42e", lists "l...e" and dictionaries "d...e". Each dictionary key is written
// as a string before its value, in the dictionary's iteration order. A value of none of these
// types writes nothing.
void write_value(std::ostream& os, const var& v) {
  if (const auto* i = v.if_integer()) {
    const std::string digits = "i" + std::to_string(*i) + "e";
    os.write(digits.data(), static_cast<std::streamsize>(digits.size()));
  } else if (const auto* s = v.if_string()) {
    write_string(os, *s);
  } else if (const auto* l = v.if_list()) {
    os.put('l');
    for (const auto& item : *l) write_value(os, item);
    os.put('e');
  } else if (const auto* d = v.if_dictionary()) {
    os.put('d');
    for (const auto& [key, value] : *d) {
      write_string(os, key);
      write_value(os, value);
    }
    os.put('e');
  }
}

void fail(std::istream& is) { is.setstate(std::ios::failbit); }

// The next character after white space, consumed; EOF (with the stream failed) at the end.
int next_char(std::istream& is) {
  is >> std::ws;
  int c = is.get();
  if (c == std::char_traits<char>::eof()) fail(is);
  return c;
}

// The next character after white space, left in the stream; EOF at the end.
int peek_char(std::istream& is) {
  is >> std::ws;
  return is.peek();
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A decimal byte length followed by ':' and that many bytes. The bytes are read in pieces, so a
// length far beyond the input fails without reserving memory for it.
bool read_string(std::istream& is, std::string& out) {
  // A length must start with a digit, which rejects a sign before the stream parses the number.
  if (!is_digit(peek_char(is))) {
    fail(is);
    return false;
  }
  std::uint64_t length = 0;
  is >> length;
  // A length too large for 64 bits fails here. The colon is read with next_char, so white space
  // before it is skipped.
  if (is.fail() || next_char(is) != ':') {
    fail(is);
    return false;
  }
  std::string bytes;
  char chunk[4096];
  while (length > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(length, sizeof chunk));
    is.read(chunk, want);
    // Running out of input in the middle of a string fails the parse, so "5:ab" is rejected.
    if (is.gcount() != want) {
      fail(is);
      return false;
    }
    bytes.append(chunk, static_cast<std::size_t>(want));
    length -= static_cast<std::uint64_t>(want);
  }
  out = std::move(bytes);
  return true;
}

bool parse(std::istream& is, var& v, int depth);

// Each item is parsed at depth + 1, so it goes through the same nesting check. Reaching the end of
// input before 'e' is a failure.
bool parse_list(std::istream& is, var& v, int depth) {
  var::list_t& list = v.list();
  for (;;) {
    int c = peek_char(is);
    if (c == std::char_traits<char>::eof()) {
      fail(is);
      return false;
    }
    if (c == 'e') {
      is.get();
      return true;
    }
    var item;
    if (!parse(is, item, depth + 1)) return false;
    list.push_back(std::move(item));
  }
}

bool parse_dictionary(std::istream& is, var& v, int depth) {
  var::dictionary_t& dict = v.dictionary();
  for (;;) {
    int c = peek_char(is);
    if (c == std::char_traits<char>::eof()) {
      fail(is);
      return false;
    }
    if (c == 'e') {
      is.get();
      return true;
    }
    std::string key;
    // Keys must be byte strings, so any other value in a key position fails.
    if (!read_string(is, key)) return false;
    var value;
    if (!parse(is, value, depth + 1)) return false;
    dict.emplace(std::move(key), std::move(value));  // the first value of a key stays
  }
}

bool parse(std::istream& is, var& v, int depth) {
  // The target is cleared first, so a value reused across parses starts empty.
  v.clear();
  // Each nested list or dictionary adds one to depth, so nesting deeper than max_parse_depth fails
  // instead of recursing further.
  if (depth > max_parse_depth) {
    fail(is);
    return false;
  }
  int c = peek_char(is);
  if (c == std::char_traits<char>::eof()) {
    fail(is);
    return false;
  }
  if (is_digit(c)) {
    std::string s;
    if (!read_string(is, s)) return false;
    v = var(std::move(s));
    return true;
  }
  is.get();
  switch (c) {
    case 'i': {
      // Marks the target as an integer before reading. The stream's own number parsing accepts a
      // sign, so "i-3e" gives -3.
      v.integer() = 0;
      var::integer_t n = 0;
      is >> n;
      // Missing digits, or anything other than 'e' after them, fails.
      if (is.fail() || next_char(is) != 'e') {
        fail(is);
        return false;
      }
      v.integer() = n;
      return true;
    }
    case 'l':
      return parse_list(is, v, depth);
    case 'd':
      return parse_dictionary(is, v, depth);
    default:
      fail(is);
      return false;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const var& v) {
  write_value(os, v);
  return os;
}

std::istream& operator>>(std::istream& is, var& v) {
  // Failure is the fail state only, even on a stream that was told to throw.
  const auto mask = is.exceptions();
  is.exceptions(std::ios::goodbit);
  // A stream that has already failed or reached its end gives an empty value and the fail state.
  if (!is.good()) {
    v.clear();
    fail(is);
  } else {
    try {
      parse(is, v, 0);
    } catch (...) {
      is.setstate(std::ios::failbit);  // out of memory
    }
  }
  try {
    // Restoring the mask can throw when the stream has failed and the mask asks for that. The
    // throw is swallowed, so failure remains only a state.
    is.exceptions(mask);
  } catch (...) {
  }
  return is;
}

std::string encode(const var& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

bool decode(const std::string& text, var& out) {
  std::istringstream is(text);
  is >> out;
  // Success means the stream did not fail. Bytes after the first complete value are not examined.
  return !is.fail();
}

}  // namespace bencoding
