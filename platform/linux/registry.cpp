/*
 * Emulates a Windows-style registry in an SQLite database in the state folder. reg_keys holds one
 * row per key with its lowercased path and parent, and reg_values holds one row per value with its
 * type and raw bytes. Every call opens its own connection, and each writing call runs inside a
 * write_transaction that rolls back on any early return. Paths split on '\' and match through
 * their ASCII-lowercased form, while names keep the case first given. Results are Windows error
 * codes, which finish also stores with set_last_error.
 */
#include "platform/registry.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>

#include "platform/error.h"
#include "platform/prefix.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace platform {
namespace {

// This order must match reg_hive, because reg_hive_from_name turns an index here into the enum
// value and reg_hive_name indexes back by it.
constexpr const char16_t* hive_names[] = {u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_CLASSES_ROOT",
                                          u"HKEY_USERS", u"HKEY_CURRENT_CONFIG"};

// The UNIQUE constraints are what make INSERT OR IGNORE and ON CONFLICT act per hive and per
// lowercased path or name.
constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS reg_keys(hive INTEGER NOT NULL, path_lower TEXT NOT NULL,"
    " parent_lower TEXT NOT NULL, name TEXT NOT NULL, UNIQUE(hive, path_lower));"
    "CREATE TABLE IF NOT EXISTS reg_values(hive INTEGER NOT NULL, key_lower TEXT NOT NULL,"
    " name_lower TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(hive, key_lower, name_lower));";

// A key path split into its components.
struct key_path {
  std::vector<std::string> names;  // UTF-8, as given
  std::string lower() const { return lower_prefix(names.size()); }
  // Joins the first count components, lowercased, with '\'. For {"Software","Foo"},
  // lower_prefix(1) is "software" and lower_prefix(0) is "", the hive root.
  std::string lower_prefix(std::size_t count) const {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += '\\';
      out += ascii_lower(names[i]);
    }
    return out;
  }
};

// Empty components are dropped, so "\Software\\Foo\" splits to {"Software","Foo"} and an empty key
// splits to no names.
key_path split_key(std::u16string_view key) {
  key_path p;
  std::size_t i = 0;
  while (i < key.size()) {
    std::size_t j = key.find(u'\\', i);
    if (j == std::u16string_view::npos) j = key.size();
    if (j > i) p.names.push_back(utf16_to_utf8(key.substr(i, j - i)));
    i = j + 1;
  }
  return p;
}

struct db_closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct stmt_closer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using db_ptr = std::unique_ptr<sqlite3, db_closer>;
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_closer>;

// One connection for one call; the database is created with its tables on first use.
class connection {
 public:
  connection() {
    const std::string file = state_folder() + "/registry.sqlite3";
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // sqlite3_open_v2 may return a handle even on failure, so the handle is owned before rc is
    // checked; in that case ok_ stays false.
    db_.reset(raw);
    if (rc != SQLITE_OK) return;
    // Waits up to ten seconds for another connection's lock before a statement reports busy.
    sqlite3_busy_timeout(raw, 10000);
    // Write-ahead logging: readers do not block the writer, and a commit costs one sync.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    ok_ = exec(schema);
  }
  bool ok() const { return ok_; }
  bool exec(const char* sql) { return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  stmt_ptr prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return stmt_ptr(s);
  }

 private:
  db_ptr db_;
  bool ok_ = false;
};

// BEGIN IMMEDIATE … COMMIT, rolled back unless committed.
class write_transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so later writes cannot hit lock contention inside
  // the transaction. open_ is false when BEGIN failed.
  explicit write_transaction(connection& c) : c_(c), open_(c.exec("BEGIN IMMEDIATE")) {}
  ~write_transaction() {
    if (open_) c_.exec("ROLLBACK");
  }
  write_transaction(const write_transaction&) = delete;
  write_transaction& operator=(const write_transaction&) = delete;
  bool begun() const { return open_; }
  bool commit() {
    // open_ is cleared first, so the destructor issues no ROLLBACK once COMMIT has been attempted,
    // whatever its result.
    open_ = false;
    return c_.exec("COMMIT");
  }

 private:
  connection& c_;
  bool open_;
};

void bind_text(sqlite3_stmt* s, int i, const std::string& t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  // The length comes from sqlite3_column_bytes, read after column_text, so embedded NUL bytes are
  // kept. A NULL column gives an empty string.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

int hive_number(reg_hive h) { return static_cast<int>(h); }

// Database failure (cannot open, lock not obtained in time) as a Windows error.
constexpr std::uint32_t store_failure = win_error::busy;

bool key_exists(connection& c, reg_hive hive, const std::string& lower) {
  if (lower.empty()) return true;  // the hive itself
  auto s = c.prepare("SELECT 1 FROM reg_keys WHERE hive=?1 AND path_lower=?2");
  if (!s) return false;
  sqlite3_bind_int(s.get(), 1, hive_number(hive));
  bind_text(s.get(), 2, lower);
  return sqlite3_step(s.get()) == SQLITE_ROW;
}

bool create_key_rows(connection& c, reg_hive hive, const key_path& p) {
  auto s = c.prepare(
      "INSERT OR IGNORE INTO reg_keys(hive, path_lower, parent_lower, name) VALUES(?1, ?2, ?3, ?4)");
  if (!s) return false;
  // Inserts every ancestor before the key itself. For "Software\Foo" it inserts ("software",
  // parent "", "Software") and then ("software\foo", "software", "Foo"). Existing rows are left
  // alone, so a name keeps the case it was first given.
  for (std::size_t n = 1; n <= p.names.size(); ++n) {
    sqlite3_reset(s.get());
    sqlite3_bind_int(s.get(), 1, hive_number(hive));
    bind_text(s.get(), 2, p.lower_prefix(n));
    bind_text(s.get(), 3, p.lower_prefix(n - 1));
    bind_text(s.get(), 4, p.names[n - 1]);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return false;
  }
  return true;
}

std::uint32_t check_write_rights(reg_hive hive) {
  // Every hive except current_user counts as machine-wide and needs administrator rights to be
  // written.
  if (reg_hive_is_machine_wide(hive) && !is_administrator()) return win_error::access_denied;
  return win_error::success;
}

std::string utf16le_bytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    // Writes the low byte first, so 'A' (0x0041) becomes the bytes 41 00.
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::u16string from_utf16le(std::string_view bytes) {
  std::u16string out;
  // Pairs bytes back into code units; an odd final byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  // A stored terminator (data written with one) is not part of the text.
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

std::uint32_t finish(std::uint32_t code) {
  set_last_error(code);
  return code;
}

}  // namespace

// Returns the index of the matching entry as the enum value; ignore_case compares ASCII letters
// only.
std::optional<reg_hive> reg_hive_from_name(std::u16string_view name, bool ignore_case) {
  for (std::size_t i = 0; i < std::size(hive_names); ++i) {
    std::u16string_view h = hive_names[i];
    if (ignore_case ? ascii_iequals(name, h) : name == h) return static_cast<reg_hive>(i);
  }
  return std::nullopt;
}

// hive must be one of the five listed values, since it indexes hive_names directly.
std::u16string_view reg_hive_name(reg_hive hive) { return hive_names[hive_number(hive)]; }

bool reg_hive_is_machine_wide(reg_hive hive) { return hive != reg_hive::current_user; }

// An empty or separator-only key is rejected, so a hive itself is never created as a key.
std::uint32_t reg_create_key(reg_hive hive, std::u16string_view key) {
  key_path p = split_key(key);
  if (p.names.empty()) return finish(win_error::invalid_parameter);
  if (auto r = check_write_rights(hive)) return finish(r);
  connection c;
  if (!c.ok()) return finish(store_failure);
  write_transaction t(c);
  // Any failure returns before commit, and the transaction's destructor then rolls back the rows
  // already inserted.
  if (!t.begun() || !create_key_rows(c, hive, p) || !t.commit()) return finish(store_failure);
  return finish(win_error::success);
}

std::uint32_t reg_open_key(reg_hive hive, std::u16string_view key) {
  connection c;
  if (!c.ok()) return finish(store_failure);
  // An empty key lowercases to "", so the call reports the hive itself as existing.
  return finish(key_exists(c, hive, split_key(key).lower()) ? win_error::success : win_error::file_not_found);
}

std::uint32_t reg_set_value(reg_hive hive, std::u16string_view key, std::u16string_view name,
                            const reg_value& value) {
  if (auto r = check_write_rights(hive)) return finish(r);
  key_path p = split_key(key);
  connection c;
  if (!c.ok()) return finish(store_failure);
  write_transaction t(c);
  // The value's key and its ancestors are created in the same transaction. With an empty key no
  // key rows are added, and the value lives at the hive root.
  if (!t.begun() || !create_key_rows(c, hive, p)) return finish(store_failure);
  // When the name is already present, in any case, only type and data change. The row keeps its
  // stored name and its rowid, so enumeration order is unchanged.
  auto s = c.prepare(
      "INSERT INTO reg_values(hive, key_lower, name_lower, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
      " ON CONFLICT(hive, key_lower, name_lower) DO UPDATE SET type=excluded.type, data=excluded.data");
  if (!s) return finish(store_failure);
  const std::string n = utf16_to_utf8(name);
  sqlite3_bind_int(s.get(), 1, hive_number(hive));
  bind_text(s.get(), 2, p.lower());
  bind_text(s.get(), 3, ascii_lower(n));
  bind_text(s.get(), 4, n);
  sqlite3_bind_int64(s.get(), 5, value.type);
  sqlite3_bind_blob(s.get(), 6, value.data.data(), static_cast<int>(value.data.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s.get()) != SQLITE_DONE || !t.commit()) return finish(store_failure);
  return finish(win_error::success);
}

std::uint32_t reg_set_string(reg_hive hive, std::u16string_view key, std::u16string_view name,
                             std::u16string_view data) {
  return reg_set_value(hive, key, name, reg_value{reg_type::sz, utf16le_bytes(data)});
}

std::uint32_t reg_set_dword(reg_hive hive, std::u16string_view key, std::u16string_view name,
                            std::uint32_t data) {
  // Stored little-endian: 0x12345678 becomes the bytes 78 56 34 12.
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>((data >> (8 * i)) & 0xFF);
  return reg_set_value(hive, key, name, reg_value{reg_type::dword, bytes});
}

std::uint32_t reg_get_value(reg_hive hive, std::u16string_view key, std::u16string_view name,
                            reg_value& out) {
  connection c;
  if (!c.ok()) return finish(store_failure);
  auto s = c.prepare("SELECT type, data FROM reg_values WHERE hive=?1 AND key_lower=?2 AND name_lower=?3");
  if (!s) return finish(store_failure);
  sqlite3_bind_int(s.get(), 1, hive_number(hive));
  bind_text(s.get(), 2, split_key(key).lower());
  bind_text(s.get(), 3, ascii_lower(utf16_to_utf8(name)));
  // Any result other than a row, errors included, is reported as not found.
  if (sqlite3_step(s.get()) != SQLITE_ROW) return finish(win_error::file_not_found);
  out.type = static_cast<std::uint32_t>(sqlite3_column_int64(s.get(), 0));
  const void* blob = sqlite3_column_blob(s.get(), 1);
  // SQLite returns a null pointer for an empty blob, so the length is read only when blob is
  // non-null.
  out.data.assign(static_cast<const char*>(blob),
                  blob ? static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 1)) : 0);
  return finish(win_error::success);
}

std::uint32_t reg_get_string(reg_hive hive, std::u16string_view key, std::u16string_view name,
                             std::u16string& out, std::size_t max_bytes) {
  reg_value v;
  // Errors from reg_get_value pass through unchanged, and out is left untouched on every failure.
  if (auto r = reg_get_value(hive, key, name, v)) return r;
  if (v.type != reg_type::sz && v.type != reg_type::expand_sz) return finish(win_error::unsupported_type);
  std::u16string text = from_utf16le(v.data);
  // The limit counts a terminator. Five characters need (5+1)*2 = 12 bytes, so a max_bytes of 10
  // gives more_data; zero means no limit.
  if (max_bytes != 0 && (text.size() + 1) * 2 > max_bytes) return finish(win_error::more_data);
  out = std::move(text);
  return finish(win_error::success);
}

std::uint32_t reg_get_dword(reg_hive hive, std::u16string_view key, std::u16string_view name,
                            std::uint32_t& out) {
  reg_value v;
  if (auto r = reg_get_value(hive, key, name, v)) return r;
  if (v.type != reg_type::dword || v.data.size() != 4) return finish(win_error::unsupported_type);
  std::uint32_t n = 0;
  // Rebuilds the number from the highest byte down, reversing reg_set_dword.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
  out = n;
  return finish(win_error::success);
}

std::uint32_t reg_delete_value(reg_hive hive, std::u16string_view key, std::u16string_view name) {
  if (auto r = check_write_rights(hive)) return finish(r);
  connection c;
  if (!c.ok()) return finish(store_failure);
  write_transaction t(c);
  if (!t.begun()) return finish(store_failure);
  const std::string lower = split_key(key).lower();
  // A missing key and a missing value in an existing key both report file_not_found. Early returns
  // roll back the still-open transaction.
  if (!key_exists(c, hive, lower)) return finish(win_error::file_not_found);
  auto s = c.prepare("DELETE FROM reg_values WHERE hive=?1 AND key_lower=?2 AND name_lower=?3");
  if (!s) return finish(store_failure);
  sqlite3_bind_int(s.get(), 1, hive_number(hive));
  bind_text(s.get(), 2, lower);
  bind_text(s.get(), 3, ascii_lower(utf16_to_utf8(name)));
  if (sqlite3_step(s.get()) != SQLITE_DONE) return finish(store_failure);
  // sqlite3_changes on the statement's connection: found or not.
  bool removed = sqlite3_changes(sqlite3_db_handle(s.get())) > 0;
  if (!t.commit()) return finish(store_failure);
  return finish(removed ? win_error::success : win_error::file_not_found);
}

std::uint32_t reg_delete_key(reg_hive hive, std::u16string_view key) {
  key_path p = split_key(key);
  // An empty key names the hive itself, which cannot be deleted.
  if (p.names.empty()) return finish(win_error::invalid_parameter);
  if (auto r = check_write_rights(hive)) return finish(r);
  connection c;
  if (!c.ok()) return finish(store_failure);
  write_transaction t(c);
  if (!t.begun()) return finish(store_failure);
  const std::string lower = p.lower();
  if (!key_exists(c, hive, lower)) return finish(win_error::file_not_found);
  // The key and everything below it: paths equal to it or starting with it and a '\'
  // ('\' is 0x5C, ']' 0x5D, so the range holds exactly those paths).
  const char* sqls[] = {
      "DELETE FROM reg_keys WHERE hive=?1 AND (path_lower=?2 OR (path_lower>=?2||'\\' AND "
      "path_lower<?2||']'))",
      "DELETE FROM reg_values WHERE hive=?1 AND (key_lower=?2 OR (key_lower>=?2||'\\' AND "
      "key_lower<?2||']'))",
  };
  // Both deletions run in one transaction, so either both commit or neither does. Deleting "a"
  // removes "a" and "a\b" but leaves "ab".
  for (const char* sql : sqls) {
    auto s = c.prepare(sql);
    if (!s) return finish(store_failure);
    sqlite3_bind_int(s.get(), 1, hive_number(hive));
    bind_text(s.get(), 2, lower);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return finish(store_failure);
  }
  if (!t.commit()) return finish(store_failure);
  return finish(win_error::success);
}

namespace {
std::uint32_t enum_names(reg_hive hive, std::u16string_view key, const char* sql,
                         std::vector<std::u16string>& out) {
  connection c;
  if (!c.ok()) return finish(store_failure);
  const std::string lower = split_key(key).lower();
  if (!key_exists(c, hive, lower)) return finish(win_error::file_not_found);
  auto s = c.prepare(sql);
  if (!s) return finish(store_failure);
  sqlite3_bind_int(s.get(), 1, hive_number(hive));
  bind_text(s.get(), 2, lower);
  // out is cleared only after the key is found, so on failure it keeps its previous contents.
  // Names come back in their stored case, in rowid order.
  out.clear();
  while (sqlite3_step(s.get()) == SQLITE_ROW) out.push_back(utf8_to_utf16(column_text(s.get(), 0)));
  return finish(win_error::success);
}
}  // namespace

// Subkeys are the rows whose parent path equals the key, so the hive root lists its top-level keys
// under parent "".
std::uint32_t reg_enum_subkeys(reg_hive hive, std::u16string_view key, std::vector<std::u16string>& out) {
  return enum_names(hive, key, "SELECT name FROM reg_keys WHERE hive=?1 AND parent_lower=?2 ORDER BY rowid",
                    out);
}

std::uint32_t reg_enum_values(reg_hive hive, std::u16string_view key, std::vector<std::u16string>& out) {
  return enum_names(hive, key, "SELECT name FROM reg_values WHERE hive=?1 AND key_lower=?2 ORDER BY rowid",
                    out);
}

}  // namespace platform
