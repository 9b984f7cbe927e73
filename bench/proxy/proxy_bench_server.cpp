// Starts the broadcast program's proxy server with one fixed frame in the newest-frame slot
// and serves it until SIGINT/SIGTERM. Prints "PORT <n>" on stdout once listening. Its log
// lines go to stderr as the broadcast program's do.
// Usage: proxy-bench-server <frame.jpg>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "broadcast/sample_handler.h"
#include "platform/dispatch/main_loop.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <frame.jpg>\n", argv[0]);
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  pavonar::foundation::Data frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (frame.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The handler is started and finished off the main thread, as the broadcast host does:
  // both wait for work they hand to the main loop, which runs on this thread meanwhile.
  auto& loop = pavonar::dispatch::main_loop();
  auto handler = std::make_shared<pavonar::broadcast::SampleHandler>();
  std::thread host([&] {
    handler->broadcastStartedWithSetupInfo(nlohmann::ordered_json::object());
    handler->screenData().replace(pavonar::foundation::make_data(std::move(frame)));
    std::printf("PORT %hu\n", handler->proxyPort());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    handler->broadcastFinished();
    loop.stop();
  });
  loop.run();
  host.join();
  return 0;
}
