#include "platform/foundation/notification_center.h"

#include <algorithm>

namespace pavonar::foundation {

NotificationCenter& NotificationCenter::default_center() {
  // Never destroyed: objects that live until the process exits (the shared discovery
  // manager and its devices) still remove their observers from it when they go.
  static NotificationCenter* const center = new NotificationCenter();
  return *center;
}

NotificationCenter::Token NotificationCenter::add_observer(const std::string& name,
                                                           const void* sender, Handler handler) {
  return add_observer_for(nullptr, name, sender, std::move(handler));
}

NotificationCenter::Token NotificationCenter::add_observer_for(const void* owner,
                                                               const std::string& name,
                                                               const void* sender,
                                                               Handler handler) {
  std::lock_guard lock(mutex_);
  Token token = next_++;
  observers_.push_back(
      Observer{token, owner, name, sender, std::make_shared<Handler>(std::move(handler))});
  return token;
}

void NotificationCenter::remove_observer(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::remove_observers(const void* owner, const std::string& name) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const Observer& o) {
    return o.owner == owner && (name.empty() || o.name == name);
  });
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object,
                              nlohmann::ordered_json user_info) {
  post(Notification{name, std::move(object), std::move(user_info), {}});
}

void NotificationCenter::post(const Notification& notification) {
  // Handlers run outside the lock, so they may add or remove observers and post again.
  std::vector<std::shared_ptr<Handler>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_) {
      bool name_matches = o.name.empty() || o.name == notification.name;
      bool sender_matches = !o.sender || o.sender == notification.object.get();
      if (name_matches && sender_matches) matching.push_back(o.handler);
    }
  }
  // Every observer registered when the post began hears it, also one that an earlier handler
  // of this post removed: a device that observes once per connect disconnects once per
  // observation although its first disconnect ends them all. Handlers hold their owners weakly.
  for (const auto& handler : matching) (*handler)(notification);
}

}  // namespace pavonar::foundation
