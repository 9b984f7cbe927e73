#include "platform/replaykit/screencast_portal.h"

#include <gio/gunixfdlist.h>

#include "platform/log/log.h"
#include "platform/replaykit/portal_backend.h"
#include "platform/replaykit/screen_cast_session.h"

namespace pavonar::replaykit {
namespace {

// ScreenCast constants of the portal's interface.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;

// A property of the portal's ScreenCast interface.
VariantPtr portal_property(const PortalLink& link, const char* name, ErrorPtr& error) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      link.bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kScreenCastInterface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      link.timeout_ms, link.cancellable, &raw);
  error.reset(raw);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return VariantPtr(value);
}

std::optional<uint32_t> as_uint32(const VariantPtr& value) {
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

// Waits `wait` on the link's context; false when interrupted.
bool wait_a_moment(const PortalLink& link, std::chrono::milliseconds wait) {
  bool waited = false;
  GSource* timeout = g_timeout_source_new(guint(wait.count()));
  g_source_set_callback(
      timeout, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &waited,
      nullptr);
  g_source_attach(timeout, link.context);
  GSource* cancel = g_cancellable_source_new(link.cancellable);
  g_source_set_callback(cancel, G_SOURCE_FUNC(+[](GCancellable*, gpointer) { return gboolean(G_SOURCE_REMOVE); }),
                        nullptr, nullptr);
  g_source_attach(cancel, link.context);
  while (!waited && !g_cancellable_is_cancelled(link.cancellable)) g_main_context_iteration(link.context, TRUE);
  for (GSource* source : {timeout, cancel}) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  return waited;
}

// What a step that got no answer tells the user (also when the backend went away under it),
// or empty when the portal answered.
std::string why_unanswered(ScreenCastSession& cast, const ErrorPtr& error) {
  // The backend going away ends the portal's answer too, if one comes at all.
  if (!cast.backend_alive()) return portal_gone_message(cast.backend);
  if (error) return unanswered_message(cast.link, error.get());
  if (cast.gone == kPortalName) return portal_not_answering_message("it went away without answering");
  if (!cast.gone.empty()) return portal_gone_message(cast.gone);
  if (cast.bus_closed || g_dbus_connection_is_closed(cast.link.bus))
    return portal_not_answering_message("the session bus closed");
  return {};
}

// What an answer that is an error or a failure tells the user: a refusal, or the portal
// failed.
std::string answered_error_message(ScreenCastSession& cast, const ErrorPtr& error) {
  if (error && is_refusal(error.get())) return screen_share_refused_message();
  const std::string name = cast.backend.empty() ? std::string(kPortalName) : cast.backend;
  return portal_failed_message(name, backend_journal_command(name));
}

}  // namespace

struct ScreenCastPortal::Offer {
  uint32_t version = 0;
  bool embed_cursor = false;
  bool can_persist() const { return version >= 4; }
};

ScreenCastPortal::ScreenCastPortal(std::filesystem::path token_file, std::chrono::milliseconds call_timeout)
    : tokens_(std::move(token_file)), call_timeout_(call_timeout) {}

void ScreenCastPortal::interrupt() {
  std::lock_guard lock(running_mutex_);
  if (running_) running_->interrupt();
}

std::unique_ptr<ScreenCast> ScreenCastPortal::open(Failure& failure, const std::function<void()>& asking) {
  failure = {};
  auto cast = std::make_unique<ScreenCastSession>(call_timeout_);
  {
    std::lock_guard lock(running_mutex_);
    running_ = cast.get();
  }
  // The connection's signals and the watches dispatch on the attempt's own context.
  g_main_context_push_thread_default(cast->link.context);
  const bool opened = attempt(*cast, failure, asking);
  g_main_context_pop_thread_default(cast->link.context);
  {
    std::lock_guard lock(running_mutex_);
    running_ = nullptr;
  }
  if (opened) return std::make_unique<ScreenCast>(std::move(cast));
  if (cast->cancelled()) failure = {"Screen capture stopped while waiting for the screen-sharing portal", false};
  return nullptr;  // the attempt goes, closing all it opened
}

bool ScreenCastPortal::attempt(ScreenCastSession& cast, Failure& failure, const std::function<void()>& asking) {
  Offer offer;
  if (!connect(cast, failure) || !read_offer(cast, offer, failure)) return false;
  std::string token = offer.can_persist() ? tokens_.load() : std::string();
  // Once with the kept token and, when the desktop does not take it, once without (the
  // dialog shows). A portal that does not answer leaves the token alone.
  for (;;) {
    const bool with_token = !token.empty();
    if (!create_session(cast, failure)) return false;
    Step step = select_sources(cast, offer, token, failure);
    if (step == Step::done) {
      cast.stream.cursor_embedded = offer.embed_cursor;
      if (!with_token && asking) asking();
      step = start(cast, with_token, failure);
    }
    if (step != Step::token_refused) return step == Step::done && open_pipewire_remote(cast, failure);
    tokens_.forget();
    cast.close_session();
    token.clear();
  }
}

bool ScreenCastPortal::connect(ScreenCastSession& cast, Failure& failure) {
  ErrorPtr error;
  if (!cast.connect(error)) {
    if (!cast.cancelled()) {
      log::warning("No session bus for the screen-sharing portal: %s", error->message);
      failure.reason = no_portal_message();
    }
    return false;
  }
  // From now on the portal going away ends any wait for it, and later the cast.
  cast.watch_name(kPortalName, cast.portal_watch);
  return true;
}

bool ScreenCastPortal::read_offer(ScreenCastSession& cast, Offer& offer, Failure& failure) {
  ErrorPtr error;
  const auto failed = [&](const char* what) {
    if (cast.cancelled()) return false;
    log::nslog("The screen-sharing portal %s: %s", what, error ? error->message : "as it says");
    failure.reason = why_unanswered(cast, error);
    if (failure.reason.empty()) failure.reason = no_screen_cast_message();
    return false;
  };
  const auto version = as_uint32(portal_property(cast.link, "version", error));
  if (!version) return failed("did not say its version");
  offer.version = *version;
  const auto sources = as_uint32(portal_property(cast.link, "AvailableSourceTypes", error));
  if (!sources || !(*sources & kSourceMonitor)) return failed("offers no monitor");
  const auto cursors = as_uint32(portal_property(cast.link, "AvailableCursorModes", error));
  offer.embed_cursor = cursors && (*cursors & kCursorEmbedded);
  return true;
}

bool ScreenCastPortal::create_session(ScreenCastSession& cast, Failure& failure) {
  for (int attempt = 1;; ++attempt) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(cast.link.new_token().c_str()));
    ErrorPtr error;
    auto created = request_portal(cast.link, "CreateSession", nullptr, &options, false,
                                  [&] { return cast.over(); }, error);
    if (cast.cancelled()) return false;
    if (!created) {
      log::nslog("The screen-sharing portal did not create a session: %s", error ? error->message : "it went away");
      failure.reason = why_unanswered(cast, error);
      if (failure.reason.empty()) failure.reason = answered_error_message(cast, error);
      return false;
    }
    const gchar* handle = nullptr;
    if (created->code == kResponseSuccess && g_variant_lookup(created->results.get(), "session_handle", "&s", &handle) &&
        g_variant_is_object_path(handle)) {
      cast.adopt_session(handle);
      break;
    }
    // No dialog comes before a session: nobody refused anything. A backend that just
    // restarted may not be ready yet.
    log::warning("The screen-sharing portal did not create a session (answer %u)%s", created->code,
                 attempt == 1 ? "; asking again in a moment" : "");
    if (attempt == 2) {
      failure.reason = no_portal_session_message();
      return false;
    }
    if (!wait_a_moment(cast.link, kSessionRetryWait)) return false;
    // The portal may have restarted meanwhile: the next call starts it afresh.
    if (cast.gone == kPortalName) cast.gone.clear();
  }
  // The backend serving the session going away ends it, from the dialog on.
  if (!cast.follow_backend()) {
    log::nslog("%s went away as the session was created", cast.backend.c_str());
    failure.reason = portal_gone_message(cast.backend);
    return false;
  }
  return true;
}

ScreenCastPortal::Step ScreenCastPortal::select_sources(ScreenCastSession& cast, const Offer& offer, const std::string& token,
                                                        Failure& failure) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  if (offer.embed_cursor && offer.version >= 2)
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
  if (offer.can_persist()) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (!token.empty())
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
  }
  ErrorPtr error;
  auto selected = request_portal(cast.link, "SelectSources", g_variant_new("(o)", cast.handle.c_str()),
                                 &options, false, [&] { return cast.over(); }, error);
  if (cast.cancelled()) return Step::failed;
  if (selected && selected->code == kResponseSuccess) return Step::done;
  if (std::string why = why_unanswered(cast, error); !why.empty()) {
    failure.reason = why;
    return Step::failed;
  }
  const std::string said = selected ? log::format("answer %u", selected->code) : std::string(error->message);
  if (!token.empty()) {
    log::nslog("The desktop did not take the kept screen choice at SelectSources (%s); asking again", said.c_str());
    return Step::token_refused;
  }
  log::warning("The screen-sharing portal did not take the choice of a monitor (%s)", said.c_str());
  if (selected && selected->code == kResponseCancelled) {
    failure = {no_screen_chosen_message(), true};
  } else {
    failure.reason = answered_error_message(cast, error);
  }
  return Step::failed;
}

ScreenCastPortal::Step ScreenCastPortal::start(ScreenCastSession& cast, bool with_token, Failure& failure) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  ErrorPtr error;
  // Unbounded: the dialog waits for the user.
  auto started = request_portal(cast.link, "Start", g_variant_new("(os)", cast.handle.c_str(), ""), &options,
                                true, [&] { return cast.over(); }, error);
  if (cast.cancelled()) return Step::failed;
  if (started && started->code == kResponseCancelled) {
    log::nslog("The user cancelled the desktop's \"Screen Share\" dialog");
    failure = {no_screen_chosen_message(), true};
    return Step::failed;
  }
  VariantPtr streams;
  if (started && started->code == kResponseSuccess)
    streams.reset(g_variant_lookup_value(started->results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams || g_variant_n_children(streams.get()) == 0) {
    if (std::string why = why_unanswered(cast, error); !why.empty()) {
      failure.reason = why;
      return Step::failed;
    }
    const std::string said = started ? log::format("answer %u", started->code)
                                     : std::string(error ? error->message : "the session was closed");
    if (cast.session_closed) {
      log::nslog("The desktop closed the screen-sharing session before it started");
      failure.reason = screen_share_refused_message();
      return Step::failed;
    }
    if (with_token) {
      log::nslog("The desktop did not take the kept screen choice at Start (%s); asking again", said.c_str());
      return Step::token_refused;
    }
    log::warning("The screen-sharing portal did not start the cast (%s)", said.c_str());
    failure.reason = answered_error_message(cast, error);
    return Step::failed;
  }

  ScreenCastStream& stream = cast.stream;
  VariantPtr first(g_variant_get_child_value(streams.get(), 0));
  GVariant* properties = nullptr;
  g_variant_get(first.get(), "(u@a{sv})", &stream.node_id, &properties);
  VariantPtr props(properties);
  g_variant_lookup(props.get(), "size", "(ii)", &stream.width, &stream.height);
  const gchar* new_token = nullptr;
  if (g_variant_lookup(started->results.get(), "restore_token", "&s", &new_token) && *new_token)
    tokens_.keep(new_token);
  return Step::done;
}

bool ScreenCastPortal::open_pipewire_remote(ScreenCastSession& cast, Failure& failure) {
  GError* raw = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      cast.link.bus, kPortalName, kPortalPath, kScreenCastInterface, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", cast.handle.c_str(), nullptr), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      cast.link.timeout_ms, nullptr, &fds, cast.link.cancellable, &raw);
  ErrorPtr error(raw);
  if (!reply) {
    if (cast.cancelled()) return false;
    failure.reason = why_unanswered(cast, error);
    if (failure.reason.empty())
      failure.reason = log::format("Screen capture failed: the portal gave no PipeWire connection (%s). "
                                   "Install pipewire and start it with the desktop session.",
                                   error->message);
    return false;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  raw = nullptr;
  cast.pipewire_fd = fds ? g_unix_fd_list_get(fds, index, &raw) : -1;
  error.reset(raw);
  if (fds) g_object_unref(fds);
  if (cast.pipewire_fd < 0) {
    failure.reason = "Screen capture failed: the portal gave no PipeWire connection.";
    return false;
  }
  return true;
}

}  // namespace pavonar::replaykit
