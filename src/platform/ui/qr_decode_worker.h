#pragma once
// Decodes camera frames off the main thread at a bounded rate: a frame is taken only when the
// worker is idle and the last taken frame is at least `interval` old; the others are dropped,
// so a slow decode never queues frames up and the preview never waits for it. Results come
// on the main queue. Destroying the worker waits for a decode in progress.

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pavonar::ui {

class QrDecodeWorker {
 public:
  using ResultHandler = std::function<void(const std::vector<std::string>& texts)>;

  // `on_result` runs on the main queue for every decoded frame that held a QR code, unless
  // the worker is gone by then.
  QrDecodeWorker(std::chrono::milliseconds interval, ResultHandler on_result);
  ~QrDecodeWorker();
  QrDecodeWorker(const QrDecodeWorker&) = delete;
  QrDecodeWorker& operator=(const QrDecodeWorker&) = delete;

  // Main thread. True when the frame was taken for decoding.
  bool offer(const QImage& frame);

  // Frames decoded so far, and the time they took in total (any thread).
  size_t frames_decoded() const;
  std::chrono::microseconds decode_time() const;

 private:
  void run();

  const std::chrono::milliseconds interval_;
  // Shared with the main-queue blocks, which check that the worker still exists.
  std::shared_ptr<ResultHandler> on_result_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  QImage pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_taken_{};
  size_t frames_decoded_ = 0;
  std::chrono::microseconds decode_time_{0};
  std::thread thread_;
};

}  // namespace pavonar::ui
