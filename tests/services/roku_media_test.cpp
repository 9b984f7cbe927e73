// Media on a Roku against roku-sim: the exact "input" queries its casting channel receives,
// Home before a media launch, the proxied form, and the playlist served once.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "discovery/tellmark_error.h"
#include "platform/foundation/url_loading.h"
#include "platform/foundation/user_defaults.h"
#include "roku_test_support.h"

namespace pavonar::services {
namespace {

using test::await_outcome;

struct FixedHost : RokuMediaHost {
  uint16_t proxyPort() override { return 51000; }
  std::string getIPAddress(bool) override { return "192.168.1.20"; }
};

std::vector<std::string> lines_matching(pavonar::test::RokuSimProcess& roku, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : roku.lines())
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

class RokuMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    roku_ = test::start_sim({"--installed", "518207,47213,38642"});
    ASSERT_TRUE(roku_);
    service_ = test::roku_service_for(roku_->address());
  }
  void TearDown() override { RokuService::setAppDelegate(nullptr); }

  // Plays `info` and gives the query the casting channel received.
  std::string played(const MediaInfoPtr& info) {
    const auto outcome = await_outcome<MediaLaunchObjectPtr>(
        [&](auto ok, auto fail) { service_->playMediaWithMediaInfo(info, false, ok, fail); });
    EXPECT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : "no answer");
    if (outcome.value && *outcome.value) {
      EXPECT_EQ((*outcome.value)->session->appId(), "47213");
      EXPECT_EQ((*outcome.value)->session->name(), "simplevideoplayer");
      EXPECT_EQ((*outcome.value)->session->sessionType(), LaunchSessionTypeMedia);
    }
    const auto line = roku_->wait_for_line("^input ");
    return line ? *line : "";
  }

  std::unique_ptr<pavonar::test::RokuSimProcess> roku_;
  std::shared_ptr<RokuService> service_;
};

TEST_F(RokuMedia, AnImageGoesToTheCastingChannel) {
  const auto outcome = await_outcome<MediaLaunchObjectPtr>([&](auto ok, auto fail) {
    service_->displayImageWithMediaInfo(MediaInfo::initWithURL("http://10.0.0.2:8000/a b.jpg?x=1&y=2", "image/jpeg"),
                                        ok, fail);
  });
  ASSERT_TRUE(outcome.value && *outcome.value);
  EXPECT_TRUE(outcome.on_main);
  EXPECT_EQ((*outcome.value)->mediaControl, std::static_pointer_cast<MediaControl>(service_));
  EXPECT_EQ(roku_->wait_for_line("^input "),
            "input 47213 t=p&u=http%3A%2F%2F10%2E0%2E0%2E2%3A8000%2Fa%20b%2Ejpg%3Fx%3D1%26y%3D2&tr=crossfade&h=null");
  EXPECT_TRUE(lines_matching(*roku_, "keypress").empty());  // no Home for a picture
}

TEST_F(RokuMedia, MediaQueries) {
  struct Case {
    const char* name;
    std::string url;
    std::string mime;
    std::optional<std::string> title;
    bool host;
    std::string query;
  };
  const Case cases[] = {
      {"video with a title", "http://10.0.0.2/v.mp4", "video/mp4", "My Clip", false,
       "t=v&u=http%3A%2F%2F10%2E0%2E0%2E2%2Fv%2Emp4&k=http%3A%2F%2F10%2E0%2E0%2E2%2Fi%2Epng&h=null&videoName=My%20Clip"
       "&videoFormat=mp4"},
      {"no title", "http://10.0.0.2/v.mp4", "video/mp4", std::nullopt, false,
       "t=v&u=http%3A%2F%2F10%2E0%2E0%2E2%2Fv%2Emp4&k=http%3A%2F%2F10%2E0%2E0%2E2%2Fi%2Epng&h=null&videoName=null"
       "&videoFormat=mp4"},
      {"HLS", "http://10.0.0.2/live.m3u8", "application/x-mpegURL", "Live", false,
       "t=v&u=http%3A%2F%2F10%2E0%2E0%2E2%2Flive%2Em3u8&k=http%3A%2F%2F10%2E0%2E0%2E2%2Fi%2Epng&h=null&videoName=Live"
       "&videoFormat=hls"},
      {"smooth streaming", "http://10.0.0.2/s.ism", "application/vnd.ms-sstr+xml", "S", false,
       "t=v&u=http%3A%2F%2F10%2E0%2E0%2E2%2Fs%2Eism&k=http%3A%2F%2F10%2E0%2E0%2E2%2Fi%2Epng&h=null&videoName=S"
       "&videoFormat=ism"},
      {"proxied by the host's port", "http://192.168.1.20:51000/roku?u=http://10.0.0.2/v.mp4", "video/mp4", "V", true,
       "t=v&u=http%3A%2F%2F192%2E168%2E1%2E20%3A51000%2Froku%3Fu%3Dhttp%3A%2F%2F10%2E0%2E0%2E2%2Fv%2Emp4"
       "&k=http%3A%2F%2F10%2E0%2E0%2E2%2Fi%2Epng&h=http%3A%2F%2F192%2E168%2E1%2E20%3A51000%2Froku&videoName=V"
       "&videoFormat=mp4&d=1"},
      {"proxied by title", "http://10.0.0.2/v.mp4", "video/mp4", "Lorivane clip", true,
       "t=v&u=http%3A%2F%2F10%2E0%2E0%2E2%2Fv%2Emp4&k=http%3A%2F%2F10%2E0%2E0%2E2%2Fi%2Epng"
       "&h=http%3A%2F%2F192%2E168%2E1%2E20%3A51000%2Froku&videoName=Lorivane%20clip&videoFormat=mp4&d=1"},
      {"a port that only looks like the host's", "http://10.0.0.2/v51000.mp4", "video/mp4", "V", true,
       "t=v&u=http%3A%2F%2F10%2E0%2E0%2E2%2Fv51000%2Emp4&k=http%3A%2F%2F10%2E0%2E0%2E2%2Fi%2Epng&h=null&videoName=V"
       "&videoFormat=mp4"},
  };
  auto host = std::make_shared<FixedHost>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RokuService::setAppDelegate(c.host ? host : nullptr);
    auto info = MediaInfo::initWithURL(c.url, c.mime);
    info->setTitle(c.title);
    info->addImage(ImageInfo::initWithURL("http://10.0.0.2/i.png", ImageInfo::ImageTypeThumb));
    const auto outcome = await_outcome<MediaLaunchObjectPtr>(
        [&](auto ok, auto fail) { service_->playMediaWithMediaInfo(info, false, ok, fail); });
    ASSERT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : "no answer");
    // Home first, then the casting channel's input; the sim's status lines may trail its answers.
    EXPECT_TRUE(roku_->wait_for_line("^keypress Home$"));
    EXPECT_EQ(roku_->wait_for_line("^input "), "input 47213 " + c.query);
  }
}

TEST_F(RokuMedia, TheCustomChannelAndArgumentErrors) {
  foundation::UserDefaults::suite("group.lorivane")->set_bool("rokuCustomChannel", true);
  const auto outcome = await_outcome<MediaLaunchObjectPtr>([&](auto ok, auto fail) {
    service_->displayImageWithMediaInfo(MediaInfo::initWithURL("http://h/p.jpg", "image/jpeg"), ok, fail);
  });
  ASSERT_TRUE(outcome.value && *outcome.value);
  EXPECT_EQ((*outcome.value)->session->appId(), "47213");
  EXPECT_TRUE(roku_->wait_for_line("^input 38642 t=p&u=http%3A%2F%2Fh%2Fp%2Ejpg&tr=crossfade&h=null$"));
  foundation::UserDefaults::suite("group.lorivane")->set_bool("rokuCustomChannel", false);

  auto no_url = MediaInfo::initWithURL("", "video/mp4");
  no_url->setUrl(std::nullopt);
  ErrorPtr error;
  service_->playMediaWithMediaInfo(no_url, false, nullptr, [&](const ErrorPtr& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localized_description(), "A generic error occured: You need to provide a media URL");
  service_->displayImageWithMediaInfo(no_url, nullptr, [&](const ErrorPtr& e) { error = e; });
  EXPECT_EQ(error->localized_description(), "A generic error occured: You need to provide a video URL");

  // A channel the Roku does not have is refused, and that is a failure.
  auto other = test::start_sim({"--installed", "518207"});
  ASSERT_TRUE(other);
  auto bare = test::roku_service_for(other->address());
  const auto refused = await_outcome<MediaLaunchObjectPtr>([&](auto ok, auto fail) {
    bare->displayImageWithMediaInfo(MediaInfo::initWithURL("http://h/p.jpg", "image/jpeg"), ok, fail);
  });
  EXPECT_TRUE(refused.error);
}

TEST(RokuPlaylist, ServedOnceThenTheServerStops) {
  RokuService::setPlaylistPortForTesting(0);
  auto service = test::roku_service_for("127.0.0.1");
  std::string url;
  pavonar::test::run_on_main(
      [&] { url = service->playListURLFromURL("http://10.0.0.2/v.mp4", "application/x-mpegURL").value_or(""); });
  RokuService::setPlaylistPortForTesting(8080);
  ASSERT_TRUE(url.ends_with("/")) << url;
  const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  foundation::URLRequest request;
  request.url = "http://127.0.0.1:" + port + "/any/path";
  const auto first = foundation::url_loading::send_sync(request);
  ASSERT_TRUE(first.response) << (first.error ? first.error->localized_description() : "");
  EXPECT_EQ(first.response->status_code, 200);
  EXPECT_EQ(first.response->value_for_header("Content-Type"), "application/x-mpegURL");
  EXPECT_EQ(std::string(first.data->begin(), first.data->end()),
            "#EXTM3U \n #EXT-X-TARGETDURATION:10 \n #EXTINF:10,\n http://10.0.0.2/v.mp4 \n #EXT-X-ENDLIST \n");
  const auto second = foundation::url_loading::send_sync(request);
  EXPECT_TRUE(second.error);
}

TEST(RokuPlaylist, APortThatIsTakenFailsWithoutAURL) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), 0));
  RokuService::setPlaylistPortForTesting(taken.local_endpoint().port());
  auto service = test::roku_service_for("127.0.0.1");
  std::optional<std::string> url;
  ErrorPtr error;
  pavonar::test::run_on_main([&] {
    url = service->playListURLFromURL("http://10.0.0.2/v.mp4", "application/x-mpegURL",
                                      [&](const ErrorPtr& e) { error = e; });
  });
  RokuService::setPlaylistPortForTesting(8080);
  EXPECT_EQ(url, std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), TellmarkErrorGeneric);
  EXPECT_EQ(error->localized_description(), "A generic error occured: Cannot serve the playlist on port " +
                                                std::to_string(taken.local_endpoint().port()));
}

}  // namespace
}  // namespace pavonar::services
