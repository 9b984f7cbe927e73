/*
 * Runs the settings form, whose cells are built once and kept. The constructor makes the controls
 * and arranges them in sections_, viewDidLoad connects their actions, and each viewWillAppear
 * reads the stored values back into them. A change goes the other way at once: the control's
 * action calls a handler, which calls a save method that writes the shared suite and synchronizes
 * it. The table methods answer from sections_ and headers_. The main screen is reached through the
 * weak viewController; without it the support rows do nothing while the other rows still work.
 */
#include "app/settings_table_view_controller.h"

#include <iterator>

#include "app/settings_scenes.h"
#include "app/view_controller.h"
#include "common/shared_settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/navigation_controller.h"

namespace pavonar::app {
namespace {

std::shared_ptr<foundation::UserDefaults> shared_suite() {
  return foundation::UserDefaults::suite(common::kSuiteName);
}

// The index of `value` among the stored values, or none.
template <size_t N>
std::optional<int> index_of(const long long (&values)[N], long long value) {
  for (size_t i = 0; i < N; ++i)
    if (values[i] == value) return int(i);
  return std::nullopt;
}

// The reverse of index_of. An index outside the table, as when no segment is selected, gives the
// fallback instead of reading beyond the array.
template <size_t N>
long long value_at(const long long (&values)[N], int index, long long fallback) {
  return index >= 0 && size_t(index) < N ? values[index] : fallback;
}

// A static row: a text and, at its end, a control named like the row for screen readers. A
// row without a text (a selector under its header) is named like its control.
ui::TableViewCellPtr control_row(const std::string& text, const ui::ViewPtr& control) {
  auto cell = std::make_shared<ui::TableViewCell>();
  cell->text_label()->set_text(text);
  cell->set_selection_style(ui::TableViewCellSelectionStyle::none);
  if (!text.empty()) control->set_accessibility_label(text);
  else cell->set_accessibility_label(control->accessibility_label());
  cell->set_accessory_view(control);
  return cell;
}

}  // namespace

SettingsTableViewController::SettingsTableViewController(analytics::Client& analytics)
    : ui::TableViewController(ui::TableViewStyle::grouped), analytics_(analytics) {
  set_title("Settings");
  audioSwitch = std::make_shared<ui::Switch>();
  audioDelaySegmentedControl =
      std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"0.5 s", "0.75 s", "1 s", "1.25 s"});
  qualitySegmentedControl =
      std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Low", "Medium", "High", "Best"});
  // The selections the screen starts with, before any stored value is loaded.
  audioDelaySegmentedControl->set_selected_segment_index(1);
  qualitySegmentedControl->set_selected_segment_index(1);
  gaiSwitch = std::make_shared<ui::Switch>();
  resetButton = std::make_shared<ui::Button>("Reset");

  auto gai_text = std::make_shared<ui::TableViewCell>();
  gaiLabel = gai_text->text_label();
  gaiLabel->set_text(
      "Send anonymized diagnostic and usage data to help the developers to improve the app.");
  gaiLabel->set_number_of_lines(0);
  gai_text->set_selection_style(ui::TableViewCellSelectionStyle::none);

  about_cell_ = std::make_shared<ui::TableViewCell>();
  about_cell_->text_label()->set_text("About");
  about_cell_->set_accessory_type(ui::TableViewCellAccessoryType::disclosure_indicator);

  support_cell_ = std::make_shared<ui::TableViewCell>();
  support_cell_->text_label()->set_text("Contact Support");
  support_cell_->set_accessibility_hint("Video tutorial, F.A.Q., chat and e-mail");
  rate_cell_ = std::make_shared<ui::TableViewCell>();
  rate_cell_->text_label()->set_text("Rate Pavonar+");

  // The selectors take the whole row under a header that names them.
  headers_ = {"Sound", "Audio delay", "Picture quality", "Privacy", "", "Support", ""};
  // These names must be set before sections_ is built: the two rows have no text, so control_row
  // copies the control's name to the cell.
  audioDelaySegmentedControl->set_accessibility_label("Audio delay");
  qualitySegmentedControl->set_accessibility_label("Picture quality");
  // Matched to headers_ by index, so a section added or moved here needs the same change there:
  // section 3 is "Privacy" with two rows, and section 4, the reset row, has an empty header.
  sections_ = {
      {control_row("Send sound", audioSwitch)},
      {control_row("", audioDelaySegmentedControl)},
      {control_row("", qualitySegmentedControl)},
      {control_row("Usage analytics", gaiSwitch), gai_text},
      {control_row("Restore the default settings", resetButton)},
      {support_cell_, rate_cell_},
      {about_cell_},
  };
  // control_row has just named the button "Restore the default settings" after its row, so its own
  // short name has to be set afterwards.
  resetButton->set_accessibility_label("Reset");

  navigation_item().right_bar_button = std::make_shared<ui::Button>("Done");
  navigation_item().right_bar_button->set_cancel_action(true);
}

void SettingsTableViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  // The actions need weak_from_this, which gives an empty pointer while the constructor runs, so
  // they are connected here.
  wire_actions();
}

void SettingsTableViewController::wire_actions() {
  // A second run would add the actions again, and a single change would then be saved twice.
  if (wired_) return;
  wired_ = true;
  // The controls belong to this controller and keep their actions, so an action holding a strong
  // pointer would keep the controller alive in a cycle. The weak one is locked at each call and
  // gives null once the controller is gone.
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<SettingsTableViewController>(weak.lock()); };
  audioSwitch->add_action([self](const ui::SwitchPtr& s) {
    if (auto c = self()) c->audioSwitch_valueChanged(s);
  });
  audioDelaySegmentedControl->add_action([self](const ui::SegmentedControlPtr& s) {
    if (auto c = self()) c->audioDelaySegmentedControl_valueChanged(s);
  });
  qualitySegmentedControl->add_action([self](const ui::SegmentedControlPtr& s) {
    if (auto c = self()) c->qualitySegmentedControl_valueChanged(s);
  });
  gaiSwitch->add_action([self](const ui::SwitchPtr& s) {
    if (auto c = self()) c->gai_valueChanged(s);
  });
  resetButton->add_action([self](const ui::ButtonPtr& s) {
    if (auto c = self()) c->resetButton_touchUpInside(s);
  });
  // "Done" closes the navigation controller that the main screen presented.
  navigation_item().right_bar_button->add_action([self](const ui::ButtonPtr&) {
    if (auto c = self())
      if (auto navigation = c->navigation_controller()) navigation->dismiss_view_controller(true);
  });
}

void SettingsTableViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  table_view()->reload_data();
  // The main screen's content is laid out again (the window may have changed meanwhile).
  if (auto main = viewController.lock(); main && main->is_view_loaded())
    for (auto& content : main->view()->subviews()) content->set_needs_layout();
  loadAudioSwitch();
  loadAudioDelaySegmentedControl();
  loadQualitySegmentedControl();
  loadGaiSwitch();
  loadGaiLabel();
}

void SettingsTableViewController::loadAudioSwitch() {
  audioSwitch->set_on(shared_suite()->bool_for_key(common::kAudio));
}

void SettingsTableViewController::saveAudioSwitch() {
  auto suite = shared_suite();
  suite->set_bool(common::kAudio, audioSwitch->is_on());
  suite->synchronize();
}

void SettingsTableViewController::loadAudioDelaySegmentedControl() {
  // A stored number missing from kAudioDelayValues leaves the selection alone, so a newly made
  // screen stays at "0.75 s", the segment the constructor chose. The store itself is not changed
  // by loading.
  if (auto index = index_of(kAudioDelayValues, shared_suite()->integer_for_key(common::kAudioDelay)))
    audioDelaySegmentedControl->set_selected_segment_index(*index);
  audioDelaySegmentedControl->set_enabled(true);
}

void SettingsTableViewController::saveAudioDelaySegmentedControl() {
  auto suite = shared_suite();
  // The order of kAudioDelayValues must follow the labels in the constructor: choosing "1 s",
  // segment 2, stores its third entry.
  suite->set_integer(common::kAudioDelay,
                     value_at(kAudioDelayValues, audioDelaySegmentedControl->selected_segment_index(),
                              kAudioDelayWhenUnselected));
  suite->synchronize();
}

void SettingsTableViewController::loadQualitySegmentedControl() {
  if (auto index = index_of(kQualityValues, shared_suite()->integer_for_key(common::kQuality)))
    qualitySegmentedControl->set_selected_segment_index(*index);
  qualitySegmentedControl->set_enabled(true);
}

void SettingsTableViewController::saveQualitySegmentedControl() {
  auto suite = shared_suite();
  // A label added without a value in kQualityValues would fall outside the table and store
  // kQualityWhenUnselected.
  suite->set_integer(common::kQuality, value_at(kQualityValues, qualitySegmentedControl->selected_segment_index(),
                                                kQualityWhenUnselected));
  suite->synchronize();
}

void SettingsTableViewController::loadGaiSwitch() {
  gaiSwitch->set_on(shared_suite()->bool_for_key(common::kGai));
}

void SettingsTableViewController::saveGaiSwitch() {
  auto suite = shared_suite();
  suite->set_bool(common::kGai, gaiSwitch->is_on());
  suite->synchronize();
  // Besides storing the flag, the running analytics client is told at once; loadGaiSwitch sets
  // just the switch.
  analytics_.set_collection_enabled(gaiSwitch->is_on());
}

void SettingsTableViewController::loadGaiLabel() {
  auto navigation = navigation_controller();
  // The smaller font is for a bar exactly 320 wide and stays on the label, since nothing here sets
  // the former font again. Outside a navigation controller the label is left alone.
  if (navigation && navigation->navigation_bar()->frame().width == 320) gaiLabel->set_font(ui::Font::system(14));
}

void SettingsTableViewController::audioSwitch_valueChanged(const ui::ResponderPtr&) { saveAudioSwitch(); }

void SettingsTableViewController::audioDelaySegmentedControl_valueChanged(const ui::ResponderPtr&) {
  saveAudioDelaySegmentedControl();
}

void SettingsTableViewController::qualitySegmentedControl_valueChanged(const ui::ResponderPtr&) {
  saveQualitySegmentedControl();
}

void SettingsTableViewController::gai_valueChanged(const ui::ResponderPtr&) { saveGaiSwitch(); }

void SettingsTableViewController::resetButton_touchUpInside(const ui::ResponderPtr&) {
  // The saves read the controls, so each control is set before its save. The result is "0.75 s",
  // "Medium", sound off and analytics on, the last also switching collection on through
  // saveGaiSwitch.
  audioDelaySegmentedControl->set_selected_segment_index(1);
  qualitySegmentedControl->set_selected_segment_index(1);
  audioSwitch->set_on(false, false);
  saveAudioDelaySegmentedControl();
  saveQualitySegmentedControl();
  saveAudioSwitch();
  gaiSwitch->set_on(true);
  saveGaiSwitch();
}

int SettingsTableViewController::numberOfSectionsInTableView(ui::TableView&) { return int(sections_.size()); }

int SettingsTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  return section >= 0 && size_t(section) < sections_.size() ? int(sections_[size_t(section)].size()) : 0;
}

ui::TableViewCellPtr SettingsTableViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                                 const ui::IndexPath& path) {
  // The same cell object is handed out at each request, so a control keeps its state through
  // reload_data. A path outside the sections or rows gives null.
  if (path.section < 0 || size_t(path.section) >= sections_.size()) return nullptr;
  auto& rows = sections_[size_t(path.section)];
  return path.row >= 0 && size_t(path.row) < rows.size() ? rows[size_t(path.row)] : nullptr;
}

std::string SettingsTableViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
  return section >= 0 && size_t(section) < headers_.size() ? headers_[size_t(section)] : std::string();
}

void SettingsTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                                                   const ui::IndexPath& path) {
  tableView.deselect_row_at_index_path(path, true);
  // Rows are recognised by their cell and not by position, so moving them in sections_ needs no
  // change here. A null cell equals none of the three, which the constructor set.
  auto cell = tableView.cell_for_row_at_index_path(path);
  if (cell == about_cell_) perform_segue(kAboutSegueIdentifier, about_cell_);
  // The main screen's support actions, shown over this screen.
  auto main = std::dynamic_pointer_cast<app::ViewController>(viewController.lock());
  // A missing main screen or missing support actions ends the method here, so the "About" row has
  // to be dealt with above.
  auto support = main ? main->supportActions() : nullptr;
  if (!support) return;
  if (cell == support_cell_) support->questionClicked();
  if (cell == rate_cell_) support->rateClicked();
}

}  // namespace pavonar::app
