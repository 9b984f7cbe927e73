/*
 * Checks the text rules that turn a client's request into a response. Each received line is
 * classified, the request line is reduced to its method and path, and that text selects image,
 * audio or close. The other checks cover the User-Agent rules and the UTF-8 test for incoming
 * bytes.
 */
#include <gtest/gtest.h>

#include "broadcast/request_line.h"

using namespace pavonar::broadcast;

// Only an exact CRLF ends a request, so a bare line feed is "other". "Connection" counts only at
// the start of a line, unlike GET.
TEST(RequestLine, ClassifiesByCaseInsensitiveSearchInOrder) {
  struct Case {
    const char* line;
    LineKind kind;
  } cases[] = {
      {"\r\n", LineKind::end_of_request},
      {"GET / HTTP/1.1\r\n", LineKind::get},
      {"get /x HTTP/1.1\r\n", LineKind::get},
      {"X-Forwarded: a GET b\r\n", LineKind::get},  // anywhere in the line
      {"HEAD /audio.wav HTTP/1.1\r\n", LineKind::head},
      {"user-agent: Roku\r\n", LineKind::user_agent},
      {"User-Agent: GET stuff\r\n", LineKind::get},  // first match wins
      {"Sound: 1\r\n", LineKind::sound},
      {"Connection: close\r\n", LineKind::connection},
      {"connection:keep-alive\r\n", LineKind::connection},
      {"X-Connection: close\r\n", LineKind::other},
      {"Host: 10.0.0.2\r\n", LineKind::other},
      {"\n", LineKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_line(c.line), c.kind) << c.line;
}

TEST(RequestLine, ReducesAndChoosesTheResponseByCaseSensitivePrefix) {
  EXPECT_EQ(reduce_request_line("GET /a HTTP/1.1 HTTP/1.1\r\n"), "GET /a");
  // The protocol text is matched in capitals only, but the line break goes either way.
  EXPECT_EQ(reduce_request_line("GET /a http/1.1\r\n"), "GET /a http/1.1");
  // Audio must be tried before image, because "GET /audio.wav" also begins with "GET /".
  struct Case {
    std::optional<std::string> line;
    Response response;
  } cases[] = {
      {"GET /audio.wav", Response::audio},
      {"GET /audio.wav?x=1", Response::audio},
      {"HEAD /audio.wavfoo", Response::audio},
      {"GET /", Response::image},
      {"HEAD /x", Response::image},
      {"get /", Response::close},
      {"POST /", Response::close},
      {std::nullopt, Response::close},
  };
  for (const auto& c : cases) EXPECT_EQ(response_for(c.line), c.response) << c.line.value_or("(none)");
}

TEST(RequestLine, CloseRuleAndUserAgentText) {
  EXPECT_TRUE(close_rule_holds("Mozilla FIREFOX"));
  EXPECT_FALSE(close_rule_holds(""));
  EXPECT_FALSE(close_rule_holds("Roku/DVP"));
  EXPECT_EQ(user_agent_text("User-Agent: Roku\r\n"), "Roku\r\n");
  // The name is removed only in this exact spelling, and the line break stays.
  EXPECT_EQ(user_agent_text("user-agent: Roku\r\n"), "user-agent: Roku\r\n");
}

TEST(RequestLine, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain\r\n"));
  EXPECT_TRUE(is_valid_utf8("gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"));
  // Covers truncated sequences, an overlong form, a surrogate, a value above U+10FFFF and a stray
  // continuation byte.
  for (const char* bad : {"\xff", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}
