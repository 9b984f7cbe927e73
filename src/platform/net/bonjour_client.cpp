#include "platform/net/bonjour_client.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include "platform/log/log.h"

namespace pavonar::net::bonjour {
namespace {

// Everything below the poll is guarded by the Avahi thread's lock.
struct State {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  bool running = false;
  bool failed = false;  // the client gave up; a new one is made at the next use
  bool unreachable_logged = false;
  int last_error = AVAHI_OK;
  std::vector<ClientListener*> listeners;
};

// Lives until the process ends: the Avahi thread may still call in while statics go.
State& state() {
  static State* instance = new State;
  return *instance;
}

void log_unreachable(int error) {
  State& s = state();
  s.last_error = error;
  if (s.unreachable_logged) return;
  s.unreachable_logged = true;
  log::warning("Bonjour: the Avahi daemon cannot be reached (%s); nothing is found until it runs",
             avahi_strerror(error));
}

void lose_client() {
  State& s = state();
  if (!s.running) return;
  s.running = false;
  // A listener may remove itself while told.
  auto listeners = s.listeners;
  for (ClientListener* listener : listeners)
    if (std::find(s.listeners.begin(), s.listeners.end(), listener) != s.listeners.end()) listener->clientLost();
}

void client_changed(AvahiClient* client, AvahiClientState client_state, void* /*userdata*/) {
  State& s = state();
  switch (client_state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION: {
      // The daemon answers; browsing works whatever its host name is doing.
      if (s.running) return;
      s.running = true;
      s.unreachable_logged = false;
      s.last_error = AVAHI_OK;
      auto listeners = s.listeners;
      for (ClientListener* listener : listeners)
        if (std::find(s.listeners.begin(), s.listeners.end(), listener) != s.listeners.end())
          listener->clientRunning(client);
      return;
    }
    case AVAHI_CLIENT_CONNECTING:
      lose_client();
      log_unreachable(AVAHI_ERR_NO_DAEMON);
      return;
    case AVAHI_CLIENT_FAILURE:
      lose_client();
      s.failed = true;
      log_unreachable(avahi_client_errno(client));
      return;
  }
}

}  // namespace

void locked(Connect connect, const std::function<void(AvahiClient*)>& block) {
  static std::once_flag started;
  State& s = state();
  std::call_once(started, [&] {
    s.poll = avahi_threaded_poll_new();
    if (s.poll && avahi_threaded_poll_start(s.poll) < 0) {
      avahi_threaded_poll_free(s.poll);
      s.poll = nullptr;
    }
    if (!s.poll) log::warning("Bonjour: cannot start the Avahi thread; nothing is found");
  });
  if (!s.poll) {
    block(nullptr);
    return;
  }
  avahi_threaded_poll_lock(s.poll);
  if (connect == Connect::yes) {
    if (s.failed && s.client) {
      avahi_client_free(s.client);
      s.client = nullptr;
    }
    s.failed = false;
    if (!s.client) {
      int error = 0;
      // NO_FAIL: a missing daemon leaves the client waiting for it instead of failing.
      s.client = avahi_client_new(avahi_threaded_poll_get(s.poll), AVAHI_CLIENT_NO_FAIL, client_changed, nullptr, &error);
      if (!s.client) log_unreachable(error);
    }
  }
  block(s.running && !s.failed ? s.client : nullptr);
  avahi_threaded_poll_unlock(s.poll);
}

int last_error() { return state().last_error; }

const AvahiPoll* poll_api() { return state().poll ? avahi_threaded_poll_get(state().poll) : nullptr; }

void add_listener(ClientListener* listener) {
  auto& listeners = state().listeners;
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
}

void remove_listener(ClientListener* listener) {
  auto& listeners = state().listeners;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

}  // namespace pavonar::net::bonjour
