#pragma once
// The settings screen: a static table with the sound switch, the audio-delay and picture-
// quality selectors, the analytics switch with its explanation, the reset button, the support
// menu and the review page (the main screen's support actions, shown over this screen) and the
// way to the about screen. Every change is written to the shared suite at once, so a running
// broadcast picks it up; the controls show the stored values each time the screen is about
// to appear. It is the first controller of the navigation controller that the main screen's
// "SettingsSegueId" segue presents.

#include <memory>

#include "platform/analytics/analytics.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/segmented_control.h"
#include "platform/ui/switch.h"
#include "platform/ui/table_view_controller.h"

namespace pavonar::app {

// The stored values of the delay and quality selectors, by segment index.
inline constexpr long long kAudioDelayValues[] = {500, 750, 1000, 1250};
inline constexpr long long kQualityValues[] = {25, 50, 75, 100};
// What a save stores when no segment (or an unknown one) is selected.
inline constexpr long long kAudioDelayWhenUnselected = 750;
inline constexpr long long kQualityWhenUnselected = 50;

class SettingsTableViewController : public ui::TableViewController {
 public:
  // `analytics` is the process's client unless a test gives its own.
  explicit SettingsTableViewController(analytics::Client& analytics = analytics::Client::shared());

  // The controls (made with the controller, as a storyboard would).
  std::shared_ptr<ui::Switch> audioSwitch;
  std::shared_ptr<ui::SegmentedControl> audioDelaySegmentedControl;
  std::shared_ptr<ui::SegmentedControl> qualitySegmentedControl;
  std::shared_ptr<ui::Switch> gaiSwitch;
  std::shared_ptr<ui::Label> gaiLabel;
  std::shared_ptr<ui::Button> resetButton;
  // The main screen, set by it before this screen is shown; its content is laid out again
  // when this screen appears.
  std::weak_ptr<ui::ViewController> viewController;

  void viewWillAppear(bool animated) override;

  void loadAudioSwitch();
  void saveAudioSwitch();
  void loadAudioDelaySegmentedControl();
  void saveAudioDelaySegmentedControl();
  void loadQualitySegmentedControl();
  void saveQualitySegmentedControl();
  void loadGaiSwitch();
  void saveGaiSwitch();
  void loadGaiLabel();

  void audioSwitch_valueChanged(const ui::ResponderPtr& sender);
  void audioDelaySegmentedControl_valueChanged(const ui::ResponderPtr& sender);
  void qualitySegmentedControl_valueChanged(const ui::ResponderPtr& sender);
  void gai_valueChanged(const ui::ResponderPtr& sender);
  void resetButton_touchUpInside(const ui::ResponderPtr& sender);

  // The static table.
  int numberOfSectionsInTableView(ui::TableView& tableView) override;
  int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                      const ui::IndexPath& indexPath) override;
  std::string tableViewTitleForHeaderInSection(ui::TableView& tableView, int section) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

 protected:
  void viewDidLoad() override;

 private:
  void wire_actions();

  analytics::Client& analytics_;
  std::vector<std::vector<ui::TableViewCellPtr>> sections_;
  std::vector<std::string> headers_;
  ui::TableViewCellPtr support_cell_;
  ui::TableViewCellPtr rate_cell_;
  ui::TableViewCellPtr about_cell_;
  bool wired_ = false;
};

}  // namespace pavonar::app
