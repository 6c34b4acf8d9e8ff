// bencoding::var: a tagged value (empty, integer, byte string, list, dictionary) with its
// bencoding text form. The typed accessors turn the value into the asked kind when it has
// another one, so reading a missing or mistyped entry yields 0, "" or an empty container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace bencoding {

class var {
 public:
  enum type_t { type_empty = 0, type_integer = 1, type_string = 2, type_list = 3, type_dictionary = 4 };

  using integer_t = std::int64_t;
  using string_t = std::string;
  using list_t = std::vector<var>;
  using dictionary_t = std::map<std::string, var>;  // ordered by key bytes, keys unique

  var() = default;
  var(integer_t v) : type_(type_integer), integer_(v) {}
  var(int v) : type_(type_integer), integer_(v) {}
  var(string_t v) : type_(type_string), string_(std::move(v)) {}
  var(const char* v) : type_(type_string), string_(v) {}
  var(list_t v) : type_(type_list), list_(std::move(v)) {}
  var(dictionary_t v) : type_(type_dictionary), dictionary_(std::move(v)) {}
  var(const var&) = default;
  var(var&&) noexcept = default;
  var& operator=(const var&) = default;
  var& operator=(var&&) noexcept = default;
  virtual ~var() = default;

  type_t type() const { return type_; }

  integer_t& integer() {
    become(type_integer);
    return integer_;
  }
  string_t& string() {
    become(type_string);
    return string_;
  }
  list_t& list() {
    become(type_list);
    return list_;
  }
  dictionary_t& dictionary() {
    become(type_dictionary);
    return dictionary_;
  }

  // Turns the value into a dictionary; inserts an empty entry for a missing key.
  var& operator[](const std::string& key) { return dictionary()[key]; }
  // 1 when the value is a dictionary holding the key, else 0. Does not change the value.
  std::size_t count(const std::string& key) const;

  void clear() { become(type_empty); }

  friend bool operator==(const var& a, const var& b);

  // Read-only views for serialising without changing kinds.
  const integer_t* if_integer() const { return type_ == type_integer ? &integer_ : nullptr; }
  const string_t* if_string() const { return type_ == type_string ? &string_ : nullptr; }
  const list_t* if_list() const { return type_ == type_list ? &list_ : nullptr; }
  const dictionary_t* if_dictionary() const { return type_ == type_dictionary ? &dictionary_ : nullptr; }

 private:
  // Switching kinds drops the old payload and starts the new one empty.
  void become(type_t t);

  type_t type_ = type_empty;
  integer_t integer_ = 0;
  string_t string_;
  list_t list_;
  dictionary_t dictionary_;
};

// Nesting deeper than this fails to parse rather than exhausting the stack.
inline constexpr int max_parse_depth = 256;

// Writes the bencoding text of the value (an empty value writes nothing).
std::ostream& operator<<(std::ostream& os, const var& v);
// Parses one value. Malformed input sets the stream's fail state and leaves in `v` what was
// built so far; it never throws. White space is skipped before every token, never inside a
// string's bytes.
std::istream& operator>>(std::istream& is, var& v);

// Conveniences over string streams.
std::string encode(const var& v);
// Parses the first value of `text` (what follows it is ignored, as with the stream form).
// False, with `out` holding the partial value, when that fails.
bool decode(const std::string& text, var& out);

}  // namespace bencoding
