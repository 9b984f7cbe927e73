#pragma once
// The command line of roku-sim: how the simulated device answers and how its receiver
// channel behaves.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channels.h"
#include "device_identity.h"

namespace pavonar::rokusim {

// How POST /launch/11?ContentID=<id> (the store page) is answered.
enum class StoreMode { accept, limited_401, limited_403 };

struct ReceiverOptions {
  bool sound = true;             // announce sound and play /audio.wav when the server allows it
  double fps = 30;               // image requests per second at most; 0: as fast as answers come
  std::string user_agent = "Roku/DVP-12.5 (12.5.0.4178)";
  std::optional<std::string> save_frame;  // where the last good picture is kept
  // The device's own address: the receiver connects from it, as a Roku does from its IP.
  std::string local_address;
  // How long the channel takes to come up after its launch before its first request; a
  // real Roku takes a second or two.
  std::chrono::milliseconds start_delay{0};
};

struct SimOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8060;
  DeviceIdentity identity;
  std::vector<Channel> installed = default_channels();
  AppsFormat apps_format = AppsFormat::current;
  StoreMode store = StoreMode::accept;
  bool install_on_select = false;
  bool limited = false;  // commands refused with 403, as "Control by mobile apps" limited
  bool refuse = false;   // every connection closed without an answer
  std::chrono::milliseconds delay{0};
  bool ssdp = true;      // answer searches, announce at start, byebye at stop
  std::chrono::milliseconds launch_delay{0};  // more for the answer to POST /launch/<id>
  ReceiverOptions receiver;
};

extern const char* const kUsage;

// Parses argv; prints the usage and exits (0 for --help, 64 for bad usage).
SimOptions parse_options(int argc, char** argv);

}  // namespace pavonar::rokusim
