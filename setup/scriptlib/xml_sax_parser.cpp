#include "setup/scriptlib/xml_sax_parser.h"

#include <memory>
#include <new>
#include <string>

#include "common/xml/xml_dom_parser.h"
#include "platform/file_stream.h"
#include "platform/text.h"

namespace Tovrin::ORN {
namespace {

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

void XMLSaxParser::Release(lua_State* L) {
  if (--refs_ > 0) return;
  for (auto*& e : events_) {
    if (e) {
      e->Unref(L);
      delete e;
      e = nullptr;
    }
  }
  delete this;
}

bool XMLSaxParser::Create(const char* encoding, const char* separator) {
  if (parsing_state_) return false;
  destroy_after_parse_ = false;
  return create_parser(encoding ? encoding : "", separator ? separator : "");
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
  if (destroy_after_parse_) {
    destroy_after_parse_ = false;
    destroy();
  }
  return ok;
}

bool XMLSaxParser::ParseBuffer(lua_State* L, const char* data, std::size_t size, bool is_final) {
  if (!parser_ || parsing_state_) return false;
  AddRef();
  parsing_state_ = L;
  const bool ok = Feed(data, size, is_final);
  parsing_state_ = nullptr;
  Release(L);
  return ok;
}

bool XMLSaxParser::ParseFile(lua_State* L, const char16_t* path) {
  if (!parser_ || parsing_state_) return false;
  platform::file_stream file;
  if (!file.open(path, "rb")) return false;
  auto block = std::make_unique<char[]>(qv::xml::xml_file_block_size);
  AddRef();
  parsing_state_ = L;
  bool ok = true;
  for (;;) {
    const std::size_t got = file.read(block.get(), qv::xml::xml_file_block_size);
    if (file.failed() || !parser_ || (got > 0 && !Feed(block.get(), got, false))) {
      ok = false;
      break;
    }
    if (file.eof()) break;
  }
  // The end of the file must end the document too: a truncated file is not a success.
  if (ok) ok = parser_ && Feed(nullptr, 0, true);
  parsing_state_ = nullptr;
  Release(L);
  return ok;
}

bool XMLSaxParser::StopParser(bool resumable) {
  return parser_ && XML_StopParser(parser_, resumable ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
}

int XMLSaxParser::GetErrorCode() const { return error_code(); }

void XMLSaxParser::SetHandler(lua_State* L, Slot slot, int function_index, bool expand_default) {
  LuaXMLSaxParserEvent* old = events_[slot];
  events_[slot] = nullptr;
  if (old) {
    old->Unref(L);
    delete old;
  }
  if (lua_type(L, function_index) == LUA_TFUNCTION) {
    LuaXMLSaxParserEvent* e = nullptr;
    switch (slot) {
      case kStartElement: e = new StartElementEvent(L, function_index); break;
      case kEndElement: e = new EndElementEvent(L, function_index); break;
      case kCharacterData: e = new CharacterDataEvent(L, function_index); break;
      case kProcessingInstruction: e = new ProcessingInstructionEvent(L, function_index); break;
      case kComment: e = new CommentEvent(L, function_index); break;
      case kStartCdataSection: e = new StartCdataSectionEvent(L, function_index); break;
      case kEndCdataSection: e = new EndCdataSectionEvent(L, function_index); break;
      case kDefault: e = new DefaultEvent(L, function_index); break;
      case kExternalEntityRef: e = new ExternalEntityRefEvent(L, function_index); break;
      case kStartNamespaceDecl: e = new StartNamespaceDeclEvent(L, function_index); break;
      case kEndNamespaceDecl: e = new EndNamespaceDeclEvent(L, function_index); break;
      case kXmlDecl: e = new XmlDeclEvent(L, function_index); break;
      case kStartDoctypeDecl: e = new StartDoctypeDeclEvent(L, function_index); break;
      case kEndDoctypeDecl: e = new EndDoctypeDeclEvent(L, function_index); break;
      case kSlotCount: break;
    }
    events_[slot] = e;
  }
  if (slot == kDefault) default_expand_ = expand_default;
  Install(slot, events_[slot] != nullptr);
}

void XMLSaxParser::Install(Slot slot, bool on) {
  if (!parser_) return;
  XML_Parser p = parser_;
  switch (slot) {
    case kStartElement: XML_SetStartElementHandler(p, on ? &start_element_thunk : nullptr); break;
    case kEndElement: XML_SetEndElementHandler(p, on ? &end_element_thunk : nullptr); break;
    case kCharacterData: XML_SetCharacterDataHandler(p, on ? &character_data_thunk : nullptr); break;
    case kProcessingInstruction:
      XML_SetProcessingInstructionHandler(p, on ? &processing_instruction_thunk : nullptr);
      break;
    case kComment: XML_SetCommentHandler(p, on ? &comment_thunk : nullptr); break;
    case kStartCdataSection: XML_SetStartCdataSectionHandler(p, on ? &start_cdata_thunk : nullptr); break;
    case kEndCdataSection: XML_SetEndCdataSectionHandler(p, on ? &end_cdata_thunk : nullptr); break;
    case kDefault:
      if (on && default_expand_) {
        XML_SetDefaultHandlerExpand(p, &default_thunk);
      } else {
        XML_SetDefaultHandler(p, on ? &default_thunk : nullptr);
      }
      break;
    case kExternalEntityRef:
      XML_SetExternalEntityRefHandler(p, on ? &external_entity_ref_thunk : nullptr);
      XML_SetExternalEntityRefHandlerArg(p, this);
      break;
    case kStartNamespaceDecl: XML_SetStartNamespaceDeclHandler(p, on ? &start_namespace_thunk : nullptr); break;
    case kEndNamespaceDecl: XML_SetEndNamespaceDeclHandler(p, on ? &end_namespace_thunk : nullptr); break;
    case kXmlDecl: XML_SetXmlDeclHandler(p, on ? &xml_decl_thunk : nullptr); break;
    case kStartDoctypeDecl: XML_SetStartDoctypeDeclHandler(p, on ? &start_doctype_thunk : nullptr); break;
    case kEndDoctypeDecl: XML_SetEndDoctypeDeclHandler(p, on ? &end_doctype_thunk : nullptr); break;
    case kSlotCount: break;
  }
}

// Trampoline targets: a slot may have been cleared by an earlier handler of the same parse.
void XMLSaxParser::on_start_element(const char* name, const char** atts) {
  if (auto* e = Get<StartElementEvent>(kStartElement); e && parsing_state_) e->Fire(parsing_state_, name, atts);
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
  return XML_STATUS_ERROR;
}
void XMLSaxParser::on_start_namespace_decl(const char* prefix, const char* uri) {
  if (auto* e = Get<StartNamespaceDeclEvent>(kStartNamespaceDecl); e && parsing_state_) {
    e->Fire(parsing_state_, prefix, uri);
  }
}
void XMLSaxParser::on_end_namespace_decl(const char* prefix) {
  if (auto* e = Get<EndNamespaceDeclEvent>(kEndNamespaceDecl); e && parsing_state_) e->Fire(parsing_state_, prefix);
}
void XMLSaxParser::on_xml_decl(const char* version, const char* encoding, int standalone) {
  if (auto* e = Get<XmlDeclEvent>(kXmlDecl); e && parsing_state_) e->Fire(parsing_state_, version, encoding, standalone);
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

namespace {

XMLSaxParser* self(lua_State* L) { return static_cast<XMLSaxParser*>(QVLRT_ToQVObject(L, 1, kXmlSaxParserClass)); }

// An optional string argument: none, nil or "" give null.
const char* optional_text(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return nullptr;
  const char* s = luaL_checkstring(L, index);
  return *s ? s : nullptr;
}

int Create(lua_State* L) {
  const char* encoding = optional_text(L, 2);
  const char* separator = optional_text(L, 3);
  XMLSaxParser* p = self(L);
  lua_pushboolean(L, p && p->Create(encoding, separator));
  return 1;
}

int Destroy(lua_State* L) {
  if (XMLSaxParser* p = self(L)) p->Destroy();
  return 0;
}

int ParseBuffer(lua_State* L) {
  std::size_t n = 0;
  const char* text = luaL_checklstring(L, 2, &n);
  const bool is_final = lua_isnoneornil(L, 3) ? true : lua_toboolean(L, 3) != 0;
  XMLSaxParser* p = self(L);
  lua_pushboolean(L, p && p->ParseBuffer(L, text, n, is_final));
  return 1;
}

bool parse_file(lua_State* L, XMLSaxParser* p, const char* path, std::size_t n) {
  if (!p) return false;
  const std::u16string wide = platform::utf8_to_utf16(std::string_view(path, n));
  return p->ParseFile(L, wide.c_str());
}

int ParseFile(lua_State* L) {
  std::size_t n = 0;
  const char* path = luaL_checklstring(L, 2, &n);
  lua_pushboolean(L, parse_file(L, self(L), path, n));
  return 1;
}

int StopParser(lua_State* L) {
  const bool resumable = lua_toboolean(L, 2) != 0;
  XMLSaxParser* p = self(L);
  lua_pushboolean(L, p && p->StopParser(resumable));
  return 1;
}

int GetErrorCode(lua_State* L) {
  XMLSaxParser* p = self(L);
  lua_pushinteger(L, p ? p->GetErrorCode() : 0);
  return 1;
}

int GetErrorString(lua_State* L) {
  XMLSaxParser* p = self(L);
  if (!p) {
    lua_pushnil(L);
    return 1;
  }
  const XML_LChar* s = XML_ErrorString(static_cast<XML_Error>(p->GetErrorCode()));
  lua_pushstring(L, s ? s : "");
  return 1;
}

int GetExpatVersion(lua_State* L) {
  lua_pushstring(L, XML_ExpatVersion());
  return 1;
}

template <XMLSaxParser::Slot slot>
int SetHandler(lua_State* L) {
  const bool expand = slot == XMLSaxParser::kDefault && lua_toboolean(L, 3) != 0;
  if (XMLSaxParser* p = self(L)) p->SetHandler(L, slot, 2, expand);
  return 0;
}

int gc(lua_State* L) {
  if (!self(L)) return 0;
  auto** slot = static_cast<XMLSaxParser**>(lua_touserdata(L, 1));
  XMLSaxParser* p = *slot;
  *slot = nullptr;
  if (p) p->Release(L);
  return 0;
}

}  // namespace

const QVLRT_METHOD* XmlSaxParserMethods() {
  using P = XMLSaxParser;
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
      {"__gc", gc, 0},
      {nullptr, nullptr, 0},
  };
  return methods;
}

void PushNewXmlSaxParser(lua_State* L) {
  auto* p = new (std::nothrow) XMLSaxParser();
  if (!p) {
    lua_pushnil(L);
    return;
  }
  if (QVLRT_PushQVObject(L, kXmlSaxParserClass, p) != 0) p->Release(L);
}

}  // namespace Tovrin::ORN
