// The README's Quick-start commands work as they are written on a machine where the user is
// root and sudo is not installed, as well as for a user with sudo: each is a program of the
// repository itself (which asks for sudo only when it needs it and is not root).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::filesystem::path source_dir() { return std::getenv("PAVONAR_SOURCE_DIR"); }

// The indented command lines of the README's "Quick start" section.
std::vector<std::string> quick_start_commands() {
  std::ifstream in(source_dir() / "README.md");
  std::vector<std::string> commands;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) inside = line.starts_with("## Quick start");
    else if (inside && line.starts_with("    ") && line.find_first_not_of(' ') != std::string::npos)
      commands.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return commands;
}

TEST(ReadmeCommands, QuickStartRunsAsRootWithoutSudoAndAsAUserWithSudo) {
  const auto commands = quick_start_commands();
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    const std::string program = command.substr(0, command.find(' '));
    EXPECT_NE(program, "sudo");
    const auto path = source_dir() / program;
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(::access(path.c_str(), X_OK), 0);
    // The script installs as root itself, and through sudo only for another user.
    std::ifstream script(path);
    std::stringstream text;
    text << script.rdbuf();
    EXPECT_NE(text.str().find("if [ \"$(id -u)\" -eq 0 ]; then"), std::string::npos);
    EXPECT_NE(text.str().find("command -v sudo"), std::string::npos);
  }
}

}  // namespace
