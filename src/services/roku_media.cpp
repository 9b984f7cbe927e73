// Showing an image and playing a media URL on a Roku: the URL goes to the media-casting
// channel with an ECP "input" request; an HLS playlist of one URL can be served once from
// this machine.

#include <atomic>
#include <mutex>

#include "common/own_address.h"
#include "discovery/tellmark_error.h"
#include "discovery/tellmark_util.h"
#include "discovery/url_text.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"
#include "platform/foundation/user_defaults.h"
#include "platform/log/log.h"
#include "services/media_player_blocks.h"
#include "services/roku_service.h"

namespace pavonar::services {
namespace {

constexpr const char* kCastingChannel = "47213";
constexpr const char* kCustomCastingChannel = "38642";
constexpr const char* kCastingAppSuite = "group.lorivane";
constexpr auto kHomeTimeout = 3.0;
constexpr auto kInputDelay = std::chrono::seconds(1);

std::atomic<int> playlist_port{8080};

std::mutex host_mutex;
std::weak_ptr<RokuMediaHost> media_host;

std::string encoded(const Text& text) { return TellmarkUtil::urlEncode(text.value_or("")); }

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

std::string RokuService::castingChannel() {
  return foundation::UserDefaults::suite(kCastingAppSuite)->bool_for_key("rokuCustomChannel") ? kCustomCastingChannel
                                                                                                : kCastingChannel;
}

std::shared_ptr<RokuMediaHost> RokuService::appDelegate() {
  log::nslog("%s", "-[RokuService appDelegate]");
  std::lock_guard lock(host_mutex);
  return media_host.lock();
}

void RokuService::setAppDelegate(const std::shared_ptr<RokuMediaHost>& host) {
  std::lock_guard lock(host_mutex);
  media_host = host;
}

void RokuService::setPlaylistPortForTesting(uint16_t port) { playlist_port = port; }

std::shared_ptr<MediaPlayer> RokuService::mediaPlayer() { return self(); }

void RokuService::sendMediaInput(const std::string& query, SuccessBlock success, FailureBlock failure) {
  // The query text is one more path segment: <command URL>/input/<channel>?t=...
  const auto url = url_by_appending_path_component(url_by_appending_path_component(commandURLText(), "input"), query);
  send(url, "POST", std::move(success), std::move(failure));
}

namespace {

SuccessBlock media_launch_report(const std::weak_ptr<RokuService>& weak, MediaPlayerSuccessBlock success) {
  return [weak, success](const ResponseObject&) {
    const auto service = weak.lock();
    if (!success || !service) return;
    // The casting channel's session carries the usual channel's id whichever channel ran.
    auto session = LaunchSession::launchSessionForAppId(std::string(kCastingChannel));
    session->setName(std::string("simplevideoplayer"));
    session->setSessionType(LaunchSessionTypeMedia);
    session->setService(service);
    success(std::make_shared<MediaLaunchObject>(session, service->mediaControl()));
  };
}

}  // namespace

void RokuService::displayImage(const Text& imageURL, const Text& iconURL, const Text& title, const Text& description,
                               const Text& mimeType, MediaPlayerDisplaySuccessBlock success, FailureBlock failure) {
  displayImageWithMediaInfo(media_info_for(imageURL, iconURL, title, description, mimeType),
                            display_report(std::move(success)), std::move(failure));
}

void RokuService::displayImage(const MediaInfoPtr& info, MediaPlayerDisplaySuccessBlock success,
                               FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You need to provide a video URL");
  displayImage(info->url(), first_image_url(info), info->title(), info->description(), info->mimeType(),
               std::move(success), std::move(failure));
}

void RokuService::displayImageWithMediaInfo(const MediaInfoPtr& info, MediaPlayerSuccessBlock success,
                                            FailureBlock failure) {
  if (!info || !info->url()) return fail_with(failure, TellmarkErrorArgument, "You need to provide a video URL");
  const std::string query = castingChannel() + "?t=p&u=" + encoded(info->url()) + "&tr=crossfade&h=null";
  sendMediaInput(query, media_launch_report(std::static_pointer_cast<RokuService>(self()), std::move(success)),
                 std::move(failure));
}

void RokuService::playMedia(const Text& mediaURL, const Text& iconURL, const Text& title, const Text& description,
                            const Text& mimeType, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                            FailureBlock failure) {
  playMediaWithMediaInfo(media_info_for(mediaURL, iconURL, title, description, mimeType), shouldLoop,
                         display_report(std::move(success)), std::move(failure));
}

void RokuService::playMedia(const MediaInfoPtr& info, bool shouldLoop, MediaPlayerDisplaySuccessBlock success,
                            FailureBlock failure) {
  if (!info) return fail_with(failure, TellmarkErrorArgument, "You need to provide a media URL");
  playMedia(info->url(), first_image_url(info), info->title(), info->description(), info->mimeType(), shouldLoop,
            std::move(success), std::move(failure));
}

void RokuService::playMediaWithMediaInfo(const MediaInfoPtr& info, bool /*shouldLoop*/,
                                         MediaPlayerSuccessBlock success, FailureBlock failure) {
  if (!info || !info->url()) return fail_with(failure, TellmarkErrorArgument, "You need to provide a media URL");
  const std::string mime = info->mimeType().value_or("");
  const std::string format = mime == "application/x-mpegURL"           ? "hls"
                             : mime == "application/vnd.ms-sstr+xml" ? "ism"
                                                                      : "mp4";
  const std::string url = *info->url();
  const auto title = info->title();

  // The proxied form: the hosting application's proxy relays the media. Without a host
  // there is no proxy to name, so the plain form is sent.
  std::string h = "null";
  const auto host = appDelegate();
  const bool byTitle = title && title->starts_with("Lorivane");
  const bool proxied =
      host && (byTitle || (url.find(std::to_string(host->proxyPort())) != std::string::npos &&
                           occurrences(url, "http") > 1));
  if (proxied) {
    h = TellmarkUtil::urlEncode("http://" + host->getIPAddress(true) + ":" + std::to_string(host->proxyPort()) +
                                "/roku");
  }
  std::string query = castingChannel() + "?t=v&u=" + TellmarkUtil::urlEncode(url) +
                      "&k=" + encoded(first_image_url(info)) + "&h=" + h +
                      "&videoName=" + (title ? TellmarkUtil::urlEncode(*title) : std::string("null")) +
                      "&videoFormat=" + format;
  if (proxied) query += "&d=1";

  // Home first, so the casting channel starts afresh; its outcome does not matter.
  if (const auto description = serviceDescription(); description && description->address()) {
    foundation::URLRequest home;
    home.url = "http://" + *description->address() + ":8060/keypress/Home";
    home.http_method = "POST";
    home.timeout_interval = kHomeTimeout;
    home.deadline_interval = kHomeTimeout;
    home.same_host_redirects_only = true;
    (void)foundation::url_loading::send_sync(std::move(home));
  }
  auto weak = std::weak_ptr<RokuService>(std::static_pointer_cast<RokuService>(self()));
  auto report = media_launch_report(weak, std::move(success));
  dispatch::main_loop().post_after(kInputDelay, [weak, query, report, failure] {
    if (const auto service = weak.lock()) service->sendMediaInput(query, report, failure);
  });
}

void RokuService::closeMedia(const LaunchSessionPtr&, SuccessBlock success, FailureBlock failure) {
  homeWithSuccess(std::move(success), std::move(failure));
}

std::optional<std::string> RokuService::playListURLFromURL(const std::string& mediaURL, const std::string& mimeType,
                                                           FailureBlock failure) {
  const std::string playlist =
      "#EXTM3U \n #EXT-X-TARGETDURATION:10 \n #EXTINF:10,\n " + mediaURL + " \n #EXT-X-ENDLIST \n";
  if (!_webServer) _webServer = std::make_shared<net::HttpServer>();
  std::weak_ptr<net::HttpServer> server = _webServer;
  _webServer->setHandler("GET", [server, playlist, mimeType](const net::HttpServerRequest&) {
    // Served once: the server stops as soon as its answer is made.
    if (const auto running = server.lock()) running->stop();
    return net::HttpServerResponse{200, mimeType, playlist, {}};
  });
  std::string error;
  const int port = playlist_port.load();
  if (!_webServer->start(static_cast<uint16_t>(port), &error)) {
    log::nslog("Playlist server: cannot listen on port %d (%s)", port, error.c_str());
    // A URL without a server behind it would only fail later on the Roku, out of sight.
    fail_with(failure, TellmarkErrorGeneric, "Cannot serve the playlist on port " + std::to_string(port));
    return std::nullopt;
  }
  return "http://" + common::getIPAddress() + ":" + std::to_string(_webServer->port()) + "/";
}

void RokuService::stopServer() {
  if (_webServer) _webServer->stop();
}

}  // namespace pavonar::services
