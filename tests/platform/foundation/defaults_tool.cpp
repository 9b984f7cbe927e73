// A second process for the settings tests: opens one suite and runs the commands given on
// its command line, in order.
//
//   defaults_tool <suite> [--wait-stdin | --lines] <command>...
//     set <key> <json>      stores the JSON value (null removes the key), then synchronizes
//     put <key> <json>      stores it without synchronizing: one write to the log, nothing else
//     get <key>             prints the stored value as JSON, or "absent"
//     fill <prefix> <n>     stores <prefix>0 = 0 ... <prefix><n-1> = n-1, one write each
//   --wait-stdin            waits until standard input closes before the first command, so
//                           that a test can start several writers at the same moment
//   --lines                 then also reads commands from standard input, one line each (words
//                           split at spaces), keeping the suite open between them, and answers
//                           every command with one line: "ok", or what get prints

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/user_defaults.h"

namespace {

using pavonar::foundation::UserDefaults;

int usage() {
  std::fprintf(stderr,
               "usage: defaults_tool <suite> [--wait-stdin | --lines] "
               "{set K JSON | put K JSON | get K | fill P N}...\n");
  return 2;
}

// Runs the commands in `words`; 0, or the exit status of the first that failed.
int run(UserDefaults& defaults, const std::vector<std::string>& words, bool answer) {
  for (size_t i = 0; i < words.size();) {
    const std::string& command = words[i];
    const bool has_two = i + 2 < words.size();
    if ((command == "set" || command == "put") && has_two) {
      auto value = nlohmann::ordered_json::parse(words[i + 2], nullptr, false);
      if (value.is_discarded()) return usage();
      defaults.set_object(words[i + 1], value);
      if (command == "set" && !defaults.synchronize()) return 1;
      i += 3;
    } else if (command == "get" && i + 1 < words.size()) {
      auto value = defaults.object_for_key(words[i + 1]);
      std::printf("%s\n", value ? value->dump().c_str() : "absent");
      i += 2;
      continue;
    } else if (command == "fill" && has_two) {
      const std::string& prefix = words[i + 1];
      long count = std::strtol(words[i + 2].c_str(), nullptr, 10);
      for (long n = 0; n < count; ++n) defaults.set_integer(prefix + std::to_string(n), n);
      if (!defaults.synchronize()) return 1;
      i += 3;
    } else {
      return usage();
    }
    if (answer) std::printf("ok\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  int i = 2;
  const std::string mode = i < argc ? argv[i] : "";
  if (mode == "--wait-stdin") {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ++i;
  } else if (mode == "--lines") {
    ++i;
  }
  auto defaults = UserDefaults::suite(argv[1]);
  if (int status = run(*defaults, std::vector<std::string>(argv + i, argv + argc), false))
    return status;
  if (mode != "--lines") return 0;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream split(line);
    std::vector<std::string> words;
    for (std::string word; split >> word;) words.push_back(word);
    if (int status = run(*defaults, words, true)) return status;
    std::fflush(stdout);
  }
  return 0;
}
