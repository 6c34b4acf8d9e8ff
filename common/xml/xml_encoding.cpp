/*
 * Lets expat read documents that declare "gb2312". The handler marks bytes 128-255 as leads of
 * two-byte sequences, and the converter fills a per-parser cache lazily through the GBK code page.
 * Expat frees the cache through the release callback.
 */
#include "common/xml/xml_encoding.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/text.h"

namespace qv::xml {
namespace {

constexpr std::uint32_t not_converted = 0;
constexpr std::uint32_t invalid = 0xFFFFFFFFu;

// Conversions of two-byte sequences, filled as they are met: a document repeats its
// characters, and each code page conversion is costly.
struct gb2312_cache {
  std::uint32_t value[128 * 256];
};

int XMLCALL convert_gb2312(void* data, const char* s) {
  auto* cache = static_cast<gb2312_cache*>(data);
  const auto lead = static_cast<unsigned char>(s[0]);
  const auto trail = static_cast<unsigned char>(s[1]);
  // Expat calls this only for leads 128-255, so the index stays below 32768; lead 0xB0 with trail
  // 0xA1 gives 48*256+161 = 12449.
  std::uint32_t& slot = cache->value[(lead - 128u) * 256u + trail];
  if (slot == not_converted) {
    std::u16string wide = platform::multibyte_to_wide(platform::cp_gbk, std::string_view(s, 2));
    // Any result other than one UTF-16 unit is cached as invalid, so a failing pair is not
    // converted again.
    slot = wide.size() == 1 ? wide[0] : invalid;
  }
  return slot == invalid ? -1 : static_cast<int>(slot);
}

void XMLCALL release_gb2312(void* data) { delete static_cast<gb2312_cache*>(data); }

}  // namespace

int XMLCALL unknown_encoding_handler(void*, const XML_Char* name, XML_Encoding* info) {
  if (!name || std::strcmp(name, "gb2312") != 0) return XML_STATUS_ERROR;
  auto* cache = new (std::nothrow) gb2312_cache();
  if (!cache) return XML_STATUS_ERROR;
  for (int b = 0; b < 128; ++b) info->map[b] = b;
  for (int b = 128; b < 256; ++b) info->map[b] = -2;
  info->data = cache;
  info->convert = convert_gb2312;
  info->release = release_gb2312;
  return XML_STATUS_OK;
}

}  // namespace qv::xml
