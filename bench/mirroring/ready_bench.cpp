// Time from capture to the frame being ready to serve: the broadcast program's sample handler
// in this process, fed by the synthetic source (whose pictures carry their capture time), with
// its newest-frame slot watched every 100 µs (the resolution of the figures). What the receiver adds on top (its request
// interval, the network) is left out. Prints
//   ready_ms p50 X p95 Y max Z frames N
// With --first, the first picture of a broadcast alone, run by the broadcast host as
// pavonar-broadcast runs it (the broadcast's state written for the app's picker as the
// program writes it, once the first picture is there), a receiver already connected:
//   first_ready_ms X
// Usage: mirroring-ready-bench SECONDS SOURCE    (SOURCE as pavonar-broadcast's --video)
//        mirroring-ready-bench --first SOURCE
// The settings suite under PAVONAR_HOME gives the quality; no Roku is involved.

#include <netinet/in.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "broadcast/sample_handler.h"
#include "platform/dispatch/main_loop.h"
#include "platform/replaykit/broadcast_host.h"
#include "platform/replaykit/broadcast_state.h"
#include "platform/replaykit/capture_source_factory.h"
#include "platform/replaykit/capture_stamp.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The handler works only once a receiver has connected: one request from here.
bool knock(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const char request[] = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";
  ok = ok && ::send(fd, request, sizeof request - 1, 0) == ssize_t(sizeof request - 1);
  char answer[256];
  ok = ok && ::recv(fd, answer, sizeof answer, 0) > 0;
  ::close(fd);
  return ok;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// The capture time of the frame in `jpeg`, as the source stamped it.
std::optional<uint64_t> stamp_of(tjhandle decoder, const pavonar::foundation::Data& jpeg,
                                 std::vector<uint8_t>& grey) {
  if (tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), grey.data(), kWidth, 0,
                    kHeight, TJPF_GRAY, 0) != 0)
    return std::nullopt;
  return pavonar::replaykit::read_capture_stamp(grey.data(), kWidth, kHeight, kWidth);
}

// The program's handler, with a receiver that connects as soon as it serves.
class ConnectedHandler : public pavonar::broadcast::SampleHandler {
 public:
  void broadcastStartedWithSetupInfo(const nlohmann::ordered_json& setup_info) override {
    SampleHandler::broadcastStartedWithSetupInfo(setup_info);
    connected = knock(proxyPort());
  }
  std::atomic<bool> connected{false};
};

// One broadcast through the host, ended once its first picture is ready to serve.
int first_picture(const char* source_name) {
  namespace replaykit = pavonar::replaykit;
  std::string problem;
  auto source = replaykit::make_video_source(source_name, problem);
  if (!source || !*source) {
    std::fprintf(stderr, "cannot make the source %s %s\n", source_name, problem.c_str());
    return 64;
  }
  replaykit::CaptureSources sources;
  sources.video = std::move(*source);
  replaykit::BroadcastHostOptions options;
  const auto state_path = replaykit::broadcast_state_path();
  options.on_state = [state_path](const replaykit::BroadcastState& state) {
    replaykit::write_broadcast_state(state_path, state);
  };
  std::mutex mutex;
  std::shared_ptr<ConnectedHandler> handler;
  replaykit::BroadcastHost host(
      [&] {
        std::lock_guard lock(mutex);
        handler = std::make_shared<ConnectedHandler>();
        return handler;
      },
      std::move(sources), options);

  std::optional<double> ready_ms;
  std::thread watcher([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    tjhandle decoder = tjInitDecompress();
    std::vector<uint8_t> grey(std::size_t(kWidth) * kHeight);
    std::shared_ptr<ConnectedHandler> watched;
    while (!ready_ms && std::chrono::steady_clock::now() < give_up) {
      if (!watched) {
        std::lock_guard lock(mutex);
        watched = handler;
      }
      if (auto frame = watched ? watched->screenData().take_reference() : nullptr) {
        const uint64_t now = replaykit::capture_stamp_now();
        if (auto stamp = stamp_of(decoder, *frame, grey)) ready_ms = double(now - *stamp) / 1000.0;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    tjDestroy(decoder);
    if (watched && !watched->connected) std::fprintf(stderr, "the proxy server does not answer\n");
    host.request_stop();
  });
  const int status = host.run();
  watcher.join();
  std::error_code ignored;
  std::filesystem::remove(state_path, ignored);
  if (status != replaykit::BroadcastHost::kExitFinished || !ready_ms) {
    std::fprintf(stderr, "no first picture was ready\n");
    return 1;
  }
  std::printf("first_ready_ms %.2f\n", *ready_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--first") return first_picture(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SECONDS SOURCE | --first SOURCE\n", argv[0]);
    return 64;
  }
  const double seconds = std::atof(argv[1]);
  std::string problem;
  auto source = pavonar::replaykit::make_video_source(argv[2], problem);
  if (!source || !*source || (*source)->open()) {
    std::fprintf(stderr, "cannot open the source %s %s\n", argv[2], problem.c_str());
    return 64;
  }

  auto& loop = pavonar::dispatch::main_loop();
  auto handler = std::make_shared<pavonar::broadcast::SampleHandler>();
  std::vector<double> ready_ms;
  int failed = 0;
  std::thread host([&] {
    handler->broadcastStartedWithSetupInfo(nlohmann::ordered_json::object());
    if (!knock(handler->proxyPort())) {
      std::fprintf(stderr, "the proxy server does not answer\n");
      failed = 1;
    } else {
      (*source)->start(
          [&](const pavonar::media::SampleBufferPtr& sample) {
            handler->processSampleBuffer(sample, pavonar::replaykit::SampleBufferType::video);
          },
          [](const pavonar::replaykit::CaptureSource::End& end) {
            std::fprintf(stderr, "%s\n", end.reason.c_str());
          });
      tjhandle decoder = tjInitDecompress();
      std::vector<uint8_t> grey(std::size_t(kWidth) * kHeight);
      pavonar::foundation::DataPtr last;  // held, so the next frame cannot reuse its buffer
      // The first half second (sessions being made) is not counted.
      const auto counted = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      while (std::chrono::steady_clock::now() < end) {
        auto frame = handler->screenData().take_reference();
        if (frame && frame != last) {
          const uint64_t now = pavonar::replaykit::capture_stamp_now();
          last = frame;
          auto stamp = stamp_of(decoder, *frame, grey);
          if (stamp && std::chrono::steady_clock::now() > counted)
            ready_ms.push_back(double(now - *stamp) / 1000.0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      (*source)->stop();
      tjDestroy(decoder);
    }
    handler->broadcastFinished();
    loop.stop();
  });
  loop.run();
  host.join();
  if (failed) return 1;
  if (ready_ms.empty()) {
    std::fprintf(stderr, "no frame with a capture stamp was ready\n");
    return 1;
  }
  std::printf("ready_ms p50 %.2f p95 %.2f max %.2f frames %zu\n", percentile(ready_ms, 0.5),
              percentile(ready_ms, 0.95), percentile(ready_ms, 1.0), ready_ms.size());
  return 0;
}
