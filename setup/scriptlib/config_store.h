// The per-user configuration store: ordered sections of ordered key/value items, loaded from and
// saved to INI-like text files (UTF-16 LE with FF FE when saved; UTF-16 or ANSI when loaded).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

class config {
 public:
  struct section {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> items;
    std::unordered_map<std::u16string, std::size_t> index;  // key → position in items
  };

  bool load(std::u16string_view path);
  bool save(std::u16string_view path);

  // Finds or creates the section and the item; dirty becomes true when something was created or
  // the value changed. Texts that would read back as other entries are refused (false): a line
  // break anywhere, '=' in a key, a key beginning with '[' whose line holds a later ']' (it would
  // read back as a section); an empty section name as well.
  bool set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  std::optional<std::u16string> get(std::u16string_view section, std::u16string_view key) const;

  std::size_t section_count() const { return sections_.size(); }
  const section* section_at(std::size_t i) const { return i < sections_.size() ? &sections_[i] : nullptr; }
  bool has_section(std::u16string_view name) const;
  bool has_item(std::u16string_view section, std::u16string_view key) const;
  bool remove_section(std::u16string_view name);
  bool remove_item(std::u16string_view section, std::u16string_view key);
  void clear();
  bool empty() const { return sections_.empty(); }
  bool dirty() const { return dirty_; }

  bool strip_comments = true;

 private:
  void store(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  section& find_or_add_section(std::u16string_view name, bool& created);
  void parse(std::u16string_view text);
  void reindex();

  std::vector<section> sections_;
  std::unordered_map<std::u16string, std::size_t> index_;
  bool dirty_ = false;
};

}  // namespace qv
