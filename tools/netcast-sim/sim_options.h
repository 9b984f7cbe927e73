#pragma once
// The command line of netcast-sim: what the simulated TV holds (apps, channels, volume)
// and how it answers (slow, refusing, with errors).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavonar::netcastsim {

struct App {
  std::string auid;
  std::string name;
  int type = 2;  // the TV keeps its apps in numbered lists; phones read lists 2 and 3
};

struct Channel {
  std::string major;
  std::string minor;
  std::string name;
  std::string physical_number;
  std::string source_index = "1";
};

struct SimOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;
  std::string code;  // the pairing code; six random digits when not given
  std::vector<App> apps;
  std::vector<Channel> channels;
  std::size_t current_channel = 0;
  int volume = 10;
  bool mute = false;
  bool three_d = false;
  long input_list_number = 26;
  std::string model_number = "4.0";  // in the device description
  std::optional<long> app_count;      // what appnum_get answers, whatever the lists hold
  // Where events go: this address (default: the address the hello came from) and port.
  std::optional<std::string> phone;
  uint16_t event_port = 8080;
  // A text the TV's own keyboard produces when the keyboard opens, posted as TextEdited.
  std::optional<std::string> tv_typed_text;
  // Failures.
  bool refuse = false;
  std::chrono::milliseconds delay{0};
  std::optional<unsigned> fail_status;  // every request after pairing answers this status
  bool not_xml = false;                 // data queries answer with text that is no XML
  bool not_utf8 = false;                // the app-to-app data answers with bytes that are no text
  std::optional<std::string> answer_text;  // the body of a successful pairing, command or event
};

extern const char* const kUsage;

// Parses argv; prints the usage and exits (0 for --help, 64 for bad usage).
SimOptions parse_options(int argc, char** argv);

}  // namespace pavonar::netcastsim
