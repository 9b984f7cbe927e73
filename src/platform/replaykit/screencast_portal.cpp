#include "platform/replaykit/screencast_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/foundation/atomic_file.h"
#include "platform/log/log.h"

namespace pavonar::replaykit {

// Owners of GLib's errors and variants (outside the unnamed namespace: Session holds them).
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";

// Method calls and the answers that need no person: a portal that takes longer is not
// working. Activating the portal and its desktop backend takes a few seconds at most.
constexpr int kCallTimeoutMs = 20'000;

// ScreenCast constants of the portal's interface.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
// Request answers: 0 success, 1 the user cancelled, 2 anything else.
constexpr uint32_t kResponseSuccess = 0;
constexpr uint32_t kResponseCancelled = 1;

const char* kInstallHint =
    "Install the portal of your desktop (xdg-desktop-portal with xdg-desktop-portal-gnome on "
    "GNOME, xdg-desktop-portal-kde on KDE Plasma, xdg-desktop-portal-wlr on wlroots desktops "
    "such as sway), then log out and in again.";

// Errors that mean nobody answers for the portal's name.
bool is_missing_portal(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

std::string read_token(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return token;
}

}  // namespace

std::string no_portal_message() {
  return std::string("Screen capture failed: no screen-sharing portal answers on this desktop "
                     "session. ") +
         kInstallHint;
}

std::string no_screen_cast_message() {
  return std::string("Screen capture failed: this desktop's portal does not offer screen "
                     "sharing. ") +
         kInstallHint;
}

std::string dialog_cancelled_message() {
  return "Screen capture cancelled: no screen was chosen in the desktop's \"Screen Share\" "
         "dialog. Start the broadcast again and choose the screen to mirror there.";
}

// The connection, the session's handle and the private main context that the portal's
// answers are dispatched on while open() waits for them.
struct ScreenCastPortal::Session {
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  std::string sender;  // our unique name as the portal's request paths spell it
  std::string handle;  // the session's object path once created
  unsigned next_token = 0;

  ~Session() {
    if (bus && !handle.empty()) {
      // Closing the session ends the cast at once; the connection going would as well.
      g_dbus_connection_call(bus, kPortalName, handle.c_str(), "org.freedesktop.portal.Session",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    if (bus) g_object_unref(bus);
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }

  std::string new_token() { return log::format("pavonar%u_%u", unsigned(getpid()), ++next_token); }

  // Calls a ScreenCast method that answers through a Request object and waits for the
  // answer: its response code and results, or none when the wait was interrupted, the call
  // failed (error set) or, when `bounded`, the portal did not answer in time.
  struct Answer {
    uint32_t code = 2;
    VariantPtr results;
  };
  std::optional<Answer> request(const char* method, GVariant* arguments_without_options,
                                GVariantBuilder* options, const std::string& token,
                                bool bounded, ErrorPtr& error);
};

namespace {

struct ResponseWait {
  bool done = false;
  bool timed_out = false;
  uint32_t code = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* wait = static_cast<ResponseWait*>(data);
  if (wait->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(parameters, "(u@a{sv})", &wait->code, &wait->results);
  wait->done = true;
}

gboolean on_timeout(gpointer data) {
  static_cast<ResponseWait*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

gboolean on_cancelled(GCancellable*, gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

std::optional<ScreenCastPortal::Session::Answer> ScreenCastPortal::Session::request(
    const char* method, GVariant* arguments_without_options, GVariantBuilder* options,
    const std::string& token, bool bounded, ErrorPtr& error) {
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  const std::string request_path =
      std::string("/org/freedesktop/portal/desktop/request/") + sender + "/" + token;

  // Subscribed before the call: the match rule reaches the bus ahead of the call on this
  // connection, so the answer cannot come first and be missed.
  ResponseWait wait;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", request_path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);

  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
  if (arguments_without_options) {
    GVariantIter iter;
    g_variant_iter_init(&iter, arguments_without_options);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
      g_variant_builder_add_value(&arguments, child);
      g_variant_unref(child);
    }
    g_variant_unref(g_variant_ref_sink(arguments_without_options));
  }
  g_variant_builder_add_value(&arguments, g_variant_builder_end(options));

  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, kScreenCast, method, g_variant_builder_end(&arguments),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, &raw);
  std::optional<Answer> answer;
  if (!reply) {
    error.reset(raw);
  } else {
    g_variant_unref(reply);
    GSource* timeout = nullptr;
    if (bounded) {
      timeout = g_timeout_source_new(kCallTimeoutMs);
      g_source_set_callback(timeout, on_timeout, &wait, nullptr);
      g_source_attach(timeout, context);
    }
    // Wakes the loop below when interrupt() cancels.
    GSource* cancel = g_cancellable_source_new(cancellable);
    g_source_set_callback(cancel, G_SOURCE_FUNC(on_cancelled), nullptr, nullptr);
    g_source_attach(cancel, context);
    while (!wait.done && !wait.timed_out && !g_cancellable_is_cancelled(cancellable))
      g_main_context_iteration(context, TRUE);
    g_source_destroy(cancel);
    g_source_unref(cancel);
    if (timeout) {
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
    if (wait.done) {
      answer = Answer{wait.code, VariantPtr(wait.results)};
      wait.results = nullptr;
    } else if (wait.timed_out) {
      error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the portal did not answer"));
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (wait.results) g_variant_unref(wait.results);
  return answer;
}

ScreenCastPortal::ScreenCastPortal(std::filesystem::path token_file)
    : token_file_(std::move(token_file)), session_(std::make_unique<Session>()) {}

ScreenCastPortal::~ScreenCastPortal() = default;

void ScreenCastPortal::interrupt() {
  interrupted_ = true;
  g_cancellable_cancel(session_->cancellable);
}

std::optional<ScreenCastPortal::Cast> ScreenCastPortal::open(std::string& error) {
  Session& s = *session_;
  // Signal subscriptions made from here on dispatch on the private context.
  g_main_context_push_thread_default(s.context);
  struct PopContext {
    GMainContext* context;
    ~PopContext() { g_main_context_pop_thread_default(context); }
  } pop{s.context};
  const auto stopped = [&] {
    error = "Screen capture stopped while waiting for the screen-sharing portal";
    return std::nullopt;
  };

  GError* raw = nullptr;
  if (!s.bus) {
    // A connection of our own: the cast lives as long as it does, and nobody else's
    // use of the shared one can end it.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, s.cancellable, &raw);
    if (address) {
      s.bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, s.cancellable, &raw);
      g_free(address);
    }
    if (!s.bus) {
      ErrorPtr failed(raw);
      if (interrupted_) return stopped();
      log::warning("No session bus for the screen-sharing portal: %s", failed->message);
      error = no_portal_message();
      return std::nullopt;
    }
    g_dbus_connection_set_exit_on_close(s.bus, FALSE);
    std::string name = g_dbus_connection_get_unique_name(s.bus);
    name.erase(0, 1);
    std::replace(name.begin(), name.end(), '.', '_');
    s.sender = name;
  }

  // What the portal offers: its interface version, the kinds of sources and cursor modes.
  auto property = [&](const char* name, ErrorPtr& failed) -> VariantPtr {
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        s.bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, s.cancellable, &e);
    if (!reply) {
      failed.reset(e);
      return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return VariantPtr(value);
  };
  ErrorPtr failed;
  VariantPtr version = property("version", failed);
  if (!version || !g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32)) {
    if (interrupted_) return stopped();
    log::warning("The screen-sharing portal did not answer: %s",
                 failed ? failed->message : "no version");
    error = failed && is_missing_portal(failed.get()) ? no_portal_message() : no_screen_cast_message();
    return std::nullopt;
  }
  const uint32_t portal_version = g_variant_get_uint32(version.get());
  VariantPtr sources = property("AvailableSourceTypes", failed);
  if (!sources || !g_variant_is_of_type(sources.get(), G_VARIANT_TYPE_UINT32) ||
      !(g_variant_get_uint32(sources.get()) & kSourceMonitor)) {
    if (interrupted_) return stopped();
    error = no_screen_cast_message();
    return std::nullopt;
  }
  bool embed_cursor = false;
  if (VariantPtr cursors = property("AvailableCursorModes", failed))
    embed_cursor = g_variant_is_of_type(cursors.get(), G_VARIANT_TYPE_UINT32) &&
                   (g_variant_get_uint32(cursors.get()) & kCursorEmbedded);
  const bool can_persist = portal_version >= 4;
  std::string token = can_persist ? read_token(token_file_) : "";

  // Tries once with the kept token and, when the desktop no longer takes it, once without
  // (the dialog shows).
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool with_token = !token.empty();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string session_token = s.new_token();
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    auto created = s.request("CreateSession", nullptr, &options, s.new_token(), true, failed);
    if (!created) {
      if (interrupted_) return stopped();
      log::warning("The screen-sharing portal did not create a session: %s",
                   failed ? failed->message : "no answer");
      error = failed && is_missing_portal(failed.get()) ? no_portal_message()
                                                        : no_screen_cast_message();
      return std::nullopt;
    }
    const gchar* handle = nullptr;
    if (created->code != kResponseSuccess ||
        !g_variant_lookup(created->results.get(), "session_handle", "&s", &handle)) {
      error = no_screen_cast_message();
      return std::nullopt;
    }
    s.handle = handle;

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (embed_cursor && portal_version >= 2)
      g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
    if (can_persist) {
      g_variant_builder_add(&options, "{sv}", "persist_mode",
                            g_variant_new_uint32(kPersistUntilRevoked));
      if (with_token)
        g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
    }
    auto selected = s.request("SelectSources", g_variant_new("(o)", s.handle.c_str()), &options,
                              s.new_token(), true, failed);
    if (!selected || selected->code != kResponseSuccess) {
      if (interrupted_) return stopped();
      log::warning("The screen-sharing portal refused the choice of a monitor: %s",
                   failed ? failed->message : "refused");
      error = no_screen_cast_message();
      return std::nullopt;
    }

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Unbounded: the dialog waits for the user.
    auto started = s.request("Start", g_variant_new("(os)", s.handle.c_str(), ""), &options,
                             s.new_token(), false, failed);
    if (!started) {
      if (interrupted_) return stopped();
      log::warning("The screen-sharing portal did not start: %s",
                   failed ? failed->message : "no answer");
      error = failed && is_missing_portal(failed.get()) ? no_portal_message()
                                                        : no_screen_cast_message();
      return std::nullopt;
    }
    if (started->code == kResponseCancelled) {
      error = dialog_cancelled_message();
      return std::nullopt;
    }
    GVariant* streams = nullptr;
    if (started->code != kResponseSuccess ||
        !(streams = g_variant_lookup_value(started->results.get(), "streams",
                                            G_VARIANT_TYPE("a(ua{sv})"))) ||
        g_variant_n_children(streams) == 0) {
      if (streams) g_variant_unref(streams);
      // A token the desktop no longer takes: forget it and ask the user.
      std::error_code ignored;
      std::filesystem::remove(token_file_, ignored);
      g_dbus_connection_call_sync(s.bus, kPortalName, s.handle.c_str(),
                                  "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
      s.handle.clear();
      if (with_token) {
        log::nslog("The desktop did not take the kept screen choice; asking again");
        token.clear();
        continue;
      }
      log::warning("The screen-sharing portal ended the request (answer %u)", started->code);
      error = "Screen capture failed: the desktop refused to share the screen.";
      return std::nullopt;
    }

    Cast cast;
    cast.cursor_embedded = embed_cursor;
    VariantPtr stream(g_variant_get_child_value(streams, 0));
    g_variant_unref(streams);
    GVariant* properties = nullptr;
    g_variant_get(stream.get(), "(u@a{sv})", &cast.node_id, &properties);
    VariantPtr props(properties);
    g_variant_lookup(props.get(), "size", "(ii)", &cast.width, &cast.height);

    const gchar* new_token = nullptr;
    if (g_variant_lookup(started->results.get(), "restore_token", "&s", &new_token) && *new_token) {
      if (auto written = foundation::write_file_atomically(token_file_, std::string(new_token) + "\n"))
        log::warning("Cannot keep the screen choice in %s: %s", token_file_.c_str(),
                     written.message().c_str());
      else
        std::filesystem::permissions(token_file_, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);
    }

    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        s.bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", s.handle.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, s.cancellable, &raw);
    if (!reply) {
      ErrorPtr e(raw);
      if (interrupted_) return stopped();
      error = log::format("Screen capture failed: the portal gave no PipeWire connection (%s). "
                          "Install pipewire and start it with the desktop session.",
                          e->message);
      return std::nullopt;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    cast.pipewire_fd = fds ? g_unix_fd_list_get(fds, index, &raw) : -1;
    if (fds) g_object_unref(fds);
    if (cast.pipewire_fd < 0) {
      if (raw) g_error_free(raw);
      error = "Screen capture failed: the portal gave no PipeWire connection.";
      return std::nullopt;
    }
    return cast;
  }
  error = "Screen capture failed: the desktop refused to share the screen.";
  return std::nullopt;
}

}  // namespace pavonar::replaykit
