// The log's levels on the terminal and its file of bounded size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/log/log.h"
#include "support/test_support.h"

namespace pavonar::log {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the log writes to stderr while `write_lines` runs.
template <typename Lines>
std::string terminal_output(Lines write_lines) {
  const auto path = test::home() / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  std::FILE* file = std::fopen(path.c_str(), "w");
  ::dup2(::fileno(file), STDERR_FILENO);
  write_lines();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(file);
  return read_text(path);
}

class Log : public testing::Test {
 protected:
  void TearDown() override {
    set_terminal_threshold(Level::debug);
    set_file({});
  }
};

TEST_F(Log, TheTerminalShowsLinesFromItsThresholdOn) {
  const auto write_each_level = [] {
    debug("per frame %d", 1);
    nslog("a step");
    notice("Proxy server started on port %d", 4711);
    warning("worked around");
    error("failed");
  };
  set_terminal_threshold(Level::notice);
  const std::string quiet = terminal_output(write_each_level);
  EXPECT_EQ(quiet.find("per frame 1"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("a step"), std::string::npos) << quiet;
  for (const char* shown : {"] Proxy server started on port 4711\n", "] worked around\n", "] failed\n"})
    EXPECT_NE(quiet.find(shown), std::string::npos) << shown << quiet;

  set_terminal_threshold(Level::debug);
  const std::string verbose = terminal_output(write_each_level);
  EXPECT_NE(verbose.find("] per frame 1\n"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("] a step\n"), std::string::npos) << verbose;
}

TEST_F(Log, TheFileKeepsEveryLineWithItsLevelAndStaysBounded) {
  const auto path = test::home() / "state" / "program.log";
  std::filesystem::create_directories(path.parent_path());
  constexpr std::size_t kMax = 4096;
  ASSERT_TRUE(set_file(path, kMax));
  EXPECT_EQ(file_path(), path);
  set_terminal_threshold(Level::error);  // the file does not depend on the terminal
  (void)terminal_output([] {
    warning("first");
    out("standard output");
    for (int i = 0; i < 500; ++i) debug("line %03d of a flood", i);
  });

  std::filesystem::path older = path;
  older += ".1";
  ASSERT_TRUE(std::filesystem::exists(older));
  EXPECT_LE(std::filesystem::file_size(path), kMax);
  EXPECT_LE(std::filesystem::file_size(older), kMax);
  const std::string newest = read_text(path);
  EXPECT_NE(newest.find("] debug: line 499 of a flood\n"), std::string::npos) << newest;
  const std::string both = read_text(older) + newest;
  // The newest lines, without a gap: at least a file's worth.
  int kept = 0;
  while (both.find(format("] debug: line %03d of a flood\n", 499 - kept)) != std::string::npos) ++kept;
  EXPECT_GE(kept, 40);
  EXPECT_EQ(both.find("first"), std::string::npos);  // the oldest lines are gone

  // A new file starts where the old one ended.
  ASSERT_TRUE(set_file(path, kMax));
  (void)terminal_output([] { warning("next run"); });
  EXPECT_NE(read_text(path).find("] warning: next run\n"), std::string::npos);
}

TEST_F(Log, StandardOutputAndWarningsGoToTheFileToo) {
  const auto path = test::home() / "program.log";
  ASSERT_TRUE(set_file(path));
  (void)terminal_output([] { warning("careful"); });
  out("printed");
  EXPECT_NE(read_text(path).find("] warning: careful\n"), std::string::npos);
  EXPECT_NE(read_text(path).find("] out: printed\n"), std::string::npos);
}

// Outside text can neither start a line of its own nor make a line long.
TEST(LogOutside, EscapesControlsAndCutsLongTextAtACharacter) {
  const std::string long_name = std::string(kOutsideMaxBytes - 1, 'a') + "\xc3\xa9" + std::string(1000, 'b');
  const std::pair<std::string, std::string> cases[] = {
      {"TV\n", "TV"},
      {"TV\r\n", "TV"},
      {"Living\nroom: forged line", "Living\\nroom: forged line"},
      {"a\\b\tc\x1b[2J", "a\\\\b\\tc\\x1b[2J"},
      {"\xc2\x9b", "\\u009b"},
      {long_name, std::string(kOutsideMaxBytes - 1, 'a') + "\u2026(1002 more bytes)"},
      {std::string(kOutsideMaxBytes, 'x'), std::string(kOutsideMaxBytes, 'x')},
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(outside(text), logged) << text.substr(0, 40);
}

}  // namespace
}  // namespace pavonar::log
