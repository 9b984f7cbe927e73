#include "services/netcast_replies.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "discovery/tellmark_error.h"
#include "discovery/tellmark_util.h"
#include "platform/foundation/xml_dictionary.h"
#include "services/netcast_envelopes.h"

namespace pavonar::services::netcast {
namespace {

using discovery::TellmarkError;
using discovery::TellmarkErrorApi;

Reply api_error(std::string details) { return {TellmarkError::generateErrorWithCode(TellmarkErrorApi, std::move(details)), nullptr}; }

std::string status_details(long status) {
  switch (status) {
    case 400:
      return "The command format is not valid or it has an incorrect value.";
    case 401:
      return "A command is sent when a Host and a Controller are not paired.";
    case 404:
      return "The POST path of a command is incorrect.";
    case 500:
      return "The command execution has failed.";
    default:
      return "The TV answered with HTTP status " + std::to_string(status) + ".";
  }
}

}  // namespace

Reply read_reply(long status, const std::optional<std::string>& content_length, std::string_view body,
                 ReplyKind kind) {
  // Whatever the body, only a 2xx answer can be a success.
  if (status < 200 || status > 299) return api_error(status_details(status));
  if (body.empty()) {
    if (content_length && integer_value(content_length) >= 1) return api_error(kExpectedDataDetails);
    return {nullptr, nullptr};
  }
  if (!discovery::is_valid_utf8(body)) {
    if (kind == ReplyKind::document) return api_error(kNotXMLDetails);
    return {nullptr, nullptr};
  }
  if (auto document = foundation::xml_to_dictionary(body)) return {nullptr, std::move(*document)};
  if (kind == ReplyKind::text) return {nullptr, ResponseObject(std::string(body))};
  return api_error(kNotXMLDetails);
}

ReplyKind reply_kind_for(std::string_view method, std::string_view url) {
  // "http://<address>:8080/udap/api/data?target=...": no address holds a "/".
  const bool data_query = method == "GET" && url.find(std::string(kDataPath) + "?") != std::string_view::npos;
  return data_query ? ReplyKind::document : ReplyKind::text;
}

const nlohmann::ordered_json* member_at(const ResponseObject& object, std::initializer_list<const char*> path) {
  const nlohmann::ordered_json* at = &object;
  for (const char* name : path) {
    if (!at->is_object()) return nullptr;
    const auto found = at->find(name);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

Text text_at(const ResponseObject& object, std::initializer_list<const char*> path) {
  const auto* element = member_at(object, path);
  if (!element || !element->is_object()) return std::nullopt;
  const auto text = element->find("text");
  if (text == element->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

std::vector<nlohmann::ordered_json> elements_of(const nlohmann::ordered_json* member) {
  if (!member) return {};
  if (member->is_array()) return std::vector<nlohmann::ordered_json>(member->begin(), member->end());
  return {*member};
}

int64_t integer_value(const Text& text) {
  if (!text) return 0;
  const std::string& s = *text;
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    const int digit = s[i] - '0';
    if (value > (kMax - digit) / 10) return negative ? std::numeric_limits<int64_t>::min() : kMax;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

bool bool_value(const Text& text) {
  if (!text) return false;
  const std::string& s = *text;
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i == s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

discovery::AppInfoPtr app_info_from_element(const nlohmann::ordered_json& element) {
  auto info = std::make_shared<discovery::AppInfo>();
  info->setName(text_at(element, {"name"}));
  info->setId(text_at(element, {"auid"}));
  nlohmann::ordered_json raw = element.is_object() ? element : nlohmann::ordered_json::object();
  // The launch operations write a content id there before launching.
  if (auto cpid = raw.find("cpid"); cpid != raw.end()) {
    if (!cpid->is_object()) *cpid = nlohmann::ordered_json::object();
    (*cpid)["text"] = "";
  }
  info->setRawData(std::move(raw));
  return info;
}

discovery::ChannelInfoPtr channel_info_from_element(const nlohmann::ordered_json& element) {
  auto channel = std::make_shared<discovery::ChannelInfo>();
  channel->id = text_at(element, {"physicalNum"});
  channel->name = text_at(element, {"chname"});
  channel->number = text_at(element, {"major"}).value_or("") + "-" + text_at(element, {"minor"}).value_or("");
  const auto clamp = [](int64_t v) {
    return static_cast<int32_t>(std::max<int64_t>(std::numeric_limits<int32_t>::min(),
                                                  std::min<int64_t>(std::numeric_limits<int32_t>::max(), v)));
  };
  channel->majorNumber = clamp(integer_value(text_at(element, {"displayMajor"})));
  channel->minorNumber = clamp(integer_value(text_at(element, {"displayMinor"})));
  channel->rawData = element;
  return channel;
}

std::pair<bool, bool> app_state_from_text(const Text& text) {
  if (!text) return {false, false};
  if (*text == "LOAD" || *text == "TERM") return {false, true};
  if (*text == "RUN_NF") return {true, false};
  return {false, false};
}

std::string input_list_app_id(const std::string& reply) {
  // A negative number is written as its 64-bit two's complement, as "%lX" writes it.
  char hex[32];
  std::snprintf(hex, sizeof hex, "%" PRIX64, static_cast<uint64_t>(integer_value(reply)));
  std::string id = hex;
  if (id.size() < 16) id.insert(0, 16 - id.size(), '0');
  return id;
}

std::optional<Event> read_event(std::string_view body) {
  if (!discovery::is_valid_utf8(body)) return std::nullopt;
  auto document = foundation::xml_to_dictionary(body);
  if (!document) return std::nullopt;
  auto name = text_at(*document, {"envelope", "api", "name"});
  if (!name) return std::nullopt;
  Event event{std::move(*name), text_at(*document, {"envelope", "api", "value"}), std::move(*document)};
  return event;
}

}  // namespace pavonar::services::netcast
