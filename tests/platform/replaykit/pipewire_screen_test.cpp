// The screen cast's PipeWire side against a stand-in compositor (tools/pipewire-producer) on
// a private PipeWire with WirePlumber (tests/support/private-pipewire.sh): how the cast ends
// when its node goes or PipeWire goes, DMA-BUF that cannot be mapped, and formats that are
// not read here. The reader is connected straight to the producer's node, as the portal
// hands it over.

#include "platform/replaykit/pipewire_screen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "child_process.h"
#include "support/test_support.h"

using namespace pavonar;
using namespace pavonar::replaykit;
using namespace std::chrono_literals;

namespace {

// The producer reports its removal time on the same clock, which is shared by all processes of the
// machine, so the two can be subtracted.
int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The producer beside its private PipeWire session; everything there ends with it.
class CastProducer {
 public:
  // Starts the producer with `args`; none with the reason in `problem` (`skipped` when the
  // machine lacks PipeWire or WirePlumber).
  static std::unique_ptr<CastProducer> start(std::vector<std::string> args, std::string& problem,
                                             bool& skipped) {
    // The script is the program spawned; what follows "--" is the producer's command line, with
    // this test process as the one to follow.
    std::vector<std::string> argv{std::string(PAVONAR_SOURCE_DIR) + "/tests/support/private-pipewire.sh",
                                  "--", (test::bin_dir() / "pipewire-producer").string(),
                                  "--exit-with", std::to_string(getpid())};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<CastProducer> producer(new CastProducer());
    producer->child_ = test::ChildProcess::spawn(argv);
    skipped = false;
    if (!producer->child_) {
      problem = "cannot start " + argv[0];
      return nullptr;
    }
    // The producer's status lines are read in two steps: first its process id and runtime
    // directory, then its node. If either is missing, node_ stays 0 and the start counts as
    // failed.
    const std::regex started("producer pid ([0-9]+) runtime (\\S+)");
    const std::regex node("^node ([0-9]+)$");
    std::smatch match;
    std::string line;
    // wait_for returns the line but not its groups, so the line is searched again. `match` points
    // into `line`, so the groups are copied out before `line` is used for the node.
    if (producer->wait_for(started, &line) && std::regex_search(line, match, started)) {
      producer->pid_ = pid_t(std::stoi(match[1]));
      producer->runtime_dir_ = match[2];
    }
    if (producer->pid_ > 0 && producer->wait_for(node, &line) && std::regex_search(line, match, node))
      producer->node_ = uint32_t(std::stoul(match[1]));
    if (producer->node_ != 0) return producer;
    // A zero timeout just looks whether the script has ended already. Exit status 77 means skip;
    // another status, or a script still running, is a failure.
    const auto status = producer->child_->exit_code(0ms);
    skipped = status && *status == 77;
    problem = "the producer did not come up:\n" + producer->child_->out() + producer->child_->err();
    return nullptr;
  }

  ~CastProducer() {
    // The signal goes to the producer by the id from its status line, while the wait is for the
    // script, which ends after its session. Without an id there is nothing to signal, and pid_ is
    // still 0, which kill would take as this whole process group.
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (!child_->exit_code(10s)) ADD_FAILURE() << "the private PipeWire session did not end";
  }

  uint32_t node() const { return node_; }

  // A new connection to the private PipeWire server, as the portal hands one over; the
  // server's process id in `server`.
  int connect(pid_t& server) const {
    // The caller receives the connected descriptor; -1 means that the connection failed, and
    // `server` is then left as it was.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime_dir_ + "/pipewire-0";
    // Copies at most one byte less than the field holds; the zeroed structure supplies the
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel names the process that set up the listening socket, which lets a test kill the
    // server without searching for it.
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
    server = peer.pid;
    return fd;
  }

  // Takes the node away (the desktop ends the cast); the time it went, CLOCK_MONOTONIC ns.
  std::optional<int64_t> remove_node() {
    // The signal asks for the removal, and the answer comes as a status line carrying the time.
    // None is returned when no such line arrives.
    kill(pid_, SIGUSR1);
    const std::regex removed("^removed at ([0-9]+)$");
    std::string line;
    std::smatch match;
    if (!wait_for(removed, &line) || !std::regex_search(line, match, removed)) return std::nullopt;
    return std::stoll(match[1]);
  }

  // Whether a status line matching `pattern` came (within 10 s), from the start.
  bool wait_for(const std::regex& pattern, std::string* found = nullptr) {
    // Each round scans the whole output again, so a line printed before the call also matches.
    bool matched = false;
    test::wait_until([&] {
      const std::string out = child_->out();
      std::size_t start = 0;
      // Takes complete lines only: "node 4" without its newline may be the beginning of "node 42"
      // and waits for the next round.
      for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (std::regex_search(line, pattern)) {
          if (found) *found = line;
          matched = true;
          return true;
        }
      }
      // A script that has ended stops the wait early; `matched` is still false then, so the caller
      // sees a failure without sitting out the timeout.
      return child_->exit_code(0ms).has_value();
    });
    return matched;
  }
  std::string output() { return child_->out() + child_->err(); }

 private:
  CastProducer() = default;
  std::unique_ptr<test::ChildProcess> child_;
  // The producer's own process id, 0 until its status line has been read.
  pid_t pid_ = 0;
  std::string runtime_dir_;
  // 0 stands for no node yet; start() hands out a producer only with another value.
  uint32_t node_ = 0;
};

// A macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which has to
// be the test itself. It declares `problem` and `skipped` beside the producer, so it fits once in
// a scope.
#define START_PRODUCER(producer, ...)                                       \
  std::string problem;                                                      \
  bool skipped = false;                                                     \
  auto producer = CastProducer::start({__VA_ARGS__}, problem, skipped);     \
  if (!producer && skipped) GTEST_SKIP() << problem;                        \
  ASSERT_TRUE(producer) << problem

// One take and the time right after it. On a timeout it holds the last take's result, without a
// picture.
struct Taken {
  PipeWireScreen::Take take = PipeWireScreen::Take::unchanged;
  media::PixelBufferPtr picture;
  std::string error;
  int64_t at_ns = 0;
};

// Takes at the capture thread's pace until a take is not `unchanged` or `busy` (nor
// `captured`, with `to_the_end`: frames sent before the cause may still come), for at most
// `timeout`.
Taken take_until_something(PipeWireScreen& screen, std::chrono::milliseconds timeout = 10s,
                           bool to_the_end = false) {
  Taken taken;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    taken.take = screen.take(taken.picture, taken.error);
    taken.at_ns = monotonic_ns();
    // An end or a failure always returns. A captured frame returns too, unless the caller waits
    // for the end; then it is dropped below and the loop goes on.
    if (taken.take == PipeWireScreen::Take::ended || taken.take == PipeWireScreen::Take::failed ||
        (taken.take == PipeWireScreen::Take::captured && !to_the_end))
      return taken;
    taken.picture.reset();
    // Integer division gives 33 ms, so an end is noticed about that much later than it could be,
    // little against the two seconds the tests allow.
    std::this_thread::sleep_for(1000ms / 30);
  }
  return taken;
}

// Waits longer than the two seconds allowed, so a late end is reported with its measured delay and
// not as a missing one.
Taken take_until_the_end(PipeWireScreen& screen) { return take_until_something(screen, 5s, true); }

// The first pixel of a BGRA picture as RRGGBB.
std::string first_pixel(const media::PixelBufferPtr& picture) {
  // The base address is used only between lock and unlock; the text is formed before the unlock.
  picture->lock_base_address(true);
  const uint8_t* bgra = picture->base_address(0);
  char text[7];
  // The bytes lie in memory as blue, green, red, so they are printed from index 2 down: e0 80 20
  // gives "2080e0". Six digits and the terminator fill the seven characters.
  std::snprintf(text, sizeof text, "%02x%02x%02x", bgra[2], bgra[1], bgra[0]);
  picture->unlock_base_address(true);
  return text;
}

// Null with the reason in `error` when either the socket or the screen cannot be connected.
// `server` is filled in even then, with 0 if the socket failed.
std::unique_ptr<PipeWireScreen> connect_to(CastProducer& producer, std::string& error,
                                           pid_t* server = nullptr) {
  pid_t server_pid = 0;
  const int fd = producer.connect(server_pid);
  if (server) *server = server_pid;
  if (fd < 0) {
    error = "cannot connect to the private PipeWire";
    return nullptr;
  }
  return PipeWireScreen::connect(fd, producer.node(), 30, error);
}

}  // namespace

// Removing the node while PipeWire stays up must give `ended` with the message about sharing being
// stopped, and not `failed`, which is for a lost server.
TEST(PipeWireScreen, ANodeTheDesktopRemovesEndsTheCastAsAnOrdinaryEndWithinTwoSeconds) {
  START_PRODUCER(producer, "--colour", "2080e0", "--size", "64x48");
  std::string error;
  auto screen = connect_to(*producer, error);
  ASSERT_TRUE(screen) << error << producer->output();
  auto first = take_until_something(*screen);
  ASSERT_EQ(first.take, PipeWireScreen::Take::captured) << first.error;
  EXPECT_EQ(first_pixel(first.picture), "2080e0");
  EXPECT_EQ(screen->width(), 64);
  first.picture.reset();

  // The time is the producer's own, so the delay until this process reads the status line counts
  // towards the two seconds and is not hidden.
  const auto removed_at = producer->remove_node();
  ASSERT_TRUE(removed_at) << producer->output();
  const auto end = take_until_the_end(*screen);
  ASSERT_EQ(end.take, PipeWireScreen::Take::ended) << end.error;
  EXPECT_EQ(end.error, "Screen capture ended: sharing the screen was stopped on the desktop.");
  EXPECT_LT(end.at_ns - *removed_at, 2'000'000'000) << "ns from the removal to the end";
}

// Kills the server and leaves the producer alone, so the reader loses its connection and not just
// its node. That must come out as `failed`.
TEST(PipeWireScreen, PipeWireGoingAwayFailsTheCastWithinTwoSeconds) {
  START_PRODUCER(producer, "--size", "64x48");
  std::string error;
  pid_t server = 0;
  auto screen = connect_to(*producer, error, &server);
  ASSERT_TRUE(screen) << error << producer->output();
  // Guards the kill below: an id of 0 would send SIGKILL to this test's own process group.
  ASSERT_GT(server, 0);
  ASSERT_EQ(take_until_something(*screen).take, PipeWireScreen::Take::captured);

  // Read before the kill, so the measured span can come out slightly too long but not too short.
  const int64_t killed_at = monotonic_ns();
  ASSERT_EQ(kill(server, SIGKILL), 0);
  const auto end = take_until_the_end(*screen);
  ASSERT_EQ(end.take, PipeWireScreen::Take::failed) << end.error;
  // Searching backwards from position 0 can match only at the start, so this compares the prefix
  // and leaves the detail in the parentheses open.
  EXPECT_EQ(end.error.rfind("Screen capture failed: PipeWire went away during the screen cast (", 0), 0u)
      << end.error;
  EXPECT_LT(end.at_ns - killed_at, 2'000'000'000) << "ns from the kill to the end";
}

// The right colour alone would not show that DMA-BUF was tried, so the producer's status lines for
// both kinds of buffer are checked as well.
TEST(PipeWireScreen, DmaBufThatCannotBeMappedIsReplacedBySharedMemory) {
  START_PRODUCER(producer, "--buffers", "dmabuf", "--colour", "c04010", "--size", "64x48");
  std::string error;
  auto screen = connect_to(*producer, error);
  ASSERT_TRUE(screen) << error << producer->output();
  const auto taken = take_until_something(*screen, 5s);
  ASSERT_EQ(taken.take, PipeWireScreen::Take::captured) << taken.error << producer->output();
  EXPECT_EQ(first_pixel(taken.picture), "c04010");
  // It was offered DMA-BUF first, and shared memory after.
  EXPECT_TRUE(producer->wait_for(std::regex("^buffers dmabuf$")));
  EXPECT_TRUE(producer->wait_for(std::regex("^buffers memfd$")));
}

// With no shared memory to fall back on, connecting still succeeds and the failure arrives through
// take(), so the screen is asserted first and the error is read from the take.
TEST(PipeWireScreen, DmaBufOnlyThatCannotBeMappedFailsSayingSo) {
  START_PRODUCER(producer, "--buffers", "dmabuf-only", "--size", "64x48");
  std::string error;
  auto screen = connect_to(*producer, error);
  ASSERT_TRUE(screen) << error << producer->output();
  const auto taken = take_until_something(*screen, 8s);
  ASSERT_EQ(taken.take, PipeWireScreen::Take::failed) << producer->output();
  EXPECT_EQ(taken.error.rfind("Screen capture failed: the desktop shares the screen only in "
                              "graphics memory (DMA-BUF) that cannot be mapped here",
                              0),
            0u)
      << taken.error;
}

TEST(PipeWireScreen, FormatsThatAreNotReadHereAreNamedAtOnce) {
  struct Case {
    const char* offered;
    const char* named;  // none: a format read here is among them and is taken
  };
  // The cases cover one unreadable format, two of them, which the message lists in the order
  // offered, and a mix in which the readable RGBx must win over the NV12 before it.
  for (const Case& c : {Case{"xRGB", "xRGB"}, Case{"NV12", "NV12"}, Case{"NV12,xBGR", "NV12, xBGR"},
                        Case{"NV12,RGBx", nullptr}}) {
    SCOPED_TRACE(c.offered);
    // Each case gets a session of its own, which ends with the loop's scope. A skip here leaves
    // the whole test, not just the case.
    START_PRODUCER(producer, "--formats", c.offered, "--colour", "10c040", "--size", "64x48");
    std::string error;
    // Started once the producer is up, so the limit below covers connecting and not the session's
    // start.
    const auto began = std::chrono::steady_clock::now();
    auto screen = connect_to(*producer, error);
    if (!c.named) {
      ASSERT_TRUE(screen) << error;
      const auto taken = take_until_something(*screen);
      ASSERT_EQ(taken.take, PipeWireScreen::Take::captured) << taken.error;
      EXPECT_EQ(first_pixel(taken.picture), "10c040");
      continue;
    }
    // Here the refusal comes from connecting itself: there is no screen to take from, and the
    // reason is in `error`.
    EXPECT_FALSE(screen);
    EXPECT_EQ(error, std::string("Screen capture failed: the desktop offers the screen only as ") +
                         c.named + ", which Pavonar cannot read (it reads BGRx, BGRA, RGBx or RGBA).");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  }
}

// The stand-in compositor itself: its timer at the slowest rate, and a process to follow that
// cannot be watched (here a thread, which has no process descriptor of its own).
TEST(PipeWireProducer, SendsFramesAtOneASecond) {
  // Frames are a second apart at this rate, so the five seconds below leave room for several
  // before the take gives up.
  START_PRODUCER(producer, "--fps", "1", "--colour", "40a020", "--size", "64x48");
  std::string error;
  auto screen = connect_to(*producer, error);
  ASSERT_TRUE(screen) << error << producer->output();
  const auto taken = take_until_something(*screen, 5s);
  ASSERT_EQ(taken.take, PipeWireScreen::Take::captured) << taken.error << producer->output();
  EXPECT_EQ(first_pixel(taken.picture), "40a020");
}

// The producer is run directly, without the private PipeWire, and is expected to give up over the
// process it should follow.
TEST(PipeWireProducer, AProcessItCannotWatchEndsItWithStatus1) {
  std::atomic<pid_t> thread_id{0};
  std::atomic<bool> done{false};
  std::thread thread([&] {
    // The kernel's id of this thread, which differs from the process id because it is not the main
    // thread.
    thread_id = gettid();
    // Keeps the thread alive while the producer looks at its id; had it ended, the id would name
    // nothing and another case would be tested. The limit lets it finish even if `done` is never
    // set.
    test::wait_until([&] { return done.load(); }, 30s);
  });
  ASSERT_TRUE(test::wait_until([&] { return thread_id.load() != 0; }));
  auto child = test::ChildProcess::spawn(
      {(test::bin_dir() / "pipewire-producer").string(), "--exit-with", std::to_string(thread_id)});
  ASSERT_TRUE(child);
  const auto status = child->exit_code(10s);
  done = true;
  thread.join();
  EXPECT_EQ(status, 1) << child->out() << child->err();
  // The space and parenthesis after the id make sure that the whole number matches and that a
  // reason follows, whose wording is left open.
  EXPECT_NE(child->out().find("cannot watch process " + std::to_string(thread_id) + " ("), std::string::npos)
      << child->out();
}
