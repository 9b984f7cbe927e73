#include "sim_options.h"

#include <getopt.h>

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace pavonar::netcastsim {

const char* const kUsage =
    "Usage: netcast-sim [OPTION]...\n"
    "\n"
    "An LG Netcast TV on this machine: answers UDAP/2.0 on ADDRESS:PORT (pairing, commands,\n"
    "queries, app-to-app data, the content search) and posts its events to the paired phone.\n"
    "Requests are checked as a phone must write them (method and path, the headers\n"
    "Content-Type, Connection and User-Agent in this order, Content-Length on a POST only,\n"
    "the XML declaration, the envelope's api type and each message's elements in order);\n"
    "others are refused (404 for an unknown method or path, else 400) and change nothing.\n"
    "GET /description.xml answers the TV's UPnP device description (a MediaRenderer);\n"
    "GET / (a phone's reachability probe) is answered 404.\n"
    "\n"
    "Network:\n"
    "  --address IP            address to answer on (default 127.0.0.1)\n"
    "  --port N                UDAP port (default 8080; 0: any free port, see the first line)\n"
    "  --phone IP              where events go (default: the address the hello came from)\n"
    "  --event-port N          port of the phone's event server (default 8080)\n"
    "Pairing:\n"
    "  --code DIGITS           the code the TV shows (default: six random digits)\n"
    "TV:\n"
    "  --app AUID,NAME[,TYPE]  an installed app (type 2 or 3, default 2); repeat for more\n"
    "                          (default: YouTube, Netflix, Internet, Hulu Plus of type 2 and\n"
    "                          SmartShare of type 3)\n"
    "  --channel MAJOR,MINOR,NAME,PHYSICAL[,SOURCE]\n"
    "                          a channel; repeat for more (default: three channels)\n"
    "  --volume N              volume level 0..100 (default 10)\n"
    "  --mute                  start muted\n"
    "  --3d                    start with 3D on\n"
    "  --input-list N          the app number of the input list (default 26)\n"
    "  --model-number TEXT     model number in the device description (default 4.0)\n"
    "  --app-count N           appnum_get answers N for every type, whatever the lists hold\n"
    "  --tv-types TEXT         when the keyboard opens, the TV's own keyboard types TEXT\n"
    "Failures:\n"
    "  --refuse                close every connection without an answer\n"
    "  --delay-ms N            answer every request N milliseconds late (it acts at once)\n"
    "  --fail-status N         answer every request after pairing with status N and a text\n"
    "  --not-xml               answer data queries with text that is not XML\n"
    "  --not-utf8              answer the app-to-app data with bytes that are not UTF-8\n"
    "  --answer-text TEXT      answer successful pairing, command and event requests with TEXT\n"
    "                          (default: an empty body)\n"
    "  --help                  show this text\n"
    "\n"
    "Standard output, one line per event:\n"
    "  netcast-sim listening on IP:PORT     first line\n"
    "  pairing code DIGITS                  the code the TV shows\n"
    "  showKey | hello accepted from IP | hello refused CODE | byebye\n"
    "  key N | move X Y | wheel up|down | click | pointer true|false | text STATE VALUE\n"
    "  launch AUID NAME CONTENT | close AUID NAME | channel MAJOR-MINOR | search ITEM\n"
    "  query TARGET | volume N mute true|false | 3d true|false\n"
    "  event NAME -> STATUS | event NAME failed: REASON\n"
    "  refused STATUS METHOD PATH: REASON   a request refused (\"not paired\" among them)\n"
    "  description                          the device description was fetched\n"
    "  probe GET /                          a reachability probe (answered 404)\n"
    "  netcast-sim stopped\n"
    "SIGTERM or SIGINT: exit status 0. A port that cannot be opened: 1. Bad usage: 64.\n";

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "netcast-sim: %s\n%s", message.c_str(), kUsage);
  std::exit(64);
}

long number(const char* text, long low, long high, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < low || value > high) usage_error(std::string("bad ") + what + ": " + text);
  return value;
}

std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  return parts;
}

std::vector<App> default_apps() {
  return {{"0000000000000001", "YouTube", 2},
          {"0000000000000002", "Netflix", 2},
          {"0000000000000003", "Internet", 2},
          {"0000000000000004", "Hulu Plus", 2},
          {"0000000000000005", "SmartShare", 3}};
}

std::vector<Channel> default_channels() {
  return {{"7", "1", "Seven", "30", "1"}, {"9", "1", "Nine", "33", "1"}, {"11", "2", "Eleven Two", "35", "1"}};
}

}  // namespace

SimOptions parse_options(int argc, char** argv) {
  SimOptions options;
  bool apps_given = false;
  bool channels_given = false;
  enum {
    kAddress = 1, kPort, kPhone, kEventPort, kCode, kApp, kChannel, kVolume, kMute, k3D, kInputList,
    kModelNumber, kTvTypes, kRefuse, kDelay, kFailStatus, kNotXml, kHelp, kAppCount, kNotUtf8, kAnswerText
  };
  static const option kOptions[] = {
      {"address", required_argument, nullptr, kAddress}, {"port", required_argument, nullptr, kPort},
      {"phone", required_argument, nullptr, kPhone}, {"event-port", required_argument, nullptr, kEventPort},
      {"code", required_argument, nullptr, kCode}, {"app", required_argument, nullptr, kApp},
      {"channel", required_argument, nullptr, kChannel}, {"volume", required_argument, nullptr, kVolume},
      {"mute", no_argument, nullptr, kMute}, {"3d", no_argument, nullptr, k3D},
      {"input-list", required_argument, nullptr, kInputList},
      {"model-number", required_argument, nullptr, kModelNumber},
      {"tv-types", required_argument, nullptr, kTvTypes}, {"refuse", no_argument, nullptr, kRefuse},
      {"delay-ms", required_argument, nullptr, kDelay}, {"fail-status", required_argument, nullptr, kFailStatus},
      {"not-xml", no_argument, nullptr, kNotXml}, {"help", no_argument, nullptr, kHelp},
      {"app-count", required_argument, nullptr, kAppCount}, {"not-utf8", no_argument, nullptr, kNotUtf8},
      {"answer-text", required_argument, nullptr, kAnswerText},
      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int opt; (opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (opt) {
      case kAddress: {
        boost::system::error_code error;
        boost::asio::ip::make_address(optarg, error);
        if (error) usage_error(std::string("bad address: ") + optarg);
        options.address = optarg;
        break;
      }
      case kPort: options.port = static_cast<uint16_t>(number(optarg, 0, 65535, "port")); break;
      case kPhone: options.phone = optarg; break;
      case kEventPort: options.event_port = static_cast<uint16_t>(number(optarg, 1, 65535, "event port")); break;
      case kCode: options.code = optarg; break;
      case kApp: {
        const auto parts = fields(optarg);
        if (parts.size() < 2 || parts.size() > 3 || parts[0].empty()) usage_error(std::string("bad app: ") + optarg);
        if (!apps_given) options.apps.clear();
        apps_given = true;
        options.apps.push_back({parts[0], parts[1], parts.size() == 3 ? int(number(parts[2].c_str(), 0, 99, "type")) : 2});
        break;
      }
      case kChannel: {
        const auto parts = fields(optarg);
        if (parts.size() < 4 || parts.size() > 5) usage_error(std::string("bad channel: ") + optarg);
        if (!channels_given) options.channels.clear();
        channels_given = true;
        options.channels.push_back({parts[0], parts[1], parts[2], parts[3], parts.size() == 5 ? parts[4] : "1"});
        break;
      }
      case kVolume: options.volume = int(number(optarg, 0, 100, "volume")); break;
      case kMute: options.mute = true; break;
      case k3D: options.three_d = true; break;
      case kInputList: options.input_list_number = number(optarg, -2147483647L, 2147483647L, "input list"); break;
      case kModelNumber: options.model_number = optarg; break;
      case kTvTypes: options.tv_typed_text = optarg; break;
      case kRefuse: options.refuse = true; break;
      case kDelay: options.delay = std::chrono::milliseconds(number(optarg, 0, 600000, "delay")); break;
      case kFailStatus: options.fail_status = unsigned(number(optarg, 100, 599, "status")); break;
      case kNotXml: options.not_xml = true; break;
      case kAppCount: options.app_count = number(optarg, -2147483647L, 2147483647L, "app count"); break;
      case kNotUtf8: options.not_utf8 = true; break;
      case kAnswerText: options.answer_text = optarg; break;
      case kHelp: std::fputs(kUsage, stdout); std::exit(0);
      default: usage_error(std::string("unknown option ") + (optind > 0 ? argv[optind - 1] : ""));
    }
  }
  if (optind < argc) usage_error(std::string("unexpected argument ") + argv[optind]);
  if (!apps_given) options.apps = default_apps();
  if (!channels_given) options.channels = default_channels();
  if (options.code.empty()) {
    std::random_device random;
    options.code = std::to_string(100000 + random() % 900000);
  }
  return options;
}

}  // namespace pavonar::netcastsim
