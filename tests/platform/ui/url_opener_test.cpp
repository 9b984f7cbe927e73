#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ui/url_opener.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;
using test::wait_until;

TEST(UrlScheme, IsTheLowerCasedSchemeOfAUrlOrNone) {
  EXPECT_THAT(url_scheme("HTTPS://example.com"), Optional(std::string("https")));
  EXPECT_THAT(url_scheme("zentaro-roku://"), Optional(std::string("zentaro-roku")));
  EXPECT_THAT(url_scheme("app-settings:"), Optional(std::string("app-settings")));
  EXPECT_THAT(url_scheme("mailto:help@example.com"), Optional(std::string("mailto")));
  for (const char* not_a_url : {"", ":", "--help", "-x:y", "1abc:", "a b:", "/tmp/file", "example.com"})
    EXPECT_EQ(url_scheme(not_a_url), std::nullopt) << not_a_url;
}

// Stand-ins for the xdg-utils programs, first on PATH: xdg-open writes its arguments (one a
// line) to a file; xdg-mime knows a handler for the "zentaro-roku" scheme only.
class DesktopUrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools = test::home() / "tools";
    fs::create_directories(tools);
    record = test::home() / "opened.txt";
    write_tool("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + record.string() +
                               ".part\"\nmv \"" + record.string() + ".part\" \"" + record.string() + "\"\n");
    write_tool("xdg-mime",
               "#!/bin/sh\n[ \"$1 $2 $3\" = \"query default x-scheme-handler/zentaro-roku\" ] && "
               "echo zentaro.desktop\nexit 0\n");
    path.emplace("PATH", tools.string() + ":" + std::getenv("PATH"));
  }
  void write_tool(const std::string& name, const std::string& script) {
    std::ofstream(tools / name) << script;
    fs::permissions(tools / name, fs::perms::owner_all);
  }
  std::string recorded() {
    std::ifstream in(record);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path tools;
  fs::path record;
  std::optional<test::ScopedEnv> path;
  std::shared_ptr<UrlOpener> opener = make_desktop_url_opener();
};

TEST_F(DesktopUrlOpenerTest, AsksXdgMimeWhetherASchemeHasAHandler) {
  EXPECT_TRUE(opener->can_open("zentaro-roku://"));
  EXPECT_TRUE(opener->can_open("Zentaro-Roku://open?x=1"));
  EXPECT_FALSE(opener->can_open("zentaro-roku-pro://"));
  EXPECT_FALSE(opener->can_open("not a url"));
}

TEST_F(DesktopUrlOpenerTest, HandsTheWholeUrlToXdgOpenAsOneArgumentWithoutAShell) {
  const std::string url = "pavonar-browser://?key=a b;touch $HOME/x&`id`|'q'";
  EXPECT_TRUE(opener->open(url));
  ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
  EXPECT_EQ(recorded(), url + "\n");
  EXPECT_FALSE(fs::exists(test::home() / "x"));
}

TEST_F(DesktopUrlOpenerTest, RefusesTextsThatAreNotUrls) {
  test::LogCapture log;
  EXPECT_FALSE(opener->open("--help"));
  EXPECT_FALSE(opener->open("/etc/passwd"));
  EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("Not opening \"--help\""), HasSubstr("/etc/passwd")));
  testing::run_loop_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record));
}

// Whether the desktop took the address is xdg-open's exit status, not whether it started.
TEST_F(DesktopUrlOpenerTest, AnswersWhetherTheDesktopTookTheUrlByXdgOpensExitStatus) {
  struct Case {
    const char* script;
    const char* url;
    bool taken;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", "https://example.com/store", true},
      {"#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n", "https://example.com/store", false},
      {"#!/bin/sh\nkill -9 $$\n", "https://example.com/store", false},
      {"#!/bin/sh\nexit 0\n", "--help", false},
  };
  for (const Case& c : cases) {
    write_tool("xdg-open", c.script);
    std::optional<bool> answer;
    opener->open(c.url, [&answer](bool taken) { answer = taken; });
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); })) << c.script;
    EXPECT_EQ(*answer, c.taken) << c.script << " " << c.url;
  }
}

TEST(DesktopUrlOpener, WithoutXdgUtilsNothingOpensAndNothingCanBeOpened) {
  test::ScopedEnv path("PATH", (test::home() / "empty").string());
  auto opener = make_desktop_url_opener();
  EXPECT_FALSE(opener->can_open("https://example.com"));
  EXPECT_FALSE(opener->open("https://example.com"));
  std::optional<bool> answer;
  opener->open("https://example.com", [&answer](bool taken) { answer = taken; });
  ASSERT_TRUE(test::wait_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
}

}  // namespace
}  // namespace pavonar::ui
