#pragma once
// The channels a simulated Roku has installed, and the two shapes of its channel list.

#include <optional>
#include <string>
#include <vector>

namespace pavonar::rokusim {

struct Channel {
  std::string id;
  std::string name;
  std::string type = "appl";
  std::string version = "1.0.0";
};

// Current devices list every channel with its type and version; older ones give the id and
// the name only (the shape a one-channel answer is parsed in differently).
enum class AppsFormat { current, single };

// The receiver channel from the store, and the side-loaded developer channel.
inline constexpr const char* kReceiverChannelId = "518207";
inline constexpr const char* kDeveloperChannelId = "dev";
inline constexpr const char* kChannelStoreId = "11";

bool is_receiver_channel(const std::string& id);

// A channel by id with the name, type and version a real device reports for it; ids we
// do not know get the name "Channel <id>".
Channel known_channel(const std::string& id);

// A typical device: the channels of a real answer plus the receiver channel.
std::vector<Channel> default_channels();

// "id[=name],id[=name],..." (an empty text is an empty list); none when an entry has no id.
std::optional<std::vector<Channel>> parse_channel_list(const std::string& text);

// The body of GET /query/apps.
std::string apps_xml(const std::vector<Channel>& channels, AppsFormat format);

// The body of GET /query/active-app: the channel in front, or the home screen when none is.
std::string active_app_xml(const std::optional<Channel>& channel);

// Text and attribute values escaped for XML.
std::string xml_escape(const std::string& text);

}  // namespace pavonar::rokusim
