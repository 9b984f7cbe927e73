/*
 * Answers ECP requests from a small state: the installed channels, the channel in front and the
 * open store page. answer() splits the target and sends POST to command(), which changes that
 * state and drives the receiver, and GET to query(), which only reports it. The options and the
 * receiver are held by reference and must outlive the device. Log lines are written as the
 * requests are handled, and refusals are logged in one place, at the end of answer().
 */
#include "ecp_device.h"

#include <cctype>
#include <random>

#include "platform/log/log.h"

namespace pavonar::rokusim {
namespace {

constexpr const char* kXmlType = "text/xml; charset=\"utf-8\"";
constexpr const char* kLimitedBody = "ECP command not allowed in Limited mode.";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for negative char values other than EOF.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// "/keypress/Home" with prefix "/keypress/" gives "Home"; empty when it does not start so.
std::string after_prefix(std::string_view path, std::string_view prefix) {
  // substr clamps to the path's length, so a shorter path simply fails to match. A path that is
  // just the prefix also gives an empty text, which callers treat as no match.
  if (path.substr(0, prefix.size()) != prefix) return {};
  return std::string(path.substr(prefix.size()));
}

std::string event_line(const std::string& head, const QueryParameters& parameters) {
  std::string line = head;
  for (const auto& [name, value] : parameters) line += " " + name + "=" + value;
  return line;
}

EcpAnswer status_only(unsigned status) { return EcpAnswer{status, {}, {}, {}}; }

}  // namespace

// An incomplete or non-hex escape is copied through as it stands: "%41%4" gives "A%4". A plus sign
// is not turned into a space.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Splits before decoding, so an encoded separator stays inside its value: "a=b%26c&d" gives a with
// "b&c" and d with an empty value. Empty pairs are skipped and repeated names are kept.
QueryParameters parse_query(std::string_view query) {
  QueryParameters parameters;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      // Only the first equals sign separates; later ones belong to the value.
      std::size_t equals = pair.find('=');
      std::string name = percent_decode(pair.substr(0, equals));
      std::string value = equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1));
      parameters.emplace_back(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parameters;
}

EcpDevice::EcpDevice(const SimOptions& options, ReceiverControl& receiver)
    : options_(options), receiver_(receiver), channels_(options.installed) {
  const std::string& version = options.identity.software_version;
  server_header_ = "Roku/" + version + " UPnP/1.0 Roku/" + version;
  // The nonce is drawn once per device, so every 401 it sends carries the same challenge.
  std::random_device random;
  challenge_ = log::format("Digest realm=\"roku\", qop=\"auth\", nonce=\"%08x%08x\"", random(), random());
}

EcpAnswer EcpDevice::answer(std::string_view method, std::string_view target) {
  std::size_t question = target.find('?');
  // For "/launch/12?contentid=5" the path is "/launch/12". Both parts are views into target, which
  // must stay valid during the call.
  std::string_view path = target.substr(0, question);
  std::string_view query_text = question == std::string_view::npos ? "" : target.substr(question + 1);

  EcpAnswer result;
  if (method == "POST") result = command(path, parse_query(query_text), query_text);
  else if (method == "GET") result = query(path);
  else result = status_only(405);
  if (result.status >= 300)
    log::out("refused %u %.*s %.*s", result.status, int(method.size()), method.data(), int(target.size()),
             target.data());
  return result;
}

EcpAnswer EcpDevice::limited_answer() const { return EcpAnswer{403, "text/plain", {}, kLimitedBody}; }

EcpAnswer EcpDevice::command(std::string_view path, const QueryParameters& parameters, std::string_view query) {
  std::string channel_id = after_prefix(path, "/launch/");
  std::string install_id = after_prefix(path, "/install/");
  bool store_page = channel_id == kChannelStoreId || !install_id.empty();
  // Limited mode stops every other POST here, unknown paths included, which get 403 rather than
  // 404. Store page requests go on to open_store_page(), where the store mode decides. GET queries
  // are not affected.
  if (options_.limited && !store_page) return limited_answer();

  if (auto key = after_prefix(path, "/keypress/"); !key.empty()) {
    log::out("keypress %s", key.c_str());
    keypress(key);
    return status_only(200);
  }
  // These are only reported; unlike keypress they change no state.
  for (const char* kind : {"keydown", "keyup"}) {
    if (auto key = after_prefix(path, log::format("/%s/", kind)); !key.empty()) {
      log::out("%s %s", kind, key.c_str());
      return status_only(200);
    }
  }
  if (path == "/input") {
    log::out("%s", event_line("input", parameters).c_str());
    return status_only(200);
  }
  // Media casting: the casting channel takes the media URL; the query is reported as sent.
  if (auto channel = after_prefix(path, "/input/"); !channel.empty()) {
    if (!installed(channel)) return status_only(404);
    log::out("input %s %.*s", channel.c_str(), int(query.size()), query.data());
    store_page_.clear();
    receiver_.stop();
    return status_only(200);
  }
  if (!install_id.empty()) return open_store_page(install_id, "install " + install_id);
  if (channel_id == kChannelStoreId) {
    std::string content_id;
    // The name is matched in any case and the last match wins. Without one the store page id stays
    // empty, and Select then installs nothing.
    for (const auto& [name, value] : parameters)
      if (equals_ignoring_case(name, "contentid")) content_id = value;
    return open_store_page(content_id, event_line("launch 11", parameters));
  }
  if (!channel_id.empty()) {
    if (!installed(channel_id)) return status_only(404);
    log::out("%s", event_line("launch " + channel_id, parameters).c_str());
    store_page_.clear();
    // Stopping comes before the launch below, so launching the receiver channel again ends its
    // earlier run first.
    receiver_.stop();
    bring_to_front(channel_id);
    if (is_receiver_channel(channel_id)) receiver_.launch(parameters);
    return status_only(200);
  }
  return status_only(404);
}

EcpAnswer EcpDevice::open_store_page(const std::string& channel_id, const std::string& event) {
  // Both limited modes return before anything changes: the receiver keeps running, and the channel
  // in front stays.
  switch (options_.store) {
    case StoreMode::limited_401: return EcpAnswer{401, {}, {{"WWW-Authenticate", challenge_}}, {}};
    case StoreMode::limited_403: return limited_answer();
    case StoreMode::accept: break;
  }
  log::out("%s", event.c_str());
  receiver_.stop();
  store_page_ = channel_id;
  bring_to_front(kChannelStoreId);
  return status_only(200);
}

// Prefers the installed entry, which may carry a name from the options. The fallback serves the
// channel store, which can open without being in the installed list. in_front_ is a copy, so later
// growth of channels_ does not affect it.
void EcpDevice::bring_to_front(const std::string& channel_id) {
  for (const auto& channel : channels_) {
    if (channel.id == channel_id) {
      in_front_ = channel;
      return;
    }
  }
  in_front_ = known_channel(channel_id);
}

// Home clears the store page, ends the receiver and leaves no channel in front. Select installs
// the channel of the open page when the options allow it; the installed() test makes a second
// Select do nothing.
void EcpDevice::keypress(const std::string& key) {
  if (key == "Home") {
    store_page_.clear();
    receiver_.stop();
    in_front_.reset();
  } else if (key == "Select" && options_.install_on_select && !store_page_.empty() && !installed(store_page_)) {
    channels_.push_back(known_channel(store_page_));
    log::out("installed %s", store_page_.c_str());
  }
}

bool EcpDevice::installed(const std::string& id) const {
  for (const auto& channel : channels_)
    if (channel.id == id) return true;
  return false;
}

EcpAnswer EcpDevice::query(std::string_view path) {
  if (path == "/") {
    log::out("description");
    return EcpAnswer{200, kXmlType, {}, description_xml(options_.identity)};
  }
  if (path == "/query/apps") {
    log::out("query apps");
    // Uses the live list, so a channel installed with Select shows up in the next answer.
    return EcpAnswer{200, kXmlType, {}, apps_xml(channels_, options_.apps_format)};
  }
  if (path == "/query/active-app") {
    log::out("query active-app");
    return EcpAnswer{200, kXmlType, {}, active_app_xml(in_front_)};
  }
  if (path == "/query/device-info") {
    log::out("query device-info");
    return EcpAnswer{200, kXmlType, {}, device_info_xml(options_.identity)};
  }
  return status_only(404);
}

}  // namespace pavonar::rokusim
