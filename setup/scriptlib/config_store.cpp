/*
 * Keeps an ordered list of sections, each with ordered key/value items, plus hash maps from
 * section name and from key to vector position, so lookups skip a scan. Every write goes through
 * store, which creates the section and item as needed and raises dirty_ only on a real change. set
 * first refuses texts that would not survive a save and reload. load reads the file's bytes as
 * UTF-16 or ANSI and hands the text to parse, which feeds each item to store; save writes the
 * sections back in order, and removals rebuild the position maps with reindex.
 */
#include "setup/scriptlib/config_store.h"

#include "platform/file_ops.h"
#include "platform/text.h"

namespace qv {

// Returns a reference into sections_, which a later push_back may invalidate, so callers must not
// hold it across another add. A new section's position is the size before the push, recorded in
// index_ first.
config::section& config::find_or_add_section(std::u16string_view name, bool& created) {
  const std::u16string key(name);
  auto it = index_.find(key);
  created = it == index_.end();
  if (!created) return sections_[it->second];
  index_.emplace(key, sections_.size());
  sections_.push_back(section{key, {}, {}});
  return sections_.back();
}

namespace {

// Either character would split the text across lines on reload, since parse cuts at '\n' and drops
// every '\r'.
bool has_line_break(std::u16string_view s) { return s.find_first_of(u"\r\n") != std::u16string_view::npos; }

// The loader takes a line that begins with '[' and has a ']' after its second character for a
// section, so an item line "key=value" of that shape would come back as one.
bool reads_as_section(std::u16string_view key, std::u16string_view value) {
  // Only a key starting with '[' can make the saved line "key=value" begin like a header.
  if (key.empty() || key[0] != u'[') return false;
  const std::size_t in_key = key.rfind(u']');
  // A ']' at index 2 or later in the key, or any ']' in the value, puts the line's last ']' past
  // its second character. Example: key "[evil]" has ']' at 5 and is refused; key "[]" has it at 1
  // and passes when the value holds none, since "[]=v" loads back as an item.
  return (in_key != std::u16string_view::npos && in_key > 1) || value.find(u']') != std::u16string_view::npos;
}

}  // namespace

bool config::set(std::u16string_view section_name, std::u16string_view key, std::u16string_view value) {
  // A ']' in a section name is fine: the loader reads the name up to the line's last ']', which
  // is the one the saver writes after it.
  if (section_name.empty() || has_line_break(section_name) || has_line_break(key) || has_line_break(value) ||
      key.find(u'=') != std::u16string_view::npos || reads_as_section(key, value))
    return false;
  // A refused call returns before this, leaving the store and dirty_ untouched.
  store(section_name, key, value);
  return true;
}

// Shared by set and parse and applies no checks of its own. A repeated key keeps its first
// position and only takes the new value.
void config::store(std::u16string_view section_name, std::u16string_view key, std::u16string_view value) {
  bool created = false;
  section& s = find_or_add_section(section_name, created);
  const std::u16string k(key);
  auto it = s.index.find(k);
  if (it == s.index.end()) {
    s.index.emplace(k, s.items.size());
    s.items.emplace_back(k, std::u16string(value));
    dirty_ = true;
    return;
  }
  std::u16string& stored = s.items[it->second].second;
  // Writing an equal value leaves dirty_ as it was, so setting what was just loaded keeps the
  // store clean.
  if (created || stored != value) dirty_ = true;
  stored.assign(value);
}

// Returns a copy; a missing section or key gives nullopt, while a present key with an empty value
// gives an empty string.
std::optional<std::u16string> config::get(std::u16string_view section_name, std::u16string_view key) const {
  auto s = index_.find(std::u16string(section_name));
  if (s == index_.end()) return std::nullopt;
  const section& sec = sections_[s->second];
  auto i = sec.index.find(std::u16string(key));
  if (i == sec.index.end()) return std::nullopt;
  return sec.items[i->second].second;
}

bool config::has_section(std::u16string_view name) const { return index_.count(std::u16string(name)) != 0; }

bool config::has_item(std::u16string_view section_name, std::u16string_view key) const {
  return get(section_name, key).has_value();
}

// Every position is rebuilt, since erasing one entry shifts all later ones down by one. Example:
// removing section a from a, b, c moves b from 1 to 0 and c from 2 to 1.
void config::reindex() {
  index_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    index_.emplace(sections_[i].name, i);
    auto& s = sections_[i];
    s.index.clear();
    for (std::size_t j = 0; j < s.items.size(); ++j) s.index.emplace(s.items[j].first, j);
  }
}

bool config::remove_section(std::u16string_view name) {
  auto it = index_.find(std::u16string(name));
  if (it == index_.end()) return false;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  reindex();
  dirty_ = true;
  return true;
}

bool config::remove_item(std::u16string_view section_name, std::u16string_view key) {
  auto s = index_.find(std::u16string(section_name));
  if (s == index_.end()) return false;
  section& sec = sections_[s->second];
  auto i = sec.index.find(std::u16string(key));
  if (i == sec.index.end()) return false;
  // Removing a section's last item leaves the empty section in place.
  sec.items.erase(sec.items.begin() + static_cast<std::ptrdiff_t>(i->second));
  reindex();
  dirty_ = true;
  return true;
}

void config::clear() {
  // dirty_ is raised only when there was something to drop.
  if (!sections_.empty()) dirty_ = true;
  sections_.clear();
  index_.clear();
}

// Works line by line on '\n', dropping every '\r', so CRLF and LF files read alike. Lines that are
// not headers need an '=' and an open section, else they are skipped; the key is everything before
// the first '=', the value everything after it, so "name=value=x" gives value "value=x".
void config::parse(std::u16string_view text) {
  section* current = nullptr;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(u'\n', at);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string line;
    for (std::size_t i = at; i < end; ++i)
      if (text[i] != u'\r') line.push_back(text[i]);
    at = end + 1;

    const std::size_t close = line.rfind(u']');
    // A header needs its last ']' past index 1; text after that ']' is ignored. Example: "[a]b]
    // tail" names section "a]b", while "[]" is no header and, having no '=', is skipped.
    if (!line.empty() && line[0] == u'[' && close != std::u16string::npos && close > 1) {
      bool created = false;
      current = &find_or_add_section(std::u16string_view(line).substr(1, close - 1), created);
      continue;
    }
    const std::size_t eq = line.find(u'=');
    if (line.empty() || eq == std::u16string::npos || current == nullptr) continue;
    std::u16string value = line.substr(eq + 1);
    // With strip_comments the value is cut at its first '#', so "v#note" loads as "v"; save writes
    // '#' unchanged.
    if (strip_comments) {
      const std::size_t hash = value.find(u'#');
      if (hash != std::u16string::npos) value.resize(hash);
    }
    // The section is found again by name after store, so current never points at an element that
    // moved.
    const std::u16string name = current->name;  // set() may move the sections
    store(name, std::u16string_view(line).substr(0, eq), value);
    current = &sections_[index_[name]];
  }
}

bool config::load(std::u16string_view path) {
  // The store is emptied before the open, so a missing or unreadable file returns false with no
  // sections; dirty_ then keeps its earlier value.
  sections_.clear();
  index_.clear();
  platform::file f = platform::file::open(path, platform::file_access::read, platform::file_share::read,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return false;
  std::string bytes;
  char block[4096];
  for (;;) {
    const std::int64_t n = f.read(block, sizeof block);
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  dirty_ = false;
  // Fewer than two bytes give an empty store and success.
  if (bytes.size() < 2) return true;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  // The first two bytes are read as one little-endian UTF-16 unit. Without the FF FE mark, UTF-16
  // is assumed only when that unit is below 0x80, which needs a zero second byte: UTF-16 "[" is 5B
  // 00, giving '[', while ANSI "[m" gives 0x6D5B and takes the ANSI branch.
  const unsigned first = b0 | (b1 << 8);
  const bool bom = b0 == 0xFF && b1 == 0xFE;
  std::u16string text;
  if (bom || first == u'[' || first < 0x80) {
    // A trailing odd byte is dropped.
    for (std::size_t i = bom ? 2 : 0; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  } else {
    text = platform::multibyte_to_wide(platform::cp_acp, bytes);
  }
  parse(text);
  // parse raises dirty_ through store, so it is cleared again; a freshly loaded file counts as
  // unchanged.
  dirty_ = false;
  return true;
}

// Each section becomes its header, its items in order and an empty line, all ending in CRLF.
// Values are written as stored, so a '#' in one is cut on reload when strip_comments is set.
bool config::save(std::u16string_view path) {
  std::u16string text;
  for (const section& s : sections_) {
    text += u"[" + s.name + u"]\r\n";
    for (const auto& [k, v] : s.items) text += k + u"=" + v + u"\r\n";
    text += u"\r\n";
  }
  // The FF FE mark, then each UTF-16 unit low byte first, which is the form load recognises by its
  // mark.
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  // Written beside the target and renamed into place, so a failed save never leaves half a file.
  const std::u16string temp = std::u16string(path) + u".qvtmp";
  {
    // The inner scope ends f before the rename below.
    platform::file f = platform::file::open(temp, platform::file_access::write, platform::file_share::none,
                                            platform::file_disposition::create_always);
    if (!f.valid()) return false;
    if (f.write(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size())) {
      f.close();
      platform::delete_file(temp);
      return false;
    }
  }
  // On a failed rename the temp file is deleted and dirty_ stays set.
  if (!platform::move_file(temp, path, platform::move_flags::replace_existing)) {
    platform::delete_file(temp);
    return false;
  }
  // dirty_ clears only once the new file is in place.
  dirty_ = false;
  return true;
}

}  // namespace qv
