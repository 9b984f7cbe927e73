#pragma once
// The check a UDAP request must pass before the simulated TV acts on it: the method for the
// path, the three UDAP headers in their order, Content-Length exactly on requests with a body,
// the XML declaration and envelope, the api type that belongs to the path, and each message's
// elements, in order, with the values they may hold. Anything else is refused, so a test
// built on the sim sees a request that is written wrongly.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pavonar::netcastsim {

inline constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
inline constexpr const char* kAppToAppPrefix = "/udap/api/apptoapp/data/";

struct UdapRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they came
  std::string body;
  std::string peer;  // the sender's address
};

// A request that passed: its path, query and, for a POST, the message.
struct CheckedRequest {
  std::string path;
  std::string query;
  std::string name;                // the message's name (POST)
  nlohmann::ordered_json api;      // envelope -> api (POST)
};

struct Refusal {
  unsigned status;
  std::string reason;
};

std::variant<CheckedRequest, Refusal> check_udap_request(const UdapRequest& request);

// The text of `element`'s child `name`; empty when it has none.
std::string child_text(const nlohmann::ordered_json& element, const char* name);

}  // namespace pavonar::netcastsim
