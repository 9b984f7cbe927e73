// pavonar-broadcast mirroring a still X screen to a Roku whose receiver channel comes up a
// second or two after its launch, as a real one does: the Roku gets the screen, not the
// waiting picture, with or without a quality setting.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/child_process.h"
#include "support/decoded_picture.h"
#include "support/private_servers.h"
#include "support/roku_sim_process.h"
#include "support/test_support.h"
#include "support/x_painter.h"
#include "../services/roku_test_support.h"

using pavonar::test::ChildProcess;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kScreenColour = 0x3080d0;

TEST(StillScreen, ALateReceiverGetsTheScreenWithOrWithoutAQualitySetting) {
  pavonar::test::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.problem();
  pavonar::test::XPainter painter(xvfb.display());
  ASSERT_TRUE(painter.connected());
  painter.fill_screen(kScreenColour);

  for (std::optional<int> quality : {std::optional<int>(), std::optional<int>(50)}) {
    SCOPED_TRACE(quality ? "roku.quality " + std::to_string(*quality) : std::string("no roku.quality"));
    const auto frame_path = pavonar::test::home() / "screen.jpg";
    std::filesystem::remove(frame_path);
    auto roku = pavonar::services::test::start_sim(
        {"--no-sound", "--receiver-delay-ms", "1500", "--save-frame", frame_path.string()});
    ASSERT_TRUE(roku);
    {
      auto settings = pavonar::foundation::UserDefaults::suite(pavonar::common::kSuiteName);
      settings->set_string(pavonar::common::kDeviceID, roku->address());
      if (quality) settings->set_integer(pavonar::common::kQuality, *quality);
      else settings->set_object(pavonar::common::kQuality, nullptr);
      settings->synchronize();
    }
    auto child = ChildProcess::spawn({(pavonar::test::bin_dir() / "pavonar-broadcast").string(), "--video",
                                      "x11@30", "--audio", "none"},
                                     {{"DISPLAY=" + xvfb.display()}, {}});
    ASSERT_TRUE(child);

    auto shown = roku->wait_for_line("^first-screen after_ms ", 30s);
    ASSERT_TRUE(shown) << child->err();
    std::printf("[ figure   ] %s: %s\n", quality ? "with roku.quality" : "without roku.quality", shown->c_str());
    // The 640 x 480 screen fills the middle 960 x 720 of the picture.
    pavonar::test::Colour middle;
    EXPECT_TRUE(pavonar::test::wait_until([&] {
      middle = pavonar::test::mean_colour(pavonar::test::file_contents(frame_path), 200, 40, 1080, 680);
      return middle.near(kScreenColour);
    })) << "the Roku kept " << middle;

    child->signal(SIGTERM);
    EXPECT_EQ(child->exit_code(15s), 0) << child->err();
  }
}

}  // namespace
