#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/foundation/text_segments.h"
#include "platform/foundation/uuid.h"

namespace pavonar::foundation {
namespace {

TEST(UUID, UpperCaseCanonicalVersionFourAndNew) {
  const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uuid = make_uuid_string();
    EXPECT_TRUE(std::regex_match(uuid, canonical)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(GraphemeClusters, UserPerceivedCharacters) {
  using Clusters = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string text;
    Clusters clusters;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"letters and a blank", "a b", {"a", " ", "b"}},
      {"precomposed and combining e acute", "\xC3\xA9" "e\xCC\x81", {"\xC3\xA9", "e\xCC\x81"}},
      {"a flag is two regional indicators", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAAx",  // DE flag, x
       {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "x"}},
      {"a family joined by zero-width joiners",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!",
       {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "!"}},
      {"CR LF stays together", "a\r\nb", {"a", "\r\n", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(grapheme_clusters(c.text), c.clusters);
  }
}

TEST(GraphemeClusters, InvalidUTF8IsKeptByteForByte) {
  for (std::string text : {std::string("a\xFF" "b"), std::string("\xE2\x82"), std::string("x\xC3"),
                           std::string("\xF0\x9F\x87"), std::string("\0z", 2)}) {
    auto clusters = grapheme_clusters(text);
    std::string joined;
    for (const auto& cluster : clusters) {
      EXPECT_FALSE(cluster.empty());
      joined += cluster;
    }
    EXPECT_EQ(joined, text);
  }
  EXPECT_EQ(grapheme_clusters("a\xFF" "b"), (std::vector<std::string>{"a", "\xFF", "b"}));
}

}  // namespace
}  // namespace pavonar::foundation
