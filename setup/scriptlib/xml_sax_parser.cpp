/*
 * Connects expat's callbacks to script functions and exposes the parser to scripts. A script's
 * Set…Handler call makes an event object for one slot, stores it in events_ and installs the
 * matching expat callback. ParseBuffer or ParseFile then take a reference and record the script
 * state in parsing_state_, and feed expat through Feed. Expat calls the on_* members, which look
 * up the slot and let the event push its arguments and run the script function. A Destroy asked
 * for during a parse is only recorded, and Feed carries it out once expat has returned.
 */
#include "setup/scriptlib/xml_sax_parser.h"

#include <memory>
#include <new>
#include <string>

#include "common/xml/xml_dom_parser.h"
#include "platform/file_stream.h"
#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/required_args.h"
#include "setup/scriptlib/xml_binding.h"

namespace Tovrin::ORN {
namespace {

// Expat passes null for parts that are absent, such as a missing public id or encoding; handlers
// then get nil in that position instead of a string.
void push_or_nil(lua_State* L, const char* s) {
  if (s) {
    lua_pushstring(L, s);
  } else {
    lua_pushnil(L);
  }
}

}  // namespace

// ---- events ---------------------------------------------------------------------------------

void StartElementEvent::Fire(lua_State* L, const char* name, const char** atts) const {
  Call(L, [&](lua_State* S) {
    lua_pushstring(S, name);
    lua_newtable(S);
    // Expat gives attributes as a null-terminated array of name/value pairs. The loop stops at a
    // null array, at the terminator, or at a name with no value. Example: {"a","1","b","2",null}
    // becomes the table {a="1", b="2"}, so the handler receives (name, table). A repeated name
    // would overwrite the earlier value in the table.
    for (const char** a = atts; a && a[0] && a[1]; a += 2) {
      lua_pushstring(S, a[0]);
      lua_pushstring(S, a[1]);
      lua_rawset(S, -3);
    }
    return 2;
  });
}

void EndElementEvent::Fire(lua_State* L, const char* name) const {
  Call(L, [&](lua_State* S) {
    lua_pushstring(S, name);
    return 1;
  });
}

void CharacterDataEvent::Fire(lua_State* L, const char* s, int len) const {
  Call(L, [&](lua_State* S) {
    // The text is not null-terminated, so the length bounds the copy; the length is also passed as
    // the second argument. Example: a chunk "abc" with len 3 calls the handler with ("abc", 3).
    // Expat may deliver one run of text in several calls.
    lua_pushlstring(S, s, static_cast<std::size_t>(len));
    lua_pushinteger(S, len);
    return 2;
  });
}

void ProcessingInstructionEvent::Fire(lua_State* L, const char* target, const char* data) const {
  Call(L, [&](lua_State* S) {
    push_or_nil(S, target);
    push_or_nil(S, data);
    return 2;
  });
}

void CommentEvent::Fire(lua_State* L, const char* data) const {
  Call(L, [&](lua_State* S) {
    push_or_nil(S, data);
    return 1;
  });
}

void StartCdataSectionEvent::Fire(lua_State* L) const {
  Call(L, [](lua_State*) { return 0; });
}

void EndCdataSectionEvent::Fire(lua_State* L) const {
  Call(L, [](lua_State*) { return 0; });
}

void DefaultEvent::Fire(lua_State* L, const char* s, int len) const {
  Call(L, [&](lua_State* S) {
    lua_pushlstring(S, s, static_cast<std::size_t>(len));
    lua_pushinteger(S, len);
    return 2;
  });
}

int ExternalEntityRefEvent::Fire(lua_State* L, const char* context, const char* base, const char* system_id,
                                 const char* public_id) const {
  // The status starts as an error, and `take` only runs when the call succeeds. A handler that
  // raises a script error, returns nothing or returns a false value therefore stops the parse with
  // an error. Only a true result lets expat continue.
  int status = XML_STATUS_ERROR;
  Call(
      L, 1,
      [&](lua_State* S) {
        push_or_nil(S, context);
        push_or_nil(S, base);
        push_or_nil(S, system_id);
        push_or_nil(S, public_id);
        return 4;
      },
      [&](lua_State* S) { status = lua_toboolean(S, -1) ? XML_STATUS_OK : XML_STATUS_ERROR; });
  return status;
}

void StartNamespaceDeclEvent::Fire(lua_State* L, const char* prefix, const char* uri) const {
  Call(L, [&](lua_State* S) {
    push_or_nil(S, prefix);
    push_or_nil(S, uri);
    return 2;
  });
}

void EndNamespaceDeclEvent::Fire(lua_State* L, const char* prefix) const {
  Call(L, [&](lua_State* S) {
    push_or_nil(S, prefix);
    return 1;
  });
}

void XmlDeclEvent::Fire(lua_State* L, const char* version, const char* encoding, int standalone) const {
  Call(L, [&](lua_State* S) {
    push_or_nil(S, version);
    push_or_nil(S, encoding);
    // Expat reports -1 when there is no standalone declaration, 0 for "no" and 1 for "yes". Only
    // an explicit "yes" gives true, so a missing declaration and "no" both arrive as false.
    lua_pushboolean(S, standalone == 1);
    return 3;
  });
}

void StartDoctypeDeclEvent::Fire(lua_State* L, const char* name, const char* system_id, const char* public_id,
                                 int has_internal_subset) const {
  Call(L, [&](lua_State* S) {
    push_or_nil(S, name);
    push_or_nil(S, system_id);
    push_or_nil(S, public_id);
    lua_pushboolean(S, has_internal_subset != 0);
    return 4;
  });
}

void EndDoctypeDeclEvent::Fire(lua_State* L) const {
  Call(L, [](lua_State*) { return 0; });
}

// ---- parser ---------------------------------------------------------------------------------

XMLSaxParser::~XMLSaxParser() = default;

void XMLSaxParser::Release() noexcept {
  // The count starts at 1 for the script object. Example: a parse raises it to 2; if the object is
  // collected mid-parse it drops to 1, and the parse's own Release then reaches 0 and deletes the
  // parser after expat has returned.
  if (--refs_ > 0) return;
  delete this;
}

bool XMLSaxParser::Create(std::string_view encoding, std::string_view separator) {
  // Making a new parser here would free the expat parser that is calling back. Clearing the flag
  // ensures a pending deferred destroy can never free the parser made below.
  if (parsing_state_) return false;
  destroy_after_parse_ = false;
  return create_parser(encoding, separator);
}

void XMLSaxParser::Destroy() {
  if (parsing_state_) {
    // Freeing the parser under expat's feet would crash: stop it, free it once it returns.
    if (parser_) XML_StopParser(parser_, XML_FALSE);
    destroy_after_parse_ = true;
    return;
  }
  destroy();
}

bool XMLSaxParser::Feed(const char* data, std::size_t size, bool is_final) {
  const bool ok = parse_bytes(data, size, is_final);
  // Runs after each chunk, so a Destroy requested by a handler takes effect as soon as expat has
  // left its frames. The parse result is still returned even though the parser is now gone.
  if (destroy_after_parse_) {
    destroy_after_parse_ = false;
    destroy();
  }
  return ok;
}

bool XMLSaxParser::ParseBuffer(lua_State* L, const char* data, std::size_t size, bool is_final) {
  if (!parser_ || parsing_state_) return false;
  // The extra reference keeps this object alive if a handler drops the script's last reference.
  // parsing_state_ marks the parse as running, which refuses a nested parse, Create and an
  // immediate Destroy, and it gives the on_* members the state on which to call handlers; while it
  // is null no handler runs.
  AddRef();
  parsing_state_ = L;
  const bool ok = Feed(data, size, is_final);
  // Cleared before Release, because Release may delete this object and a later write would touch
  // freed memory.
  parsing_state_ = nullptr;
  Release();
  return ok;
}

bool XMLSaxParser::ParseFile(lua_State* L, const char16_t* path) {
  if (!parser_ || parsing_state_) return false;
  platform::file_stream file;
  if (!file.open(path, "rb")) return false;
  // Allocated before the reference and parsing_state_ are set, so that if this throws
  // std::bad_alloc nothing has been marked and the object is left as it was.
  auto block = std::make_unique<char[]>(qv::xml::xml_file_block_size);
  AddRef();
  parsing_state_ = L;
  bool ok = true;
  for (;;) {
    const std::size_t got = file.read(block.get(), qv::xml::xml_file_block_size);
    // Stops on a read error, on a parser freed by a deferred Destroy inside the previous Feed, or
    // on an expat error. An empty read skips Feed rather than passing expat a zero-length
    // non-final chunk.
    if (file.failed() || !parser_ || (got > 0 && !Feed(block.get(), got, false))) {
      ok = false;
      break;
    }
    if (file.eof()) break;
  }
  // The end of the file must end the document too: a truncated file is not a success.
  if (ok) ok = parser_ && Feed(nullptr, 0, true);
  parsing_state_ = nullptr;
  Release();
  return ok;
}

bool XMLSaxParser::StopParser(bool resumable) {
  // With resumable true expat suspends the parse; otherwise it aborts it. The result is false when
  // there is no parser or when expat refuses the stop.
  return parser_ && XML_StopParser(parser_, resumable ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
}

int XMLSaxParser::GetErrorCode() const { return error_code(); }

// Each slot maps to its own event class, and the on_* members rely on that in their static_cast
// through Get. The event binds the function at function_index, so it outlives the script's stack
// frame. kSlotCount is not a slot and gives null.
std::unique_ptr<LuaXMLSaxParserEvent> XMLSaxParser::NewEvent(lua_State* L, Slot slot, int function_index) {
  switch (slot) {
    case kStartElement:
      return std::make_unique<StartElementEvent>(L, function_index);
    case kEndElement:
      return std::make_unique<EndElementEvent>(L, function_index);
    case kCharacterData:
      return std::make_unique<CharacterDataEvent>(L, function_index);
    case kProcessingInstruction:
      return std::make_unique<ProcessingInstructionEvent>(L, function_index);
    case kComment:
      return std::make_unique<CommentEvent>(L, function_index);
    case kStartCdataSection:
      return std::make_unique<StartCdataSectionEvent>(L, function_index);
    case kEndCdataSection:
      return std::make_unique<EndCdataSectionEvent>(L, function_index);
    case kDefault:
      return std::make_unique<DefaultEvent>(L, function_index);
    case kExternalEntityRef:
      return std::make_unique<ExternalEntityRefEvent>(L, function_index);
    case kStartNamespaceDecl:
      return std::make_unique<StartNamespaceDeclEvent>(L, function_index);
    case kEndNamespaceDecl:
      return std::make_unique<EndNamespaceDeclEvent>(L, function_index);
    case kXmlDecl:
      return std::make_unique<XmlDeclEvent>(L, function_index);
    case kStartDoctypeDecl:
      return std::make_unique<StartDoctypeDeclEvent>(L, function_index);
    case kEndDoctypeDecl:
      return std::make_unique<EndDoctypeDeclEvent>(L, function_index);
    case kSlotCount:
      break;
  }
  return nullptr;
}

void XMLSaxParser::SetHandler(lua_State* L, Slot slot, int function_index, bool expand_default) {
  // The new handler is made first: if that fails, the old one stays as it was.
  std::unique_ptr<LuaXMLSaxParserEvent> e;
  // Any value that is not a function leaves e null, which clears the slot and removes the expat
  // callback.
  if (lua_type(L, function_index) == LUA_TFUNCTION) e = NewEvent(L, slot, function_index);
  // Assigning frees the previous event. This may happen even from inside that same handler,
  // because Call touches nothing of the event after the script has run.
  events_[slot] = std::move(e);
  // Only the default slot uses the flag; Install reads it right after.
  if (slot == kDefault) default_expand_ = expand_default;
  Install(slot, events_[slot] != nullptr);
}

void XMLSaxParser::Install(Slot slot, bool on) {
  // Without an expat parser the handler is only stored. Create does not install stored handlers,
  // so after Create a script has to set its handlers again.
  if (!parser_) return;
  XML_Parser p = parser_;
  switch (slot) {
    case kStartElement:
      XML_SetStartElementHandler(p, on ? &start_element_thunk : nullptr);
      break;
    case kEndElement:
      XML_SetEndElementHandler(p, on ? &end_element_thunk : nullptr);
      break;
    case kCharacterData:
      XML_SetCharacterDataHandler(p, on ? &character_data_thunk : nullptr);
      break;
    case kProcessingInstruction:
      XML_SetProcessingInstructionHandler(p, on ? &processing_instruction_thunk : nullptr);
      break;
    case kComment:
      XML_SetCommentHandler(p, on ? &comment_thunk : nullptr);
      break;
    case kStartCdataSection:
      XML_SetStartCdataSectionHandler(p, on ? &start_cdata_thunk : nullptr);
      break;
    case kEndCdataSection:
      XML_SetEndCdataSectionHandler(p, on ? &end_cdata_thunk : nullptr);
      break;
    case kDefault:
      // With XML_SetDefaultHandler, expat stops expanding internal entity references and reports
      // them to the default handler; the Expand variant keeps them expanded. Turning the slot off
      // always goes through the non-expanding setter with null.
      if (on && default_expand_) {
        XML_SetDefaultHandlerExpand(p, &default_thunk);
      } else {
        XML_SetDefaultHandler(p, on ? &default_thunk : nullptr);
      }
      break;
    case kExternalEntityRef:
      XML_SetExternalEntityRefHandler(p, on ? &external_entity_ref_thunk : nullptr);
      // By default expat passes its own parser handle as the first argument of this callback.
      // Setting the argument to this lets the external-entity thunk find this object.
      XML_SetExternalEntityRefHandlerArg(p, this);
      break;
    case kStartNamespaceDecl:
      XML_SetStartNamespaceDeclHandler(p, on ? &start_namespace_thunk : nullptr);
      break;
    case kEndNamespaceDecl:
      XML_SetEndNamespaceDeclHandler(p, on ? &end_namespace_thunk : nullptr);
      break;
    case kXmlDecl:
      XML_SetXmlDeclHandler(p, on ? &xml_decl_thunk : nullptr);
      break;
    case kStartDoctypeDecl:
      XML_SetStartDoctypeDeclHandler(p, on ? &start_doctype_thunk : nullptr);
      break;
    case kEndDoctypeDecl:
      XML_SetEndDoctypeDeclHandler(p, on ? &end_doctype_thunk : nullptr);
      break;
    case kSlotCount:
      break;
  }
}

// Trampoline targets: a slot may have been cleared by an earlier handler of the same parse.
void XMLSaxParser::on_start_element(const char* name, const char** atts) {
  // Also skipped when no script parse is running, because there would be no state to call the
  // handler on.
  if (auto* e = Get<StartElementEvent>(kStartElement); e && parsing_state_)
    e->Fire(parsing_state_, name, atts);
}
void XMLSaxParser::on_end_element(const char* name) {
  if (auto* e = Get<EndElementEvent>(kEndElement); e && parsing_state_) e->Fire(parsing_state_, name);
}
void XMLSaxParser::on_character_data(const char* s, int len) {
  if (auto* e = Get<CharacterDataEvent>(kCharacterData); e && parsing_state_) e->Fire(parsing_state_, s, len);
}
void XMLSaxParser::on_processing_instruction(const char* target, const char* data) {
  if (auto* e = Get<ProcessingInstructionEvent>(kProcessingInstruction); e && parsing_state_) {
    e->Fire(parsing_state_, target, data);
  }
}
void XMLSaxParser::on_comment(const char* data) {
  if (auto* e = Get<CommentEvent>(kComment); e && parsing_state_) e->Fire(parsing_state_, data);
}
void XMLSaxParser::on_start_cdata_section() {
  if (auto* e = Get<StartCdataSectionEvent>(kStartCdataSection); e && parsing_state_) e->Fire(parsing_state_);
}
void XMLSaxParser::on_end_cdata_section() {
  if (auto* e = Get<EndCdataSectionEvent>(kEndCdataSection); e && parsing_state_) e->Fire(parsing_state_);
}
void XMLSaxParser::on_default(const char* s, int len) {
  if (auto* e = Get<DefaultEvent>(kDefault); e && parsing_state_) e->Fire(parsing_state_, s, len);
}
int XMLSaxParser::on_external_entity_ref(const char* context, const char* base, const char* system_id,
                                         const char* public_id) {
  if (auto* e = Get<ExternalEntityRefEvent>(kExternalEntityRef); e && parsing_state_) {
    return e->Fire(parsing_state_, context, base, system_id, public_id);
  }
  // Returning an error status makes expat stop with an external-entity error, so a cleared slot
  // fails the parse rather than ignoring the entity.
  return XML_STATUS_ERROR;
}
void XMLSaxParser::on_start_namespace_decl(const char* prefix, const char* uri) {
  if (auto* e = Get<StartNamespaceDeclEvent>(kStartNamespaceDecl); e && parsing_state_) {
    e->Fire(parsing_state_, prefix, uri);
  }
}
void XMLSaxParser::on_end_namespace_decl(const char* prefix) {
  if (auto* e = Get<EndNamespaceDeclEvent>(kEndNamespaceDecl); e && parsing_state_)
    e->Fire(parsing_state_, prefix);
}
void XMLSaxParser::on_xml_decl(const char* version, const char* encoding, int standalone) {
  if (auto* e = Get<XmlDeclEvent>(kXmlDecl); e && parsing_state_)
    e->Fire(parsing_state_, version, encoding, standalone);
}
void XMLSaxParser::on_start_doctype_decl(const char* name, const char* system_id, const char* public_id,
                                         int has_internal_subset) {
  if (auto* e = Get<StartDoctypeDeclEvent>(kStartDoctypeDecl); e && parsing_state_) {
    e->Fire(parsing_state_, name, system_id, public_id, has_internal_subset);
  }
}
void XMLSaxParser::on_end_doctype_decl() {
  if (auto* e = Get<EndDoctypeDeclEvent>(kEndDoctypeDecl); e && parsing_state_) e->Fire(parsing_state_);
}

// ---- script methods -------------------------------------------------------------------------

// Each method answers anything but a SAX parser as it answers a failure: false, nil, 0 or
// nothing. Handlers run inside ParseBuffer and ParseFile through the runtime's protected call,
// so their script errors never unwind these frames.

namespace {

namespace kit = qv::binding;
using P = XMLSaxParser;

// Fixes the class to the SAX parser, so every method below shares the same check of self and the
// same failure answer.
template <typename Failure, typename Body>
int parser_method(lua_State* L, const Failure& failure, Body&& body) noexcept {
  return xml_binding::method<XmlSaxParserClass>(L, failure, body);
}

int Create(lua_State* L) {
  // A missing argument gives an empty view, which Create treats as no encoding or separator.
  const std::string_view encoding = kit::optional_text(L, 2);
  const std::string_view separator = kit::optional_text(L, 3);
  return parser_method(L, false, [&](P& p) { return kit::push_value(L, p.Create(encoding, separator)); });
}

int Destroy(lua_State* L) {
  return parser_method(L, xml_binding::no_results, [&](P& p) {
    p.Destroy();
    return 0;
  });
}

int ParseBuffer(lua_State* L) {
  const std::string_view text = kit::required_text(L, 2);
  // A missing flag means a final chunk. Passing false lets a script feed a document in pieces:
  // ParseBuffer('<a>', false) followed by ParseBuffer('</a>') completes it.
  const bool is_final = kit::is_missing(L, 3) || kit::truth(L, 3);
  return parser_method(L, false, [&](P& p) {
    return kit::push_value(L, p.ParseBuffer(L, text.data(), text.size(), is_final));
  });
}

int ParseFile(lua_State* L) {
  const std::string_view path = kit::required_text(L, 2);
  return parser_method(L, false, [&](P& p) {
    // The script gives a UTF-8 path, while the file stream opens UTF-16 paths.
    const std::u16string wide = platform::utf8_to_utf16(path);
    return kit::push_value(L, p.ParseFile(L, wide.c_str()));
  });
}

int StopParser(lua_State* L) {
  // An absent or false argument asks for an abort rather than a suspension.
  const bool resumable = kit::truth(L, 2);
  return parser_method(L, false, [&](P& p) { return kit::push_value(L, p.StopParser(resumable)); });
}

int GetErrorCode(lua_State* L) {
  return parser_method(L, 0, [&](P& p) { return kit::push_value(L, p.GetErrorCode()); });
}

int GetErrorString(lua_State* L) {
  return parser_method(L, kit::nil, [&](P& p) {
    // Maps the stored code through expat's message table. A code with no message gives an empty
    // string, so a parser always answers with a string.
    const XML_LChar* s = XML_ErrorString(static_cast<XML_Error>(p.GetErrorCode()));
    return kit::push_value(L, s ? s : "");
  });
}

// Needs no parser: expat's own version.
int GetExpatVersion(lua_State* L) { return kit::push_value(L, XML_ExpatVersion()); }

// One instance per slot. The handler is argument 2, and argument 3 matters only for the default
// slot: SetDefaultHandler(f, true) installs the expanding variant, while SetDefaultHandler(f)
// installs the non-expanding one.
template <P::Slot slot>
int SetHandler(lua_State* L) {
  const bool expand = slot == P::kDefault && kit::truth(L, 3);
  return parser_method(L, xml_binding::no_results, [&](P& p) {
    p.SetHandler(L, slot, 2, expand);
    return 0;
  });
}

}  // namespace

// Built once on first use. The __gc row releases the script object's reference, and the null row
// ends the table for the runtime.
const QVLRT_METHOD* XmlSaxParserMethods() {
  static const QVLRT_METHOD methods[] = {
      {"Create", Create, 0},
      {"Destroy", Destroy, 0},
      {"ParseBuffer", ParseBuffer, 0},
      {"ParseFile", ParseFile, 0},
      {"StopParser", StopParser, 0},
      {"GetErrorCode", GetErrorCode, 0},
      {"GetErrorString", GetErrorString, 0},
      {"GetExpatVersion", GetExpatVersion, 0},
      {"SetStartElementHandler", SetHandler<P::kStartElement>, 0},
      {"SetEndElementHandler", SetHandler<P::kEndElement>, 0},
      {"SetCharacterDataHandler", SetHandler<P::kCharacterData>, 0},
      {"SetProcessingInstructionHandler", SetHandler<P::kProcessingInstruction>, 0},
      {"SetCommentHandler", SetHandler<P::kComment>, 0},
      {"SetStartCdataSectionHandler", SetHandler<P::kStartCdataSection>, 0},
      {"SetEndCdataSectionHandler", SetHandler<P::kEndCdataSection>, 0},
      {"SetDefaultHandler", SetHandler<P::kDefault>, 0},
      {"SetExternalEntityRefHandler", SetHandler<P::kExternalEntityRef>, 0},
      {"SetStartNamespaceDeclHandler", SetHandler<P::kStartNamespaceDecl>, 0},
      {"SetEndNamespaceDeclHandler", SetHandler<P::kEndNamespaceDecl>, 0},
      {"SetXmlDeclHandler", SetHandler<P::kXmlDecl>, 0},
      {"SetStartDoctypeDeclHandler", SetHandler<P::kStartDoctypeDecl>, 0},
      {"SetEndDoctypeDeclHandler", SetHandler<P::kEndDoctypeDecl>, 0},
      {"__gc", XmlSaxParserClass::gc, 0},
      {nullptr, nullptr, 0},
  };
  return methods;
}

}  // namespace Tovrin::ORN
