// Errors, text utilities and key look-ups of the device layer.
#include <gtest/gtest.h>

#include <atomic>

#include "discovery/key_predicate_search.h"
#include "discovery/tellmark_error.h"
#include "discovery/tellmark_util.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "support/test_support.h"

namespace pavonar::discovery {
namespace {

// Each byte is escaped on its own, so the two UTF-8 bytes of one letter give two escapes, and
// blanks become %20 rather than a plus. The last input is built with an explicit length of 5 to
// carry a NUL inside; encoding stops there, so "cd" is lost.
TEST(TellmarkUtil, UrlEncodeEscapesEveryByteButLettersAndDigits) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"a b-c.d", "a%20b%2Dc%2Ed"},
      {"_~/", "%5F%7E%2F"},
      {"\xC3\xBC", "%C3%BC"},
      {"\xFF\x80", "%FF%80"},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(TellmarkUtil::urlEncode(c.in), c.out) << c.in;
}

// The order matters: "a+b%2Bc" first becomes "a b%2Bc" and then "a b+c". With escapes decoded
// first, the real plus would turn into a blank as well.
TEST(TellmarkUtil, UrlDecodeTurnsPlusIntoBlankBeforeEscapes) {
  EXPECT_EQ(TellmarkUtil::urlDecode("a+b%2Bc"), "a b+c");
  EXPECT_EQ(TellmarkUtil::urlDecode("%C3%A9t%C3%A9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(TellmarkUtil::urlDecode(""), "");
  // An escape that is cut short or not hexadecimal gives nullopt, and so do decoded bytes that are
  // not valid UTF-8: a lone lead byte (%E9), an encoded surrogate (%ED%A0%80) or an overlong slash
  // (%C0%AF).
  for (const char* bad : {"%E9", "%", "%4", "%zz", "abc%C3", "%ED%A0%80", "%C0%AF"}) {
    EXPECT_EQ(TellmarkUtil::urlDecode(bad), std::nullopt) << bad;
  }
  // Round trip through the encoder.
  const std::string text = "Wohnzimmer TV & K\xC3\xBC" "che/2";
  EXPECT_EQ(TellmarkUtil::urlDecode(TellmarkUtil::urlEncode(text)), text);
}

// The bounds are '0' (0x30) and '~' (0x7e), both kept as they are. A character such as U+1F600 is
// split first: less 0x10000 it is 0xF600, whose upper ten bits give d83d and lower ten bits de00.
TEST(TellmarkUtil, EscapedUnicodeEscapesBelowZeroAndAboveTilde) {
  EXPECT_EQ(TellmarkUtil::escapedUnicodeForString("A-1"), "A\\u002d1");
  EXPECT_EQ(TellmarkUtil::escapedUnicodeForString(" ~"), "\\u0020~");
  EXPECT_EQ(TellmarkUtil::escapedUnicodeForString("\xC3\xA9"), "\\u00e9");
  // Outside the basic plane: one escape per surrogate unit.
  EXPECT_EQ(TellmarkUtil::escapedUnicodeForString("\xF0\x9F\x98\x80"), "\\ud83d\\ude00");
}

// Decoding handles &amp; before &gt;, so "&amp;gt;" passes through "&gt;" and ends as ">". Each
// rule runs once, which is why "&amp;amp;" loses only one level.
TEST(TellmarkUtil, EntitiesAreReplacedOncePerRuleInOrder) {
  EXPECT_EQ(TellmarkUtil::entityEncode("&<\""), "&amp;&lt;&quot;");
  EXPECT_EQ(TellmarkUtil::entityEncode("it's"), "it's");
  EXPECT_EQ(TellmarkUtil::entityDecode("&amp;gt;"), ">");
  EXPECT_EQ(TellmarkUtil::entityDecode("&amp;amp;"), "&amp;");
  EXPECT_EQ(TellmarkUtil::entityDecode("&lt;a href=&quot;x&quot;&gt;"), "<a href=\"x\">");
}

// Codes 1001 and 1003 print "(null)" when details are missing, 1002 and 1100 ignore details, and
// 1000, 1101 and unknown codes share the generic text, adding details only if given.
TEST(TellmarkError, MessageDependsOnCodeAndDetails) {
  const struct {
    int32_t code;
    std::optional<std::string> details;
    std::string message;
  } cases[] = {
      {1000, "x", "A generic error occured: x"},
      {1000, std::nullopt, "A generic error occured"},
      {1001, "bad", "API error: bad"},
      {1001, std::nullopt, "API error: (null)"},
      {1002, "ignored", "Invalid server certificate"},
      {1003, "Detection socket disconnected", "Web Socket Error: Detection socket disconnected"},
      {1003, std::nullopt, "Web Socket Error: (null)"},
      {1100, "x", "This feature is not supported."},
      {1101, std::nullopt, "A generic error occured"},
      {1101, "You must provide an appId.", "A generic error occured: You must provide an appId."},
      {-7, "y", "A generic error occured: y"},
  };
  for (const auto& c : cases) {
    const auto error = TellmarkError::generateErrorWithCode(c.code, c.details);
    EXPECT_EQ(error->domain(), kTellmarkErrorDomain);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(error->localized_description(), c.message);
    EXPECT_EQ(error->user_info().size(), 1u);
  }
}

TEST(KeyPredicateSearch, FindsNamespacedKeysCaseSensitively) {
  const auto envelope = nlohmann::ordered_json::parse(R"({"s:Body": {"x": 1}, "s:Header": 2})");
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(objectForKeyEndingWithString(envelope, ":Body"), nullptr);
  EXPECT_EQ((*objectForKeyEndingWithString(envelope, ":Body"))["x"], 1);
  EXPECT_EQ(objectForKeyEndingWithString(envelope, ":body"), nullptr);
  EXPECT_EQ(objectForKeyEndingWithString(envelope, ":Footer"), nullptr);
  EXPECT_EQ(objectForKeyWithPredicate(envelope, nullptr), nullptr);
}

TEST(Helpers, EnsureStringAndDispatchOnMainAreNeverSynchronous) {
  EXPECT_EQ(ensureString(std::nullopt), "");
  EXPECT_EQ(ensureString(std::string("a")), "a");
  std::atomic<int> state{0};
  test::run_on_main([&] {
    dispatch::dispatch_on_main([&] { state = 2; });
    EXPECT_EQ(state.load(), 0);  // returned before the block ran
    state = 1;
  });
  // The posted block holds a reference to state, so the test waits for it before state goes out of
  // scope. A synchronous call would have set 2 first and left 1 here.
  EXPECT_TRUE(test::wait_until([&] { return state.load() == 2; }));
}

}  // namespace
}  // namespace pavonar::discovery
