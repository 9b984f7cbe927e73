/*
 * Makes one call to the screen cast portal and waits for its answer, which comes in two steps: a
 * method reply, then a Response signal on a request object. request_portal() subscribes to the
 * signal, calls, and runs the link's main context until the answer, a timeout, a cancel or the
 * caller's `over` ends the wait. The callbacks only leave their outcome in a ResponseWait on its
 * stack. The remaining functions sort a GError into the causes that unanswered_message() and
 * is_refusal() tell apart.
 */
#include "platform/replaykit/portal_request.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/log/log.h"
#include "platform/replaykit/portal_messages.h"

namespace pavonar::replaykit {
namespace {

constexpr const char* kDBusName = "org.freedesktop.DBus";
constexpr const char* kDBusPath = "/org/freedesktop/DBus";

// An error made locally, not received over D-Bus, has no remote name and never matches. The
// returned name is a copy, hence the g_free().
bool remote_error_starts_with(const GError* error, std::string_view prefix) {
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool matches = remote && std::string_view(remote).starts_with(prefix);
  g_free(remote);
  return matches;
}

// Looks at the codes GLib maps first, then at the remote name, since errors GLib does not know
// arrive without a code of their own.
bool is_spawn_failure(const GError* error) {
  if (error->domain == G_DBUS_ERROR)
    switch (error->code) {
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        break;
    }
  // Activation through systemd fails with systemd's own errors.
  return remote_error_starts_with(error, "org.freedesktop.DBus.Error.Spawn.") ||
         remote_error_starts_with(error, "org.freedesktop.systemd1.");
}

// Timeouts come under different codes: the bus's own, GLib's for a call that waited too long, and
// the one request_portal() sets when no Response came.
bool is_timeout(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

bool is_no_owner(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

bool is_bus_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED);
}

// `code` and `results` mean something only once `done` is set. `results` holds a reference that
// request_portal() must hand on or drop.
struct ResponseWait {
  bool done = false;
  bool timed_out = false;
  uint32_t code = 2;
  GVariant* results = nullptr;
};

void on_request_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto* wait = static_cast<ResponseWait*>(data);
  // Only the first Response counts; a second would overwrite `results` and leak the reference it
  // holds.
  if (wait->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(parameters, "(u@a{sv})", &wait->code, &wait->results);
  wait->done = true;
}

gboolean on_request_timeout(gpointer data) {
  static_cast<ResponseWait*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

// Only wakes the waiting loop.
gboolean on_request_cancelled(GCancellable*, gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

// The process id keeps tokens of different processes apart, the counter those of one link: process
// 4242 with `tokens` at 0 gives "pavonar4242_1".
std::string PortalLink::new_token() { return log::format("pavonar%u_%u", unsigned(getpid()), ++tokens); }

bool PortalLink::name_has_owner(const std::string& name) const {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kDBusName, kDBusPath, kDBusName, "NameHasOwner", g_variant_new("(s)", name.c_str()),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  // A failed call reads the same as a name without an owner.
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool PortalLink::name_is_activatable(const std::string& name) const {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kDBusName, kDBusPath, kDBusName, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (!reply) return true;  // the bus did not say: no reason to call the portal missing
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  // "&s" lends a string that belongs to `reply`, so the comparison has to be done before `reply`
  // is released.
  const gchar* one = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &one)) found = name == one;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// An answer is returned whatever its response code, so the caller must check that. No answer with
// `error` set means the call failed or timed out; no answer with `error` empty means it was
// cancelled or `over` said to stop. Both `arguments` and `options` are used up by the call.
std::optional<PortalAnswer> request_portal(PortalLink& link, const char* method, GVariant* arguments,
                                           GVariantBuilder* options, bool person_asked,
                                           const std::function<bool()>& over, ErrorPtr& error) {
  error.reset();
  const std::string token = link.new_token();
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The portal derives the request's path from the caller's bus name and the token, which is why
  // it can be known before the call. `link.sender` must already be in the form used in such paths.
  const std::string request_path = std::string(kPortalPath) + "/request/" + link.sender + "/" + token;

  // Subscribed before the call: the match rule reaches the bus ahead of the call on this
  // connection, so the answer cannot come first and be missed.
  ResponseWait wait;
  // GLib delivers the signal on the context that is the thread's default at this moment, so that
  // has to be `link.context`, or the loop below would never see the answer. `wait` lives on this
  // stack, so every way out must pass the unsubscribe at the end.
  const guint subscription = g_dbus_connection_signal_subscribe(
      link.bus, kPortalName, "org.freedesktop.portal.Request", "Response", request_path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_request_response, &wait, nullptr);

  // The method takes its options as the last argument: arguments (o, s) are rebuilt as (o, s,
  // a{sv}).
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE_TUPLE);
  if (arguments) {
    GVariantIter iter;
    g_variant_iter_init(&iter, arguments);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
      g_variant_builder_add_value(&all, child);
      g_variant_unref(child);
    }
    // Sinking first turns a floating reference into an ordinary one, which the unref then drops.
    g_variant_unref(g_variant_ref_sink(arguments));
  }
  g_variant_builder_add_value(&all, g_variant_builder_end(options));

  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      link.bus, kPortalName, kPortalPath, kScreenCastInterface, method, g_variant_builder_end(&all),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, link.timeout_ms, link.cancellable, &raw);
  std::optional<PortalAnswer> answer;
  if (!reply) {
    // A cancel is not reported as an error. Otherwise `error` takes over `raw`.
    if (!g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CANCELLED)) error.reset(raw);
    else g_error_free(raw);
  } else {
    g_variant_unref(reply);
    GSource* timeout = nullptr;
    // A person may leave the dialog open for as long as they like, so only requests that ask
    // nobody get a time limit. It starts anew here, after the one on the method reply.
    if (!person_asked) {
      timeout = g_timeout_source_new(guint(link.timeout_ms));
      g_source_set_callback(timeout, on_request_timeout, &wait, nullptr);
      g_source_attach(timeout, link.context);
    }
    GSource* cancel = g_cancellable_source_new(link.cancellable);
    g_source_set_callback(cancel, G_SOURCE_FUNC(on_request_cancelled), nullptr, nullptr);
    g_source_attach(cancel, link.context);
    // Every signal that may end the wait is dispatched on this context and wakes it. `over`
    // may dispatch what is pending, the answer too: it is asked first.
    for (;;) {
      const bool given_up = over();
      if (wait.done || wait.timed_out || given_up || g_cancellable_is_cancelled(link.cancellable)) break;
      // Blocks until something is dispatched on this context, so a change that `over` should
      // notice must also wake it.
      g_main_context_iteration(link.context, TRUE);
    }
    // Destroyed before `wait` goes out of scope, because the timeout's callback writes to it.
    for (GSource* source : {cancel, timeout}) {
      if (!source) continue;
      g_source_destroy(source);
      g_source_unref(source);
    }
    // An answer that arrived counts even if the timeout or a cancel came in the same round.
    if (wait.done) {
      answer = PortalAnswer{wait.code, VariantPtr(wait.results)};
      // The answer now owns the reference; clearing it keeps the cleanup below from dropping it a
      // second time.
      wait.results = nullptr;
    } else if (wait.timed_out) {
      error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the portal did not answer %s", method));
    }
  }
  g_dbus_connection_signal_unsubscribe(link.bus, subscription);
  if (wait.results) g_variant_unref(wait.results);
  return answer;
}

// Empty when there is no error, or when the error is a reply of some other kind, which the caller
// has to explain itself.
std::string unanswered_message(const PortalLink& link, const GError* error) {
  if (!error) return {};
  // Nobody owns the name: if the bus could have started the portal it is installed but not
  // running, otherwise it is missing.
  if (is_no_owner(error))
    return link.name_is_activatable(kPortalName)
               ? portal_not_answering_message("it is not running and was not started")
               : portal_not_installed_message();
  if (is_spawn_failure(error)) return portal_not_answering_message("it could not be started");
  // Whole seconds, at least 1: 25000 ms reads as 25, and 500 ms as 1 instead of 0.
  if (is_timeout(error))
    return portal_not_answering_message(
        log::format("no answer within %d seconds", std::max(1, link.timeout_ms / 1000)));
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
    return portal_not_answering_message("it went away without answering");
  if (is_bus_gone(error)) return portal_not_answering_message("the session bus closed");
  return {};
}

// `error` must not be null. The portal's NotAllowed is recognised by its remote name, as GLib has
// no code for it.
bool is_refusal(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
         remote_error_starts_with(error, "org.freedesktop.portal.Error.NotAllowed");
}

}  // namespace pavonar::replaykit
