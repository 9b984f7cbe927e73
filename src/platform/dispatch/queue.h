#pragma once
// Dispatch queues: blocks submitted to a queue run on its threads; a serial queue runs one
// block at a time in submission order; the main queue runs blocks on the main loop's thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace pavonar::dispatch {

using Block = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  virtual ~Queue() = default;
  virtual void async(Block block) = 0;
  // Submits the block after the delay (measured on the steady clock).
  virtual void after(Duration delay, Block block);
  virtual const std::string& label() const = 0;
  // True while the calling thread runs a block of this queue (directly or through a serial
  // queue that targets it).
  bool is_current() const;
  // Runs the block on the queue and waits for it. Never call it for a queue the caller runs on.
  void sync(Block block);
};

using QueuePtr = std::shared_ptr<Queue>;

enum class Priority { high, normal, low, background };

// The concurrent global queue of a priority; lives for the whole process.
QueuePtr global_queue(Priority priority = Priority::normal);

// A new serial queue; its blocks run on the target (by default the normal global queue).
QueuePtr make_serial_queue(std::string label, QueuePtr target = nullptr);

// The queue of the main loop (see main_loop.h).
QueuePtr main_queue();

// Always asynchronous, also when called on the main thread; an empty block is ignored.
void dispatch_on_main(Block block);

namespace detail {
// Marks the calling thread as running blocks of `queue` for the scope's duration.
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const Queue* queue);
  ~CurrentQueueScope();
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  const CurrentQueueScope* previous_;
  const Queue* queue_;
  friend bool is_running(const Queue*);
};
bool is_running(const Queue* queue);
// Calls `fn` on a shared timer thread after `delay`.
void call_after(Duration delay, Block fn);
}  // namespace detail

}  // namespace pavonar::dispatch
