#pragma once
// Talking to the desktop's screen-sharing portal: the connection a cast has of its own, the
// calls of ScreenCast methods that answer through a Request object, and why a call got no
// answer, as the user reads it.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pavonar::replaykit {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kScreenCastInterface = "org.freedesktop.portal.ScreenCast";

// The answers of a Request: the user cancelled, or it ended in some other way.
inline constexpr uint32_t kResponseSuccess = 0;
inline constexpr uint32_t kResponseCancelled = 1;

// A connection to the portal and the private main context its answers and signals are
// dispatched on. Not owned here.
struct PortalLink {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GCancellable* cancellable = nullptr;  // cancelled: every wait gives up
  std::string sender;                   // our unique name as the portal's request paths spell it
  int timeout_ms = 0;                   // for what needs no person
  unsigned tokens = 0;

  // A fresh handle token ("pavonar4242_3").
  std::string new_token();
  bool name_has_owner(const std::string& name) const;
  bool name_is_activatable(const std::string& name) const;
};

struct PortalAnswer {
  uint32_t code = 2;
  VariantPtr results;
};

// Calls ScreenCast.`method` with `arguments` (a tuple, sunk here; none for no argument before
// the options) and `options` (a handle token added), then waits on the link's context for
// the answer: unbounded when a person is asked, else for the link's timeout. None with
// `error` set when the call failed or the answer did not come in time; none with `error`
// empty when the wait was cancelled or `over` said the answer will not come (checked after
// each signal dispatched on the context).
std::optional<PortalAnswer> request_portal(PortalLink& link, const char* method, GVariant* arguments,
                                           GVariantBuilder* options, bool person_asked,
                                           const std::function<bool()>& over, ErrorPtr& error);

// The reason a user reads when a call failed because nothing answered for the portal (not
// installed, or installed and not answering), or empty when the portal itself answered with
// an error.
std::string unanswered_message(const PortalLink& link, const GError* error);

// Whether the portal's error reply is a refusal (the desktop's policy or the user said no),
// not a failure.
bool is_refusal(const GError* error);

}  // namespace pavonar::replaykit
