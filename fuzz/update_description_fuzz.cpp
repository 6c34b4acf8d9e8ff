// An update description from arbitrary bytes through to the updater's decision, with fixed
// local facts (installed versions, peer ids): reading never crashes; the fields keep their
// nesting; a description written back from the fields reads as the same fields; and the
// decision only allows an update that a matching range, the roll-out digits and a strictly newer
// offered version all allow, never one to the version already installed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_scratch.h"
#include "platform/path.h"
#include "updater/decision.h"
#include "updater/description.h"
#include "updater/version.h"

namespace {

using qv::updater::update_description;

// Every character outside printable ASCII as a character reference, so the text reads back as
// it is (line ends, tabs and blanks in attributes included).
std::string escaped(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      std::abort();  // the parser hands over well-formed UTF-16 only
    }
    if (c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') {
      out.push_back(static_cast<char>(c));
    } else {
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(c));
      out += ref;
    }
  }
  return out;
}

std::string written_back(const update_description& d) {
  std::string x = "<update";
  auto attribute = [&](const char* name, const std::u16string& v) {
    if (!v.empty()) x += std::string(" ") + name + "=\"" + escaped(v) + "\"";
  };
  attribute("version", d.version);
  attribute("update_type", d.update_type);
  attribute("update_date", d.update_date);
  attribute("update_date_descripe", d.update_date_descripe_attr);
  x += ">";
  auto child = [&](const char* name, const std::u16string& v) {
    if (!v.empty()) x += std::string("<") + name + ">" + escaped(v) + "</" + name + ">";
  };
  child("update_version", d.update_version);
  child("update_date_descripe", d.update_date_descripe);
  child("update_url", d.update_url);
  child("update_peerid_range", d.update_peerid_range);
  child("update_sha256", d.update_sha256);
  return x + "</update>";
}

bool same(const update_description& a, const update_description& b) {
  return a.version == b.version && a.update_type == b.update_type && a.update_date == b.update_date &&
         a.update_date_descripe_attr == b.update_date_descripe_attr && a.update_version == b.update_version &&
         a.update_date_descripe == b.update_date_descripe && a.update_url == b.update_url &&
         a.update_peerid_range == b.update_peerid_range && a.update_sha256 == b.update_sha256;
}

bool blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

void check_decision(const update_description& d, std::u16string_view current, const std::string* peer_id,
                    std::optional<char16_t> peer_digit) {
  const auto decision = qv::updater::decide_update(d, current, peer_id);
  const bool required = !d.version.empty() && !d.update_version.empty() && !d.update_url.empty();
  if (decision.required_fields != required) std::abort();
  const int verdict = qv::updater::check_verdict(decision, d.update_type);
  if (!decision.allowed) {
    if (verdict != qv::updater::verdict_none || !decision.new_version.empty()) std::abort();
    return;
  }
  if (verdict != (d.update_type == u"manual" ? qv::updater::verdict_manual : qv::updater::verdict_auto))
    std::abort();
  if (!required || decision.new_version != d.version) std::abort();
  // Strictly newer, number by number.
  const auto have = qv::updater::parse_version(current), offered = qv::updater::parse_version(d.version);
  if (!have || !offered || !(*have < *offered)) std::abort();
  if (!qv::updater::find_matching_range(current, qv::updater::parse_version_ranges(d.update_version)))
    std::abort();
  // Roll-out: no peer id needs some digits; a 16-character id needs its own digit among them.
  if (d.update_peerid_range.empty()) std::abort();
  if (peer_digit && d.update_peerid_range.find(*peer_digit) == std::u16string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string native = qv_fuzz::scratch() + "/update.xml";
  qv_fuzz::write_bytes(native, std::string_view(reinterpret_cast<const char*>(bytes), size));
  const auto d = qv::updater::read_description(platform::from_native_path(native));
  if (!d) return 0;

  // Nesting: each field only with the one it depends on.
  if (!d->update_version.empty() && d->version.empty()) std::abort();
  if ((!d->update_url.empty() || !d->update_date_descripe.empty()) && d->update_version.empty()) std::abort();
  if ((!d->update_peerid_range.empty() || !d->update_sha256.empty()) && d->update_url.empty()) std::abort();
  if (!d->update_sha256.empty() && (blank(d->update_sha256.front()) || blank(d->update_sha256.back())))
    std::abort();

  qv_fuzz::write_bytes(native, written_back(*d));
  const auto again = qv::updater::read_description(platform::from_native_path(native));
  if (!again || !same(*d, *again)) std::abort();

  // Peer ids whose digit sums end in 7 and in 0, a short one, an empty one, none.
  const std::string seven = "0000000000000007", zero = "0000000000000019", short_id = "12345", empty;
  for (std::u16string_view current : {u"1.0.0.0", u"2.3.4.5", u"0.0.0.0", u"65535.65535.65535.65535"}) {
    check_decision(*d, current, &seven, u'7');
    check_decision(*d, current, &zero, u'0');
    check_decision(*d, current, &short_id, std::nullopt);
    check_decision(*d, current, &empty, std::nullopt);
    check_decision(*d, current, nullptr, std::nullopt);
  }
  // Never an update to the version already installed.
  if (!d->version.empty() && qv::updater::decide_update(*d, d->version, &seven).allowed) std::abort();
  return 0;
}
