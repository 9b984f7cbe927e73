#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ui/switch.h"
#include "platform/ui/table_view.h"
#include "support/accessibility_qt.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using namespace std::chrono_literals;
using test::wait_until;
using testing::run_loop_for;
using testing::WindowTest;

struct Row {
  std::string name;
  std::string model;
};

// A device list: one row per device, reused cells, a last row that cannot be selected.
class Devices : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<Row> rows;
  std::vector<IndexPath> selected;
  int made = 0;
  bool reload_on_select = false;

  int tableViewNumberOfRowsInSection(TableView&, int) override { return int(rows.size()) + 1; }
  TableViewCellPtr tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) override {
    if (size_t(path.row) == rows.size()) {
      auto footer = std::make_shared<TableViewCell>();
      footer->text_label()->set_text("Nothing here");
      footer->set_selection_style(TableViewCellSelectionStyle::none);
      return footer;
    }
    auto cell = table.dequeue_reusable_cell_with_identifier("Cell");
    if (!cell) {
      ++made;
      cell = std::make_shared<TableViewCell>(TableViewCellStyle::subtitle, "Cell");
    }
    cell->text_label()->set_text(rows[size_t(path.row)].name);
    cell->detail_text_label()->set_text(rows[size_t(path.row)].model);
    cell->set_accessory_type(path.row == 0 ? TableViewCellAccessoryType::checkmark
                                           : TableViewCellAccessoryType::none);
    return cell;
  }
  std::string tableViewTitleForHeaderInSection(TableView&, int) override { return "Devices"; }
  void tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) override {
    selected.push_back(path);
    table.deselect_row_at_index_path(path, true);
    if (reload_on_select) {
      rows.pop_back();
      table.reload_data();
    }
  }
};

class TableViewTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    devices = std::make_shared<Devices>();
    devices->rows = {{"Living Room", "Roku Express 3930"}, {"Kitchen", "Roku Ultra 4800"}};
    table = std::make_shared<TableView>();
    table->set_data_source(devices);
    table->set_delegate(devices);
    root->view()->add_subview(table);
    table->set_frame(root->view()->bounds());
    table->reload_data();
  }
  QAccessibleInterface* row(const std::string& name) {
    return test::find_accessible(window->widget(), name, QAccessible::ListItem);
  }

  std::shared_ptr<Devices> devices;
  std::shared_ptr<TableView> table;
};

TEST_F(TableViewTest, AScreenReaderFindsTheRowByNameReadsItsDetailAndPressesIt) {
  auto* living_room = row("Living Room");
  ASSERT_NE(living_room, nullptr);
  EXPECT_EQ(living_room->text(QAccessible::Description).toStdString(), "Roku Express 3930");
  EXPECT_TRUE(living_room->state().checked);
  EXPECT_FALSE(row("Kitchen")->state().checked);
  EXPECT_NE(test::find_accessible(window->widget(), "Devices"), nullptr);

  ASSERT_TRUE(test::press_accessible(row("Kitchen")));
  ASSERT_TRUE(wait_until([&] { return devices->selected.size() == 1; }));
  EXPECT_EQ(devices->selected[0], (IndexPath{0, 1}));
  EXPECT_FALSE(table->index_path_for_selected_row());  // the delegate deselected it

  // A row that cannot be selected offers no press and takes no focus.
  auto* footer = row("Nothing here");
  ASSERT_NE(footer, nullptr);
  EXPECT_FALSE(test::press_accessible(footer));
  EXPECT_FALSE(table->tap_row({0, 2}));
  EXPECT_EQ(table->cell_for_row_at_index_path({0, 2})->widget()->focusPolicy(), Qt::NoFocus);
}

TEST_F(TableViewTest, KeyboardAndMouseSelectRows) {
  auto first = table->cell_for_row_at_index_path({0, 0});
  EXPECT_EQ(first->widget()->focusPolicy(), Qt::StrongFocus);
  test::press_key(first->widget(), Qt::Key_Return);
  test::press_key(first->widget(), Qt::Key_Space);
  test::click(table->cell_for_row_at_index_path({0, 1})->widget());
  ASSERT_TRUE(wait_until([&] { return devices->selected.size() == 3; }));
  EXPECT_EQ(devices->selected, (std::vector<IndexPath>{{0, 0}, {0, 0}, {0, 1}}));
}

TEST_F(TableViewTest, ReloadShowsTheNewRowsReusesCellsAndDropsTheGoneOnes) {
  int made_before = devices->made;
  devices->rows = {{"Bedroom", ""}};
  table->reload_data();
  EXPECT_EQ(devices->made, made_before);  // a cell of the last load came back
  EXPECT_EQ(table->number_of_rows_in_section(0), 2);
  EXPECT_EQ(table->index_path_for_row_named("Bedroom"), (IndexPath{0, 0}));
  EXPECT_EQ(row("Living Room"), nullptr);
  EXPECT_EQ(row("Kitchen"), nullptr);
  EXPECT_EQ(table->title_for_header_in_section(0), "Devices");
}

TEST_F(TableViewTest, ADelegateThatReloadsWhileTheRowIsPressedIsSafe) {
  devices->reload_on_select = true;
  ASSERT_TRUE(test::press_accessible(row("Kitchen")));
  ASSERT_TRUE(wait_until([&] { return devices->selected.size() == 1; }));
  run_loop_for(20ms);
  EXPECT_EQ(table->number_of_rows_in_section(0), 2);
  EXPECT_EQ(row("Kitchen"), nullptr);
}

TEST_F(TableViewTest, RowTextsArePlainAndElided) {
  devices->rows = {{"<b>" + std::string(300, 'x') + "</b>", "model"}};
  table->reload_data();
  auto cell = table->cell_for_row_at_index_path({0, 0});
  ASSERT_TRUE(wait_until([&] {
    return QString::fromStdString(cell->text_label()->shown_text()).endsWith(QStringLiteral("…"));
  }));
  EXPECT_TRUE(cell->text_label()->shown_text().starts_with("<b>"));
  EXPECT_LE(cell->widget()->width(), int(window->size().width));
}

TEST_F(WindowTest, AStaticRowCarriesItsControlWhichKeepsItsOwnName) {
  struct Static : TableViewDataSource {
    TableViewCellPtr cell = std::make_shared<TableViewCell>();
    int tableViewNumberOfRowsInSection(TableView&, int) override { return 1; }
    TableViewCellPtr tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) override { return cell; }
  };
  auto source = std::make_shared<Static>();
  auto sound = std::make_shared<Switch>();
  sound->set_accessibility_label("Sound");
  source->cell->text_label()->set_text("Sound");
  source->cell->set_selection_style(TableViewCellSelectionStyle::none);
  source->cell->set_accessory_view(sound);
  auto table = std::make_shared<TableView>(TableViewStyle::grouped);
  table->set_data_source(source);
  root->view()->add_subview(table);
  table->set_frame(root->view()->bounds());
  table->reload_data();
  table->reload_data();  // the same cell again

  ASSERT_TRUE(test::press_accessible(test::find_accessible(window->widget(), "Sound", QAccessible::CheckBox)));
  ASSERT_TRUE(wait_until([&] { return sound->is_on(); }));
}

}  // namespace
}  // namespace pavonar::ui
