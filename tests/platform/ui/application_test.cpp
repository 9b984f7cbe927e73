#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using ::testing::ElementsAre;
using test::wait_until;
using testing::Events;
using testing::RecordingController;

// Notes every call, and what the launch had done when it was told the launch was over.
class RecordingDelegate : public ApplicationDelegate {
 public:
  explicit RecordingDelegate(Events events) : events_(std::move(events)) {}
  bool applicationDidFinishLaunchingWithOptions(Application& application, const LaunchOptions&) override {
    events_->push_back("delegate:didFinishLaunching");
    auto root = application.key_window() ? application.key_window()->root_view_controller() : nullptr;
    root_made_before_launch_ended = root != nullptr;
    root_view_loaded_before_launch_ended = root && root->is_view_loaded();
    window_given_before_launch_ended = _window == application.key_window();
    return true;
  }
  void applicationWillResignActive(Application&) override { events_->push_back("delegate:resign"); }
  void applicationDidEnterBackground(Application&) override { events_->push_back("delegate:background"); }
  void applicationWillEnterForeground(Application&) override { events_->push_back("delegate:foreground"); }
  void applicationDidBecomeActive(Application&) override { events_->push_back("delegate:active"); }
  void applicationWillTerminate(Application&) override { events_->push_back("delegate:terminate"); }
  std::shared_ptr<Window> window() const override { return _window; }
  void setWindow(std::shared_ptr<Window> window) override { _window = std::move(window); }

  bool root_made_before_launch_ended = false;
  bool root_view_loaded_before_launch_ended = true;
  bool window_given_before_launch_ended = false;

 private:
  Events events_;
  std::shared_ptr<Window> _window;
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_animations_enabled(false);
    for (const char* name : {kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
                             kApplicationDidEnterBackgroundNotification,
                             kApplicationWillEnterForegroundNotification, kApplicationWillTerminateNotification})
      foundation::NotificationCenter::default_center().add_observer_for(
          this, name, nullptr, [this](const foundation::Notification& n) { events->push_back(n.name); });
  }
  void TearDown() override {
    foundation::NotificationCenter::default_center().remove_observers(this);
    set_animations_enabled(true);
  }

  void launch() {
    auto storyboard = std::make_shared<Storyboard>("Main");
    storyboard->add_scene("ViewController", [this] { return std::make_shared<RecordingController>("root", events); });
    storyboard->set_initial_scene("ViewController");
    delegate = std::make_shared<RecordingDelegate>(events);
    application.launch(delegate, storyboard, "Pavonar+");
  }

  // The delegate's calls and the notifications, without the root's own events.
  std::vector<std::string> state_events() const {
    std::vector<std::string> found;
    for (auto& e : *events)
      if (e.rfind("root:", 0) != 0) found.push_back(e);
    return found;
  }

  Events events = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
  Application application{opener};
  std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(ApplicationTest, LaunchMakesTheRootThenTellsTheDelegateThenShowsTheTitledWindow) {
  EXPECT_EQ(&Application::shared(), &application);
  launch();
  EXPECT_EQ(Application::shared().delegate(), delegate);
  auto window = application.key_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title(), "Pavonar+");
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(delegate->window(), window);
  EXPECT_TRUE(delegate->root_made_before_launch_ended);
  EXPECT_FALSE(delegate->root_view_loaded_before_launch_ended);
  EXPECT_TRUE(delegate->window_given_before_launch_ended);
  ASSERT_TRUE(wait_until([&] {
    return std::find(events->begin(), events->end(), "root:viewDidAppear") != events->end();
  }));
  std::vector<std::string> launch_order;
  for (auto& e : *events)
    if (e == "root:awakeFromNib" || e == "delegate:didFinishLaunching" || e == "root:viewDidLoad" ||
        e == "root:viewDidAppear")
      launch_order.push_back(e);
  EXPECT_THAT(launch_order, ElementsAre("root:awakeFromNib", "delegate:didFinishLaunching",
                                        "root:viewDidLoad", "root:viewDidAppear"));
}

TEST_F(ApplicationTest, EachStateChangeTellsTheDelegateThenPostsItsNotification) {
  launch();
  // The shown window gets the focus: the app becomes active by itself.
  ASSERT_TRUE(wait_until([&] { return application.application_state() == ApplicationState::active; }));
  EXPECT_THAT(state_events(),
              ElementsAre("delegate:didFinishLaunching", "delegate:active", kApplicationDidBecomeActiveNotification));

  events->clear();
  auto& desktop = application.state_tracker();
  desktop.set_session_locked(true);
  desktop.set_session_locked(false);
  EXPECT_THAT(state_events(),
              ElementsAre("delegate:resign", kApplicationWillResignActiveNotification,  //
                          "delegate:background", kApplicationDidEnterBackgroundNotification,
                          "delegate:foreground", kApplicationWillEnterForegroundNotification,
                          "delegate:active", kApplicationDidBecomeActiveNotification));
  events->clear();
  application.terminate();
  application.terminate();
  EXPECT_THAT(state_events(), ElementsAre("delegate:resign", kApplicationWillResignActiveNotification,
                                          "delegate:background", kApplicationDidEnterBackgroundNotification,
                                          "delegate:terminate", kApplicationWillTerminateNotification));
}

TEST_F(ApplicationTest, MinimisingTheWindowSendsTheAppToTheBackground) {
  launch();
  ASSERT_TRUE(wait_until([&] { return application.application_state() == ApplicationState::active; }));
  events->clear();
  application.key_window()->widget()->showMinimized();
  ASSERT_TRUE(wait_until([&] { return application.application_state() == ApplicationState::background; }));
  EXPECT_THAT(state_events(), ElementsAre("delegate:resign", kApplicationWillResignActiveNotification,
                                          "delegate:background", kApplicationDidEnterBackgroundNotification));
  events->clear();
  application.key_window()->widget()->showNormal();
  ASSERT_TRUE(wait_until([&] { return application.application_state() != ApplicationState::background; }));
  EXPECT_EQ(state_events().at(0), "delegate:foreground");
}

TEST_F(ApplicationTest, UrlsGoToTheOpener) {
  opener->install_scheme("zentaro-roku");
  EXPECT_TRUE(application.can_open_url("zentaro-roku://"));
  EXPECT_FALSE(application.can_open_url("zentaro-roku-pro://"));
  application.open_url("https://example.com/faq?e=roku-ios");
  application.open_url(Application::kOpenSettingsURLString);
  EXPECT_THAT(opener->asked(), ElementsAre("zentaro-roku://", "zentaro-roku-pro://"));
  EXPECT_THAT(opener->opened(), ElementsAre("https://example.com/faq?e=roku-ios", "app-settings:"));
}

}  // namespace
}  // namespace pavonar::ui
