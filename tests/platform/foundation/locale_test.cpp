#include "platform/foundation/locale.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace pavonar::foundation {
namespace {

TEST(Locale, RegionOfALocaleName) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"de_CH.UTF-8", "CH"}, {"en_GB", "GB"},     {"sr_RS@latin", "RS"}, {"en_us.utf8", "US"},
      {"es_419.UTF-8", "419"}, {"en", std::nullopt}, {"C", std::nullopt},  {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt}, {"", std::nullopt},   {"de_", std::nullopt}, {"de_CHE", std::nullopt},
      {"x_1A", std::nullopt},
  };
  for (const auto& [name, region] : cases) EXPECT_EQ(region_code_of(name), region) << name;
}

TEST(Locale, CurrentRegionFollowsTheLocaleVariablesInOrder) {
  test::ScopedEnv all("LC_ALL", std::nullopt);
  test::ScopedEnv messages("LC_MESSAGES", std::nullopt);
  test::ScopedEnv lang("LANG", std::nullopt);
  EXPECT_EQ(current_region_code(), std::nullopt);

  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(current_region_code(), "FR");
  setenv("LC_MESSAGES", "de_AT.UTF-8", 1);
  EXPECT_EQ(current_region_code(), "AT");
  setenv("LC_ALL", "C", 1);  // set, so it decides: no region
  EXPECT_EQ(current_region_code(), std::nullopt);
  setenv("LC_ALL", "", 1);  // empty counts as unset
  EXPECT_EQ(current_region_code(), "AT");
}

}  // namespace
}  // namespace pavonar::foundation
