#include "udap_request.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <regex>

#include "platform/foundation/xml_dictionary.h"

namespace pavonar::netcastsim {
namespace {

using Json = nlohmann::ordered_json;
using ValueTest = std::function<bool(const std::string&)>;


// The headers every UDAP request carries, in this order.
const std::vector<std::pair<std::string, std::string>>& udap_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/xml; charset=utf-8"},
      {"Connection", "Close"},
      {"User-Agent", "Apple iOS UDAP/2.0 Tellmark"}};
  return headers;
}

ValueTest any() {
  return [](const std::string&) { return true; };
}
ValueTest exactly(std::string expected) {
  return [expected](const std::string& value) { return value == expected; };
}
ValueTest one_of(std::vector<std::string> allowed) {
  return [allowed](const std::string& value) { return std::find(allowed.begin(), allowed.end(), value) != allowed.end(); };
}
ValueTest integer() {
  return [](const std::string& value) { return std::regex_match(value, std::regex("-?[0-9]+")); };
}

// Every byte but ASCII letters and digits written as %XX with upper-case digits.
bool percent_encoded(const std::string& value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (std::isalnum(static_cast<unsigned char>(c))) continue;
    if (c != '%' || i + 2 >= value.size()) return false;
    for (int k = 1; k <= 2; ++k) {
      const char h = value[i + k];
      if (!std::isdigit(static_cast<unsigned char>(h)) && (h < 'A' || h > 'F')) return false;
    }
    i += 2;
  }
  return true;
}

std::string percent_decoded(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The Netflix title: "-Q m=" and the catalog address of the title with its tracking tail,
// percent-encoded as a whole.
bool netflix_item(const std::string& value) {
  static const std::string prefix = "-Q m=";
  if (value.rfind(prefix, 0) != 0) return false;
  const std::string encoded = value.substr(prefix.size());
  if (!percent_encoded(encoded)) return false;
  static const std::regex catalog(
      "http://[^/]+/catalog/titles/movies/[^&]*&source_type=4&trackId=6054700&trackUrl=https://[^/]+/"
      "API_APP_ID_6261\\?#Search\\?");
  return std::regex_match(percent_decoded(encoded), catalog);
}

struct Field {
  const char* name;
  ValueTest test;
};

struct Message {
  const char* path;
  const char* type;
  const char* name;
  std::vector<Field> fields;
};

const std::vector<Message>& messages() {
  static const std::vector<Message> all = {
      {"/udap/api/pairing", "pairing", "showKey", {}},
      {"/udap/api/pairing", "pairing", "hello", {{"value", any()}, {"port", exactly("8080")}}},
      {"/udap/api/pairing", "pairing", "byebye", {{"port", exactly("8080")}}},
      {"/udap/api/command", "command", "HandleKeyInput", {{"value", integer()}}},
      {"/udap/api/command", "command", "HandleTouchMove", {{"x", integer()}, {"y", integer()}}},
      {"/udap/api/command", "command", "HandleTouchWheel", {{"value", one_of({"up", "down"})}}},
      {"/udap/api/command", "command", "HandleTouchClick", {}},
      {"/udap/api/command", "command", "AppExecute", {{"auid", any()}, {"appname", any()}, {"contentId", any()}}},
      {"/udap/api/command", "command", "AppTerminate", {{"auid", any()}, {"appname", any()}}},
      {"/udap/api/command",
       "command",
       "HandleChannelChange",
       {{"major", any()}, {"minor", any()}, {"sourceIndex", any()}, {"physicalNum", any()}}},
      {"/udap/api/command",
       "command",
       "SearchCMDPlaySDPContent",
       {{"content_type", exactly("1")},
        {"conts_exec_type", exactly("20")},
        {"conts_plex_type_flag", exactly("N")},
        {"conts_search_id", exactly("2023237")},
        {"conts_age", exactly("18")},
        {"exec_id", exactly("netflix")},
        {"item_id", netflix_item},
        {"app_type", exactly("")}}},
      {"/roap/api/command",
       "command",
       "SearchCMDPlaySDPContent",
       {{"content_type", exactly("4")},
        {"conts_exec_type", exactly("")},
        {"conts_plex_type_flag", exactly("")},
        {"conts_search_id", exactly("")},
        {"conts_age", exactly("12")},
        {"exec_id", exactly("")},
        {"item_id", percent_encoded},
        {"app_type", exactly("S")}}},
      {"/udap/api/event",
       "event",
       "CursorVisible",
       {{"value", one_of({"true", "false"})}, {"mode", exactly("auto")}}},
      {"/udap/api/event",
       "event",
       "TextEdited",
       {{"state", one_of({"Editing", "EditEnd", "EditStart"})}, {"value", any()}}},
  };
  return all;
}

bool is_post_path(const std::string& path) {
  return path == "/udap/api/pairing" || path == "/udap/api/command" || path == "/udap/api/event" ||
         path == "/roap/api/command";
}

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::optional<std::string> header_problem(const UdapRequest& request) {
  const auto& headers = request.headers;
  std::size_t last = 0;
  for (const auto& [name, value] : udap_headers()) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (!same_name(headers[i].first, name)) continue;
      if (at) return name + " given twice";
      at = i;
    }
    if (!at) return "no " + name;
    if (headers[*at].first != name || headers[*at].second != value)
      return "header \"" + headers[*at].first + ": " + headers[*at].second + "\" is not \"" + name + ": " + value + "\"";
    if (*at < last) return name + " out of order";
    last = *at;
  }
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (same_name(headers[i].first, "Transfer-Encoding")) return "a Transfer-Encoding";
    if (same_name(headers[i].first, "Content-Length")) lengths.push_back(i);
  }
  if (request.method == "GET") {
    if (!lengths.empty()) return "Content-Length on a GET";
    if (!request.body.empty()) return "a body on a GET";
    return std::nullopt;
  }
  if (lengths.size() != 1) return lengths.empty() ? "no Content-Length" : "Content-Length given twice";
  const auto& [name, value] = headers[lengths.front()];
  if (name != "Content-Length") return "header " + name + " is not written Content-Length";
  if (lengths.front() < last) return "Content-Length before User-Agent";
  if (value != std::to_string(request.body.size())) return "Content-Length " + value + " for a body of " +
                                                           std::to_string(request.body.size()) + " bytes";
  return std::nullopt;
}

std::optional<std::string> envelope_problem(const std::string& path, const std::string& body, CheckedRequest& out) {
  if (body.rfind(std::string(kDeclaration) + "<envelope>", 0) != 0) return "body is not the XML declaration and an envelope";
  const auto document = foundation::xml_to_dictionary(body);
  if (!document) return "body is not XML";
  const auto& root = *document;
  if (!root.contains("envelope") || !root["envelope"].is_object()) return "no envelope";
  const auto& envelope = root["envelope"];
  if (envelope.size() != 1 || !envelope.contains("api") || !envelope["api"].is_object())
    return "the envelope holds more or less than one api";
  const Json& api = envelope["api"];
  const auto type = api.find("type");
  if (type == api.end() || !type->is_string()) return "api without type";
  out.name = child_text(api, "name");
  out.api = api;
  const auto message = std::find_if(messages().begin(), messages().end(), [&](const Message& m) {
    return m.path == path && m.name == out.name;
  });
  if (message == messages().end()) return "no message " + out.name + " on this path";
  if (*type != message->type) return out.name + " with api type " + type->get<std::string>();
  // The elements after the type, in order: the name, then the message's fields.
  std::vector<std::string> names;
  for (auto it = api.begin(); it != api.end(); ++it) {
    if (it.key() != "type") names.push_back(it.key());
  }
  std::vector<std::string> expected = {"name"};
  for (const auto& field : message->fields) expected.push_back(field.name);
  if (names != expected) {
    std::string got;
    for (const auto& n : names) got += (got.empty() ? "" : ",") + n;
    return out.name + " with elements " + got;
  }
  for (const auto& field : message->fields) {
    const Json& element = api[field.name];
    // Text only: no attributes, no elements inside.
    if (!element.is_object() || element.size() > (element.contains("text") ? 1u : 0u))
      return out.name + ": " + field.name + " is not a plain element";
    if (!field.test(child_text(api, field.name))) {
      return out.name + ": " + field.name + " \"" + child_text(api, field.name) + "\"";
    }
  }
  return std::nullopt;
}

std::optional<std::string> query_problem(const CheckedRequest& request) {
  if (request.path == "/udap/api/data") {
    static const std::regex allowed(
        "target=(appnum_get&type=-?[0-9]+|applist_get&type=-?[0-9]+&index=1&number=-?[0-9]+|cur_channel|"
        "channel_list|is_3d|volume_info)");
    if (!std::regex_match(request.query, allowed)) return "query \"" + request.query + "\"";
    return std::nullopt;
  }
  if (!request.query.empty()) return "a query on the app-to-app data";
  const std::string tail = request.path.substr(std::string(kAppToAppPrefix).size());
  static const std::regex app_data("Input%20List|[A-Za-z0-9%]*/status");
  if (!std::regex_match(tail, app_data)) return "app-to-app data \"" + tail + "\"";
  return std::nullopt;
}

}  // namespace

std::string child_text(const Json& element, const char* name) {
  if (!element.is_object()) return {};
  const auto child = element.find(name);
  if (child == element.end() || !child->is_object()) return {};
  const auto text = child->find("text");
  return text != child->end() && text->is_string() ? text->get<std::string>() : std::string();
}

std::variant<CheckedRequest, Refusal> check_udap_request(const UdapRequest& request) {
  CheckedRequest checked;
  const std::size_t question = request.target.find('?');
  checked.path = request.target.substr(0, question);
  if (question != std::string::npos) checked.query = request.target.substr(question + 1);

  const bool post = request.method == "POST" && is_post_path(checked.path) && question == std::string::npos;
  const bool get = request.method == "GET" &&
                   (checked.path == "/udap/api/data" || checked.path.rfind(kAppToAppPrefix, 0) == 0);
  if (!post && !get) return Refusal{404, "no such request"};
  if (auto problem = header_problem(request)) return Refusal{400, *problem};
  if (post) {
    if (auto problem = envelope_problem(checked.path, request.body, checked)) return Refusal{400, *problem};
  } else if (auto problem = query_problem(checked)) {
    return Refusal{400, *problem};
  }
  return checked;
}

}  // namespace pavonar::netcastsim
