/*
 * Holds a table of known channels and turns channel lists into text and back. The table supplies
 * the default installation and fills in the details when a list from the options gives only ids.
 * The XML builders pass every channel field through xml_escape, so names from the options cannot
 * break the markup.
 */
#include "channels.h"

#include <array>

#include "platform/log/log.h"

namespace pavonar::rokusim {
namespace {

// What a real device lists, in its order.
const std::array<Channel, 10> kKnownChannels = {{
    {"31012", "FandangoNOW Movies & TV", "menu", "2.0.48"},
    {"tvinput.hdmi1", "HDMI 1", "tvin", "1.0.0"},
    {"11", "Roku Channel Store", "appl", "2.6.6"},
    {"12", "Netflix", "appl", "4.2.81179021"},
    {"13", "Prime Video", "appl", "13.3.2019072018"},
    {"837", "YouTube", "appl", "2.20.100005"},
    {"2285", "Hulu", "appl", "6.42.1"},
    {"28", "Pandora", "appl", "3.4.6"},
    {kReceiverChannelId, "Pavonar", "appl", "1.4.2"},
    {kDeveloperChannelId, "Pavonar (dev)", "appl", "1.0.0"},
}};

}  // namespace

bool is_receiver_channel(const std::string& id) {
  return id == kReceiverChannelId || id == kDeveloperChannelId;
}

// Returns a copy, so callers can rename it without touching the table. An unknown id keeps the
// type and version defaults of Channel.
Channel known_channel(const std::string& id) {
  for (const auto& channel : kKnownChannels)
    if (channel.id == id) return channel;
  return Channel{id, "Channel " + id};
}

std::vector<Channel> default_channels() {
  std::vector<Channel> channels;
  for (const auto& channel : kKnownChannels)
    if (channel.id != kDeveloperChannelId) channels.push_back(channel);
  return channels;
}

// Walks from comma to comma. For example "12,837=Tube" gives Netflix under its table name and
// channel 837 renamed to Tube. Names cannot contain a comma, and repeated ids are kept as separate
// entries.
std::optional<std::vector<Channel>> parse_channel_list(const std::string& text) {
  std::vector<Channel> channels;
  if (text.empty()) return channels;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::size_t equals = entry.find('=');
    // Without an equals sign the position is npos, and substr then takes the whole entry as the
    // id.
    std::string id = entry.substr(0, equals);
    if (id.empty()) return std::nullopt;
    Channel channel = known_channel(id);
    if (equals != std::string::npos) channel.name = entry.substr(equals + 1);
    channels.push_back(channel);
    if (comma == std::string::npos) break;
    // After a trailing comma this equals the text's length, which substr accepts; the entry is
    // then empty and the whole list is rejected.
    start = comma + 1;
  }
  return channels;
}

// One pass over the input, so the ampersands it writes are not escaped again. Apostrophes pass
// unchanged, which is why attributes built from the result need double quotes.
std::string xml_escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string apps_xml(const std::vector<Channel>& channels, AppsFormat format) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<apps>\n";
  for (const auto& channel : channels) {
    if (format == AppsFormat::current) {
      // The escaped temporaries live until the end of the full statement, so their c_str()
      // pointers are valid throughout the format call.
      xml += log::format("\t<app id=\"%s\" type=\"%s\" version=\"%s\">%s</app>\n",
                         xml_escape(channel.id).c_str(), xml_escape(channel.type).c_str(),
                         xml_escape(channel.version).c_str(), xml_escape(channel.name).c_str());
    } else {
      xml += log::format("    <app id=\"%s\">%s</app>\n", xml_escape(channel.id).c_str(),
                         xml_escape(channel.name).c_str());
    }
  }
  xml += "</apps>\n";
  return xml;
}

std::string active_app_xml(const std::optional<Channel>& channel) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n";
  if (channel) {
    xml += log::format("\t<app id=\"%s\" type=\"%s\" version=\"%s\">%s</app>\n", xml_escape(channel->id).c_str(),
                       xml_escape(channel->type).c_str(), xml_escape(channel->version).c_str(),
                       xml_escape(channel->name).c_str());
  } else {
    xml += "\t<app>Roku</app>\n";
  }
  xml += "</active-app>\n";
  return xml;
}

}  // namespace pavonar::rokusim
