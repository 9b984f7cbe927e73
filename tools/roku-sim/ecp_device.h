#pragma once
// What the simulated Roku does with each ECP request: the answer it gives, the state it
// keeps (installed channels, the open store page) and the status line it reports. No
// sockets here; the server hands requests in and writes the answers out.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channels.h"
#include "sim_options.h"

namespace pavonar::rokusim {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

struct EcpAnswer {
  unsigned status = 200;
  std::string content_type;  // none when empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The receiver channel as the device starts and ends it.
class ReceiverControl {
 public:
  virtual ~ReceiverControl() = default;
  virtual void launch(const QueryParameters& parameters) = 0;
  // Any other channel taking the screen, or Home, ends it; nothing when it does not run.
  virtual void stop() = 0;
};

// "a=b&c=d" split and percent-decoded, in order.
QueryParameters parse_query(std::string_view query);
std::string percent_decode(std::string_view text);

class EcpDevice {
 public:
  EcpDevice(const SimOptions& options, ReceiverControl& receiver);

  EcpAnswer answer(std::string_view method, std::string_view target);
  const std::string& server_header() const { return server_header_; }

 private:
  // `query` is the query text as sent.
  EcpAnswer command(std::string_view path, const QueryParameters& parameters, std::string_view query);
  EcpAnswer query(std::string_view path);
  EcpAnswer open_store_page(const std::string& channel_id, const std::string& event_line);
  void keypress(const std::string& key);
  bool installed(const std::string& id) const;
  EcpAnswer limited_answer() const;

  const SimOptions& options_;
  ReceiverControl& receiver_;
  std::vector<Channel> channels_;
  void bring_to_front(const std::string& channel_id);
  std::string store_page_;  // the channel whose store page shows; empty when none
  std::optional<Channel> in_front_;  // the channel on the screen; none on the home screen
  std::string server_header_;
  std::string challenge_;
};

}  // namespace pavonar::rokusim
