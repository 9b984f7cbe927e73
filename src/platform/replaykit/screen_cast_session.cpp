#include "platform/replaykit/screen_cast_session.h"

#include <unistd.h>

#include <algorithm>

#include "platform/log/log.h"
#include "platform/replaykit/portal_backend.h"
#include "platform/replaykit/portal_messages.h"

namespace pavonar::replaykit {
namespace {

constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";

void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  auto* gone = static_cast<std::string*>(data);  // the cast's `gone`
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (*old_owner && !*new_owner && gone->empty()) *gone = name;
}

void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       gpointer data) {
  *static_cast<bool*>(data) = true;  // the cast's `session_closed`
}

void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  *static_cast<bool*>(data) = true;  // the cast's `bus_closed`
}

}  // namespace

ScreenCastSession::ScreenCastSession(std::chrono::milliseconds call_timeout) {
  link.context = g_main_context_new();
  link.cancellable = g_cancellable_new();
  link.timeout_ms = int(call_timeout.count());
}

ScreenCastSession::~ScreenCastSession() {
  if (link.bus) {
    for (guint watch : {portal_watch, backend_watch, closed_watch})
      if (watch) g_dbus_connection_signal_unsubscribe(link.bus, watch);
    if (bus_closed_handler) g_signal_handler_disconnect(link.bus, bus_closed_handler);
    close_session();
    // Our own connection: closing it also ends whatever the portal still holds for us.
    g_dbus_connection_close_sync(link.bus, nullptr, nullptr);
    // Signals already queued for the watches are dispatched while their targets still exist.
    while (g_main_context_iteration(link.context, FALSE)) {
    }
    g_object_unref(link.bus);
  }
  if (pipewire_fd >= 0) ::close(pipewire_fd);
  g_object_unref(link.cancellable);
  g_main_context_unref(link.context);
}

bool ScreenCastSession::connect(ErrorPtr& error) {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, link.cancellable, &raw);
  if (address) {
    link.bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, link.cancellable, &raw);
    g_free(address);
  }
  if (!link.bus) {
    error.reset(raw);
    return false;
  }
  g_dbus_connection_set_exit_on_close(link.bus, FALSE);
  bus_closed_handler = g_signal_connect(link.bus, "closed", G_CALLBACK(on_bus_closed), &bus_closed);
  std::string name = g_dbus_connection_get_unique_name(link.bus);
  name.erase(0, 1);
  std::replace(name.begin(), name.end(), '.', '_');
  link.sender = name;
  return true;
}

void ScreenCastSession::watch_name(const std::string& name, guint& watch) {
  watch = g_dbus_connection_signal_subscribe(link.bus, kBusDaemon, kBusDaemon, "NameOwnerChanged",
                                             "/org/freedesktop/DBus", name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
                                             on_name_owner_changed, &gone, nullptr);
}

void ScreenCastSession::adopt_session(const std::string& session_handle) {
  handle = session_handle;
  session_closed = false;
  closed_watch = g_dbus_connection_signal_subscribe(link.bus, kPortalName, kSessionInterface, "Closed",
                                                     handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     on_session_closed, &session_closed, nullptr);
}

void ScreenCastSession::close_session() {
  if (closed_watch) g_dbus_connection_signal_unsubscribe(link.bus, closed_watch);
  closed_watch = 0;
  if (handle.empty()) return;
  // A session the desktop closed, or whose portal is gone, is not there to close; no portal
  // is started just to close one.
  if (!session_closed && gone != kPortalName && !g_dbus_connection_is_closed(link.bus)) {
    GVariant* reply = g_dbus_connection_call_sync(link.bus, kPortalName, handle.c_str(), kSessionInterface,
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  link.timeout_ms, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  handle.clear();
}

bool ScreenCastSession::follow_backend() {
  // The portal runs the backend it hands the cast to: the first of the desktop's that runs.
  for (const auto& name : screen_cast_backends())
    if (link.name_has_owner(name)) {
      backend = name;
      break;
    }
  if (backend.empty()) return true;  // none that we know of: the portal is followed still
  watch_name(backend, backend_watch);
  // It may have gone between the look and the watch.
  if (link.name_has_owner(backend)) return true;
  if (gone.empty()) gone = backend;
  return false;
}

bool ScreenCastSession::backend_alive() {
  over();  // what is pending first
  if (!gone.empty()) return gone != backend;
  if (backend.empty() || bus_closed || g_dbus_connection_is_closed(link.bus)) return true;  // cannot tell
  if (link.name_has_owner(backend)) return true;
  gone = backend;
  return false;
}

bool ScreenCastSession::over() {
  while (g_main_context_iteration(link.context, FALSE)) {
  }
  return session_closed || !gone.empty() || bus_closed || g_dbus_connection_is_closed(link.bus);
}

std::optional<CaptureSource::End> ScreenCastSession::ended(std::chrono::milliseconds wait) {
  if (!link.bus || handle.empty()) return std::nullopt;
  if (!over() && wait.count() > 0) {
    bool timed_out = false;
    GSource* timeout = g_timeout_source_new(guint(wait.count()));
    g_source_set_callback(
        timeout, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
        &timed_out, nullptr);
    g_source_attach(timeout, link.context);
    // Each signal that ends the cast is dispatched on this context and wakes it; over()
    // dispatches what is pending, the time-out too, so it is asked first.
    for (;;) {
      const bool is_over = over();
      if (is_over || timed_out) break;
      g_main_context_iteration(link.context, TRUE);
    }
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  std::optional<CaptureSource::End> end;
  if (session_closed)
    end = CaptureSource::End{sharing_stopped_message(), false};
  else if (!gone.empty())
    end = CaptureSource::End{portal_gone_message(gone), true};
  else if (bus_closed || g_dbus_connection_is_closed(link.bus))
    end = CaptureSource::End{"Screen capture failed: the connection to the desktop session's bus closed.", true};
  if (end && !end_logged) {
    end_logged = true;
    if (session_closed)
      log::nslog("The desktop closed the screen-sharing session %s", handle.c_str());
    else if (!gone.empty())
      log::nslog("%s lost its owner on the session bus: the screen cast is over", gone.c_str());
    else
      log::nslog("The session bus connection of the screen cast closed");
  }
  return end;
}

}  // namespace pavonar::replaykit
