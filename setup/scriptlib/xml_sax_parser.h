// The event-driven (SAX) script parser Tovrin.ORN.Xml.SAXParser.Class: expat's events call
// script functions. One handler slot per event; a handler is installed into the current expat
// parser only, when it is set.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "QVLuaRuntime.h"
#include "common/xml/expat_parser.h"
#include "setup/binding/callback.h"
#include "setup/binding/ref_counted_class.h"

namespace Tovrin::ORN {

inline constexpr const char kXmlSaxParserClass[] = "Tovrin.ORN.Xml.SAXParser.Class";

// A script function attached to one event, held by the binding kit's callback holder.
class LuaXMLSaxParserEvent {
 public:
  LuaXMLSaxParserEvent(lua_State* L, int function_index) { handler_.bind(L, function_index); }
  virtual ~LuaXMLSaxParserEvent() = default;
  LuaXMLSaxParserEvent(const LuaXMLSaxParserEvent&) = delete;
  LuaXMLSaxParserEvent& operator=(const LuaXMLSaxParserEvent&) = delete;

  // Label under which a script error in the handler is reported.
  virtual const char16_t* Label() const = 0;

 protected:
  // Calls the handler on L (the parsing script's thread) with the arguments `push` pushes;
  // `take` sees the `nresults` results of a call that succeeded. Touches nothing of this object
  // after the script ran: the handler may replace itself.
  template <typename Push, typename Take>
  bool Call(lua_State* L, int nresults, Push&& push, Take&& take) const {
    return handler_.call_in(L, Label(), nresults, push, take) == 0;
  }
  template <typename Push>
  bool Call(lua_State* L, Push&& push) const {
    return Call(L, 0, push, [](lua_State*) {});
  }

 private:
  qv::binding::script_callback handler_;
};

class StartElementEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnStartElement"; }
  void Fire(lua_State* L, const char* name, const char** atts) const;
};
class EndElementEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnEndElement"; }
  void Fire(lua_State* L, const char* name) const;
};
class CharacterDataEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnCharacterData"; }
  void Fire(lua_State* L, const char* s, int len) const;
};
class ProcessingInstructionEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnProcessingInstruction"; }
  void Fire(lua_State* L, const char* target, const char* data) const;
};
class CommentEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  // Reported under the processing-instruction label, as scripts have always seen it.
  const char16_t* Label() const override { return u"OnProcessingInstruction"; }
  void Fire(lua_State* L, const char* data) const;
};
class StartCdataSectionEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnStartCdataSection"; }
  void Fire(lua_State* L) const;
};
class EndCdataSectionEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnEndCdataSection"; }
  void Fire(lua_State* L) const;
};
class DefaultEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnDefault"; }
  void Fire(lua_State* L, const char* s, int len) const;
};
class ExternalEntityRefEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnExternalEntityRef"; }
  // The handler's first result, as expat's status: 1 continues, 0 stops with an error.
  int Fire(lua_State* L, const char* context, const char* base, const char* system_id,
           const char* public_id) const;
};
class StartNamespaceDeclEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnStartNamespaceDecl"; }
  void Fire(lua_State* L, const char* prefix, const char* uri) const;
};
class EndNamespaceDeclEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"EndNamespaceDeclEvent"; }
  void Fire(lua_State* L, const char* prefix) const;
};
class XmlDeclEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnXmlDecl"; }
  void Fire(lua_State* L, const char* version, const char* encoding, int standalone) const;
};
class StartDoctypeDeclEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnStartDoctypeDecl"; }
  void Fire(lua_State* L, const char* name, const char* system_id, const char* public_id,
            int has_internal_subset) const;
};
class EndDoctypeDeclEvent final : public LuaXMLSaxParserEvent {
 public:
  using LuaXMLSaxParserEvent::LuaXMLSaxParserEvent;
  const char16_t* Label() const override { return u"OnEndDoctypeDecl"; }
  void Fire(lua_State* L) const;
};

class XMLSaxParser : public qv::xml::expat_parser<XMLSaxParser> {
  friend class qv::xml::expat_parser<XMLSaxParser>;

 public:
  enum Slot {
    kStartElement,
    kEndElement,
    kCharacterData,
    kProcessingInstruction,
    kComment,
    kStartCdataSection,
    kEndCdataSection,
    kDefault,
    kExternalEntityRef,
    kStartNamespaceDecl,
    kEndNamespaceDecl,
    kXmlDecl,
    kStartDoctypeDecl,
    kEndDoctypeDecl,
    kSlotCount
  };

  XMLSaxParser() = default;

  // Single-thread reference count: the script object holds one, a running parse another.
  void AddRef() noexcept { ++refs_; }
  void Release() noexcept;

  // A new expat parser (any previous one freed); none of the stored handlers is installed. An
  // empty encoding or separator is none. False while a parse is running.
  bool Create(std::string_view encoding, std::string_view separator);
  // Frees the expat parser; during a parse the parse is stopped and the parser freed after it.
  void Destroy();
  bool ParseBuffer(lua_State* L, const char* data, std::size_t size, bool is_final);
  bool ParseFile(lua_State* L, const char16_t* path);
  bool StopParser(bool resumable);
  int GetErrorCode() const;

  // Stores the function at `function_index` (or clears the slot when it is not a function) and
  // installs or removes the matching expat callback of the current parser. Throws
  // std::bad_alloc before it changes anything.
  void SetHandler(lua_State* L, Slot slot, int function_index, bool expand_default = false);

 private:
  ~XMLSaxParser();
  void Install(Slot slot, bool on);
  static std::unique_ptr<LuaXMLSaxParserEvent> NewEvent(lua_State* L, Slot slot, int function_index);
  template <typename Event>
  const Event* Get(Slot slot) const {
    return static_cast<const Event*>(events_[slot].get());
  }
  bool Feed(const char* data, std::size_t size, bool is_final);

  void on_start_element(const char* name, const char** atts);
  void on_end_element(const char* name);
  void on_character_data(const char* s, int len);
  void on_processing_instruction(const char* target, const char* data);
  void on_comment(const char* data);
  void on_start_cdata_section();
  void on_end_cdata_section();
  void on_default(const char* s, int len);
  int on_external_entity_ref(const char* context, const char* base, const char* system_id,
                             const char* public_id);
  void on_start_namespace_decl(const char* prefix, const char* uri);
  void on_end_namespace_decl(const char* prefix);
  void on_xml_decl(const char* version, const char* encoding, int standalone);
  void on_start_doctype_decl(const char* name, const char* system_id, const char* public_id,
                             int has_internal_subset);
  void on_end_doctype_decl();

  int refs_ = 1;
  std::unique_ptr<LuaXMLSaxParserEvent> events_[kSlotCount];
  bool default_expand_ = true;
  lua_State* parsing_state_ = nullptr;  // the script state of the running parse, else null
  bool destroy_after_parse_ = false;
};

struct XmlSaxParserNames {
  static constexpr const char* class_name = kXmlSaxParserClass;
  static void add_ref(XMLSaxParser& p) noexcept { p.AddRef(); }
  static void release(XMLSaxParser& p) noexcept { p.Release(); }
};
using XmlSaxParserClass = qv::binding::ref_counted_class<XMLSaxParser, XmlSaxParserNames>;

// The method table of the class (its last row is __gc).
const QVLRT_METHOD* XmlSaxParserMethods();

}  // namespace Tovrin::ORN
