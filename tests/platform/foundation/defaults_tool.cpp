// A second process for the settings tests: opens one suite and runs the commands given on
// its command line, in order.
//
//   defaults_tool <suite> [--wait-stdin] <command>...
//     set <key> <json>      stores the JSON value (null removes the key), then synchronizes
//     get <key>             prints the stored value as JSON, or "absent"
//     fill <prefix> <n>     stores <prefix>0 = 0 ... <prefix><n-1> = n-1, one write each
//   --wait-stdin            waits until standard input closes before the first command, so
//                           that a test can start several writers at the same moment

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/user_defaults.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: defaults_tool <suite> [--wait-stdin] {set K JSON | get K | fill P N}...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using pavonar::foundation::UserDefaults;
  if (argc < 2) return usage();
  int i = 2;
  if (i < argc && std::string(argv[i]) == "--wait-stdin") {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ++i;
  }
  auto defaults = UserDefaults::suite(argv[1]);
  while (i < argc) {
    std::string command = argv[i];
    if (command == "set" && i + 2 < argc) {
      auto value = nlohmann::ordered_json::parse(argv[i + 2], nullptr, false);
      if (value.is_discarded()) return usage();
      defaults->set_object(argv[i + 1], value);
      if (!defaults->synchronize()) return 1;
      i += 3;
    } else if (command == "get" && i + 1 < argc) {
      auto value = defaults->object_for_key(argv[i + 1]);
      std::printf("%s\n", value ? value->dump().c_str() : "absent");
      i += 2;
    } else if (command == "fill" && i + 2 < argc) {
      std::string prefix = argv[i + 1];
      long count = std::strtol(argv[i + 2], nullptr, 10);
      for (long n = 0; n < count; ++n) defaults->set_integer(prefix + std::to_string(n), n);
      if (!defaults->synchronize()) return 1;
      i += 3;
    } else {
      return usage();
    }
  }
  return 0;
}
