/*
 * Feeds byte strings into a LineBuffer the way a socket would and checks what a scan for CR LF
 * reports. Bytes enter through prepare, a copy and commit. A scan only measures, and the caller
 * then takes that many bytes, so the next scan begins at the following line.
 */
#include "platform/net/line_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using pavonar::net::LineBuffer;

namespace {

void receive(LineBuffer& buffer, const std::string& bytes) {
  std::memcpy(buffer.prepare(bytes.size()), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
}

std::string take(LineBuffer& buffer, std::size_t length) {
  auto data = buffer.take(length);
  return std::string(data->begin(), data->end());
}

TEST(LineBuffer, FindsADelimiterSplitAcrossReceivesAndKeepsWhatFollows) {
  LineBuffer buffer;
  receive(buffer, "abc\r");
  // The lone CR may be half of a delimiter, so the line stays open until the next receive brings
  // the LF.
  EXPECT_EQ(buffer.scan("\r\n", 100).scan, LineBuffer::Scan::need_more);
  receive(buffer, "\ndef\r\nxy");
  auto first = buffer.scan("\r\n", 100);
  ASSERT_EQ(first.scan, LineBuffer::Scan::found);
  EXPECT_EQ(take(buffer, first.length), "abc\r\n");
  auto second = buffer.scan("\r\n", 100);
  ASSERT_EQ(second.scan, LineBuffer::Scan::found);
  EXPECT_EQ(take(buffer, second.length), "def\r\n");
  EXPECT_EQ(buffer.scan("\r\n", 100).scan, LineBuffer::Scan::need_more);
  EXPECT_EQ(buffer.size(), 2u);
}

TEST(LineBuffer, MeasuresTheLimitOnTheLineWithItsDelimiter) {
  struct Case {
    std::string received;
    std::size_t limit;
    LineBuffer::Scan expected;
  } cases[] = {
      {"abcd\r\n", 6, LineBuffer::Scan::found},
      {"abcde\r\n", 6, LineBuffer::Scan::too_long},
      {"abcde\r", 6, LineBuffer::Scan::too_long},  // cannot end within the limit any more
      {"abcd\r", 6, LineBuffer::Scan::need_more},
      {"ab\r\nlong tail past the limit", 6, LineBuffer::Scan::found},  // only the line counts
      {std::string(100000, 'z'), 0, LineBuffer::Scan::need_more},      // 0: no limit
  };
  // With limit 6, "abcd" and CR LF fill it exactly. "abcde" and CR already use all 6, so the LF
  // would be byte 7.
  for (const auto& c : cases) {
    LineBuffer buffer;
    receive(buffer, c.received);
    EXPECT_EQ(buffer.scan("\r\n", c.limit).scan, c.expected) << c.received.substr(0, 40);
  }
}

}  // namespace
