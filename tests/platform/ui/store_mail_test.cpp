#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ui/alert_controller.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/mail_compose_view_controller.h"
#include "platform/ui/store_product_view_controller.h"
#include "platform/ui/store_review.h"
#include "support/accessibility_qt.h"
#include "window_fixture.h"

namespace pavonar::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::wait_until;

TEST(StoreProductPage, FillsEveryPlaceholderPercentEncoded) {
  StoreProductParameters p{"123", "a b", "x&y=z", "ü/?"};
  EXPECT_EQ(store_product_page("https://s.example.com/id{itemIdentifier}?at={affiliateToken}&pt={providerToken}"
                               "&ct={campaignToken}&again={itemIdentifier}",
                               p),
            "https://s.example.com/id123?at=a%20b&pt=x%26y%3Dz&ct=%C3%BC%2F%3F&again=123");
  EXPECT_EQ(store_product_page("https://s.example.com/app", p), "https://s.example.com/app");
}

TEST(MailtoUrl, EncodesEveryPartAndSendsLineBreaksAsCrLf) {
  EXPECT_EQ(mailto_url({"help+desk@example.com"}, "Pavonar+ for Roku 0.1", "\n\nA ✓\r\nB&c=d?"),
            "mailto:help%2Bdesk@example.com?subject=Pavonar%2B%20for%20Roku%200.1"
            "&body=%0D%0A%0D%0AA%20%E2%9C%93%0D%0AB%26c%3Dd%3F");
  EXPECT_EQ(mailto_url({"a@example.com", "b@example.com"}, "", ""), "mailto:a@example.com,b@example.com?subject=&body=");
}

class Recorder : public StoreProductViewControllerDelegate, public MailComposeViewControllerDelegate {
 public:
  void productViewControllerDidFinish(const StoreProductViewControllerPtr& sheet) override {
    sheet->dismiss_view_controller(false);
    finished.push_back(sheet);
  }
  void mailComposeController(const MailComposeViewControllerPtr& composer, MailComposeResult result,
                             const foundation::ErrorPtr&) override {
    composer->dismiss_view_controller(false);
    results.push_back(result);
  }
  std::vector<StoreProductViewControllerPtr> finished;
  std::vector<MailComposeResult> results;
};

class StandInTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    opener = std::make_shared<RecordingUrlOpener>();
    application = std::make_unique<Application>(opener);
    recorder = std::make_shared<Recorder>();
  }
  void TearDown() override {
    for (auto& alert : AlertView::visible_alert_views()) alert->dismiss_with_clicked_button_index(0, false);
    application.reset();
    WindowTest::TearDown();
  }
  // As a screen reader finds and presses a button: by its name.
  bool press(const std::string& name) {
    return test::press_accessible(test::find_accessible(window->widget(), name, QAccessible::Button));
  }

  std::shared_ptr<RecordingUrlOpener> opener;
  std::unique_ptr<Application> application;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(StandInTest, StoreSheetOpensTheProductPageAndItsDoneButtonTellsTheDelegate) {
  auto sheet = std::make_shared<StoreProductViewController>("https://s.example.com/id{itemIdentifier}");
  sheet->set_delegate(recorder);
  std::optional<bool> loaded;
  sheet->loadProductWithParameters({"42", "", "", ""}, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(wait_until([&] { return loaded.has_value(); }));
  EXPECT_TRUE(*loaded);
  EXPECT_THAT(opener->opened(), ElementsAre("https://s.example.com/id42"));

  root->present_view_controller(sheet, false);
  ASSERT_TRUE(wait_until([&] { return !sheet->is_being_presented(); }));
  EXPECT_THAT(test::accessible_names(sheet->view()->widget()),
              ::testing::IsSupersetOf({"Store", "The store page has opened in your web browser:\nhttps://s.example.com/id42",
                                       "Open Store Page", "Done"}));
  for (auto* b : sheet->view()->widget()->findChildren<QPushButton*>()) EXPECT_EQ(b->focusPolicy(), Qt::StrongFocus);
  ASSERT_TRUE(press("Open Store Page"));
  ASSERT_TRUE(wait_until([&] { return opener->opened().size() == 2; }));
  ASSERT_TRUE(press("Done"));
  ASSERT_TRUE(wait_until([&] { return !recorder->finished.empty(); }));
  EXPECT_EQ(recorder->finished[0], sheet);
}

// The sheet says the page opened only when the desktop took its address.
TEST_F(StandInTest, StoreSheetSaysPlainlyWhenTheDesktopDidNotTakeThePage) {
  struct Case {
    bool refused;
    const char* message;
  };
  const Case cases[] = {
      {false, "The store page has opened in your web browser:\nhttps://s.example.com/id7"},
      {true, "The store page could not be opened: no program on this computer took its address. "
             "Its address is:\nhttps://s.example.com/id7"},
  };
  for (const Case& c : cases) {
    opener->refuse_opens(c.refused);
    auto sheet = std::make_shared<StoreProductViewController>("https://s.example.com/id{itemIdentifier}");
    root->present_view_controller(sheet, false);
    std::optional<bool> loaded;
    sheet->loadProductWithParameters({"7", "", "", ""}, [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(wait_until([&] { return loaded.has_value(); }));
    EXPECT_EQ(*loaded, !c.refused);
    EXPECT_THAT(test::accessible_names(sheet->view()->widget()), ::testing::Contains(c.message));
    root->dismiss_view_controller(false);
  }
}

TEST_F(StandInTest, MailComposerSendsTheEditedPlainTextOrReportsWhyNot) {
  auto composer = std::make_shared<MailComposeViewController>();
  composer->set_to_recipients({"help@example.com"});
  composer->set_subject("Hi");
  composer->set_message_body("<b>facts</b>", true);
  composer->set_mail_compose_delegate(recorder);
  root->present_view_controller(composer, false);
  EXPECT_EQ(composer->message_body(), "facts");
  auto* edit = composer->view()->widget()->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(edit);
  edit->setPlainText("It stutters.\nfacts");

  ASSERT_TRUE(press("Send"));
  ASSERT_TRUE(wait_until([&] { return !recorder->results.empty(); }));
  EXPECT_THAT(recorder->results, ElementsAre(MailComposeResult::sent));
  EXPECT_THAT(opener->opened(), ElementsAre("mailto:help@example.com?subject=Hi&body=It%20stutters.%0D%0Afacts"));

  // A mail the desktop did not take stays in the composer; closing it then reports failed.
  opener->refuse_opens(true);
  auto refused = std::make_shared<MailComposeViewController>();
  refused->set_mail_compose_delegate(recorder);
  refused->tap_send();
  ASSERT_TRUE(wait_until([&] { return refused->status_text().starts_with("No mail program on this computer took"); }));
  EXPECT_EQ(recorder->results.size(), 1u);
  refused->tap_cancel();
  EXPECT_THAT(recorder->results, ElementsAre(MailComposeResult::sent, MailComposeResult::failed));
  refused->tap_cancel();  // already finished: not reported again
  EXPECT_EQ(recorder->results.size(), 2u);
}

// The message field has the focus when the composer opens; Escape (or Cancel) with a changed
// message asks before the text goes, and an unchanged one closes at once.
TEST_F(StandInTest, MailComposerAsksBeforeDiscardingAChangedMessage) {
  for (bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    recorder->results.clear();
    auto composer = std::make_shared<MailComposeViewController>();
    composer->set_message_body("\n\nfacts", false);
    composer->set_mail_compose_delegate(recorder);
    root->present_view_controller(composer, false);
    auto* edit = composer->view()->widget()->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(edit);
    ASSERT_EQ(window->widget()->focusWidget(), edit);
    if (changed) edit->setPlainText("It stutters.\n\nfacts");

    test::press_key(edit, Qt::Key_Escape);
    if (!changed) {
      ASSERT_TRUE(wait_until([&] { return !recorder->results.empty(); }));
      EXPECT_THAT(recorder->results, ElementsAre(MailComposeResult::cancelled));
      continue;
    }
    std::shared_ptr<AlertController> question;
    ASSERT_TRUE(wait_until([&] {
      question = std::dynamic_pointer_cast<AlertController>(composer->presented_view_controller());
      return question && !question->is_being_presented();
    }));
    EXPECT_EQ(question->title(), "Discard this message?");
    EXPECT_EQ(question->message(), "What you wrote has not been sent and will be lost.");
    EXPECT_THAT(question->action_titles(), ElementsAre("Keep Writing", "Discard"));
    // Escape on the question keeps the message, as "Keep Writing" does.
    test::press_key(window->widget()->focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return composer->presented_view_controller() == nullptr; }));
    EXPECT_THAT(recorder->results, IsEmpty());
    EXPECT_EQ(composer->message_body(), "It stutters.\n\nfacts");
    EXPECT_EQ(window->widget()->focusWidget(), edit);

    ASSERT_TRUE(press("Cancel"));
    ASSERT_TRUE(wait_until([&] {
      question = std::dynamic_pointer_cast<AlertController>(composer->presented_view_controller());
      return question && !question->is_being_presented();
    }));
    ASSERT_TRUE(question->tap_action("Discard"));
    ASSERT_TRUE(wait_until([&] { return !recorder->results.empty(); }));
    EXPECT_THAT(recorder->results, ElementsAre(MailComposeResult::cancelled));
    EXPECT_THAT(opener->opened(), IsEmpty());
  }
}

TEST_F(StandInTest, CanSendMailWhenTheDesktopHasAMailProgram) {
  EXPECT_FALSE(MailComposeViewController::canSendMail());
  opener->install_scheme("mailto");
  EXPECT_TRUE(MailComposeViewController::canSendMail());
}

TEST_F(StandInTest, ReviewRequestShowsOncePerRunAndOpensTheReviewPage) {
  reset_review_requests_for_testing();
  EXPECT_FALSE(request_review("Pavonar+", ""));
  auto alert = request_review("Pavonar+", "https://s.example.com/review");
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Enjoying Pavonar+?");
  EXPECT_FALSE(request_review("Pavonar+", "https://s.example.com/review"));
  ASSERT_TRUE(alert->tap_button_titled("Write a Review"));
  EXPECT_THAT(opener->opened(), ElementsAre("https://s.example.com/review"));

  reset_review_requests_for_testing();
  ASSERT_TRUE(request_review("Pavonar+", "https://s.example.com/review")->tap_button_titled("Not Now"));
  EXPECT_EQ(opener->opened().size(), 1u);
}

}  // namespace
}  // namespace pavonar::ui
