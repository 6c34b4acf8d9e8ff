// An ordered list of (name, value) header pairs. Duplicates are allowed; lookup is exact and
// case-sensitive and answers the first match.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::win32::net {

class http_header_list {
 public:
  using entry = std::pair<std::string, std::string>;

  // Value of the first header named `name`, or "".
  const std::string& get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces the first match's value; an empty value removes an existing header; a missing
  // header is appended (even with an empty value).
  void set(std::string_view name, std::string_view value);
  // Appends without looking for an earlier header of the name.
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<entry>& entries() const { return entries_; }
  std::vector<entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<entry>::const_iterator end() const { return entries_.end(); }
  bool operator==(const http_header_list&) const = default;

 private:
  std::vector<entry> entries_;
};

}  // namespace qv::win32::net
