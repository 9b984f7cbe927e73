/*
 * Exercises AsyncSocket over real loopback connections: listening, delimited reads, ordered
 * writes, time-outs, disconnects and ownership. A fixture starts a listener whose delegate, a
 * SocketRecorder, logs events on one serial queue and runs the hooks a test installs; those hooks
 * play the server while LoopbackClient or a raw socket plays the peer. The test thread sends
 * bytes, polls the recorder with wait_until, then compares the logged tags, bytes and errors.
 * Hooks are installed before a client connects, since callbacks run on another thread. The
 * ownership tests at the end build the same parts by hand because they destroy the delegate or the
 * listener midway.
 */
#include "platform/net/async_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/net/network_queue.h"
#include "socket_recorder.h"
#include "support/loopback_client.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace std::chrono_literals;
using net::AsyncSocket;
using net::AsyncSocketPtr;
using test::LoopbackClient;
using test::SocketRecorder;
using test::wait_until;
using Event = SocketRecorder::Event;

namespace {

// Far longer than the 100ms and 300ms deadlines used below, so where the two are mixed the short
// one is the one that expires. The cast gives it the duration type the socket calls take.
constexpr auto kServerTimeout = std::chrono::duration_cast<dispatch::Duration>(30s);

foundation::DataPtr bytes(const std::string& text) { return foundation::make_data(text); }

// Fills the string with a run of 61 consecutive byte values that starts at seed and then repeats:
// with seed 'a', bytes 0 and 61 are both 'a' and byte 1 is 'b'. As 61 does not divide a power of
// two, data shifted by a buffer-sized block no longer matches, so lost, repeated or swapped blocks
// show up in a comparison.
std::string pattern(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>(seed + static_cast<char>(i % 61));
  return out;
}

// A listener on a system-chosen port whose delegate records everything on one serial queue.
class SocketServerTest : public ::testing::Test {
 protected:
  // Called from SetUp and not from a constructor, because a virtual call made while the base is
  // being constructed would not reach the override in a derived fixture.
  virtual dispatch::QueuePtr make_callback_queue() {
    return dispatch::make_serial_queue("test.socketQueue");
  }

  void SetUp() override {
    // The queue comes first because both the recorder and the listener are built on it, and
    // on_accept is in place before listening starts, so that no connection can arrive without its
    // first read being asked for. That read has tag 0, which is where the tests that count tags
    // begin.
    queue = make_callback_queue();
    recorder = std::make_shared<SocketRecorder>(queue);
    // By default every accepted connection reads its first line, as the proxy does.
    recorder->on_accept = [](const AsyncSocketPtr& s) {
      s->read_to_delimiter("\r\n", kServerTimeout, 0);
    };
    listener = AsyncSocket::make(recorder, queue);
    foundation::ErrorPtr error;
    ASSERT_TRUE(listener->accept_on_port(0, &error));
    port = listener->local_port();
    ASSERT_NE(port, 0);
  }

  // Clears the hooks, closes what is still open and then checks two rules for each test of the
  // fixture: the listener reports exactly one disconnect, and no callback ran off the queue. A
  // test may therefore leave connections open, but it must leave the listener to be closed here.
  void TearDown() override {
    // The hooks may refer to the test's locals, which are gone from here on.
    queue->sync([&] {
      recorder->on_accept = nullptr;
      recorder->on_read = nullptr;
      recorder->on_write = nullptr;
      recorder->on_disconnect = nullptr;
    });
    // Closing the connections makes the recorder let go of them as their disconnects are reported,
    // which is why the wait below looks for an empty held() as well as for the listener's own
    // report.
    for (auto& s : recorder->held()) s->disconnect();
    listener->disconnect();
    EXPECT_TRUE(wait_until([&] {
      return recorder->held().empty() && recorder->count(Event::disconnect, listener) == 1;
    }));
    EXPECT_EQ(recorder->calls_off_queue(), 0) << "a callback ran off the socket queue";
  }

  // The n-th accepted connection (from 0), once it is there.
  AsyncSocketPtr accepted(std::size_t n = 0) {
    if (!wait_until([&] { return recorder->count(Event::accept) > n; })) return nullptr;
    return recorder->events(Event::accept)[n].socket;
  }

  // Lets every callback already queued run.
  void drain() {
    queue->sync([] {});
  }

  dispatch::QueuePtr queue;
  std::shared_ptr<SocketRecorder> recorder;
  AsyncSocketPtr listener;
  uint16_t port = 0;
};

// The common cases run twice: with callbacks on threads of their own, and on the network
// thread, as the proxy server has them (where the calls a callback makes skip the post).
enum class CallbackThread { own, network };

class AsyncSocketTest : public SocketServerTest,
                        public ::testing::WithParamInterface<CallbackThread> {
 protected:
  // The network variant makes a serial queue that targets the network queue, so callbacks share
  // its thread and still keep the order of a serial queue.
  dispatch::QueuePtr make_callback_queue() override {
    if (GetParam() == CallbackThread::network)
      return dispatch::make_serial_queue("test.socketQueue", net::network_queue());
    return SocketServerTest::make_callback_queue();
  }
};

INSTANTIATE_TEST_SUITE_P(CallbackThreads, AsyncSocketTest,
                         ::testing::Values(CallbackThread::own, CallbackThread::network),
                         [](const ::testing::TestParamInfo<CallbackThread>& info) {
                           return std::string(info.param == CallbackThread::own ? "OwnThread"
                                                                                : "NetworkThread");
                         });

// Turns a missing error into 0, so that a disconnect reported without an error fails the
// comparison with the expected code instead of dereferencing null.
long error_code(const foundation::ErrorPtr& error) { return error ? error->code() : 0; }

// The raw client's connect returns before the second client is created, so the raw one is taken as
// connection 0. Its own port, read back with getsockname, is what the server must report as the
// peer's port, while local_port() of an accepted connection is the listener's. User data starts
// unset and belongs to a single connection: setting it on the first leaves the second without any.
TEST_P(AsyncSocketTest, AcceptsOnTheReportedPortAndTellsEachPeer) {
  EXPECT_FALSE(listener->is_connected());

  // A raw client, to compare the peer port the server reports with the client's own.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  sockaddr_in own{};
  socklen_t own_size = sizeof own;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size);
  LoopbackClient second(port);

  auto first_accepted = accepted(0);
  auto second_accepted = accepted(1);
  ASSERT_TRUE(first_accepted && second_accepted);
  EXPECT_EQ(first_accepted->connected_host(), "127.0.0.1");
  EXPECT_EQ(first_accepted->connected_port(), ntohs(own.sin_port));
  EXPECT_EQ(first_accepted->local_port(), port);
  EXPECT_TRUE(first_accepted->is_connected());
  EXPECT_NE(second_accepted->connected_port(), first_accepted->connected_port());
  EXPECT_EQ(first_accepted->max_read_length(), AsyncSocket::kDefaultMaxReadLength);

  EXPECT_EQ(first_accepted->user_data(), std::nullopt);
  first_accepted->set_user_data("GET /audio.wav");
  EXPECT_EQ(first_accepted->user_data(), "GET /audio.wav");
  EXPECT_EQ(second_accepted->user_data(), std::nullopt);
  ::close(fd);
}

// Two ways of failing to listen. A socket that already listens refuses with the module's own
// bad-parameter error; a second socket on the taken port must give some error with a description,
// and its local_port() stays 0. The first failure must leave the listener running, since TearDown
// still expects one disconnect from it.
TEST_P(AsyncSocketTest, ListeningTwiceOrOnABusyPortFailsWithAnError) {
  foundation::ErrorPtr error;
  EXPECT_FALSE(listener->accept_on_port(0, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), net::kAsyncSocketErrorDomain);
  EXPECT_EQ(error->code(), net::kAsyncSocketBadParam);

  auto other = AsyncSocket::make(recorder, queue);
  // Cleared so that the assertion after the next call cannot pass on the error left by the
  // previous one.
  error.reset();
  EXPECT_FALSE(other->accept_on_port(port, &error));
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->localized_description().empty());
  EXPECT_EQ(other->local_port(), 0);
}

TEST_P(AsyncSocketTest, ReadsLineByLineKeepingBytesThatArriveAfterALine) {
  // Each line asks for the next with a tag one higher, so the tags 0 to 4 show that the reads were
  // answered one by one and in order. After the fifth line a read with tag 5 is still waiting, and
  // the connection stays open.
  recorder->on_read = [](const AsyncSocketPtr& s, const std::string&, long tag) {
    s->read_to_delimiter("\r\n", kServerTimeout, tag + 1);
  };
  LoopbackClient client(port);
  // Three lines and the start of a fourth in one segment; then the delimiter split in two,
  // and bytes that are not UTF-8, which are the caller's business.
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\npart"));
  // Three reads are complete and "part" stays buffered. The next send adds "ial\r", which still
  // holds no whole delimiter; the "\n" that opens the following send completes "partial\r\n", and
  // the rest of that send is the fifth line.
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 3; }));
  ASSERT_TRUE(client.send("ial\r"));
  ASSERT_TRUE(client.send("\n\xff\xfe\xc3\r\n"));
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 5; }));

  auto reads = recorder->events(Event::read);
  std::vector<std::string> lines;
  std::vector<long> tags;
  for (auto& r : reads) lines.push_back(r.bytes), tags.push_back(r.tag);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET / HTTP/1.1\r\n", "Host: a\r\n", "\r\n",
                                             "partial\r\n", "\xff\xfe\xc3\r\n"}));
  EXPECT_EQ(tags, (std::vector<long>{0, 1, 2, 3, 4}));
  EXPECT_EQ(recorder->count(Event::disconnect), 0u);
}

// No on_read hook is set, so after the first line no read is pending. The second line has to wait
// in the connection or the system's buffer until the read with tag 1 asks for it.
TEST_P(AsyncSocketTest, BytesThatCameWhileNoReadWasAskedForServeTheNextRead) {
  LoopbackClient client(port);
  ASSERT_TRUE(client.send("first\r\n"));
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 1; }));
  auto connection = accepted();
  ASSERT_TRUE(connection);
  // Nobody reads now. On loopback the line is with the server when send returns, and the
  // network thread takes note of it before it runs the block after it.
  ASSERT_TRUE(client.send("second\r\n"));
  net::network_queue()->sync([] {});
  connection->read_to_delimiter("\r\n", kServerTimeout, 1);
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 2; }));
  EXPECT_EQ(recorder->events(Event::read)[1].bytes, "second\r\n");
}

// Three reads are queued at once, each with its own delimiter. In "a\r\nb|c\r\nd|" the second read
// looks for "\r\n" and passes over the first "|", giving "b|c\r\n"; the third looks for "|" and
// gives "d|". A delimiter must not be applied to bytes that belong to an earlier read.
TEST_P(AsyncSocketTest, QueuesReadsAskedForBeforeTheFirstOneEnds) {
  recorder->on_accept = [](const AsyncSocketPtr& s) {
    s->read_to_delimiter("\r\n", kServerTimeout, 1);
    s->read_to_delimiter("\r\n", kServerTimeout, 2);
    s->read_to_delimiter("|", kServerTimeout, 3);
  };
  LoopbackClient client(port);
  ASSERT_TRUE(client.send("a\r\nb|c\r\nd|"));
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 3; }));
  auto reads = recorder->events(Event::read);
  EXPECT_EQ(reads[0].bytes, "a\r\n");
  EXPECT_EQ(reads[1].bytes, "b|c\r\n");
  EXPECT_EQ(reads[2].bytes, "d|");
  EXPECT_EQ(reads[2].tag, 3);
}

struct LineLimitCase {
  // Becomes part of the test's name, so it has to be unique in the list and made of characters
  // GoogleTest accepts there.
  const char* name;
  std::size_t limit;  // 0: the default
  std::string sent;
  bool delivered;
  // GoogleTest finds this through argument-dependent lookup and prints the name for the parameter;
  // the sent text can be 64 KiB long.
  friend void PrintTo(const LineLimitCase& c, std::ostream* os) { *os << c.name; }
};

class LineLimitTest : public SocketServerTest,
                      public ::testing::WithParamInterface<LineLimitCase> {};

// A line within the limit is delivered whole and leaves the connection open. One over it gives no
// read at all: the connection closes with the maxed-out error, and the client sees the close.
TEST_P(LineLimitTest, ALineLongerThanTheLimitClosesTheConnection) {
  const auto& c = GetParam();
  if (c.limit) listener->set_max_read_length(c.limit);  // accepted connections inherit it
  LoopbackClient client(port);
  ASSERT_TRUE(client.send(c.sent));
  auto connection = accepted();
  ASSERT_TRUE(connection);
  if (c.delivered) {
    ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 1; }));
    EXPECT_EQ(recorder->events(Event::read)[0].bytes, c.sent);
    EXPECT_TRUE(connection->is_connected());
  } else {
    ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect, connection) == 1; }));
    EXPECT_EQ(error_code(recorder->events(Event::disconnect, connection)[0].error),
              net::kAsyncSocketReadMaxedOut);
    EXPECT_EQ(recorder->count(Event::read), 0u);
    EXPECT_TRUE(client.closed_by_peer());
  }
}

// The limit counts the delimiter. 14 characters and "\r\n" make 16 bytes and pass, while 15 and
// "\r\n" make 17 and fail. 15 and a lone "\r" are already 16 bytes without a whole delimiter; the
// missing "\n" would make 17, so the connection closes without waiting for it.
INSTANTIATE_TEST_SUITE_P(
    Limits, LineLimitTest,
    ::testing::Values(LineLimitCase{"ExactlyTheLimit", 16, std::string(14, 'x') + "\r\n", true},
                      LineLimitCase{"OneByteOver", 16, std::string(15, 'x') + "\r\n", false},
                      LineLimitCase{"DelimiterNotYetWhole", 16, std::string(15, 'x') + "\r", false},
                      // The default limit, with a line that never ends, arriving in many segments.
                      LineLimitCase{"EndlessLineAtTheDefaultLimit", 0, std::string(64 * 1024, 'y'),
                                    false}),
    [](const ::testing::TestParamInfo<LineLimitCase>& info) {
      return std::string(info.param.name);
    });

// The hook replaces the fixture's 30-second read with one of 100ms, and the client sends nothing.
// The disconnect must carry the read time-out in the socket's own error domain, and the client
// must see the connection close.
TEST_P(AsyncSocketTest, ASilentClientIsClosedByTheReadTimeOut) {
  recorder->on_accept = [](const AsyncSocketPtr& s) { s->read_to_delimiter("\r\n", 100ms, 0); };
  LoopbackClient client(port);
  auto connection = accepted();
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect, connection) == 1; }));
  auto error = recorder->events(Event::disconnect, connection)[0].error;
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), net::kAsyncSocketErrorDomain);
  EXPECT_EQ(error->code(), net::kAsyncSocketReadTimeout);
  EXPECT_TRUE(client.closed_by_peer());
}

TEST_P(AsyncSocketTest, AReadAnsweredInTimeIsNotClosedByItsTimeOutLater) {
  recorder->on_accept = [](const AsyncSocketPtr& s) { s->read_to_delimiter("\r\n", 100ms, 0); };
  // The second read is asked for inside the first one's callback and has 30 seconds, so it is
  // pending throughout the sleep below. If the first read's 100ms deadline were still in force, it
  // would close the connection during those 300ms.
  recorder->on_read = [](const AsyncSocketPtr& s, const std::string&, long) {
    s->read_to_delimiter("\r\n", kServerTimeout, 1);
  };
  LoopbackClient client(port);
  ASSERT_TRUE(client.send("first\r\n"));
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 1; }));
  // Past the first read's time-out: only a stale timer could close the connection now.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(client.send("second\r\n"));
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 2; }));
  EXPECT_EQ(recorder->count(Event::disconnect), 0u);
}

// Time-outs that change while the connection lives: each must still close it, with its own
// error, whether the operation comes after one with a shorter or a longer time-out or runs
// beside one.
struct TimeOutCase {
  const char* name;
  std::function<void(const AsyncSocketPtr&)> on_accept;
  // What the server does once the client's first line has come; null: the client sends none.
  std::function<void(const AsyncSocketPtr&)> after_first_line;
  // Tells a read that timed out from a write that did, which matters in the cases where one of
  // each is pending.
  net::AsyncSocketError expected;
  friend void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << c.name; }
};

class TimeOutTest : public SocketServerTest, public ::testing::WithParamInterface<TimeOutCase> {};

// Runs one case up to its disconnect. When the case has a second step, the client sends one line
// to trigger it and one read is logged; otherwise none is. No write may be reported, since the big
// ones cannot finish against a client that reads nothing.
TEST_P(TimeOutTest, ClosesWithTheErrorOfTheOperationThatTimedOut) {
  const auto& c = GetParam();
  recorder->on_accept = c.on_accept;
  if (c.after_first_line) {
    recorder->on_read = [&](const AsyncSocketPtr& s, const std::string&, long) {
      c.after_first_line(s);
    };
  }
  LoopbackClient client(port);  // reads nothing
  if (c.after_first_line) {
    ASSERT_TRUE(client.send("first\r\n"));
  }
  auto connection = accepted();
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect, connection) == 1; }));
  EXPECT_EQ(error_code(recorder->events(Event::disconnect, connection)[0].error), c.expected);
  EXPECT_EQ(recorder->count(Event::read), c.after_first_line ? 1u : 0u);
  EXPECT_EQ(recorder->count(Event::write), 0u);
}

// 32 << 20 is 33,554,432 bytes. The static is built on the first call and shared by the cases that
// use it; that call comes from a callback, which is fine because the language makes initialisation
// of a local static thread-safe.
const std::string& big_write() {
  static const std::string bytes = pattern(32 << 20, 'k');  // more than the system buffers hold
  return bytes;
}

// The first case moves from a 100ms read to a 300ms one, so the deadline must be set anew after
// the first is met. The second goes from 30 seconds to 100ms: a timer left at the earlier, longer
// deadline would fire far too late. In the last two a read and a write are pending together, and
// the shorter deadline decides both the moment of closing and the error.
INSTANTIATE_TEST_SUITE_P(
    Deadlines, TimeOutTest,
    ::testing::Values(
        TimeOutCase{"ALongerReadAfterOneAnsweredInTime",
                    [](const AsyncSocketPtr& s) { s->read_to_delimiter("\r\n", 100ms, 0); },
                    [](const AsyncSocketPtr& s) { s->read_to_delimiter("\r\n", 300ms, 1); },
                    net::kAsyncSocketReadTimeout},
        TimeOutCase{
            "AShortReadAfterALongOne",
            [](const AsyncSocketPtr& s) { s->read_to_delimiter("\r\n", kServerTimeout, 0); },
            [](const AsyncSocketPtr& s) { s->read_to_delimiter("\r\n", 100ms, 1); },
            net::kAsyncSocketReadTimeout},
        TimeOutCase{"AShortWriteDuringALongRead",
                    [](const AsyncSocketPtr& s) {
                      s->read_to_delimiter("\r\n", kServerTimeout, 0);
                      s->write(bytes(big_write()), 100ms, 1);
                    },
                    nullptr, net::kAsyncSocketWriteTimeout},
        TimeOutCase{"AShortReadDuringALongWrite",
                    [](const AsyncSocketPtr& s) {
                      s->write(bytes(big_write()), kServerTimeout, 1);
                      s->read_to_delimiter("\r\n", 100ms, 0);
                    },
                    nullptr, net::kAsyncSocketReadTimeout}),
    [](const ::testing::TestParamInfo<TimeOutCase>& info) { return std::string(info.param.name); });

// Mixes tiny and large writes, 1,114,126 bytes in five parts, so that some fit into the system's
// buffers at once and others need several sends. Tags are 10 plus the index, so the reports must
// read 10 to 14, one for each write and not one for each partial send.
TEST_P(AsyncSocketTest, ReportsEachWriteInOrderWithItsTagAndSendsTheBytesInOrder) {
  const std::vector<std::string> parts = {pattern(10, 'a'), pattern(1 << 20, 'b'), "c",
                                          pattern(65536, 'd'), "end"};
  recorder->on_accept = [&](const AsyncSocketPtr& s) {
    for (std::size_t i = 0; i < parts.size(); ++i)
      s->write(bytes(parts[i]), kServerTimeout, 10 + static_cast<long>(i));
  };
  LoopbackClient client(port);
  std::string expected;
  for (auto& p : parts) expected += p;
  auto received = client.read_exact(expected.size());
  ASSERT_TRUE(received);
  // Compared inside EXPECT_TRUE, so a mismatch does not print more than a megabyte of text as
  // EXPECT_EQ would.
  EXPECT_TRUE(*received == expected);
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::write) == parts.size(); }));
  std::vector<long> tags;
  for (auto& w : recorder->events(Event::write)) tags.push_back(w.tag);
  EXPECT_EQ(tags, (std::vector<long>{10, 11, 12, 13, 14}));
}

// queued_writes() leaves out the write being sent. With the big one in progress, adding "x", "y"
// and "z" gives 3, not 4, and no write is reported until the client begins to read.
TEST_P(AsyncSocketTest, CountsOnlyTheWritesQueuedBehindTheOneInProgress) {
  recorder->on_accept = nullptr;
  LoopbackClient client(port);  // reads nothing until the end
  auto connection = accepted();
  ASSERT_TRUE(connection);
  // More than the system buffers of both ends hold, so it stays in progress.
  const std::string big = pattern(32 << 20, 'e');
  connection->write(bytes(big), kServerTimeout, 1);
  // Waits until the big write has left the queue and is in progress. Without this it might still
  // be counted, and the check for 3 below would depend on timing.
  ASSERT_TRUE(wait_until([&] { return connection->queued_writes() == 0; }));
  connection->write(bytes("x"), kServerTimeout, 2);
  connection->write(bytes("y"), kServerTimeout, 3);
  connection->write(bytes("z"), kServerTimeout, 4);
  EXPECT_EQ(connection->queued_writes(), 3u);
  EXPECT_EQ(recorder->count(Event::write), 0u);

  auto received = client.read_exact(big.size() + 3);
  ASSERT_TRUE(received);
  // The three small writes arrive after the last byte of the big one, in the order they were made.
  EXPECT_EQ(received->substr(big.size()), "xyz");
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::write) == 4; }));
  EXPECT_EQ(connection->queued_writes(), 0u);
  std::vector<long> tags;
  for (auto& w : recorder->events(Event::write)) tags.push_back(w.tag);
  EXPECT_EQ(tags, (std::vector<long>{1, 2, 3, 4}));
}

// The client keeps its connection open but reads nothing, so the 32 MiB write stalls once the
// buffers are full. Going past its 100ms must close the connection with the write time-out, and
// the unfinished write must not be reported as written.
TEST_P(AsyncSocketTest, AWriteThatDoesNotFinishInTimeClosesTheConnection) {
  recorder->on_accept = [](const AsyncSocketPtr& s) {
    s->write(bytes(pattern(32 << 20, 'f')), 100ms, 5);
  };
  LoopbackClient client(port);  // never reads
  auto connection = accepted();
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect, connection) == 1; }));
  EXPECT_EQ(error_code(recorder->events(Event::disconnect, connection)[0].error),
            net::kAsyncSocketWriteTimeout);
  EXPECT_EQ(recorder->count(Event::write), 0u);
}

TEST_P(AsyncSocketTest, AnotherQueueWritesWhileTheSocketQueueReads) {
  // The audio path: chunks come from a queue of their own, each one only when nothing waits
  // behind the write in progress; the connection's own queue meanwhile reads lines.
  recorder->on_read = [](const AsyncSocketPtr& s, const std::string&, long) {
    s->read_to_delimiter("\r\n", kServerTimeout, 0);
  };
  LoopbackClient client(port);
  auto connection = accepted();
  ASSERT_TRUE(connection);
  auto audio_queue = dispatch::make_serial_queue("test.processAudioQueue");
  std::string sent;
  std::atomic<int> written{0};
  std::atomic<bool> done{false};
  audio_queue->async([&] {
    for (int i = 0; i < 400; ++i) {
      // Skipping uses up the turn, so fewer than 400 chunks may go out; sent and written record
      // the ones that did. Sizes and first letters differ by turn, for example 4117 bytes starting
      // at 'B' for i = 21, so a lost or misplaced chunk changes the stream.
      if (connection->queued_writes() != 0) continue;  // dropped, as audio chunks are
      std::string chunk =
          pattern(4096 + static_cast<std::size_t>(i), static_cast<char>('A' + i % 20));
      sent += chunk;
      connection->write(bytes(chunk), kServerTimeout, 2);
      ++written;
    }
    done = true;
  });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(client.send("line\r\n"));
  // done is stored after the last change to sent. Once this thread has seen it true it may read
  // the string, which has no lock of its own.
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  auto received = client.read_exact(sent.size());
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == sent);
  ASSERT_TRUE(wait_until([&] {
    // Both directions must have finished: one report for each chunk written, and the 50 lines the
    // client sent while the chunks were going out.
    return recorder->count(Event::write) == static_cast<std::size_t>(written) &&
           recorder->count(Event::read) == 50;
  }));
}

// Three lines arrive together, but the handler for the first one disconnects, so the other two
// must not be delivered although a read was asked for. The second disconnect and the later write
// have no effect, is_connected() turns false at once, and the single report, without an error,
// comes after the handler has returned.
TEST_P(AsyncSocketTest, DisconnectInsideAHandlerIsReportedOnceAfterTheHandlerReturns) {
  std::atomic<bool> in_handler{false};
  bool reported_inside_handler = false;
  recorder->on_read = [&](const AsyncSocketPtr& s, const std::string&, long) {
    in_handler = true;
    s->read_to_delimiter("\r\n", kServerTimeout, 0);
    s->write(bytes("dropped"), kServerTimeout, 9);
    s->disconnect();
    s->disconnect();
    EXPECT_FALSE(s->is_connected());
    s->write(bytes("ignored"), kServerTimeout, 9);
    EXPECT_EQ(s->queued_writes(), 0u);
    in_handler = false;
  };
  recorder->on_disconnect = [&](const AsyncSocketPtr&) {
    // Runs on the same serial queue as the read handler, so in_handler could be true here only if
    // disconnect() called the delegate directly. The result is gathered with |=, so a later report
    // cannot hide an earlier bad one.
    reported_inside_handler |= in_handler.load();
  };
  LoopbackClient client(port);
  ASSERT_TRUE(client.send("one\r\ntwo\r\nthree\r\n"));
  auto connection = accepted();
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect, connection) == 1; }));
  EXPECT_TRUE(client.closed_by_peer());
  // A second report, if one were queued, gets its turn here, before the counts are checked.
  drain();
  EXPECT_FALSE(reported_inside_handler);
  EXPECT_EQ(recorder->count(Event::disconnect, connection), 1u);
  EXPECT_EQ(recorder->events(Event::disconnect, connection)[0].error, nullptr);
  EXPECT_EQ(recorder->count(Event::read), 1u);
  EXPECT_EQ(recorder->count(Event::write), 0u);
  // Nothing follows the report.
  auto all = recorder->all_events();
  EXPECT_EQ(all.back().kind, Event::disconnect);
}

// With one write in progress and one queued behind it, a disconnect from a thread that belongs to
// neither queue takes effect before it returns: after the join nothing is queued. Neither write is
// reported, and local_port() goes back to 0.
TEST_P(AsyncSocketTest, DisconnectFromAnotherThreadDropsQueuedWritesAndReportsOnce) {
  recorder->on_accept = nullptr;
  LoopbackClient client(port);
  auto connection = accepted();
  ASSERT_TRUE(connection);
  connection->write(bytes(pattern(32 << 20, 'g')), kServerTimeout, 1);
  ASSERT_TRUE(wait_until([&] { return connection->queued_writes() == 0; }));
  connection->write(bytes("late"), kServerTimeout, 2);
  std::thread other([&] { connection->disconnect(); });
  other.join();
  EXPECT_EQ(connection->queued_writes(), 0u);
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect, connection) == 1; }));
  drain();
  EXPECT_EQ(recorder->count(Event::disconnect, connection), 1u);
  EXPECT_EQ(recorder->count(Event::write), 0u);
  EXPECT_EQ(connection->local_port(), 0);
}

TEST_P(AsyncSocketTest, APeerThatResetsDuringAWriteGivesOneDisconnect) {
  recorder->on_read = [](const AsyncSocketPtr& s, const std::string&, long) {
    s->write(bytes(pattern(32 << 20, 'h')), kServerTimeout, 7);
    s->write(bytes("tail"), kServerTimeout, 8);
  };
  LoopbackClient client(port);
  ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\n"));
  // Receiving 100,000 bytes proves that the big write has begun and is far from done, so the reset
  // hits it midway with "tail" still queued. The failure must come out as one disconnect and no
  // write report.
  ASSERT_TRUE(client.read_exact(100000));
  client.abort();  // SO_LINGER 0: the server's next send meets a reset
  auto connection = accepted();
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect, connection) == 1; }));
  drain();
  EXPECT_EQ(recorder->count(Event::disconnect, connection), 1u);
  EXPECT_EQ(error_code(recorder->events(Event::disconnect, connection)[0].error),
            net::kAsyncSocketClosed);
  EXPECT_EQ(recorder->count(Event::write), 0u);
}

// The two writes made before disconnect_after_writing() are sent in full and reported with tags 1
// and 2; the one made after it is dropped, so the client finds the end of the stream right behind
// the body. The 8 in the read is the length of "header\r\n". The close was asked for on this side,
// so the disconnect carries no error.
TEST_P(AsyncSocketTest, DisconnectAfterWritingSendsEverythingQueuedThenCloses) {
  const std::string body = pattern(1 << 20, 'i');
  recorder->on_accept = [&](const AsyncSocketPtr& s) {
    s->write(bytes("header\r\n"), kServerTimeout, 1);
    s->write(bytes(body), kServerTimeout, 2);
    s->disconnect_after_writing();
    s->write(bytes("too late"), kServerTimeout, 3);
  };
  LoopbackClient client(port);
  auto received = client.read_exact(8 + body.size());
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == "header\r\n" + body);
  EXPECT_TRUE(client.closed_by_peer());
  auto connection = accepted();
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect, connection) == 1; }));
  EXPECT_EQ(recorder->events(Event::disconnect, connection)[0].error, nullptr);
  std::vector<long> tags;
  for (auto& w : recorder->events(Event::write)) tags.push_back(w.tag);
  EXPECT_EQ(tags, (std::vector<long>{1, 2}));
}

// The clients are connected, then send, then read, in three separate loops, so the 300 connections
// are open together. Each must get its own number back, which shows that lines and replies do not
// cross between connections. The line handed to on_read still ends in "\r\n", so the echo needs no
// delimiter of its own.
TEST_P(AsyncSocketTest, ServesThreeHundredSimultaneousClients) {
  constexpr int kClients = 300;
  recorder->on_read = [](const AsyncSocketPtr& s, const std::string& line, long) {
    s->write(bytes("echo " + line), kServerTimeout, 0);
    s->read_to_delimiter("\r\n", kServerTimeout, 0);
  };
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(clients.back()->connected());
  }
  for (int i = 0; i < kClients; ++i)
    ASSERT_TRUE(clients[i]->send("ping " + std::to_string(i) + "\r\n"));
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(clients[i]->read_until("\r\n"), "echo ping " + std::to_string(i) + "\r\n");
  EXPECT_EQ(recorder->count(Event::accept), static_cast<std::size_t>(kClients));

  clients.clear();  // each close by a peer is reported once, and the owner lets go
  // The listener is still open, so its disconnect is not among these 300. A close by the peer
  // carries the closed error, unlike a disconnect asked for on this side.
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::disconnect) == kClients; }));
  for (auto& d : recorder->events(Event::disconnect))
    EXPECT_EQ(error_code(d.error), net::kAsyncSocketClosed);
  EXPECT_TRUE(recorder->held().empty());
}

TEST(AsyncSocketOwnership, ASocketWhoseDelegateIsGoneJustCloses) {
  auto queue = dispatch::make_serial_queue("test.socketQueue");
  auto recorder = std::make_shared<SocketRecorder>(queue);
  recorder->on_accept = [](const AsyncSocketPtr& s) {
    s->read_to_delimiter("\r\n", kServerTimeout, 0);
  };
  auto listener = AsyncSocket::make(recorder, queue);
  ASSERT_TRUE(listener->accept_on_port(0, nullptr));
  uint16_t port = listener->local_port();
  LoopbackClient client(port);
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::accept) == 1; }));
  queue->sync([] {});  // the accept handler has asked for the first line
  // Held weakly so that the test does not keep the connection alive; its expiry is the sign that
  // the last owner has let go.
  std::weak_ptr<AsyncSocket> connection = recorder->events(Event::accept)[0].socket;

  recorder.reset();  // the delegate, and with it the only owner of the connection, goes away
  ASSERT_TRUE(client.send("anyone there?\r\n"));
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_TRUE(wait_until([&] { return connection.expired(); }));

  // The next accept finds no delegate either: the new connection and the listener close.
  LoopbackClient late(port);
  EXPECT_TRUE(late.closed_by_peer());
  // Each poll tries a fresh connection, and the wait ends when one is refused, which means that
  // the port is no longer listened on. The test still holds the listener, so it has to close by
  // itself and not through its destructor.
  EXPECT_TRUE(wait_until([&] { return !LoopbackClient(port).connected(); }));
}

// The timer must not own the connection. With a strong reference in it, the connection would live
// on until the 30 seconds had passed, although its owner had gone and nothing was pending.
TEST(AsyncSocketOwnership, AConnectionWithNothingPendingIsNotKeptByItsTimeOutTimer) {
  auto queue = dispatch::make_serial_queue("test.socketQueue");
  auto recorder = std::make_shared<SocketRecorder>(queue);
  // The read's 30 seconds leave the connection's timer set after the line has come.
  recorder->on_accept = [](const AsyncSocketPtr& s) {
    s->read_to_delimiter("\r\n", kServerTimeout, 0);
  };
  auto listener = AsyncSocket::make(recorder, queue);
  ASSERT_TRUE(listener->accept_on_port(0, nullptr));
  LoopbackClient client(listener->local_port());
  ASSERT_TRUE(client.send("only line\r\n"));
  ASSERT_TRUE(wait_until([&] { return recorder->count(Event::read) == 1; }));
  // The read can be counted while its callback is still running. The empty block waits for that
  // callback to end, so that it no longer holds on to the connection when the recorder is dropped.
  queue->sync([] {});
  std::weak_ptr<AsyncSocket> connection = recorder->events(Event::read)[0].socket;

  recorder.reset();  // the owner lets go with no read or write pending
  EXPECT_TRUE(wait_until([&] { return connection.expired(); }));
  EXPECT_TRUE(client.closed_by_peer());
}

// No disconnect() is called, and the recorder stays alive throughout, so it is the release of the
// listener itself that must stop the listening. The port is saved first because the listener
// cannot be asked for it afterwards.
TEST(AsyncSocketOwnership, DroppingTheLastReferenceOfAListenerStopsIt) {
  auto queue = dispatch::make_serial_queue("test.socketQueue");
  auto recorder = std::make_shared<SocketRecorder>(queue);
  auto listener = AsyncSocket::make(recorder, queue);
  ASSERT_TRUE(listener->accept_on_port(0, nullptr));
  uint16_t port = listener->local_port();
  listener.reset();
  EXPECT_TRUE(wait_until([&] { return !LoopbackClient(port).connected(); }));
}

}  // namespace
