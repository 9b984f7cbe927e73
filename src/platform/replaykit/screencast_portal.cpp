#include "platform/replaykit/screencast_portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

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
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// The interface a desktop backend names in its .portal file when it does screen casts.
constexpr std::string_view kBackendScreenCast = "org.freedesktop.impl.portal.ScreenCast";

// ScreenCast constants of the portal's interface.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
// Request answers: 0 success, 1 the user cancelled, 2 anything else.
constexpr uint32_t kResponseSuccess = 0;
constexpr uint32_t kResponseCancelled = 1;

// A kept token larger than this is not one.
constexpr std::size_t kTokenFileMaxBytes = 4096;

const char* kInstallHint =
    "Install the portal of your desktop (xdg-desktop-portal with xdg-desktop-portal-gnome on "
    "GNOME, xdg-desktop-portal-kde on KDE Plasma, xdg-desktop-portal-wlr on wlroots desktops "
    "such as sway), then log out and in again.";

bool has_remote_prefix(const GError* error, std::string_view prefix) {
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool matches = remote && std::string_view(remote).substr(0, prefix.size()) == prefix;
  g_free(remote);
  return matches;
}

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
  return has_remote_prefix(error, "org.freedesktop.DBus.Error.Spawn.") ||
         has_remote_prefix(error, "org.freedesktop.systemd1.");
}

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

enum class TokenState { none, usable, damaged };

// The kept token, checked: a token that cannot be read, is not UTF-8 text or is not of the
// portal's form is never sent (`problem` says what is wrong with it).
TokenState read_token(const std::filesystem::path& file, std::string& token, std::string& problem) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return TokenState::none;
  std::ifstream in(file, std::ios::binary);
  std::string bytes(kTokenFileMaxBytes + 1, '\0');
  if (in) in.read(bytes.data(), std::streamsize(bytes.size()));
  if (!in && !in.eof()) {
    problem = "cannot be read";
    return TokenState::damaged;
  }
  bytes.resize(std::size_t(in.gcount()));
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) {
    problem = "is not UTF-8 text";
    return TokenState::damaged;
  }
  if (!is_restore_token(bytes)) {
    problem = "is not a token the desktop gives";
    return TokenState::damaged;
  }
  token = std::move(bytes);
  return TokenState::usable;
}

void forget_token(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error)
    log::warning("Cannot delete the kept screen choice %s: %s", file.c_str(), error.message().c_str());
}

// The folders the portal reads its desktop backends' .portal files from.
std::vector<std::filesystem::path> portal_folders() {
  if (const char* dir = std::getenv("XDG_DESKTOP_PORTAL_DIR"); dir && *dir) return {dir};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::vector<std::filesystem::path> folders;
  std::istringstream in(list);
  for (std::string dir; std::getline(in, dir, ':');)
    if (!dir.empty()) folders.push_back(std::filesystem::path(dir) / "xdg-desktop-portal" / "portals");
  return folders;
}

// The bus names of the desktop backends that say they do screen casts.
std::vector<std::string> screen_cast_backends() {
  std::vector<std::string> names;
  for (const auto& folder : portal_folders()) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".portal") continue;
      std::ifstream in(entry.path());
      std::string name;
      bool casts = false;
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("DBusName=", 0) == 0) name = line.substr(9);
        if (line.rfind("Interfaces=", 0) == 0) {
          std::istringstream interfaces(line.substr(11));
          for (std::string one; std::getline(interfaces, one, ';');)
            casts = casts || one == kBackendScreenCast;
        }
      }
      if (casts && g_dbus_is_name(name.c_str()) && !g_dbus_is_unique_name(name.c_str()) &&
          std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
  }
  return names;
}

}  // namespace

bool is_restore_token(const std::string& token) {
  // 8-4-4-4-12 hexadecimal digits, as g_uuid_string_random() writes them.
  if (token.size() != 36) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? token[i] != '-' : !g_ascii_isxdigit(token[i])) return false;
  }
  return true;
}

std::string no_portal_message() {
  return std::string("Screen capture failed: no screen-sharing portal answers on this desktop "
                     "session. ") +
         kInstallHint;
}

std::string portal_not_installed_message() {
  return std::string("Screen capture failed: no screen-sharing portal is installed for this "
                     "desktop session. ") +
         kInstallHint;
}

std::string portal_not_answering_message(const std::string& what) {
  return "Screen capture failed: the desktop's screen-sharing portal is installed but did not "
         "answer (" +
         what +
         "). Start the broadcast again; if it fails again, restart the portal with "
         "\"systemctl --user restart xdg-desktop-portal\" or log out and in again.";
}

std::string no_screen_cast_message() {
  return std::string("Screen capture failed: this desktop's portal does not offer screen "
                     "sharing. ") +
         kInstallHint;
}

std::string screen_share_refused_message() {
  return "Screen capture failed: the desktop refused to share the screen.";
}

std::string dialog_cancelled_message() {
  return "Screen capture cancelled: no screen was chosen in the desktop's \"Screen Share\" "
         "dialog. Start the broadcast again and choose the screen to mirror there.";
}

std::string sharing_stopped_message() {
  return "Screen capture ended: sharing the screen was stopped on the desktop.";
}

std::string portal_gone_message(const std::string& bus_name) {
  return "Screen capture failed: the desktop's screen-sharing portal went away (" + bus_name +
         " stopped). Start the broadcast again; if it fails again, log out and in again.";
}

// The connection, the session's handle and the private main context that the portal's
// answers and signals are dispatched on: while open() waits for them, and afterwards
// whenever ended() looks.
struct ScreenCastPortal::Session {
  explicit Session(std::chrono::milliseconds call_timeout)
      : timeout_ms(int(call_timeout.count())) {}

  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  const int timeout_ms;
  std::string sender;  // our unique name as the portal's request paths spell it
  std::string handle;  // the session's object path once created
  unsigned next_token = 0;

  // Set by the watches below as their signals are dispatched on `context`.
  std::vector<guint> name_watches;
  guint closed_watch = 0;
  bool closed = false;  // the desktop closed the session
  std::string gone;     // the portal's or its backend's name, once it lost its owner
  bool end_logged = false;

  ~Session() {
    for (guint watch : name_watches) g_dbus_connection_signal_unsubscribe(bus, watch);
    if (closed_watch) g_dbus_connection_signal_unsubscribe(bus, closed_watch);
    if (bus && !handle.empty() && !closed && gone.empty()) {
      // Closing the session ends the cast at once; the connection going would as well.
      // No portal is started just to close a session it no longer has.
      g_dbus_connection_call(bus, kPortalName, handle.c_str(), kSession, "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                             nullptr);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    if (bus) g_object_unref(bus);
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }

  std::string new_token() { return log::format("pavonar%u_%u", unsigned(getpid()), ++next_token); }

  bool ended() const { return closed || !gone.empty() || (bus && g_dbus_connection_is_closed(bus)); }

  // Watches `name` losing its owner (the portal or its backend going away). Call with
  // `context` as the thread's default.
  void watch_name(const std::string& name);
  // Watches the desktop closing the session `handle`. Likewise.
  void watch_session();
  void unwatch_session();
  // Closes the session (a refused one, before asking again).
  void close_session();
  bool name_is_activatable(const char* name);
  bool name_has_owner(const std::string& name);
  // The reason a user reads when a call failed because nothing answered for the portal, or
  // empty when the portal itself answered with an error.
  std::string unanswered_message(const GError* error);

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

void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar*, GVariant* parameters, gpointer data) {
  auto* gone = static_cast<std::string*>(data);  // the session's `gone`
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (*old_owner && !*new_owner && gone->empty()) *gone = name;
}

void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer data) {
  *static_cast<bool*>(data) = true;  // the session's `closed`
}

}  // namespace

void ScreenCastPortal::Session::watch_name(const std::string& name) {
  name_watches.push_back(g_dbus_connection_signal_subscribe(
      bus, kBusName, kBusName, "NameOwnerChanged", kBusPath, name.c_str(),
      G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, &gone, nullptr));
}

void ScreenCastPortal::Session::watch_session() {
  closed_watch = g_dbus_connection_signal_subscribe(bus, kPortalName, kSession, "Closed",
                                                    handle.c_str(), nullptr,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, on_session_closed,
                                                    &closed, nullptr);
}

void ScreenCastPortal::Session::unwatch_session() {
  if (closed_watch) g_dbus_connection_signal_unsubscribe(bus, closed_watch);
  closed_watch = 0;
  closed = false;
}

void ScreenCastPortal::Session::close_session() {
  unwatch_session();
  if (handle.empty()) return;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, handle.c_str(), kSession,
                                                "Close", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms,
                                                nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  handle.clear();
}

bool ScreenCastPortal::Session::name_is_activatable(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kBusPath, kBusName, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (!reply) return true;  // the bus did not say: no reason to call the portal missing
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const gchar* one = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &one)) found = std::string_view(one) == name;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

bool ScreenCastPortal::Session::name_has_owner(const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kBusPath, kBusName, "NameHasOwner", g_variant_new("(s)", name.c_str()),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::string ScreenCastPortal::Session::unanswered_message(const GError* error) {
  if (!error) return {};
  if (is_no_owner(error))
    return name_is_activatable(kPortalName)
               ? portal_not_answering_message("it is not running and was not started")
               : portal_not_installed_message();
  if (is_spawn_failure(error)) return portal_not_answering_message("it could not be started");
  if (is_timeout(error))
    return portal_not_answering_message(
        log::format("no answer within %d seconds", std::max(1, timeout_ms / 1000)));
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
    return portal_not_answering_message("it went away without answering");
  if (is_bus_gone(error)) return portal_not_answering_message("the session bus closed");
  return {};
}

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

// Wakes a waiting loop now and then, so that a connection that closed is seen.
gboolean on_tick(gpointer) { return G_SOURCE_CONTINUE; }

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
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancellable, &raw);
  std::optional<Answer> answer;
  if (!reply) {
    error.reset(raw);
  } else {
    g_variant_unref(reply);
    GSource* timeout = nullptr;
    if (bounded) {
      timeout = g_timeout_source_new(guint(timeout_ms));
      g_source_set_callback(timeout, on_timeout, &wait, nullptr);
      g_source_attach(timeout, context);
    }
    // Wakes the loop below when interrupt() cancels, and now and then to see a closed bus.
    GSource* cancel = g_cancellable_source_new(cancellable);
    g_source_set_callback(cancel, G_SOURCE_FUNC(on_cancelled), nullptr, nullptr);
    g_source_attach(cancel, context);
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(tick, on_tick, nullptr, nullptr);
    g_source_attach(tick, context);
    // The portal going away, or closing the session, ends the wait (also the dialog's).
    while (!wait.done && !wait.timed_out && !g_cancellable_is_cancelled(cancellable) && !ended())
      g_main_context_iteration(context, TRUE);
    for (GSource* source : {cancel, tick, timeout}) {
      if (!source) continue;
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (wait.done) {
      answer = Answer{wait.code, VariantPtr(wait.results)};
      wait.results = nullptr;
    } else if (wait.timed_out) {
      error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the portal did not answer"));
    } else if (!gone.empty() || g_dbus_connection_is_closed(bus)) {
      error.reset(g_error_new(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, "%s went away",
                              gone.empty() ? "the session bus" : gone.c_str()));
    } else if (closed) {
      error.reset(g_error_new(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the portal closed the session"));
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (wait.results) g_variant_unref(wait.results);
  return answer;
}

ScreenCastPortal::ScreenCastPortal(std::filesystem::path token_file,
                                   std::chrono::milliseconds call_timeout)
    : token_file_(std::move(token_file)), session_(std::make_unique<Session>(call_timeout)) {}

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
    // From now on the portal going away ends any wait for it, and later the cast.
    s.watch_name(kPortalName);
  }
  // Says why a call got no answer (not installed, or installed and not answering), or what
  // `otherwise` says when the portal answered with an error.
  const auto failure = [&](const char* what, const ErrorPtr& failed, std::string otherwise) {
    // The details for the log; the reason a user reads comes back in `error`.
    log::nslog("The screen-sharing portal %s: %s", what, failed ? failed->message : "refused");
    std::string unanswered = s.unanswered_message(failed.get());
    error = unanswered.empty() ? std::move(otherwise) : std::move(unanswered);
    return std::nullopt;
  };

  // What the portal offers: its interface version, the kinds of sources and cursor modes.
  auto property = [&](const char* name, ErrorPtr& failed) -> VariantPtr {
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        s.bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        s.timeout_ms, s.cancellable, &e);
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
    return failure("did not answer", failed, no_screen_cast_message());
  }
  const uint32_t portal_version = g_variant_get_uint32(version.get());
  VariantPtr sources = property("AvailableSourceTypes", failed);
  if (!sources || !g_variant_is_of_type(sources.get(), G_VARIANT_TYPE_UINT32) ||
      !(g_variant_get_uint32(sources.get()) & kSourceMonitor)) {
    if (interrupted_) return stopped();
    return failure("offers no monitor", failed, no_screen_cast_message());
  }
  bool embed_cursor = false;
  if (VariantPtr cursors = property("AvailableCursorModes", failed))
    embed_cursor = g_variant_is_of_type(cursors.get(), G_VARIANT_TYPE_UINT32) &&
                   (g_variant_get_uint32(cursors.get()) & kCursorEmbedded);
  const bool can_persist = portal_version >= 4;
  std::string token;
  if (can_persist) {
    std::string problem;
    if (read_token(token_file_, token, problem) == TokenState::damaged) {
      log::nslog("The kept screen choice %s %s; deleting it and asking again", token_file_.c_str(),
                 problem.c_str());
      forget_token(token_file_);
    }
  }

  // Tries once with the kept token and, when the desktop does not take it, once without
  // (the dialog shows). A refusal is an answer: a portal that does not answer keeps it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool with_token = !token.empty();
    const auto refused = [&](const char* step, const ErrorPtr& e) {
      log::nslog("The desktop did not take the kept screen choice at %s (%s); asking again", step,
                 e ? e->message : "refused");
      forget_token(token_file_);
      s.close_session();
      token.clear();
    };
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string session_token = s.new_token();
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    auto created = s.request("CreateSession", nullptr, &options, s.new_token(), true, failed);
    if (!created) {
      if (interrupted_) return stopped();
      return failure("did not create a session", failed, screen_share_refused_message());
    }
    const gchar* handle = nullptr;
    if (created->code != kResponseSuccess ||
        !g_variant_lookup(created->results.get(), "session_handle", "&s", &handle) ||
        !g_variant_is_object_path(handle)) {
      log::warning("The screen-sharing portal did not create a session (answer %u)", created->code);
      error = screen_share_refused_message();
      return std::nullopt;
    }
    s.handle = handle;
    s.watch_session();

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
    if (!selected && interrupted_) return stopped();
    if (with_token && (selected ? selected->code != kResponseSuccess
                                : s.unanswered_message(failed.get()).empty())) {
      refused("SelectSources", failed);
      continue;
    }
    if (!selected) return failure("refused the choice of a monitor", failed, screen_share_refused_message());
    if (selected->code != kResponseSuccess) {
      log::warning("The screen-sharing portal refused the choice of a monitor (answer %u)",
                   selected->code);
      error = screen_share_refused_message();
      return std::nullopt;
    }

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Unbounded: the dialog waits for the user.
    auto started = s.request("Start", g_variant_new("(os)", s.handle.c_str(), ""), &options,
                             s.new_token(), false, failed);
    if (!started) {
      if (interrupted_) return stopped();
      if (with_token && s.unanswered_message(failed.get()).empty() && !s.closed) {
        refused("Start", failed);
        continue;
      }
      return failure("did not start", failed, screen_share_refused_message());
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
      if (with_token) {
        refused("Start", nullptr);
        continue;
      }
      s.close_session();
      log::warning("The screen-sharing portal ended the request (answer %u)", started->code);
      error = screen_share_refused_message();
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
      if (!is_restore_token(new_token)) {
        log::warning("The desktop gave a screen choice of an unknown form; it is not kept");
      } else if (auto written = foundation::write_file_atomically(token_file_,
                                                                  std::string(new_token) + "\n")) {
        log::warning("Cannot keep the screen choice in %s: %s", token_file_.c_str(),
                     written.message().c_str());
      } else {
        std::filesystem::permissions(token_file_, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);
      }
    }

    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        s.bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", s.handle.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, s.timeout_ms, nullptr, &fds, s.cancellable, &raw);
    if (!reply) {
      ErrorPtr e(raw);
      if (interrupted_) return stopped();
      if (std::string unanswered = s.unanswered_message(e.get()); !unanswered.empty()) {
        error = unanswered;
        return std::nullopt;
      }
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
    // The desktop backend that runs the cast going away ends it as well.
    for (const auto& backend : screen_cast_backends()) {
      s.watch_name(backend);
      if (!s.name_has_owner(backend)) {
        g_dbus_connection_signal_unsubscribe(s.bus, s.name_watches.back());
        s.name_watches.pop_back();
      }
    }
    return cast;
  }
  error = screen_share_refused_message();
  return std::nullopt;
}

std::optional<CaptureSource::End> ScreenCastPortal::ended(std::chrono::milliseconds wait) {
  Session& s = *session_;
  if (!s.bus || s.handle.empty()) return std::nullopt;
  while (g_main_context_iteration(s.context, FALSE)) {
  }
  if (!s.ended() && wait.count() > 0) {
    bool timed_out = false;
    GSource* timeout = g_timeout_source_new(guint(wait.count()));
    g_source_set_callback(
        timeout, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
        &timed_out, nullptr);
    g_source_attach(timeout, s.context);
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, on_tick, nullptr, nullptr);
    g_source_attach(tick, s.context);
    while (!timed_out && !s.ended()) g_main_context_iteration(s.context, TRUE);
    for (GSource* source : {timeout, tick}) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }
  std::optional<CaptureSource::End> end;
  if (s.closed)
    end = CaptureSource::End{sharing_stopped_message(), false};
  else if (!s.gone.empty())
    end = CaptureSource::End{portal_gone_message(s.gone), true};
  else if (g_dbus_connection_is_closed(s.bus))
    end = CaptureSource::End{
        "Screen capture failed: the connection to the desktop session's bus closed.", true};
  if (end && !s.end_logged) {
    s.end_logged = true;
    if (s.closed)
      log::nslog("The desktop closed the screen-sharing session %s", s.handle.c_str());
    else if (!s.gone.empty())
      log::nslog("%s lost its owner on the session bus: the screen cast is over", s.gone.c_str());
    else
      log::nslog("The session bus connection of the screen cast closed");
  }
  return end;
}

}  // namespace pavonar::replaykit
