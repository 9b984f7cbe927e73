#include "udap_tv.h"

#include <algorithm>
#include <cstdlib>

#include "platform/foundation/xml_dictionary.h"
#include "platform/log/log.h"

namespace pavonar::netcastsim {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string element(std::string_view tag, std::string_view value) {
  return "<" + std::string(tag) + ">" + escape(value) + "</" + std::string(tag) + ">";
}

// A query answer: envelope -> dataList -> one data element per entry.
std::string data_list(std::string_view name, const std::vector<std::string>& data) {
  std::string body = std::string(kDeclaration) + "<envelope><dataList name=\"" + escape(name) + "\">";
  for (const auto& members : data) body += "<data>" + members + "</data>";
  return body + "</dataList></envelope>";
}

std::string text_of(const Json& element, const char* name) {
  if (!element.is_object()) return {};
  const auto child = element.find(name);
  if (child == element.end() || !child->is_object()) return {};
  const auto text = child->find("text");
  return text != child->end() && text->is_string() ? text->get<std::string>() : std::string();
}

// The value of one "name=value" pair of a query.
std::string query_value(std::string_view query, std::string_view name) {
  const std::string key = std::string(name) + "=";
  std::size_t at = 0;
  while (at < query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (pair.substr(0, key.size()) == key) return std::string(pair.substr(key.size()));
    at = end + 1;
  }
  return {};
}

std::string out(std::string_view text) { return log::outside(text); }

UdapAnswer not_found() { return {404, "", {}}; }

}  // namespace

UdapTv::UdapTv(SimOptions options) : options_(std::move(options)) {
  if (options_.phone) phone_ = *options_.phone;
}

const App* UdapTv::app(const std::string& auid) const {
  const auto found = std::find_if(options_.apps.begin(), options_.apps.end(),
                                  [&](const App& a) { return a.auid == auid; });
  return found == options_.apps.end() ? nullptr : &*found;
}

UdapAnswer UdapTv::answer(std::string_view method, std::string_view target, std::string_view body,
                          const std::string& peer) {
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  Json api;
  std::string name;
  if (method == "POST") {
    const auto document = foundation::xml_to_dictionary(body);
    if (!document) return {400, "", {}};
    const auto envelope = document->find("envelope");
    if (envelope == document->end() || !envelope->is_object() || !envelope->contains("api")) return {400, "", {}};
    api = (*envelope)["api"];
    name = text_of(api, "name");
    if (path == "/udap/api/pairing") return pairing(name, text_of(api, "value"), peer);
  }
  if (!paired_) {
    log::out("refused %s %s (not paired)", std::string(method).c_str(), out(path).c_str());
    return {401, "", {}};
  }
  if (options_.fail_status) return {*options_.fail_status, "ERROR", {}};
  if (method == "POST" && (path == "/udap/api/command" || path == "/roap/api/command"))
    return command(name, api);
  if (method == "POST" && path == "/udap/api/event") {
    if (name == "CursorVisible") {
      pointer_visible_ = text_of(api, "value") == "true";
      log::out("pointer %s", pointer_visible_ ? "true" : "false");
      return {};
    }
    if (name == "TextEdited") {
      const std::string state = text_of(api, "state");
      text_ = text_of(api, "value");
      log::out("text %s %s", out(state).c_str(), out(text_).c_str());
      UdapAnswer answer;
      if (state == "EditEnd" && keyboard_visible_) {
        keyboard_visible_ = false;
        answer.events.push_back({"KeyboardVisible", element("value", "false")});
      }
      return answer;
    }
    return {400, "", {}};
  }
  if (method == "GET" && path == "/udap/api/data") return data(query);
  if (method == "GET" && path.starts_with("/udap/api/apptoapp/data/"))
    return app_to_app(path.substr(std::string_view("/udap/api/apptoapp/data/").size()));
  return not_found();
}

UdapAnswer UdapTv::pairing(const std::string& name, const std::string& value, const std::string& peer) {
  if (name == "showKey") {
    log::out("showKey");
    log::out("pairing code %s", options_.code.c_str());
    return {};
  }
  if (name == "hello") {
    if (value != options_.code) {
      // A wrong code leaves the TV unpaired; it answers as to any unpaired controller.
      log::out("hello refused %s", out(value).c_str());
      return {401, "", {}};
    }
    paired_ = true;
    if (!options_.phone) phone_ = peer;
    log::out("hello accepted from %s", peer.c_str());
    return {};
  }
  if (name == "byebye") {
    paired_ = false;
    pointer_visible_ = keyboard_visible_ = false;
    log::out("byebye");
    return {};
  }
  return {400, "", {}};
}

UdapAnswer UdapTv::command(const std::string& name, const Json& api) {
  if (name == "HandleKeyInput") return key(std::strtol(text_of(api, "value").c_str(), nullptr, 10));
  if (name == "HandleTouchMove") {
    log::out("move %s %s", out(text_of(api, "x")).c_str(), out(text_of(api, "y")).c_str());
    return {};
  }
  if (name == "HandleTouchWheel") {
    log::out("wheel %s", out(text_of(api, "value")).c_str());
    return {};
  }
  if (name == "HandleTouchClick") {
    // A click lands on a text field: the on-screen keyboard opens.
    log::out("click");
    UdapAnswer answer;
    if (!keyboard_visible_) {
      keyboard_visible_ = true;
      answer.events.push_back({"KeyboardVisible", element("value", "true")});
      if (options_.tv_typed_text) {
        answer.events.push_back({"TextEdited", element("state", "Editing") + element("value", *options_.tv_typed_text)});
      }
    }
    return answer;
  }
  if (name == "AppExecute" || name == "AppTerminate") {
    const std::string auid = text_of(api, "auid");
    const App* found = app(auid);
    const bool launch = name == "AppExecute";
    // The input list is an app of its own that no list shows.
    char picker[32];
    std::snprintf(picker, sizeof picker, "%016lX", static_cast<unsigned long>(options_.input_list_number));
    // Closing by an empty id is what a phone does for its media sessions.
    const bool known = found || auid == picker || (!launch && auid.empty());
    if (!known) return {500, "", {}};
    if (launch) {
      log::out("launch %s %s %s", out(auid).c_str(), out(text_of(api, "appname")).c_str(),
               out(text_of(api, "contentId")).c_str());
      running_app_ = auid;
      std::erase(closed_apps_, auid);
    } else {
      log::out("close %s %s", out(auid).c_str(), out(text_of(api, "appname")).c_str());
      if (running_app_ == auid) running_app_.clear();
      closed_apps_.push_back(auid);
    }
    return {200, "", {{"AppStatus", element("auid", auid) + element("value", launch ? "RUN" : "TERM")}}};
  }
  if (name == "HandleChannelChange") {
    const std::string major = text_of(api, "major");
    const std::string minor = text_of(api, "minor");
    for (std::size_t i = 0; i < options_.channels.size(); ++i) {
      const auto& c = options_.channels[i];
      if (c.major == major && c.minor == minor && c.physical_number == text_of(api, "physicalNum")) return set_channel(i);
    }
    return {500, "", {}};
  }
  if (name == "SearchCMDPlaySDPContent") {
    log::out("search %s", out(text_of(api, "item_id")).c_str());
    return {};
  }
  return {400, "", {}};
}

UdapAnswer UdapTv::key(long code) {
  log::out("key %ld", code);
  if (pointer_visible_) log::out("key while pointer shown");
  switch (code) {
    case 24:
    case 25:
      options_.volume = std::clamp(options_.volume + (code == 24 ? 1 : -1), 0, 100);
      log::out("volume %d mute %s", options_.volume, options_.mute ? "true" : "false");
      return {};
    case 26:
      options_.mute = !options_.mute;
      log::out("volume %d mute %s", options_.volume, options_.mute ? "true" : "false");
      return {};
    case 27:
    case 28: {
      if (options_.channels.empty()) return {500, "", {}};
      const std::size_t n = options_.channels.size();
      return set_channel(code == 27 ? (options_.current_channel + 1) % n : (options_.current_channel + n - 1) % n);
    }
    case 400:
      options_.three_d = !options_.three_d;
      log::out("3d %s", options_.three_d ? "true" : "false");
      return {200, "", {{"3DMode", element("value", options_.three_d ? "true" : "false")}}};
    default:
      return {};
  }
}

UdapAnswer UdapTv::set_channel(std::size_t index) {
  options_.current_channel = index;
  const auto& c = options_.channels[index];
  log::out("channel %s-%s", out(c.major).c_str(), out(c.minor).c_str());
  return {200, "", {channel_event()}};
}

TvEvent UdapTv::channel_event() const {
  const auto& c = options_.channels[options_.current_channel];
  return {"ChannelChanged", element("major", c.major) + element("minor", c.minor) + element("displayMajor", c.major) +
                                element("displayMinor", c.minor) + element("chname", c.name) +
                                element("physicalNum", c.physical_number) + element("sourceIndex", c.source_index)};
}

UdapAnswer UdapTv::data(std::string_view query) {
  const std::string target = query_value(query, "target");
  log::out("query %s", out(target).c_str());
  if (options_.not_xml) return {200, "this is not XML", {}};
  if (target == "appnum_get") {
    const int type = std::atoi(query_value(query, "type").c_str());
    const auto count = std::count_if(options_.apps.begin(), options_.apps.end(), [&](const App& a) { return a.type == type; });
    return {200, data_list("appnum_get", {element("number", std::to_string(count))}), {}};
  }
  if (target == "applist_get") {
    const int type = std::atoi(query_value(query, "type").c_str());
    const long index = std::max(1L, std::atol(query_value(query, "index").c_str()));
    const long number = std::atol(query_value(query, "number").c_str());
    std::vector<std::string> data;
    long position = 0;
    for (const auto& a : options_.apps) {
      if (a.type != type) continue;
      ++position;
      if (position < index || long(data.size()) >= number) continue;
      data.push_back(element("auid", a.auid) + element("name", a.name) + element("type", std::to_string(a.type)) +
                     element("cpid", "cp-" + a.auid) + element("adult", "N") + element("icon_name", a.auid + ".png"));
    }
    return {200, data_list("applist_get", data), {}};
  }
  if (target == "cur_channel") {
    if (options_.channels.empty()) return {200, data_list("cur_channel", {}), {}};
    return {200, data_list("cur_channel", {channel_event().members}), {}};
  }
  if (target == "channel_list") {
    std::vector<std::string> data;
    for (std::size_t i = 0; i < options_.channels.size(); ++i) {
      const auto& c = options_.channels[i];
      data.push_back(element("major", c.major) + element("minor", c.minor) + element("displayMajor", c.major) +
                     element("displayMinor", c.minor) + element("chname", c.name) +
                     element("physicalNum", c.physical_number) + element("sourceIndex", c.source_index));
    }
    return {200, data_list("channel_list", data), {}};
  }
  if (target == "is_3d") return {200, data_list("is_3d", {element("is3D", options_.three_d ? "true" : "false")}), {}};
  if (target == "volume_info") {
    return {200,
            data_list("volume_info", {element("mute", options_.mute ? "true" : "false") +
                                      element("minLevel", "0") + element("maxLevel", "100") +
                                      element("level", std::to_string(options_.volume))}),
            {}};
  }
  return {400, "", {}};
}

UdapAnswer UdapTv::app_to_app(std::string_view tail) {
  if (tail == "Input%20List") {
    log::out("query Input List");
    return {200, std::to_string(options_.input_list_number), {}};
  }
  const std::size_t slash = tail.find('/');
  if (slash == std::string_view::npos || tail.substr(slash) != "/status") return not_found();
  const std::string auid(tail.substr(0, slash));
  log::out("query status %s", out(auid).c_str());
  if (!app(auid)) return not_found();
  if (running_app_ == auid) return {200, "RUN_NF", {}};
  if (std::find(closed_apps_.begin(), closed_apps_.end(), auid) != closed_apps_.end()) return {200, "TERM", {}};
  return {200, "NONE", {}};
}

}  // namespace pavonar::netcastsim
