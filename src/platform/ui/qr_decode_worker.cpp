/*
 * Decodes frames on one thread that sleeps until a frame or a stop request wakes it. offer() fills
 * a one-frame slot and sets busy_; run() empties the slot, decodes without holding the lock and
 * then clears busy_, so at most one frame is in flight. One mutex guards the slot, the flags and
 * the totals.
 */
#include "platform/ui/qr_decode_worker.h"

#include "platform/dispatch/queue.h"
#include "platform/ui/qr_code_decoder.h"

namespace pavonar::ui {

QrDecodeWorker::QrDecodeWorker(std::chrono::milliseconds interval, ResultHandler on_result)
    : interval_(interval), on_result_(std::make_shared<ResultHandler>(std::move(on_result))) {
  // Started in the body, when the members run() uses are already initialized.
  thread_ = std::thread([this] { run(); });
}

QrDecodeWorker::~QrDecodeWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool QrDecodeWorker::offer(const QImage& frame) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (busy_ || frame.isNull() || now - last_taken_ < interval_) return false;
    busy_ = true;
    last_taken_ = now;
    pending_ = frame;  // shares the pixels; the main thread does not change them afterwards
  }
  wake_.notify_one();
  return true;
}

size_t QrDecodeWorker::frames_decoded() const {
  std::lock_guard lock(mutex_);
  return frames_decoded_;
}

std::chrono::microseconds QrDecodeWorker::decode_time() const {
  std::lock_guard lock(mutex_);
  return decode_time_;
}

void QrDecodeWorker::run() {
  std::weak_ptr<ResultHandler> handler = on_result_;
  for (;;) {
    QImage frame;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !pending_.isNull(); });
      // Checked before the frame, so a frame still waiting at destruction is dropped undecoded.
      if (stopping_) return;
      frame = std::move(pending_);
      // A slot left non-null would satisfy the wait again at once.
      pending_ = QImage();
    }
    const auto start = std::chrono::steady_clock::now();
    auto texts = decode_qr_codes(frame);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
      ++frames_decoded_;
      decode_time_ += took;
    }
    if (!texts.empty()) {
      dispatch::dispatch_on_main([handler, texts = std::move(texts)] {
        if (auto on_result = handler.lock(); on_result && *on_result) (*on_result)(texts);
      });
    }
  }
}

}  // namespace pavonar::ui
