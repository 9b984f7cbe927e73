// SSDP's HTTP messages: what a datagram reads as, and the bytes of a built request.
#include <gtest/gtest.h>

#include "platform/net/http_message.h"

namespace pavonar::net {
namespace {

TEST(HttpMessage, BuildsRequestLineAndFieldsInOrder) {
  EXPECT_EQ(build_http_request("M-SEARCH", "*", {{"HOST", "239.255.255.250:1900"}, {"MAN", "\"ssdp:discover\""}}),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n\r\n");
}

TEST(HttpMessage, ReadsAnswersAndRequests) {
  const auto answer = read_http_message(
      "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nst: roku:ecp\r\nLOCATION: http://10.0.0.9:8060/\r\n"
      "USN: uuid:roku:ecp:X1\r\nExt: \r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->is_request);
  EXPECT_EQ(answer->status_code, 200);
  EXPECT_EQ(answer->header("ST"), "roku:ecp");  // names in any letter case
  EXPECT_EQ(answer->header("Location"), "http://10.0.0.9:8060/");
  EXPECT_EQ(answer->header("EXT"), "");
  EXPECT_EQ(answer->header("nts"), std::nullopt);

  const auto notify = read_http_message(
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: roku:ecp\r\nNTS: ssdp:alive\r\n\r\n");
  ASSERT_TRUE(notify);
  EXPECT_TRUE(notify->is_request);
  EXPECT_EQ(notify->method, "NOTIFY");
  EXPECT_EQ(notify->target, "*");
  EXPECT_EQ(notify->status_code, 0);
  EXPECT_EQ(notify->header("nt"), "roku:ecp");
}

TEST(HttpMessage, RefusesWhatIsNotACompleteHeader) {
  const std::string bad[] = {
      "",
      "HTTP/1.1 200 OK\r\nST: roku:ecp\r\n",           // no empty line
      "HTTP/1.1 200 OK\r\nST: roku:ecp",
      "garbage\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "M-SEARCH * HTTP/1.1\r\nST roku:ecp\r\n\r\n",     // field without colon
      std::string("\0\x01\x02\r\n\r\n", 7),
  };
  for (const auto& bytes : bad) EXPECT_FALSE(read_http_message(bytes)) << bytes;
  // A body after the header does not matter.
  EXPECT_TRUE(read_http_message("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"));
}

}  // namespace
}  // namespace pavonar::net
