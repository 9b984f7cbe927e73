#include "platform/foundation/url_loading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/dispatch/main_loop.h"
#include "platform/foundation/network_route.h"
#include "platform/foundation/url_host.h"
#include "scripted_http_server.h"
#include "support/test_support.h"

namespace pavonar::foundation {
namespace {

using namespace std::chrono_literals;
using test::ReceivedRequest;
using test::ScriptedHttpServer;
using test::ScriptedReply;

struct Outcome {
  HTTPURLResponsePtr response;
  DataPtr data;
  ErrorPtr error;
  bool on_main_thread = false;
  int calls = 0;
};

std::string text_of(const DataPtr& data) { return data ? std::string(data->begin(), data->end()) : "<null>"; }

// Sends the request with its completion on the main queue and waits for it.
Outcome send_on_main(URLRequest request) {
  struct Shared {
    std::mutex mutex;
    Outcome outcome;
  };
  auto shared = std::make_shared<Shared>();
  url_loading::send_async(std::move(request), dispatch::main_queue(),
                          [shared](HTTPURLResponsePtr response, DataPtr data, ErrorPtr error) {
                            std::lock_guard lock(shared->mutex);
                            shared->outcome.response = std::move(response);
                            shared->outcome.data = std::move(data);
                            shared->outcome.error = std::move(error);
                            shared->outcome.on_main_thread = dispatch::is_main_thread();
                            ++shared->outcome.calls;
                          });
  EXPECT_TRUE(test::wait_until([&] {
    std::lock_guard lock(shared->mutex);
    return shared->outcome.calls > 0;
  }, 60s));
  std::lock_guard lock(shared->mutex);
  return shared->outcome;
}

URLRequest request_for(std::string url, double timeout = 10.0) {
  URLRequest request;
  request.url = std::move(url);
  request.timeout_interval = timeout;
  return request;
}

TEST(URLLoading, AnswerCarriesStatusHeadersBodyAndFinalURLAfterRedirects) {
  ScriptedHttpServer server([](const ReceivedRequest& request) {
    if (request.target == "/old")
      return ScriptedReply::http(302, "", {"Location: /new", "X-Hop: 1"});
    return ScriptedReply::http(200, "hello", {"Application-URL: http://10.0.0.5:8060/dial/",
                                               "X-Twice: a", "X-Twice: b"});
  });
  Outcome outcome = send_on_main(request_for(server.url("/old")));

  ASSERT_EQ(outcome.error, nullptr);
  ASSERT_NE(outcome.response, nullptr);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(outcome.on_main_thread);
  EXPECT_EQ(outcome.response->status_code, 200);
  EXPECT_EQ(outcome.response->url, server.url("/new"));
  EXPECT_EQ(text_of(outcome.data), "hello");

  const HTTPURLResponse& response = *outcome.response;
  EXPECT_EQ(response.header("Application-URL"), "http://10.0.0.5:8060/dial/");
  EXPECT_EQ(response.header("application-url"), std::nullopt);  // exact look-up
  EXPECT_EQ(response.value_for_header("APPLICATION-URL"), "http://10.0.0.5:8060/dial/");
  EXPECT_EQ(response.value_for_header("x-hop"), std::nullopt);  // the redirect's own headers
  std::vector<std::string> twice;
  for (const auto& [name, value] : response.all_header_fields)
    if (name == "X-Twice") twice.push_back(value);
  EXPECT_EQ(twice, (std::vector<std::string>{"a", "b"}));
}

TEST(URLLoading, RequestsArriveWithMethodHeadersAndBodyAsBuilt) {
  struct Case {
    std::string method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> content_length;  // as received
  };
  const std::vector<Case> cases = {
      {"GET", "", {{"Content-Type", "text/plain;charset=\"utf-8\""}, {"Content-Length", "0"}}, "0"},
      {"POST", "", {{"Content-Type", "text/plain;charset=\"utf-8\""}}, "0"},
      {"POST", "pairingCode=1&v=2", {{"A-First", "1"}, {"B-Second", "2"}, {"C-Third", "3"}}, "17"},
      {"SUBSCRIBE", "", {{"NT", "upnp:event"}, {"TIMEOUT", "Second-300"}}, std::nullopt},
      {"NOTIFY", "<e:propertyset/>", {{"NTS", "upnp:propchange"}}, "16"},
      {"DELETE", "", {}, std::nullopt},
      {"HEAD", "", {}, std::nullopt},
  };
  ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply::http(200, "ok"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    URLRequest request = request_for(server.url("/query/apps"));
    request.http_method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    Outcome outcome = send_on_main(request);
    ASSERT_EQ(outcome.error, nullptr) << outcome.error->localized_description();
    EXPECT_EQ(outcome.response->status_code, 200);
    EXPECT_EQ(text_of(outcome.data), c.method == "HEAD" ? "" : "ok");

    ReceivedRequest received = server.received().back();
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.target, "/query/apps");
    EXPECT_EQ(received.body, c.body);
    EXPECT_EQ(received.header("Content-Length"), c.content_length);
    EXPECT_EQ(received.header("Expect"), std::nullopt);
    // No content type is made up for a body.
    if (c.headers.empty() || c.headers.front().first != "Content-Type") {
      EXPECT_EQ(received.header("Content-Type"), std::nullopt);
    }
    // Our headers arrive with their values, in the order given.
    std::vector<std::string> order;
    for (const auto& [name, value] : received.headers)
      for (const auto& [ours, our_value] : c.headers)
        if (strcasecmp(name.c_str(), ours.c_str()) == 0) {
          EXPECT_EQ(value, our_value) << name;
          order.push_back(ours);
        }
    std::vector<std::string> given;
    for (const auto& header : c.headers) given.push_back(header.first);
    EXPECT_EQ(order, given);
  }
}

TEST(URLLoading, SetValueReplacesHeaderOfAnyLetterCase) {
  URLRequest request;
  request.headers = {{"Content-Type", "a"}, {"X-Other", "b"}, {"content-type", "c"}};
  request.set_value("text/xml", "CONTENT-TYPE");
  request.set_value("0", "Content-Length");
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "text/xml"}, {"X-Other", "b"}, {"Content-Length", "0"}}));
  EXPECT_EQ(request.value_for_header("content-length"), "0");
}

TEST(URLLoading, CompletionRunsAsAnOperationOfTheGivenQueue) {
  ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply::http(404, "missing"); });
  auto queue = dispatch::OperationQueue::make(1);
  std::atomic<int> calls{0};
  std::atomic<bool> ran_as_operation{false};
  std::atomic<long> status{0};
  url_loading::send_async(request_for(server.url("/")), queue,
                          [&, queue](HTTPURLResponsePtr response, DataPtr, ErrorPtr error) {
                            ran_as_operation = queue->pending() == 1 && !dispatch::is_main_thread();
                            status = response && !error ? response->status_code : -1;
                            ++calls;
                          });
  ASSERT_TRUE(test::wait_until([&] { return calls.load() == 1; }));
  EXPECT_TRUE(ran_as_operation);
  EXPECT_EQ(status, 404);  // any HTTP answer is an answer, not an error
  EXPECT_TRUE(test::wait_until([&] { return queue->pending() == 0; }));
}

TEST(URLLoading, SynchronousFormBlocksUntilTheAnswer) {
  ScriptedHttpServer server([](const ReceivedRequest& request) {
    return ScriptedReply::http(200, request.method + " " + request.target);
  });
  URLRequest request = request_for(server.url("/keypress/Home"));
  request.http_method = "POST";
  auto result = url_loading::send_sync(request);
  ASSERT_EQ(result.error, nullptr);
  EXPECT_EQ(result.response->status_code, 200);
  EXPECT_EQ(text_of(result.data), "POST /keypress/Home");
}

TEST(URLLoading, AnswerThatKeepsComingInDoesNotTimeOut) {
  // Six pieces 150 ms apart: longer in total than the time-out, never silent for as long.
  ScriptedReply reply;
  reply.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "a", "b", "c", "d", "e"};
  reply.pause = 150ms;
  ScriptedHttpServer server([&](const ReceivedRequest&) { return reply; });
  Outcome outcome = send_on_main(request_for(server.url("/"), 0.45));
  ASSERT_EQ(outcome.error, nullptr) << outcome.error->localized_description();
  EXPECT_EQ(text_of(outcome.data), "abcde");
}

// An overall deadline ends an answer that trickles in, however short its pauses; without
// one the same answer completes.
TEST(URLLoading, DeadlineEndsAnAnswerThatTricklesIn) {
  ScriptedReply reply;
  reply.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n"};
  for (int i = 0; i < 40; ++i) reply.pieces.push_back("x");
  reply.pause = 100ms;  // four seconds in all, never silent for the idle time-out
  ScriptedHttpServer server([&](const ReceivedRequest&) { return reply; });

  URLRequest bounded = request_for(server.url("/"), 1.0);
  bounded.deadline_interval = 1.5;
  Outcome outcome = send_on_main(bounded);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->code(), kURLErrorTimedOut);
  EXPECT_EQ(outcome.response, nullptr);

  Outcome unbounded = send_on_main(request_for(server.url("/"), 1.0));
  ASSERT_EQ(unbounded.error, nullptr) << unbounded.error->localized_description();
  EXPECT_EQ(text_of(unbounded.data), std::string(40, 'x'));
}

// A request that must stay on its host follows redirects there and nowhere else: the
// redirect elsewhere is the answer, and the other host hears nothing.
TEST(URLLoading, SameHostRedirectsOnlyNeverLeaveTheHost) {
  ScriptedHttpServer elsewhere([](const ReceivedRequest&) { return ScriptedReply::http(200, "elsewhere"); });
  const std::string other_port = std::to_string(elsewhere.port());
  ScriptedHttpServer device([&](const ReceivedRequest& request) {
    if (request.target == "/same") return ScriptedReply::http(307, "", {"Location: /moved"});
    if (request.target == "/see-other") return ScriptedReply::http(303, "", {"Location: /moved"});
    if (request.target == "/other-host")
      return ScriptedReply::http(307, "", {"Location: http://localhost:" + other_port + "/"});
    if (request.target == "/other-address")
      return ScriptedReply::http(308, "", {"Location: http://127.0.0.2:" + other_port + "/"});
    if (request.target == "/other-scheme")
      return ScriptedReply::http(302, "", {"Location: https://127.0.0.1:" + other_port + "/"});
    return ScriptedReply::http(200, request.method + " " + request.body);
  });
  struct Case {
    const char* path;
    long status;
    const char* body;
  };
  const Case cases[] = {
      {"/same", 200, "POST launch"},     // 307 keeps the method and the body
      {"/see-other", 200, "GET "},       // 303 goes on with GET
      {"/other-host", 307, ""},
      {"/other-address", 308, ""},
      {"/other-scheme", 302, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    URLRequest request = request_for(device.url(c.path));
    request.http_method = "POST";
    request.body = "launch";
    request.same_host_redirects_only = true;
    Outcome outcome = send_on_main(request);
    ASSERT_EQ(outcome.error, nullptr) << outcome.error->localized_description();
    EXPECT_EQ(outcome.response->status_code, c.status);
    EXPECT_EQ(text_of(outcome.data), c.body);
  }
  EXPECT_TRUE(elsewhere.received().empty());
}

std::string chunked_body_of(std::size_t size) {
  char length[32];
  std::snprintf(length, sizeof length, "%zx\r\n", size);
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(length) +
         std::string(size, 'x') + "\r\n0\r\n\r\n";
}

TEST(URLLoading, TransportFailuresReportTheirCodes) {
  ScriptedHttpServer server([](const ReceivedRequest& request) {
    if (request.target == "/silent") return ScriptedReply::none();
    if (request.target == "/dropped")
      return ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    if (request.target == "/huge")
      return ScriptedReply::http(200, std::string(kMaximumResponseBodySize + 1, 'x'));
    if (request.target == "/huge-chunked") return ScriptedReply::raw(chunked_body_of(kMaximumResponseBodySize + 1));
    return ScriptedReply::http(200, "fine");
  });
  // A name that can never exist (reserved top-level domain); offline machines say -1009.
  long unknown_host_code = has_network_route() ? kURLErrorCannotFindHost : kURLErrorNotConnectedToInternet;
  struct Case {
    std::string url;
    double timeout;
    long code;
  };
  const std::vector<Case> cases = {
      {server.url("/silent"), 0.3, kURLErrorTimedOut},
      {"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/", 10, kURLErrorCannotConnectToHost},
      // Generous: a name server that does not answer makes the look-up itself slow.
      {"http://pavonar-test.invalid:8060/", 30, unknown_host_code},
      {server.url("/dropped"), 10, kURLErrorNetworkConnectionLost},
      {server.url("/huge"), 10, kURLErrorDataLengthExceedsMaximum},
      {server.url("/huge-chunked"), 10, kURLErrorDataLengthExceedsMaximum},
      {"ftp://127.0.0.1/file", 10, kURLErrorUnsupportedURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Outcome outcome = send_on_main(request_for(c.url, c.timeout));
    EXPECT_EQ(outcome.response, nullptr);
    EXPECT_EQ(outcome.data, nullptr);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(outcome.error->code(), c.code);
    EXPECT_EQ(outcome.error->user_info().value(kURLErrorFailingURLStringKey, ""), c.url);
    EXPECT_TRUE(outcome.error->user_info().contains(kLocalizedDescriptionKey));
  }
  EXPECT_EQ(url_loading::send_sync(request_for(server.url("/fine"))).response->status_code, 200);
}

TEST(URLLoading, ChallengeWithoutCredentialIsARefusedAuthentication) {
  ScriptedHttpServer server([](const ReceivedRequest& request) {
    if (request.target == "/challenge")
      return ScriptedReply::http(401, "", {"WWW-Authenticate: Digest realm=\"rokudev\", nonce=\"1\""});
    return ScriptedReply::http(401, "not allowed");
  });

  Outcome refused = send_on_main(request_for(server.url("/challenge")));
  EXPECT_EQ(refused.response, nullptr);
  EXPECT_EQ(refused.data, nullptr);
  ASSERT_NE(refused.error, nullptr);
  EXPECT_EQ(refused.error->domain(), kURLErrorDomain);
  EXPECT_EQ(refused.error->code(), kURLErrorUserCancelledAuthentication);
  auto underlying = refused.error->object_as<ErrorPtr>(kUnderlyingErrorKey);
  ASSERT_TRUE(underlying && *underlying);
  EXPECT_EQ(*underlying, refused.error->underlying_error());
  for (const Error* holder : {refused.error.get(), underlying->get()}) {
    auto response = holder->object_as<HTTPURLResponsePtr>(kAuthFailedResponseKey);
    ASSERT_TRUE(response && *response);
    EXPECT_EQ((*response)->status_code, 401);
    EXPECT_EQ((*response)->url, server.url("/challenge"));
  }

  // Without a challenge, a 401 is an ordinary answer.
  Outcome plain = send_on_main(request_for(server.url("/plain")));
  EXPECT_EQ(plain.error, nullptr);
  ASSERT_NE(plain.response, nullptr);
  EXPECT_EQ(plain.response->status_code, 401);
  EXPECT_EQ(text_of(plain.data), "not allowed");
}

TEST(URLLoadingDeathTest, ExitWithRequestsInFlightIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Never destroyed: the server must still hold the connection when the process exits.
        static auto* server =
            new ScriptedHttpServer([](const ReceivedRequest&) { return ScriptedReply::none(); });
        url_loading::send_async(request_for(server->url("/silent")), dispatch::main_queue(),
                                [](HTTPURLResponsePtr, DataPtr, ErrorPtr) { std::abort(); });
        test::wait_until([] { return !server->received().empty(); });
        std::exit(server->received().size() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pavonar::foundation

namespace pavonar::foundation {
namespace {

// A URL goes to an address only when its host is that address as a number, as the loader
// itself reads the host.
TEST(URLHost, AURLIsAtAnAddressOnlyWhenItsHostIsThatNumber) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"http://10.0.0.5:8060/", "10.0.0.5", true},
      {"https://10.0.0.5/dd.xml", "10.0.0.5", true},
      {"HTTP://10.0.0.5/", "10.0.0.5", true},
      {"http://127.0.0.1:9/", "127.0.0.1", true},
      {"http://127.0.0.1:9/", "10.0.0.5", false},
      {"http://10.0.0.6/", "10.0.0.5", false},
      {"http://localhost/", "127.0.0.1", false},
      {"http://tv.local/", "10.0.0.5", false},
      {"http://10.0.0.5@127.0.0.1/", "10.0.0.5", false},
      {"http://0x7f.1/", "10.0.0.5", false},
      {"http://[::ffff:10.0.0.5]/", "10.0.0.5", false},
      {"ftp://10.0.0.5/", "10.0.0.5", false},
      {"file:///etc/passwd", "10.0.0.5", false},
      {"/relative", "10.0.0.5", false},
      {"http://10.0.0.5/", "tv.local", false},
      {"http://10.0.0.5/", "", false},
  };
  for (const auto& [url, address, at] : cases) EXPECT_EQ(url_is_at_address(url, address), at) << url << " " << address;
}

}  // namespace
}  // namespace pavonar::foundation
