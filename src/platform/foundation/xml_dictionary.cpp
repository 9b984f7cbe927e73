#include "platform/foundation/xml_dictionary.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pavonar::foundation {
namespace {

using Json = nlohmann::ordered_json;

// Length of the white-space character (Unicode White_Space) at the front of `text`, or 0.
size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto starts = [&](std::string_view bytes) { return text.starts_with(bytes); };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
      starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
    return 3;
  if (text.size() >= 3 && starts("\xE2\x80") && static_cast<unsigned char>(text[2]) >= 0x80 &&
      static_cast<unsigned char>(text[2]) <= 0x8A)
    return 3;  // U+2000 to U+200A
  return 0;
}

// Length of the white-space character at the end of `text`, or 0.
size_t trailing_space(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    std::string_view tail = text.substr(text.size() - length);
    if (leading_space(tail) == length) return length;
  }
  return 0;
}

std::string trimmed(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return std::string(text);
}

// An element being read. Its object keeps document order (a list of members); `index`
// finds a member by name without searching that list, so that many distinct names cost
// linear time, not quadratic.
struct Element {
  std::string name;
  int children = 0;  // child elements so far
  Json object = Json::object();
  std::unordered_map<std::string, size_t> index;  // member name -> position in object
  std::string text;

  Json::object_t& members() { return object.get_ref<Json::object_t&>(); }

  // The member of that name, or none.
  Json* find(const std::string& key) {
    auto at = index.find(key);
    return at == index.end() ? nullptr : &(members().begin() + static_cast<std::ptrdiff_t>(at->second))->second;
  }

  // Adds a member at the end (the name must not be there yet).
  void append(const std::string& key, Json value) {
    index.emplace(key, members().size());
    members().emplace_back(key, std::move(value));
  }

  void set(const std::string& key, Json value) {
    if (Json* existing = find(key))
      *existing = std::move(value);
    else
      append(key, std::move(value));
  }
};

class Builder {
 public:
  explicit Builder(XML_Parser parser) : parser_(parser) {}

  std::optional<Json> take_result() {
    if (failed_ || !root_) return std::nullopt;
    return std::move(root_);
  }

  static void XMLCALL on_start(void* context, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<Builder*>(context);
    if (self->open_.size() >= static_cast<size_t>(kMaximumXMLDepth)) return self->fail();
    if (!self->open_.empty() && ++self->open_.back().children > kMaximumXMLChildren) return self->fail();
    Element element;
    element.name = name;
    size_t count = 0;
    // The parser refuses an attribute named twice in one element.
    for (const XML_Char** a = attributes; a && a[0]; a += 2) {
      if (++count > static_cast<size_t>(kMaximumXMLAttributes)) return self->fail();
      element.append(a[0], a[1]);
    }
    self->open_.push_back(std::move(element));
  }

  static void XMLCALL on_end(void* context, const XML_Char*) {
    auto* self = static_cast<Builder*>(context);
    Element element = std::move(self->open_.back());
    self->open_.pop_back();
    std::string text = trimmed(element.text);
    if (!text.empty()) element.set("text", std::move(text));
    if (self->open_.empty()) {
      self->root_ = Json::object();
      (*self->root_)[element.name] = std::move(element.object);
      return;
    }
    Element& parent = self->open_.back();
    Json* existing = parent.find(element.name);
    if (!existing) {
      parent.append(element.name, std::move(element.object));
    } else if (existing->is_array()) {
      existing->push_back(std::move(element.object));
    } else {
      Json list = Json::array({std::move(*existing), std::move(element.object)});
      *existing = std::move(list);
    }
  }

  static void XMLCALL on_text(void* context, const XML_Char* text, int length) {
    auto* self = static_cast<Builder*>(context);
    if (!self->open_.empty()) self->open_.back().text.append(text, static_cast<size_t>(length));
  }

  // Any entity declaration ends the parse: no entity can expand into more than it says.
  static void XMLCALL on_entity_declaration(void* context, const XML_Char*, int, const XML_Char*, int,
                                            const XML_Char*, const XML_Char*, const XML_Char*,
                                            const XML_Char*) {
    static_cast<Builder*>(context)->fail();
  }

 private:
  void fail() {
    failed_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  XML_Parser parser_;
  std::vector<Element> open_;
  std::optional<Json> root_;
  bool failed_ = false;
};

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::optional<nlohmann::ordered_json> xml_to_dictionary(std::string_view xml) {
  if (xml.empty() || xml.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  // No namespace processing: names keep their prefixes as written.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return std::nullopt;
  Builder builder(parser.get());
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), Builder::on_start, Builder::on_end);
  XML_SetCharacterDataHandler(parser.get(), Builder::on_text);
  XML_SetEntityDeclHandler(parser.get(), Builder::on_entity_declaration);
  // External entities and the external DTD subset are never loaded.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK)
    return std::nullopt;
  return builder.take_result();
}

}  // namespace pavonar::foundation
