#include "sim_options.h"

#include <getopt.h>

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/log/log.h"

namespace pavonar::rokusim {

const char* const kUsage =
    "Usage: roku-sim [OPTION]...\n"
    "\n"
    "A Roku on this machine: answers ECP on ADDRESS:PORT and, when the receiver channel is\n"
    "launched with ip and p, plays the mirror from http://ip:p/ like the channel does.\n"
    "\n"
    "Network:\n"
    "  --address IP            address to answer on (default 127.0.0.1)\n"
    "  --port N                ECP port (default 8060; 0: any free port, see the first line)\n"
    "  --no-ssdp               neither answer SSDP searches nor announce (default: answer\n"
    "                          M-SEARCH for roku:ecp and ssdp:all from ADDRESS, NOTIFY\n"
    "                          ssdp:alive at start and ssdp:byebye at SIGTERM or SIGINT)\n"
    "Device:\n"
    "  --name TEXT             device name (default \"My Roku 3\")\n"
    "  --model TEXT            model name (default \"Roku 3\")\n"
    "  --model-number TEXT     model number (default 4200X)\n"
    "  --serial TEXT           serial number (default 1GU48T017973)\n"
    "  --udn UUID              UDN without \"uuid:\" (default: the recorded one, or one made\n"
    "                          from --serial when that is given)\n"
    "Channels:\n"
    "  --installed LIST        installed channels, \"id[=name],...\"; empty for none (default:\n"
    "                          31012,tvinput.hdmi1,11,12,13,837,2285,28,518207)\n"
    "  --apps-format FORMAT    current: id, type, version and name of each channel (default)\n"
    "                          single: the older shape, id and name only\n"
    "  --store MODE            answer to POST /launch/11?ContentID=<id> (the store page):\n"
    "                          accept (200, default), limited-401 (401 with a\n"
    "                          WWW-Authenticate challenge) or limited-403 (403)\n"
    "  --install-on-select     keypress Select on an accepted store page installs its channel\n"
    "Failures:\n"
    "  --limited               every other POST command answers 403 \"ECP command not allowed\n"
    "                          in Limited mode.\" (queries still answer)\n"
    "  --refuse                close every connection without an answer\n"
    "  --delay-ms N            answer every request N milliseconds late (the command itself\n"
    "                          takes effect at once)\n"
    "  --launch-delay-ms N     answer launches (POST /launch/ID) N more milliseconds late;\n"
    "                          the channel starts at once\n"
    "Receiver channel (518207, or dev):\n"
    "  --no-sound              neither announce sound nor open /audio.wav\n"
    "  --fps N                 ask for at most N pictures a second (default 30; 0: ask again\n"
    "                          as soon as each answer is in)\n"
    "  --receiver-delay-ms N   start the channel N milliseconds after its launch, as a real\n"
    "                          Roku does a second or two later (default 0)\n"
    "  --user-agent TEXT       User-Agent of the requests (default \"Roku/DVP-12.5 (12.5.0.4178)\")\n"
    "  --save-frame PATH       keep the last good picture (JPEG as received) in PATH; written\n"
    "                          once a second while pictures come, and when the receiver stops\n"
    "  --help                  show this text\n"
    "\n"
    "Standard output, one line per event:\n"
    "  roku-sim listening on IP:PORT         first line, once the port is open\n"
    "  ssdp on IP:1900                       SSDP answers are on (after the first line)\n"
    "  ssdp answered IP:PORT TARGET          a search answered\n"
    "  keypress KEY | keydown KEY | keyup KEY   KEY as in the path (still percent-encoded)\n"
    "  launch ID [NAME=VALUE]...            an accepted launch, parameters decoded in order\n"
    "  installed ID                          Select installed the store page's channel\n"
    "  input [NAME=VALUE]...                 POST /input\n"
    "  input ID QUERY                        POST /input/ID?QUERY to an installed channel (media\n"
    "                                        casting), the query as sent\n"
    "  query NAME | description              GET /query/NAME, GET /\n"
    "  refused STATUS METHOD TARGET          a request answered with an error status\n"
    "  receiver started IP:PORT | receiver stopped | receiver error TEXT\n"
    "  frames N fps F bytes B audio_seconds S bad_frames K waiting_frames W distinct_frames D\n"
    "                                        each second while it runs: N pictures of the\n"
    "                                        screen, D of them unlike the one before, W\n"
    "                                        waiting pictures (\"PLEASE WAIT\")\n"
    "  first-screen after_ms T waiting_frames W   the first picture of the screen came T ms\n"
    "                                        after the channel's first request\n"
    "  bad-frame REASON                      a picture that is not a 1280x720 JPEG\n"
    "  latency_ms p50 X p95 Y max Z new_frames N   each second, for pictures that carry the\n"
    "                                        synthetic source's capture stamp\n"
    "  audio started rate=R channels=C bits=B format=T | audio ended | audio unavailable\n"
    "  bad-audio REASON\n"
    "  roku-sim stopped                      last line, after SIGTERM or SIGINT\n"
    "\n"
    "Exit status: 0 when stopped by SIGTERM or SIGINT, 1 when the port cannot be opened,\n"
    "64 on bad usage.\n";

namespace {

constexpr int kExitUsage = 64;

[[noreturn]] void usage_error(const std::string& problem) {
  std::fprintf(stderr, "roku-sim: %s\n\n%s", problem.c_str(), kUsage);
  std::exit(kExitUsage);
}

long whole_number(const char* option, const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high)
    usage_error(log::format("%s wants a whole number from %ld to %ld, not '%s'", option, low, high, text));
  return value;
}

}  // namespace

SimOptions parse_options(int argc, char** argv) {
  enum Key {
    kAddress = 1000, kPort, kName, kModel, kModelNumber, kSerial, kUdn, kInstalled, kAppsFormat,
    kStore, kInstallOnSelect, kLimited, kRefuse, kDelay, kLaunchDelay, kNoSsdp, kNoSound, kFps, kReceiverDelay, kUserAgent, kSaveFrame, kHelp
  };
  static const option kLong[] = {
      {"address", required_argument, nullptr, kAddress},
      {"port", required_argument, nullptr, kPort},
      {"no-ssdp", no_argument, nullptr, kNoSsdp},
      {"name", required_argument, nullptr, kName},
      {"model", required_argument, nullptr, kModel},
      {"model-number", required_argument, nullptr, kModelNumber},
      {"serial", required_argument, nullptr, kSerial},
      {"udn", required_argument, nullptr, kUdn},
      {"installed", required_argument, nullptr, kInstalled},
      {"apps-format", required_argument, nullptr, kAppsFormat},
      {"store", required_argument, nullptr, kStore},
      {"install-on-select", no_argument, nullptr, kInstallOnSelect},
      {"limited", no_argument, nullptr, kLimited},
      {"refuse", no_argument, nullptr, kRefuse},
      {"delay-ms", required_argument, nullptr, kDelay},
      {"launch-delay-ms", required_argument, nullptr, kLaunchDelay},
      {"no-sound", no_argument, nullptr, kNoSound},
      {"fps", required_argument, nullptr, kFps},
      {"receiver-delay-ms", required_argument, nullptr, kReceiverDelay},
      {"user-agent", required_argument, nullptr, kUserAgent},
      {"save-frame", required_argument, nullptr, kSaveFrame},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0}};
  SimOptions options;
  bool udn_given = false;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":", kLong, nullptr)) != -1) {
    switch (c) {
      case kAddress: {
        boost::system::error_code error;
        boost::asio::ip::make_address(optarg, error);
        if (error) usage_error(log::format("--address wants an IP address, not '%s'", optarg));
        options.address = optarg;
        break;
      }
      case kPort: options.port = static_cast<uint16_t>(whole_number("--port", optarg, 0, 65535)); break;
      case kName: options.identity.name = optarg; break;
      case kModel: options.identity.model_name = optarg; break;
      case kModelNumber: options.identity.model_number = optarg; break;
      case kSerial:
        options.identity.serial = optarg;
        if (!udn_given) options.identity.udn = udn_for_serial(optarg);
        break;
      case kUdn:
        options.identity.udn = optarg;
        udn_given = true;
        break;
      case kInstalled: {
        auto channels = parse_channel_list(optarg);
        if (!channels) usage_error(log::format("--installed wants \"id[=name],...\", not '%s'", optarg));
        options.installed = *channels;
        break;
      }
      case kAppsFormat:
        if (std::string(optarg) == "current") options.apps_format = AppsFormat::current;
        else if (std::string(optarg) == "single") options.apps_format = AppsFormat::single;
        else usage_error(log::format("--apps-format wants current or single, not '%s'", optarg));
        break;
      case kStore:
        if (std::string(optarg) == "accept") options.store = StoreMode::accept;
        else if (std::string(optarg) == "limited-401") options.store = StoreMode::limited_401;
        else if (std::string(optarg) == "limited-403") options.store = StoreMode::limited_403;
        else usage_error(log::format("--store wants accept, limited-401 or limited-403, not '%s'", optarg));
        break;
      case kInstallOnSelect: options.install_on_select = true; break;
      case kLimited: options.limited = true; break;
      case kRefuse: options.refuse = true; break;
      case kDelay:
        options.delay = std::chrono::milliseconds(whole_number("--delay-ms", optarg, 0, 3'600'000));
        break;
      case kNoSsdp: options.ssdp = false; break;
      case kLaunchDelay:
        options.launch_delay =
            std::chrono::milliseconds(whole_number("--launch-delay-ms", optarg, 0, 3'600'000));
        break;
      case kNoSound: options.receiver.sound = false; break;
      case kReceiverDelay:
        options.receiver.start_delay =
            std::chrono::milliseconds(whole_number("--receiver-delay-ms", optarg, 0, 3'600'000));
        break;
      case kFps: {
        char* end = nullptr;
        double fps = std::strtod(optarg, &end);
        if (end == optarg || *end != '\0' || !std::isfinite(fps) || fps < 0 || fps > 1000)
          usage_error(log::format("--fps wants a number from 0 to 1000, not '%s'", optarg));
        options.receiver.fps = fps;
        break;
      }
      case kUserAgent: options.receiver.user_agent = optarg; break;
      case kSaveFrame: options.receiver.save_frame = optarg; break;
      case kHelp: std::fputs(kUsage, stdout); std::exit(0);
      case ':': usage_error(log::format("%s needs a value", argv[optind - 1]));
      default: usage_error(log::format("unknown option '%s'", argv[optind - 1]));
    }
  }
  if (optind < argc) usage_error(log::format("unexpected argument '%s'", argv[optind]));
  options.receiver.local_address = options.address;
  return options;
}

}  // namespace pavonar::rokusim
