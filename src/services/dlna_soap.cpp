#include "services/dlna_soap.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <cstdint>

#include "discovery/key_predicate_search.h"
#include "discovery/url_text.h"
#include "platform/foundation/xml_dictionary.h"

namespace pavonar::services::dlna {
namespace {

using json = nlohmann::ordered_json;
using discovery::objectForKeyEndingWithString;

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence at `i` and its code point; length 0 when it is not
// well-formed (overlong, surrogate, past U+10FFFF or cut short).
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

bool xml_can_carry(char32_t code) {
  if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
  return code != 0xFFFE && code != 0xFFFF;
}

void element(std::string& out, std::string_view name, std::string_view escapedText) {
  out.append("<").append(name).append(">").append(escapedText).append("</").append(name).append(">");
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = utf8_sequence(text, i, code);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (!xml_can_carry(code)) {
      out += kReplacement;
    } else if (length > 1) {
      out.append(text.substr(i, length));
    } else {
      switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += text[i];
      }
    }
    i += length;
  }
  return out;
}

std::string soap_action(std::string_view serviceType, std::string_view action) {
  return "\"" + std::string(serviceType) + "#" + std::string(action) + "\"";
}

std::string soap_envelope(std::string_view serviceType, std::string_view action, const SoapArguments& arguments,
                          bool standalone) {
  std::string out = standalone ? R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>)"
                               : R"(<?xml version="1.0" encoding="utf-8"?>)";
  out += R"(<s:Envelope s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" )"
         R"(xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)";
  out.append("<u:").append(action).append(" xmlns:u=\"").append(xml_escape(serviceType)).append("\">");
  for (const auto& [name, value] : arguments) element(out, name, xml_escape(value));
  out.append("</u:").append(action).append(">");
  out += "</s:Body></s:Envelope>";
  return out;
}

namespace {

std::string didl_open(std::string_view itemId) {
  return std::string(R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
                     R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" )"
                     R"(xmlns:dc="http://purl.org/dc/elements/1.1/">)") +
         "<item id=\"" + std::string(itemId) + R"(" parentID="0" restricted="0">)";
}

constexpr const char* kDidlClose = "</item></DIDL-Lite>";

}  // namespace

std::string didl_image(std::string_view title, std::string_view mimeType, std::string_view url) {
  std::string out = didl_open("1000");
  element(out, "dc:title", xml_escape(title));
  out += "<res protocolInfo=\"http-get:*:" + xml_escape(mimeType) + ":DLNA.ORG_OP=01\">" + xml_escape(url) + "</res>";
  element(out, "upnp:class", "object.item.imageItem");
  return out + kDidlClose;
}

std::string didl_media(std::string_view title, std::string_view description, std::string_view mimeType,
                       std::string_view url, std::string_view iconURL) {
  const std::string_view kind = mimeType.substr(0, mimeType.find('/'));
  std::string out = didl_open("0");
  element(out, "dc:title", xml_escape(title));
  element(out, "dc:description", xml_escape(description));
  out += "<res protocolInfo=\"http-get:*:" + xml_escape(mimeType) +
         ":DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01500000000000000000000000000000\">" + xml_escape(url) +
         "</res>";
  element(out, "upnp:albumArtURI", xml_escape(iconURL));
  element(out, "upnp:class", "object.item." + xml_escape(kind) + "Item");
  return out + kDidlClose;
}

std::optional<std::string> media_mime_type(std::string_view mimeType) {
  const auto slash = mimeType.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view type = mimeType.substr(0, slash);
  std::string_view subtype = mimeType.substr(slash + 1);
  subtype = subtype.substr(0, subtype.find('/'));
  if (type.empty() || subtype.empty()) return std::nullopt;
  return std::string(type) + "/" + (subtype == "mp3" ? std::string("mpeg") : std::string(subtype));
}

const json* response_element(const json& reply, std::string_view name) {
  const json* envelope = objectForKeyEndingWithString(reply, ":Envelope");
  const json* body = envelope ? objectForKeyEndingWithString(*envelope, ":Body") : nullptr;
  return body ? objectForKeyEndingWithString(*body, ":" + std::string(name)) : nullptr;
}

long integer_value(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated towards the sign, so the far end of the range is reached without overflow.
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (negative) {
      if (value < (std::numeric_limits<long>::min() + digit) / 10) return std::numeric_limits<long>::min();
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<long>::max() - digit) / 10) return std::numeric_limits<long>::max();
      value = value * 10 + digit;
    }
  }
  return value;
}

std::optional<std::string> child_text(const json& element, std::string_view key) {
  if (!element.is_object()) return std::nullopt;
  const auto child = element.find(key);
  if (child == element.end() || !child->is_object()) return std::nullopt;
  const auto text = child->find("text");
  if (text == child->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

std::optional<std::string> fault_description(const json& reply) {
  const json* fault = response_element(reply, "Fault");
  if (!fault) return std::nullopt;
  const json* detail = fault->is_object() && fault->contains("detail") ? &(*fault)["detail"] : nullptr;
  const json* error = detail ? objectForKeyEndingWithString(*detail, ":UPnPError") : nullptr;
  const json* description = error ? objectForKeyEndingWithString(*error, ":errorDescription") : nullptr;
  if (description && description->is_object() && description->contains("text") && (*description)["text"].is_string()) {
    return (*description)["text"].get<std::string>();
  }
  return std::string("Unknown UPnP error");
}

std::string string_for_time(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const auto total = static_cast<long long>(std::round(std::min(seconds, 1e12)));
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

double time_for_string(std::string_view text) {
  // H+:MM:SS with an optional fraction of a second.
  double parts[3] = {0, 0, 0};
  int part = 0;
  std::size_t i = 0;
  for (; part < 3; ++part) {
    const std::size_t start = i;
    double value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 12) value = value * 10 + (text[i++] - '0');
    if (i == start) return 0;
    if (part == 2 && i < text.size() && text[i] == '.') {
      double scale = 0.1;
      for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) value += (text[i] - '0') * scale;
    }
    parts[part] = value;
    if (part < 2) {
      if (i >= text.size() || text[i] != ':') return 0;
      ++i;
    }
  }
  if (i != text.size() || parts[1] >= 60 || parts[2] >= 60) return 0;
  const double seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return seconds > 0 ? seconds : 0;
}

long desired_volume(float volume) { return std::lround(static_cast<double>(volume) * 100.0); }

int play_state_for_transport_state(std::string_view state) {
  if (state == "STOPPED") return 5;
  if (state == "PAUSED_PLAYBACK") return 3;
  if (state == "PLAYING") return 2;
  if (state == "TRANSITIONING" || state == "NO_MEDIA_PRESENT") return 1;
  return 0;  // PAUSED_RECORDING, RECORDING and anything else
}

json metadata_dictionary(std::string_view didl, std::string_view hostAndPort) {
  json result = json::object();
  const auto document = foundation::xml_to_dictionary(didl);
  if (!document || !document->contains("DIDL-Lite")) return result;
  const json& root = (*document)["DIDL-Lite"];
  if (!root.is_object() || !root.contains("item")) return result;
  const json& item = root["item"].is_array() && !root["item"].empty() ? root["item"][0] : root["item"];
  if (const auto title = child_text(item, "dc:title")) result["title"] = *title;
  if (const auto artist = child_text(item, "r:albumArtist")) result["subtitle"] = *artist;
  if (const auto description = child_text(item, "dc:description")) result["subtitle"] = *description;
  if (const auto icon = child_text(item, "upnp:albumArtURI")) {
    const bool loadable = (icon->starts_with("http://") || icon->starts_with("https://")) &&
                          discovery::url_from_text(*icon).has_value();
    result["iconURL"] = loadable ? *icon : "http://" + std::string(hostAndPort) + *icon;
  }
  return result;
}

}  // namespace pavonar::services::dlna
