#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <stdexcept>

#include "platform/ui/nib.h"
#include "platform/ui/storyboard.h"
#include "ui_sample_panel.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using ::testing::ElementsAre;
using test::wait_until;
using testing::RecordingController;
using testing::WindowTest;

// A controller that keeps what its last prepareForSegue was given.
class SourceController : public RecordingController {
 public:
  using RecordingController::RecordingController;
  void prepareForSegue(const std::shared_ptr<StoryboardSegue>& segue, const ResponderPtr& sender) override {
    note("prepareForSegue " + segue->identifier());
    prepared = segue;
    prepared_sender = sender;
  }
  std::shared_ptr<StoryboardSegue> prepared;
  ResponderPtr prepared_sender;
};

// Closes the screen it starts from.
class DismissSegue : public StoryboardSegue {
 public:
  using StoryboardSegue::StoryboardSegue;
  void perform() override {
    if (auto presenter = source()->presenting_view_controller()) presenter->dismiss_view_controller(true);
  }
};

class StoryboardTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    storyboard = std::make_shared<Storyboard>("Main");
    storyboard->add_scene("Source", [this] { return std::make_shared<SourceController>("source", events); });
    storyboard->add_scene("Settings", [this] { return make("settings"); });
    storyboard->set_initial_scene("Source");
    storyboard->add_segue("Source", "SettingsSegueId", "Settings");
    storyboard->add_segue("Settings", "Close", "", Storyboard::segue_class<DismissSegue>());
  }
  std::shared_ptr<Storyboard> storyboard;
};

TEST_F(StoryboardTest, ScenesAreMadeByIdentifierAndAwakeKnowingTheirStoryboard) {
  auto initial = storyboard->instantiate_initial_view_controller();
  ASSERT_TRUE(std::dynamic_pointer_cast<SourceController>(initial));
  EXPECT_EQ(initial->storyboard(), storyboard);
  EXPECT_EQ(initial->scene_identifier(), "Source");
  auto settings = storyboard->instantiate_view_controller("Settings");
  EXPECT_EQ(settings->scene_identifier(), "Settings");
  EXPECT_NE(storyboard->instantiate_view_controller("Settings"), settings);  // a new one each time
  EXPECT_THAT(*events, ElementsAre("source:awakeFromNib", "settings:awakeFromNib", "settings:awakeFromNib"));
  EXPECT_THROW(storyboard->instantiate_view_controller("IntroViewControllerId"), std::invalid_argument);
}

TEST_F(StoryboardTest, SegueIsPreparedThenPresentsItsNewDestination) {
  auto source = std::static_pointer_cast<SourceController>(storyboard->instantiate_initial_view_controller());
  root->present_view_controller(source, false);
  ASSERT_TRUE(wait_until([&] { return seen("source:viewDidAppear"); }));

  auto sender = std::make_shared<View>();
  source->perform_segue("SettingsSegueId", sender);
  ASSERT_TRUE(source->prepared);
  EXPECT_EQ(source->prepared->identifier(), "SettingsSegueId");
  EXPECT_EQ(source->prepared->source(), source);
  EXPECT_EQ(source->prepared_sender, sender);
  auto destination = source->prepared->destination();
  ASSERT_TRUE(destination);
  EXPECT_EQ(destination->scene_identifier(), "Settings");
  EXPECT_EQ(source->presented_view_controller(), destination);
  EXPECT_LT(std::find(events->begin(), events->end(), "source:prepareForSegue SettingsSegueId"),
            std::find(events->begin(), events->end(), "settings:viewWillAppear"));

  EXPECT_THROW(source->perform_segue("NoSuchSegue", nullptr), std::invalid_argument);
}

TEST_F(StoryboardTest, CustomSegueClassPerformsItsOwnWay) {
  auto settings = storyboard->instantiate_view_controller("Settings");
  root->present_view_controller(settings, false);
  ASSERT_TRUE(wait_until([&] { return seen("settings:viewDidAppear"); }));
  settings->perform_segue("Close", nullptr);
  ASSERT_TRUE(wait_until([&] { return root->presented_view_controller() == nullptr; }));
  EXPECT_TRUE(seen("settings:viewDidDisappear"));
}

class CountingView : public View {
 public:
  void awakeFromNib() override { ++awoken; }
  int awoken = 0;
};

TEST(Nib, LoadsTheRegisteredViewsByNameAndAwakesThem) {
  Responder* given_owner = nullptr;
  register_nib("DevicesView", [&given_owner](Responder* owner) {
    given_owner = owner;
    return std::vector<ViewPtr>{std::make_shared<CountingView>(), std::make_shared<CountingView>()};
  });
  auto owner = std::make_shared<ViewController>();
  auto views = load_nib("DevicesView", owner.get());
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(std::static_pointer_cast<CountingView>(views[0])->awoken, 1);
  EXPECT_EQ(std::static_pointer_cast<CountingView>(views[1])->awoken, 1);
  EXPECT_EQ(given_owner, owner.get());
  EXPECT_THROW(load_nib("NoSuchNib", nullptr), std::invalid_argument);
}

TEST(Nib, DesignerFormGivesItsNamedWidgetsAndSize) {
  register_nib("NotFoundView", nib_of<FormView<Ui::SamplePanel>>());
  auto views = load_nib("NotFoundView", nullptr);
  ASSERT_EQ(views.size(), 1u);
  auto panel = std::dynamic_pointer_cast<FormView<Ui::SamplePanel>>(views[0]);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->form().titleLabel->text(), "Not found");
  EXPECT_EQ(panel->form().connectButton->text(), "Connect via QR Code");
  EXPECT_EQ(panel->frame(), (Rect{0, 0, 320, 200}));
}

}  // namespace
}  // namespace pavonar::ui
