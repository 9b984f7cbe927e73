#pragma once
// The in-app notification centre: posts are delivered synchronously, on the posting thread,
// to the observers registered for that name (or for every name) and that sender (or any) at
// the moment of the post.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pavonar::foundation {

struct Notification {
  std::string name;
  std::shared_ptr<void> object;            // the sender, or nullptr
  nlohmann::ordered_json user_info;        // may be null
  std::any extra;                          // typed payloads that do not fit JSON
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using Token = std::uint64_t;

  static NotificationCenter& default_center();

  // Empty name: every name. nullptr sender: any sender.
  Token add_observer(const std::string& name, const void* sender, Handler handler);
  void remove_observer(Token token);
  // Removes every observer registered under `owner` (see add_observer_for).
  void remove_observers(const void* owner, const std::string& name = {});
  Token add_observer_for(const void* owner, const std::string& name, const void* sender,
                         Handler handler);

  void post(const Notification& notification);
  void post(const std::string& name, std::shared_ptr<void> object = nullptr,
            nlohmann::ordered_json user_info = nullptr);

 private:
  struct Observer {
    Token token;
    const void* owner;
    std::string name;
    const void* sender;
    std::shared_ptr<Handler> handler;
  };
  std::mutex mutex_;
  std::vector<Observer> observers_;
  Token next_ = 1;
};

}  // namespace pavonar::foundation
