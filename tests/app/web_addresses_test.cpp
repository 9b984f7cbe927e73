/*
 * Checks the web address file that ships with the app, and the reader that loads it. The shipped
 * file is tested for form: each page, scheme, token and origin must look right, and the apps must
 * not share values. The reader is then given damaged files, where a bad value has to become empty,
 * be listed in missing_keys and be named in the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "app/app_info.h"
#include "app/web_addresses.h"
#include "platform/foundation/bundle.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace pavonar::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Reads the file straight from the bundle, so the test sees the reader's result apart from the
// shared set that web_addresses() returns.
WebAddresses shipped() {
  auto bundle = foundation::Bundle::for_deliverable(kDeliverable);
  return read_web_addresses(bundle.directory() / (std::string(kWebAddressesResource) + ".json"));
}

// Puts the captured log into one text, so a match need not know which line holds it.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

bool is_web_address(const std::string& text) {
  static const std::regex pattern(R"(https://[A-Za-z0-9.-]+\.[A-Za-z]+([/?][^\s]*)?)");
  return std::regex_match(text, pattern);
}

bool is_scheme(const std::string& text) {
  static const std::regex pattern(R"([a-z][a-z0-9+.-]*://)");
  return std::regex_match(text, pattern);
}

TEST(WebAddresses, TheShippedFileHoldsEveryKeyInItsForm) {
  WebAddresses a = shipped();
  EXPECT_THAT(a.missing_keys, IsEmpty());
  EXPECT_EQ(web_addresses().maker_site, a.maker_site);

  for (const std::string* page :
       {&a.maker_site, &a.app_store_page, &a.review_page, &a.privacy_policy, &a.store_product_page,
        &a.tutorial_video, &a.comparison_video, &a.faq_page, &a.chat_page, &a.facebook_share,
        &a.facebook_page, &a.twitter_share, &a.twitter_page, &a.youtube_channel, &a.instagram_page,
        &a.receiver_channel_store_page, &a.roku_home_page, &a.roku_pin_settings_page})
    EXPECT_TRUE(is_web_address(*page)) << *page;
  // Help pages get a query appended with "?": they must not carry one already.
  EXPECT_EQ(a.faq_page.find('?'), std::string::npos);
  // With a question mark already present, the appended query would bring in a second one.
  EXPECT_EQ(a.chat_page.find('?'), std::string::npos);
  for (const char* placeholder : {"{itemIdentifier}", "{affiliateToken}", "{providerToken}", "{campaignToken}"})
    EXPECT_THAT(a.store_product_page, HasSubstr(placeholder));
  EXPECT_THAT(a.app_store_page, HasSubstr(a.store_web_host));
  EXPECT_TRUE(std::regex_match(a.support_email, std::regex(R"([^@\s]+@[A-Za-z0-9.-]+\.[A-Za-z]+)")));
  // The handle is stored bare, because the follow action puts the @ in front itself. The empty
  // test comes first and keeps the index valid.
  EXPECT_FALSE(a.facebook_handle.empty() || a.facebook_handle[0] == '@');
  EXPECT_FALSE(a.twitter_handle.empty() || a.twitter_handle[0] == '@');
  EXPECT_FALSE(a.affiliate_token.empty() || a.provider_token.empty());

  // Secure origins: scheme and host only, so "starts with" cannot be met by another host's path.
  ASSERT_EQ(a.receiver_qr_origins.size(), 3u);
  for (const auto& origin : a.receiver_qr_origins)
    EXPECT_TRUE(std::regex_match(origin, std::regex(R"(https://[A-Za-z0-9.-]+\.[A-Za-z]+)"))) << origin;
  EXPECT_NE(std::find(a.receiver_qr_origins.begin(), a.receiver_qr_origins.end(), a.maker_site),
            a.receiver_qr_origins.end());

  // Each app has schemes and a store item of its own.
  std::set<std::string> schemes{a.remote_app.scheme};
  std::set<std::string> items{a.remote_app.store.item_identifier};
  std::set<std::string> campaigns{a.remote_app.store.campaign_token};
  // Sets drop duplicates, so the sizes checked below reveal any value that two apps share.
  for (const OtherApp* app : {&a.casting_app, &a.browser_app, &a.fire_tv_app, &a.chromecast_app}) {
    schemes.insert({app->free_edition_scheme, app->second_edition_scheme});
    items.insert(app->store.item_identifier);
    campaigns.insert(app->store.campaign_token);
  }
  // One scheme of the remote app plus two for each of the other four makes 9. A shared scheme
  // would lower the count.
  EXPECT_EQ(schemes.size(), 9u);
  for (const auto& scheme : schemes) EXPECT_TRUE(is_scheme(scheme)) << scheme;
  EXPECT_EQ(items.size(), 5u);
  for (const auto& item : items) EXPECT_TRUE(std::regex_match(item, std::regex("[0-9]+"))) << item;
  EXPECT_EQ(campaigns.size(), 5u);
  // An empty token would count as one of the five distinct values, so it is ruled out separately.
  EXPECT_EQ(campaigns.count(""), 0u);
}

// One way the file can be unusable, with a piece of the log message it must cause.
struct DamagedFile {
  const char* title;
  const char* text;  // nullptr: no file at all
  const char* logged;
};

void PrintTo(const DamagedFile& file, std::ostream* os) { *os << file.title; }

class UnusableWebAddresses : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(UnusableWebAddresses, LeaveEveryLinkEmptyAndSayWhy) {
  fs::path file = test::home() / "web_addresses.json";
  // In the missing case nothing is written. Otherwise the temporary stream closes at once, so the
  // text is on disk before the read.
  if (GetParam().text) std::ofstream(file) << GetParam().text;
  // The capture must begin before the read, which is when the message is logged.
  test::LogCapture log;
  WebAddresses a = read_web_addresses(file);
  EXPECT_TRUE(a.maker_site.empty());
  EXPECT_TRUE(a.browser_app.free_edition_scheme.empty());
  EXPECT_TRUE(a.receiver_qr_origins.empty());
  // Nested keys are reported by their full dotted path, and a list counts as one key.
  EXPECT_THAT(a.missing_keys, ::testing::IsSupersetOf({"maker_site", "sibling_apps.chromecast.campaign_token",
                                                       "receiver_qr_origins"}));
  EXPECT_THAT(joined(log.lines()), HasSubstr(GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableWebAddresses,
                         ::testing::Values(DamagedFile{"missing", nullptr, "cannot be read"},
                                           DamagedFile{"not JSON", "{\"maker_site\": ", "is not a JSON object"},
                                           DamagedFile{"a list", "[\"https://a.example.com\"]",
                                                       "is not a JSON object"}));

TEST(WebAddresses, AKeyMissingOrOfTheWrongKindIsEmptyAndNamedTheRestIsRead) {
  fs::path file = test::home() / "web_addresses.json";
  // Mixes good and bad values: a number where text belongs, a list in place of a scheme, and a
  // list of origins with a number in it.
  std::ofstream(file) << R"({
    "maker_site": "https://maker.example.com",
    "faq_page": 42,
    "sibling_apps": {"fire_tv": {"free_edition_scheme": "fire://", "second_edition_scheme": ["x"]}},
    "receiver_qr_origins": ["https://a.example.com", 7]
  })";
  test::LogCapture log;
  WebAddresses a = read_web_addresses(file);
  EXPECT_EQ(a.maker_site, "https://maker.example.com");
  EXPECT_EQ(a.fire_tv_app.free_edition_scheme, "fire://");
  EXPECT_TRUE(a.faq_page.empty());
  EXPECT_TRUE(a.fire_tv_app.second_edition_scheme.empty());
  // One wrong element discards the whole list, so the valid first origin must not survive either.
  EXPECT_TRUE(a.receiver_qr_origins.empty());
  std::set<std::string> missing(a.missing_keys.begin(), a.missing_keys.end());
  EXPECT_EQ(missing.count("maker_site"), 0u);
  EXPECT_EQ(missing.count("sibling_apps.fire_tv.free_edition_scheme"), 0u);
  for (const char* key : {"faq_page", "sibling_apps.fire_tv.second_edition_scheme", "receiver_qr_origins",
                          "sibling_apps.browser.item_identifier"})
    EXPECT_EQ(missing.count(key), 1u) << key;
  // The space and comma around faq_page make sure it stands as an entry of its own in the logged
  // list. A key that was read properly must not be mentioned.
  EXPECT_THAT(joined(log.lines()), ::testing::AllOf(HasSubstr(" lack "), HasSubstr(" faq_page,"), ::testing::Not(HasSubstr("maker_site"))));
}

}  // namespace
}  // namespace pavonar::app
