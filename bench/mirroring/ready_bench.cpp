// Time from capture to the frame being ready to serve: the broadcast program's sample handler
// in this process, fed by the synthetic source (whose pictures carry their capture time), with
// its newest-frame slot watched every 100 µs (the resolution of the figures). What the receiver adds on top (its request
// interval, the network) is left out. Prints
//   ready_ms p50 X p95 Y max Z frames N
// Usage: mirroring-ready-bench SECONDS SOURCE    (SOURCE as pavonar-broadcast's --video)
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
#include <thread>
#include <vector>

#include "broadcast/sample_handler.h"
#include "platform/dispatch/main_loop.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SECONDS SOURCE\n", argv[0]);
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
          if (tjDecompress2(decoder, frame->data(), static_cast<unsigned long>(frame->size()),
                            grey.data(), kWidth, 0, kHeight, TJPF_GRAY, 0) == 0) {
            auto stamp = pavonar::replaykit::read_capture_stamp(grey.data(), kWidth, kHeight, kWidth);
            if (stamp && std::chrono::steady_clock::now() > counted)
              ready_ms.push_back(double(now - *stamp) / 1000.0);
          }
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
