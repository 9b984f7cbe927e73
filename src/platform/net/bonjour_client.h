#pragma once
// The process's one connection to the Avahi daemon: an Avahi client on a thread of its own.
// Browsers and resolutions run every Avahi call through `locked`, on the caller's thread with
// that thread's lock held; Avahi's callbacks run on its thread with the lock held.

#include <functional>

#include <avahi-client/client.h>
#include <avahi-common/watch.h>

namespace pavonar::net::bonjour {

// Told, on the Avahi thread, when the daemon's service becomes usable and when it goes.
class ClientListener {
 public:
  virtual ~ClientListener() = default;
  virtual void clientRunning(AvahiClient* client) = 0;
  // Every Avahi object made with the old client is gone (or is about to go with it).
  virtual void clientLost() = 0;
};

enum class Connect { yes, no };

// Runs `block` with the lock held and the client while the daemon's service runs, else
// nullptr. With Connect::yes a client is made first when there is none (when no daemon can be
// reached, one line is logged until one can). Never call it from an Avahi callback.
void locked(Connect connect, const std::function<void(AvahiClient* running_client)>& block);

// The Avahi error of the last failed connection (AVAHI_ERR_NO_DAEMON while waiting for a
// daemon, AVAHI_ERR_ACCESS_DENIED when the bus refuses us the daemon); use it inside `locked`.
int last_error();

// The poll of the Avahi thread, for time-outs; use it with the lock held.
const AvahiPoll* poll_api();

// Listeners are added and removed with the lock held (inside `locked`).
void add_listener(ClientListener* listener);
void remove_listener(ClientListener* listener);

}  // namespace pavonar::net::bonjour
