#pragma once
// What the simulated TV does with each UDAP request: the answer it gives, the state it keeps
// (pairing, apps, channel, volume, 3D, pointer, text) and the events it then posts to the
// phone. No sockets here; the server hands requests in and sends answers and events out.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_options.h"
#include "udap_request.h"

namespace pavonar::netcastsim {

// An event for the phone: its name and the elements that follow the name (XML, escaped).
struct TvEvent {
  std::string name;
  std::string members;
};

struct UdapAnswer {
  unsigned status = 200;
  std::string body;  // XML or text; empty for none
  std::vector<TvEvent> events;
};

class UdapTv {
 public:
  explicit UdapTv(SimOptions options);

  // Requests that are not written as a phone must write them are refused with a status and
  // a status line ("refused STATUS METHOD PATH: REASON") and change nothing.
  UdapAnswer answer(const UdapRequest& request);
  // Where events go now: the phone that said hello (or --phone), none before any hello.
  const std::string& phone() const { return phone_; }
  const std::string& code() const { return options_.code; }

 private:
  UdapAnswer pairing(const std::string& name, const std::string& value, const std::string& peer);
  UdapAnswer command(const std::string& name, const nlohmann::ordered_json& api);
  UdapAnswer phone_event(const std::string& name, const nlohmann::ordered_json& api);
  UdapAnswer data(std::string_view query);
  UdapAnswer app_to_app(std::string_view tail);
  UdapAnswer description() const;
  UdapAnswer refuse(unsigned status, const UdapRequest& request, const std::string& reason) const;
  UdapAnswer key(long code);
  UdapAnswer set_channel(std::size_t index);
  const App* app(const std::string& auid) const;
  TvEvent channel_event() const;

  SimOptions options_;
  bool paired_ = false;
  std::string phone_;
  std::string running_app_;              // auid of the app in front; empty when none
  std::vector<std::string> closed_apps_;  // auids that were running and were closed
  bool pointer_visible_ = false;
  bool keyboard_visible_ = false;
  std::string text_;
};

}  // namespace pavonar::netcastsim
