// A thin owner of an expat parser handle that routes expat's callbacks to member functions of
// the class given as template argument (which derives from this one).
#pragma once

#include <expat.h>

// The library is built with DTD support and so has limits on entity expansion, but its header
// declares their setters only for includers that define XML_DTD.
#ifndef XML_DTD
extern "C" {
XMLPARSEAPI(XML_Bool)
XML_SetBillionLaughsAttackProtectionMaximumAmplification(XML_Parser parser, float maximumAmplificationFactor);
XMLPARSEAPI(XML_Bool)
XML_SetBillionLaughsAttackProtectionActivationThreshold(XML_Parser parser,
                                                        unsigned long long activationThresholdBytes);
}
#endif

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qv::xml {

// Documents are untrusted: entity references may expand to at most this many times the bytes of
// the document itself (predefined entities such as &amp; and character references do not count)
// once their expansion passes the threshold. A nested-entity bomb stops within a few megabytes;
// the documents this model reads declare no entities at all. Expat's own defaults are 100 and
// 8 MiB.
inline constexpr float xml_max_entity_amplification = 20.0f;
inline constexpr unsigned long long xml_entity_amplification_threshold = 2ull * 1024 * 1024;

template <typename Receiver>
class expat_parser {
 public:
  expat_parser() = default;
  expat_parser(const expat_parser&) = delete;
  expat_parser& operator=(const expat_parser&) = delete;
  ~expat_parser() { destroy(); }

  // Frees any previous parser and creates a new one with the receiver as user data and the
  // entity expansion limits above. An empty encoding or namespace separator counts as none.
  // False when expat cannot create a parser or refuses the limits (no parser is left then).
  bool create_parser(std::string_view encoding, std::string_view separator) {
    destroy();
    std::string enc(encoding);
    const XML_Char* e = enc.empty() ? nullptr : enc.c_str();
    parser_ = separator.empty() ? XML_ParserCreate(e) : XML_ParserCreateNS(e, separator[0]);
    if (!parser_) return false;
    if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser_, xml_max_entity_amplification) ||
        !XML_SetBillionLaughsAttackProtectionActivationThreshold(parser_,
                                                                 xml_entity_amplification_threshold)) {
      destroy();
      return false;
    }
    XML_SetUserData(parser_, static_cast<Receiver*>(this));
    return true;
  }

  void destroy() {
    if (parser_) {
      XML_ParserFree(parser_);
      parser_ = nullptr;
    }
  }

  XML_Parser handle() const { return parser_; }

  // Feeds bytes; a length above what expat takes at once is fed in pieces.
  bool parse_bytes(const char* data, std::size_t length, bool is_final) {
    if (!parser_) return false;
    constexpr std::size_t piece = std::size_t{1} << 30;
    while (length > piece) {
      if (XML_Parse(parser_, data, static_cast<int>(piece), XML_FALSE) != XML_STATUS_OK) return false;
      data += piece;
      length -= piece;
    }
    return XML_Parse(parser_, data, static_cast<int>(length), is_final ? XML_TRUE : XML_FALSE) ==
           XML_STATUS_OK;
  }

  int error_code() const { return parser_ ? static_cast<int>(XML_GetErrorCode(parser_)) : 0; }
  const char* error_string() const {
    const XML_LChar* s = XML_ErrorString(parser_ ? XML_GetErrorCode(parser_) : XML_ERROR_NONE);
    return s ? s : "";
  }
  unsigned long error_line() const { return parser_ ? XML_GetCurrentLineNumber(parser_) : 0; }
  unsigned long error_column() const { return parser_ ? XML_GetCurrentColumnNumber(parser_) : 0; }

 protected:
  static Receiver* receiver(void* user_data) { return static_cast<Receiver*>(user_data); }

  // Trampolines: each forwards to the receiver's member of the same meaning.
  static void XMLCALL start_element_thunk(void* ud, const XML_Char* name, const XML_Char** atts) {
    receiver(ud)->on_start_element(name, atts);
  }
  static void XMLCALL end_element_thunk(void* ud, const XML_Char* name) {
    receiver(ud)->on_end_element(name);
  }
  static void XMLCALL character_data_thunk(void* ud, const XML_Char* s, int len) {
    receiver(ud)->on_character_data(s, len);
  }
  static void XMLCALL processing_instruction_thunk(void* ud, const XML_Char* target, const XML_Char* data) {
    receiver(ud)->on_processing_instruction(target, data);
  }
  static void XMLCALL comment_thunk(void* ud, const XML_Char* data) { receiver(ud)->on_comment(data); }
  static void XMLCALL start_cdata_thunk(void* ud) { receiver(ud)->on_start_cdata_section(); }
  static void XMLCALL end_cdata_thunk(void* ud) { receiver(ud)->on_end_cdata_section(); }
  static void XMLCALL default_thunk(void* ud, const XML_Char* s, int len) {
    receiver(ud)->on_default(s, len);
  }
  // Expat passes the handler argument (set to the receiver) in place of the parser.
  static int XMLCALL external_entity_ref_thunk(XML_Parser arg, const XML_Char* context, const XML_Char* base,
                                               const XML_Char* system_id, const XML_Char* public_id) {
    return receiver(static_cast<void*>(arg))->on_external_entity_ref(context, base, system_id, public_id);
  }
  static void XMLCALL start_namespace_thunk(void* ud, const XML_Char* prefix, const XML_Char* uri) {
    receiver(ud)->on_start_namespace_decl(prefix, uri);
  }
  static void XMLCALL end_namespace_thunk(void* ud, const XML_Char* prefix) {
    receiver(ud)->on_end_namespace_decl(prefix);
  }
  static void XMLCALL xml_decl_thunk(void* ud, const XML_Char* version, const XML_Char* encoding,
                                     int standalone) {
    receiver(ud)->on_xml_decl(version, encoding, standalone);
  }
  static void XMLCALL start_doctype_thunk(void* ud, const XML_Char* name, const XML_Char* system_id,
                                          const XML_Char* public_id, int has_internal_subset) {
    receiver(ud)->on_start_doctype_decl(name, system_id, public_id, has_internal_subset);
  }
  static void XMLCALL end_doctype_thunk(void* ud) { receiver(ud)->on_end_doctype_decl(); }

  XML_Parser parser_ = nullptr;
};

}  // namespace qv::xml
