#pragma once
// The app's screens under test: a running application whose URL opener records what it is
// asked, and a shown window whose root stands in for the main screen. Animations are off.

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/transition.h"
#include "platform/ui/url_opener.h"
#include "platform/ui/window.h"
#include "support/test_support.h"

namespace pavonar::app::testing {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_animations_enabled(false);
    opener = std::make_shared<ui::RecordingUrlOpener>();
    application = std::make_unique<ui::Application>(opener);
    main = std::make_shared<ui::ViewController>();
    window = std::make_shared<ui::Window>();
    window->set_root_view_controller(main);
    window->make_key_and_visible();
  }
  void TearDown() override {
    for (auto& alert : ui::AlertView::visible_alert_views()) alert->dismiss_with_clicked_button_index(0, false);
    window->set_root_view_controller(nullptr);
    application.reset();
    ui::set_animations_enabled(true);
  }

  // What `presenter` presents once its presentation has finished, as a T.
  template <class T>
  std::shared_ptr<T> presented_by(const ui::ViewControllerPtr& presenter) {
    std::shared_ptr<T> shown;
    test::wait_until([&] {
      auto presented = presenter->presented_view_controller();
      shown = std::dynamic_pointer_cast<T>(presented);
      return shown && !presented->is_being_presented();
    });
    return shown;
  }
  template <class T>
  std::shared_ptr<T> presented() { return presented_by<T>(main); }

  // Waits until the main screen presents nothing.
  bool nothing_presented() {
    return test::wait_until([&] { return main->presented_view_controller() == nullptr; });
  }

  std::shared_ptr<ui::RecordingUrlOpener> opener;
  std::unique_ptr<ui::Application> application;
  std::shared_ptr<ui::ViewController> main;
  std::shared_ptr<ui::Window> window;
};

}  // namespace pavonar::app::testing
