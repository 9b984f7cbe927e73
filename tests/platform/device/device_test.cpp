#include "platform/device/device.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "support/scoped_env.h"

namespace pavonar::device {
namespace {

TEST(Device, DesktopDefaultsAreACurrentPhone) {
  test::ScopedEnv level("PAVONAR_PLATFORM_LEVEL", std::nullopt);
  test::ScopedEnv idiom_env("PAVONAR_IDIOM", std::nullopt);
  test::ScopedEnv mac("PAVONAR_ON_MAC", std::nullopt);
  EXPECT_EQ(platform_version().major, 17);
  EXPECT_TRUE(platform_at_least(16));
  EXPECT_FALSE(platform_at_least(17, 1));
  EXPECT_EQ(idiom(), Idiom::phone);
  EXPECT_EQ(model(), "iPhone");
  EXPECT_FALSE(running_on_mac());
}

TEST(Device, PlatformLevelOverride) {
  struct Case {
    const char* text;
    int major, minor;
  };
  const Case cases[] = {{"13", 13, 0}, {"12.2", 12, 2}, {"16.4", 16, 4}, {"", 17, 0},
                        {"fourteen", 17, 0}, {"14.", 17, 0}, {"-3", 17, 0}, {"99999999", 17, 0}};
  for (const auto& c : cases) {
    test::ScopedEnv level("PAVONAR_PLATFORM_LEVEL", c.text);
    EXPECT_EQ(platform_version().major, c.major) << c.text;
    EXPECT_EQ(platform_version().minor, c.minor) << c.text;
  }
  test::ScopedEnv level("PAVONAR_PLATFORM_LEVEL", "12.2");
  EXPECT_TRUE(platform_at_least(12, 2));
  EXPECT_FALSE(platform_at_least(12, 3));
  EXPECT_FALSE(platform_at_least(13));
  EXPECT_TRUE(platform_at_least(12));
}

TEST(Device, IdiomAndMacOverrides) {
  const std::tuple<const char*, Idiom, const char*> idioms[] = {
      {"pad", Idiom::pad, "iPad"}, {"phone", Idiom::phone, "iPhone"},
      {"unspecified", Idiom::unspecified, "iPhone"}, {"tablet", Idiom::phone, "iPhone"}};
  for (const auto& [text, expected, word] : idioms) {
    test::ScopedEnv idiom_env("PAVONAR_IDIOM", text);
    EXPECT_EQ(idiom(), expected) << text;
    EXPECT_EQ(model(), word) << text;
  }
  for (const auto& [text, expected] : {std::pair{"1", true}, {"0", false}, {"yes", false}}) {
    test::ScopedEnv mac("PAVONAR_ON_MAC", text);
    EXPECT_EQ(running_on_mac(), expected) << text;
  }
}

TEST(Device, SystemFactsAreTheKernelsOwn) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  EXPECT_EQ(system_name(), info.sysname);
  EXPECT_EQ(system_version(), info.release);
  EXPECT_EQ(machine(), info.machine);
  EXPECT_FALSE(machine().empty());
}

TEST(Device, DistributionNameIsWhatOsReleaseNamesForPeople) {
  const std::pair<const char*, const char*> files[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"# comment\nNAME='Fedora Linux'\nVERSION=\"39 (Workstation Edition)\"\n", "Fedora Linux 39 (Workstation Edition)"},
      {"NAME=Alpine\r\nVERSION_ID=3.19.1\r\n", "Alpine 3.19.1"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"ID=custom\n", "Linux"},
      {"", "Linux"}};
  for (const auto& [text, expected] : files) EXPECT_EQ(distribution_name_from_os_release(text), expected) << text;
  EXPECT_FALSE(distribution_name().empty());
}

}  // namespace
}  // namespace pavonar::device
