#include "udap_tv.h"

#include <algorithm>
#include <cstdlib>

#include "platform/log/log.h"

namespace pavonar::netcastsim {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDescriptionPath = "/description.xml";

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

UdapAnswer UdapTv::answer(const UdapRequest& request) {
  // The renderer's device description, as discovery would fetch it; no UDAP request.
  if (request.method == "GET" && request.target == kDescriptionPath) return description();
  // A phone's reachability watchdog asks for the command URL itself: there is nothing there.
  if (request.method == "GET" && request.target == "/") {
    log::out("probe GET /");
    return not_found();
  }
  const auto checked = check_udap_request(request);
  if (const auto* refusal = std::get_if<Refusal>(&checked)) return refuse(refusal->status, request, refusal->reason);
  const auto& r = std::get<CheckedRequest>(checked);
  UdapAnswer answer;
  if (r.path == "/udap/api/pairing") {
    answer = pairing(r.name, child_text(r.api, "value"), request.peer);
  } else if (!paired_) {
    return refuse(401, request, "not paired");
  } else if (options_.fail_status) {
    return {*options_.fail_status, "ERROR", {}};
  } else if (r.path == "/udap/api/command" || r.path == "/roap/api/command") {
    answer = command(r.name, r.api);
  } else if (r.path == "/udap/api/event") {
    answer = phone_event(r.name, r.api);
  } else if (r.path == "/udap/api/data") {
    return data(r.query);
  } else {
    return app_to_app(std::string_view(r.path).substr(std::string_view(kAppToAppPrefix).size()));
  }
  // Some TVs say "OK" where others say nothing.
  if (answer.status == 200 && answer.body.empty() && options_.answer_text) answer.body = *options_.answer_text;
  return answer;
}

UdapAnswer UdapTv::refuse(unsigned status, const UdapRequest& request, const std::string& reason) const {
  const std::string path = request.target.substr(0, request.target.find('?'));
  log::out("refused %u %s %s: %s", status, out(request.method).c_str(), out(path).c_str(), out(reason).c_str());
  return {status, "", {}};
}

UdapAnswer UdapTv::phone_event(const std::string& name, const Json& api) {
  if (name == "CursorVisible") {
    pointer_visible_ = child_text(api, "value") == "true";
    log::out("pointer %s", pointer_visible_ ? "true" : "false");
    return {};
  }
  // TextEdited: the only other event a phone sends.
  const std::string state = child_text(api, "state");
  text_ = child_text(api, "value");
  log::out("text %s %s", out(state).c_str(), out(text_).c_str());
  UdapAnswer answer;
  if (state == "EditEnd" && keyboard_visible_) {
    keyboard_visible_ = false;
    answer.events.push_back({"KeyboardVisible", element("value", "false")});
  }
  return answer;
}

UdapAnswer UdapTv::description() const {
  log::out("description");
  const std::string service_list =
      "<serviceList>"
      "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId><SCPDURL>/AVTransport/scpd.xml</SCPDURL>"
      "<controlURL>/AVTransport/control</controlURL><eventSubURL>/AVTransport/event</eventSubURL></service>"
      "<service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId><SCPDURL>/RenderingControl/scpd.xml</SCPDURL>"
      "<controlURL>/RenderingControl/control</controlURL><eventSubURL>/RenderingControl/event</eventSubURL>"
      "</service></serviceList>";
  return {200,
          std::string(kDeclaration) + "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
              "<specVersion><major>1</major><minor>0</minor></specVersion><device>" +
              element("deviceType", "urn:schemas-upnp-org:device:MediaRenderer:1") +
              element("friendlyName", "netcast-sim") + element("manufacturer", "LG Electronics") +
              element("modelName", "Netcast TV") + element("modelNumber", options_.model_number) +
              element("UDN", "uuid:netcast-sim-" + options_.address) + service_list + "</device></root>",
          {}};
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
  if (name == "HandleKeyInput") return key(std::strtol(child_text(api, "value").c_str(), nullptr, 10));
  if (name == "HandleTouchMove") {
    log::out("move %s %s", out(child_text(api, "x")).c_str(), out(child_text(api, "y")).c_str());
    return {};
  }
  if (name == "HandleTouchWheel") {
    log::out("wheel %s", out(child_text(api, "value")).c_str());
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
    const std::string auid = child_text(api, "auid");
    const App* found = app(auid);
    const bool launch = name == "AppExecute";
    // The input list is an app of its own that no list shows.
    char picker[32];
    std::snprintf(picker, sizeof picker, "%016lX", static_cast<unsigned long>(options_.input_list_number));
    // Closing by an empty id is what a phone does for its media sessions.
    const bool known = found || auid == picker || (!launch && auid.empty());
    if (!known) return {500, "", {}};
    if (launch) {
      log::out("launch %s %s %s", out(auid).c_str(), out(child_text(api, "appname")).c_str(),
               out(child_text(api, "contentId")).c_str());
      running_app_ = auid;
      std::erase(closed_apps_, auid);
    } else {
      log::out("close %s %s", out(auid).c_str(), out(child_text(api, "appname")).c_str());
      if (running_app_ == auid) running_app_.clear();
      closed_apps_.push_back(auid);
    }
    return {200, "", {{"AppStatus", element("auid", auid) + element("value", launch ? "RUN" : "TERM")}}};
  }
  if (name == "HandleChannelChange") {
    const std::string major = child_text(api, "major");
    const std::string minor = child_text(api, "minor");
    for (std::size_t i = 0; i < options_.channels.size(); ++i) {
      const auto& c = options_.channels[i];
      if (c.major == major && c.minor == minor && c.physical_number == child_text(api, "physicalNum")) return set_channel(i);
    }
    return {500, "", {}};
  }
  if (name == "SearchCMDPlaySDPContent") {
    log::out("search %s", out(child_text(api, "item_id")).c_str());
    // A Netflix title opens the Netflix app.
    if (child_text(api, "exec_id") == "netflix") {
      const auto netflix = std::find_if(options_.apps.begin(), options_.apps.end(),
                                        [](const App& a) { return a.name == "Netflix"; });
      if (netflix != options_.apps.end()) {
        running_app_ = netflix->auid;
        std::erase(closed_apps_, netflix->auid);
      }
    }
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
    const long count = options_.app_count ? *options_.app_count
                                          : std::count_if(options_.apps.begin(), options_.apps.end(),
                                                          [&](const App& a) { return a.type == type; });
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
  // Bytes no text is made of, in place of the answer.
  const std::string garbled = "\xff\xfe\xc3";
  if (tail == "Input%20List") {
    log::out("query Input List");
    if (options_.not_utf8) return {200, garbled, {}};
    return {200, std::to_string(options_.input_list_number), {}};
  }
  const std::size_t slash = tail.find('/');
  if (slash == std::string_view::npos || tail.substr(slash) != "/status") return not_found();
  const std::string auid(tail.substr(0, slash));
  log::out("query status %s", out(auid).c_str());
  if (!app(auid)) return not_found();
  if (options_.not_utf8) return {200, garbled, {}};
  if (running_app_ == auid) return {200, "RUN_NF", {}};
  if (std::find(closed_apps_.begin(), closed_apps_.end(), auid) != closed_apps_.end()) return {200, "TERM", {}};
  return {200, "NONE", {}};
}

}  // namespace pavonar::netcastsim
