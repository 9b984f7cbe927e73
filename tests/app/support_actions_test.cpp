/*
 * Drives the support actions as a user would and checks what results: an opened address, a
 * presented screen, an alert or a call of a hook. The main fixture builds the actions from fixed
 * addresses and hooks that note their senders, while a recording opener stands for the desktop and
 * takes the schemes a test installs. Two derived fixtures swap in the real desktop opener, which
 * needs a set order: base set-up, then environment, then a new application. Two plain suites at
 * the top check the text builders for the help query and the mail body without any screen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>

#include "app/casting_app_promo.h"
#include "app/support_actions.h"
#include "app/url_opening.h"
#include "common/shared_settings.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/url_not_opened_alert.h"
#include "screen_fixture.h"
#include "support/accessibility_qt.h"
#include "support/scoped_env.h"
#include "test_addresses.h"

namespace pavonar::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ScreenTest;
using testing::test_addresses;

// One row of the help query table. An unset region is distinct from an empty one and must appear
// in the query as (null).
struct Query {
  std::string version;
  std::optional<std::string> region;
  bool installed;
  std::string expected;
};

TEST(HelpPages, QueryCarriesVersionRegionAndWhetherTheRokuAppIsInstalled) {
  // In the first row 3.1, DE and true become v=p3.1, r=DE and m=1. In the second the missing
  // region and false become r=(null) and m=0.
  for (const Query& q : {Query{"3.1", "DE", true, "e=roku-ios&s=google&v=p3.1&r=DE&m=1"},
                         Query{"0.1.0", std::nullopt, false, "e=roku-ios&s=google&v=p0.1.0&r=(null)&m=0"}})
    EXPECT_EQ(helpPageQuery(q.version, q.region, q.installed), q.expected);
}

// One mail body case. The title serves the test output alone; the facts go into the builder and
// its result must equal the expected text to the last line break.
struct Body {
  const char* title;
  SupportEmailFacts facts;
  std::string expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the title in place of
// the raw bytes of the struct.
void PrintTo(const Body& body, std::ostream* os) { *os << body.title; }

class SupportEmail : public ::testing::TestWithParam<Body> {};

TEST_P(SupportEmail, BodyListsTheFactsInOrder) { EXPECT_EQ(supportEmailBody(GetParam().facts), GetParam().expected); }

// The part that the four bodies share, ending just where the model line starts. Each case appends
// the model and whatever follows it, so a change to the opening lines is made here once.
const std::string kHead =
    "\n\nMy Linux device and version is:\nDebian GNU/Linux 12 (bookworm) (Linux 6.1.0)\n\nMy Roku device model is:\n";

INSTANTIATE_TEST_SUITE_P(
    Facts, SupportEmail,
    ::testing::Values(
        Body{"picked from the list", {"Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0", "Roku Express 3930", "", false, "192.168.1.20"},
             kHead + "Roku Express 3930\n\n"},
        Body{"no device yet", {"Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0", "", "", false, ""},
             kHead + "[for example Roku Express 3930 or TCL TV 50S425]\n\n"},
        Body{"QR connection with a software version",
             {"Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0", "Roku Ultra", "Roku/DVP-12.0 (12.0.0.4182)", true, "192.168.1.21"},
             kHead + "Roku Ultra\n\nMy Roku software version is:\nRoku/DVP-12.0 (12.0.0.4182)\n\n(Connected via QR Code)\n"},
        Body{"refused QR address", {"Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0", "0.0.0.1", "", false, "0.0.0.1"},
             kHead + "0.0.0.1\n\n(QR Code Error: Invalid IP 0.0.0.1)\n"}));

// The support actions of a main screen with a selection of the test's choosing.
class SupportTest : public ScreenTest {
 protected:
  // The base set-up comes first because the actions are built around its main screen. The hooks
  // capture the fixture itself, so they work on its fields at the moment of the call.
  void SetUp() override {
    ScreenTest::SetUp();
    SupportHooks hooks;
    // Read through the fixture when the hook runs, so a test may fill in the selection after
    // set-up and still have it reach the mail.
    hooks.selection = [this] { return selection; };
    // This hook and the next one note who asked instead of showing a dialog. That lets a test
    // check both that the flow came back and which sender it passed along.
    hooks.connect = [this](const ui::ResponderPtr& sender) { connected.push_back(sender); };
    hooks.installReceiver = [this](const ui::ResponderPtr& sender) { installDialogs.push_back(sender); };
    support = SupportActions::make(main, hooks, test_addresses());
  }

  // Returns the alert that is up after the click. A tap on an action closes the menu, so tests
  // call this again for the next action.
  std::shared_ptr<ui::AlertController> open_menu() {
    support->questionClicked();
    return presented<ui::AlertController>();
  }
  // Taps an action and returns just the addresses opened since then. With one address recorded
  // before the tap and two after it, the result holds the second one. This keeps a test that taps
  // several actions from having to repeat the earlier addresses.
  std::vector<std::string> opened_after_tap(const std::shared_ptr<ui::AlertController>& alert,
                                            const std::string& action) {
    size_t before = opener->opened().size();
    EXPECT_TRUE(alert->tap_action(action));
    // The outcome of the wait is left unchecked here. If nothing opens in time, the returned list
    // is empty and the caller's matcher reports it.
    test::wait_until([&] { return opener->opened().size() > before; });
    auto all = opener->opened();
    return {all.begin() + long(before), all.end()};
  }

  // Starts out default-constructed; a test that cares about the device sets it before the action
  // runs.
  SupportSelection selection;
  // Senders in the order of the calls, so an index tells which round of a flow brought the Connect
  // dialog back.
  std::vector<ui::ResponderPtr> connected;
  std::vector<ui::ResponderPtr> installDialogs;
  std::shared_ptr<SupportActions> support;
  std::string version = foundation::Bundle::short_version();
};

TEST_F(SupportTest, MenuOffersTutorialHelpPagesChatAndMail) {
  // The territory in this locale is the source of r=CH in the expected query, which keeps the
  // result independent of the machine's own language settings.
  test::ScopedEnv locale("LC_ALL", "de_CH.UTF-8");
  // With this scheme installed the query must end in m=1.
  opener->install_scheme("zentaro-roku-pro");
  auto menu = open_menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title(), "Before Contacting Support");
  EXPECT_EQ(menu->message(),
            "✓ Save your time by checking the Video Tutorial and F.A.Q. before sending an email.\n\n"
            "✓ Describe your issue as specific as possible - add the model name+number of your streaming device - "
            "add screenshots, videos, error messages.\n\n"
            "✓ Be polite - messages containing offending language will be ignored.");
  EXPECT_THAT(menu->action_titles(), ElementsAre("Video Tutorial", "F.A.Q.", "Chat via Facebook Messenger",
                                                 "Send an email", "Cancel"));
  EXPECT_EQ(menu->actions().back()->style(), ui::AlertActionStyle::cancel);

  // Both help pages carry the same query, while the tutorial video below is opened without one.
  std::string query = "?e=roku-ios&s=google&v=p" + version + "&r=CH&m=1";
  EXPECT_THAT(opened_after_tap(menu, "F.A.Q."), ElementsAre("https://maker.example.com/faq" + query));
  EXPECT_THAT(opened_after_tap(open_menu(), "Chat via Facebook Messenger"),
              ElementsAre("https://maker.example.com/chat" + query));
  EXPECT_THAT(opened_after_tap(open_menu(), "Video Tutorial"), ElementsAre("https://video.example.com/tutorial"));
}

TEST_F(SupportTest, MenuShowsOverWhatTheMainScreenPresents) {
  auto settings = std::make_shared<ui::ViewController>();
  // A screen is put over the main one first. The menu then has to be presented by that screen, as
  // the last check demands, and not by the main screen that is already presenting.
  main->present_view_controller(settings, false);
  ASSERT_EQ(presented<ui::ViewController>(), settings);
  support->questionClicked();
  EXPECT_TRUE(presented_by<ui::AlertController>(settings));
}

TEST_F(SupportTest, WithoutAMailProgramTheMailActionExplainsWhereToWrite) {
  // The opener has no mailto scheme here, so the action must end in an explanation and not in a
  // composer.
  ASSERT_TRUE(open_menu()->tap_action("Send an email"));
  ASSERT_TRUE(test::wait_until([] { return !ui::AlertView::visible_alert_views().empty(); }));
  auto alert = ui::AlertView::visible_alert_views().back();
  EXPECT_EQ(alert->title(), "Send Feedback");
  EXPECT_EQ(alert->message(),
            "No mail program is set up on this computer. Please set one up and try again.\n\nYou can also use web "
            "mail or another mail program and send your feedback to:\n\n help@maker.example.com\n\nWe'd love to "
            "hear from you.");
  EXPECT_EQ(alert->button_title_at_index(0), "OK");
  EXPECT_EQ(alert->number_of_buttons(), 1);
}

TEST_F(SupportTest, TheMailCarriesSelectionAndReceiverVersionAndASentMailIsThanked) {
  opener->install_scheme("mailto");
  // Model, QR flag and address, in that order. The true flag is what puts the QR line at the end
  // of the body.
  selection = {"Roku Express 3930", true, "192.168.1.20"};
  // The receiver's version travels through the shared settings suite, not through the selection.
  // It must be stored before the menu action runs, since the body is made when the composer opens.
  foundation::UserDefaults::suite(common::kSuiteName)->set_string(common::kModelVersion, "Roku/DVP-12.0");
  ASSERT_TRUE(open_menu()->tap_action("Send an email"));
  auto composer = presented<ui::MailComposeViewController>();
  ASSERT_TRUE(composer);
  EXPECT_EQ(support->modelVersion(), "Roku/DVP-12.0");
  EXPECT_THAT(composer->to_recipients(), ElementsAre("help@maker.example.com"));
  EXPECT_EQ(composer->subject(), "Pavonar+ for Roku " + version);
  // The start takes the distribution and system version from the machine that runs the test; the
  // end is fixed by the selection and the stored version set above.
  EXPECT_THAT(composer->message_body(),
              ::testing::AllOf(::testing::StartsWith("\n\nMy Linux device and version is:\n" + device::distribution_name() +
                                                     " (Linux " + device::system_version() + ")\n\n"),
                               ::testing::EndsWith("My Roku device model is:\nRoku Express 3930\n\nMy Roku software "
                                                   "version is:\nRoku/DVP-12.0\n\n(Connected via QR Code)\n")));

  // Sending has to do three things: close the composer, hand one mailto address to the opener and
  // show the thanks.
  composer->tap_send();
  EXPECT_TRUE(nothing_presented());
  ASSERT_EQ(opener->opened().size(), 1u);
  // The subject is percent-encoded: the plus sign of Pavonar+ becomes %2B and the spaces become
  // %20.
  EXPECT_THAT(opener->opened()[0], ::testing::StartsWith("mailto:help@maker.example.com?subject=Pavonar%2B%20for%20Roku%20"));
  ASSERT_EQ(ui::AlertView::visible_alert_views().size(), 1u);
  EXPECT_EQ(ui::AlertView::visible_alert_views()[0]->title(), "Thank you for your feedback");
  EXPECT_EQ(ui::AlertView::visible_alert_views()[0]->message(), "We will process your inquiry as quick as possible.");
}

TEST_F(SupportTest, ACancelledMailClosesWithoutThanks) {
  opener->install_scheme("mailto");
  // Called directly, without the menu, so the composer is the one thing on screen and its closing
  // leaves nothing presented.
  support->sendSupportEmail();
  auto composer = presented<ui::MailComposeViewController>();
  ASSERT_TRUE(composer);
  composer->tap_cancel();
  EXPECT_TRUE(nothing_presented());
  EXPECT_THAT(opener->opened(), IsEmpty());
  EXPECT_THAT(ui::AlertView::visible_alert_views(), IsEmpty());
}

TEST_F(SupportTest, LinksOpenTheirPagesAndTheReviewLinkOnlyWhenItCanBeOpened) {
  // No scheme is installed yet, so the review link must stay silent and leave the list empty. The
  // same click after https is installed supplies the first of the four expected addresses.
  support->rateClicked();
  EXPECT_THAT(opener->opened(), IsEmpty());
  opener->install_scheme("https");
  support->rateClicked();
  support->youtubeClicked();
  support->instagramClicked();
  support->openComparisonVideo();
  EXPECT_THAT(opener->opened(), ElementsAre("https://store.example.com/review/1", "https://video.example.com/maker",
                                            "https://photos.example.com/maker", "https://video.example.com/compare"));
}

// A link whose address is missing (its setting is empty) says so, and a flow goes on after
// the notice as it does when nothing took an address.
TEST_F(SupportTest, ALinkWithoutAnAddressSaysSo) {
  // Two addresses are blanked in a copy of the set, and the actions are built anew with it. The
  // hooks can stay empty because none of the clicks below needs them.
  auto blank = test_addresses();
  blank.youtube_channel.clear();
  blank.review_page.clear();
  support = SupportActions::make(main, {}, blank);
  opener->install_scheme("https");
  bool opened = false, notOpened = false;
  // Three routes to the same notice: two support actions and a direct call with an empty address.
  // The last one also shows that the follow-up for an unopened address still runs.
  const std::function<void()> clicks[] = {
      [&] { support->youtubeClicked(); },
      [&] { support->rateClicked(); },
      [&] { open_url_then("", [&] { opened = true; }, [&] { notOpened = true; }); },
  };
  for (const auto& click : clicks) {
    click();
    ASSERT_TRUE(test::wait_until([] { return !ui::AlertView::visible_alert_views().empty(); }));
    auto notice = ui::AlertView::visible_alert_views().back();
    EXPECT_EQ(notice->title(), ui::kUrlNotOpenedTitle);
    EXPECT_EQ(notice->message(), "This link has no address, so nothing has opened.");
    EXPECT_TRUE(notice->tap_button_titled("OK"));
    // The notice must be gone before the next click. Otherwise the wait at the top of the loop
    // would be met by the old notice and the checks would read that one.
    ASSERT_TRUE(test::wait_until([] { return ui::AlertView::visible_alert_views().empty(); }));
  }
  // The follow-up may come after the notice has closed, so it is waited for. The other callback
  // must not have run at all.
  EXPECT_TRUE(test::wait_until([&] { return notOpened; }));
  EXPECT_FALSE(opened);
  EXPECT_THAT(opener->opened(), IsEmpty());
}

TEST_F(SupportTest, SocialLinksOfferSharingAndFollowing) {
  support->facebookClicked();
  auto facebook = presented<ui::AlertController>();
  ASSERT_TRUE(facebook);
  // The sheet shows neither title nor message, so its accessible name has to come from elsewhere;
  // the next check covers that.
  EXPECT_TRUE(facebook->title().empty() && facebook->message().empty());
  // Screen readers get a title all the same.
  EXPECT_EQ(facebook->view()->widget()->accessibleName().toStdString(), "Share or follow on Facebook");
  EXPECT_THAT(facebook->action_titles(), ElementsAre("Share this app on Facebook", "Follow @makerfb"));
  EXPECT_THAT(opened_after_tap(facebook, "Follow @makerfb"), ElementsAre("https://fb.example.com/maker"));
  // The tap must also have closed the sheet, or the Twitter sheet that follows would have the
  // Facebook one in its way.
  ASSERT_TRUE(nothing_presented());

  support->twitterClicked();
  auto twitter = presented<ui::AlertController>();
  ASSERT_TRUE(twitter);
  EXPECT_THAT(twitter->action_titles(), ElementsAre("Share this app on Twitter", "Follow @makertw"));
  EXPECT_THAT(opened_after_tap(twitter, "Share this app on Twitter"), ElementsAre("https://tw.example.com/post"));
}

TEST_F(SupportTest, CastingAppOpensItsNewestEditionElseItsPromotionalScreen) {
  opener->install_scheme("cast");
  support->appStorePreviewClicked();
  opener->install_scheme("cast2");
  support->appStorePreviewClicked();
  EXPECT_THAT(opener->opened(), ElementsAre("cast://", "cast2://"));
  EXPECT_EQ(main->presented_view_controller(), nullptr);
}

TEST_F(SupportTest, WithoutTheCastingAppItsPromotionalScreenLeadsToItsStoreSheet) {
  window->resize({320, 568});
  support->appStorePreviewClicked();
  auto promo = presented<CastingAppPromoViewController>();
  ASSERT_TRUE(promo);
  EXPECT_EQ(promo->modal_presentation_style(), ui::ModalPresentationStyle::full_screen);

  // The promotional screen is up at this point, so the store sheet has to be presented by it and
  // not by the main screen.
  support->appStoreClicked();
  auto sheet = presented_by<ui::StoreProductViewController>(promo);
  ASSERT_TRUE(sheet);
  // Item 20 and ct-cast belong to the casting app, while aff and prov are shared by the whole
  // address set. The same four values fill the placeholders of the store page checked next.
  EXPECT_EQ(sheet->parameters(), (ui::StoreProductParameters{"20", "aff", "prov", "ct-cast"}));
  EXPECT_THAT(opener->opened(), ElementsAre("https://store.example.com/id20?at=aff&pt=prov&ct=ct-cast"));
  sheet->tap_done();
  // Closing the sheet returns to the promotional screen. The Connect dialog stays away, since this
  // flow did not start from the installation dialog.
  EXPECT_TRUE(test::wait_until([&] { return promo->presented_view_controller() == nullptr; }));
  EXPECT_THAT(connected, IsEmpty());
}

TEST_F(SupportTest, RemoteAppAskedByTheInstallationDialogBringsTheConnectDialogBack) {
  // This alert is never presented. It serves as the sender, whose kind and identity decide what
  // happens after the store or the app was opened.
  auto dialog = ui::AlertController::make("Install Receiver Channel", "");

  // Not installed: the store sheet; closing it brings the Connect dialog back.
  support->appStoreRemoteClicked(dialog);
  auto sheet = presented<ui::StoreProductViewController>();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->parameters(), (ui::StoreProductParameters{"30", "aff", "prov", "ct-remote"}));
  sheet->tap_done();
  ASSERT_TRUE(test::wait_until([&] { return !connected.empty(); }));
  // On this route the sheet itself is passed on as the sender, whereas the route through the
  // installed app further down passes the dialog.
  EXPECT_EQ(connected[0], sheet);
  EXPECT_EQ(main->presented_view_controller(), nullptr);
  // The sheet is still held by the test after closing, so its link back to the actions must have
  // been cut.
  EXPECT_EQ(sheet->delegate(), nullptr);

  // Installed: the app opens and the Connect dialog comes back.
  opener->install_scheme("remote");
  support->appStoreRemoteClicked(dialog);
  // Only the newest address is compared, because the list also keeps what earlier steps of this
  // test opened.
  EXPECT_THAT(opener->opened().back(), "remote://");
  ASSERT_TRUE(test::wait_until([&] { return connected.size() == 2u; }));
  EXPECT_EQ(connected[1], dialog);

  // Installed, but nothing took its address: the user is told, and the installation dialog
  // comes back in place of the Connect dialog.
  opener->refuse_opens(true);
  support->appStoreRemoteClicked(dialog);
  ASSERT_TRUE(test::wait_until([] { return !ui::AlertView::visible_alert_views().empty(); }));
  auto notice = ui::AlertView::visible_alert_views().back();
  EXPECT_EQ(notice->message(), ui::url_not_opened_message("remote://"));
  EXPECT_TRUE(notice->tap_button_titled("OK"));
  ASSERT_TRUE(test::wait_until([&] { return installDialogs.size() == 1u; }));
  EXPECT_EQ(installDialogs[0], dialog);
  // The count stays at the two earlier calls: a failed opening must not bring up the Connect
  // dialog as well.
  EXPECT_EQ(connected.size(), 2u);

  // With no window to tell it in, the installation dialog still comes back.
  std::make_shared<ui::Window>()->make_key_and_visible();
  // The window made in the statement above took the key status and was destroyed at the end of
  // that same statement, which leaves no key window. The check makes sure the condition really
  // holds before the click.
  ASSERT_EQ(ui::Window::key_window(), nullptr);
  support->appStoreRemoteClicked(dialog);
  ASSERT_TRUE(test::wait_until([&] { return installDialogs.size() == 2u; }));
  EXPECT_THAT(ui::AlertView::visible_alert_views(), IsEmpty());
}

TEST_F(SupportTest, RemoteAppSheetOpenedByAnythingElseJustCloses) {
  // The sender is the main screen here, not an alert. The sheet is the same, but its closing must
  // not call the connect hook.
  support->appStoreRemoteClicked(main);
  auto sheet = presented<ui::StoreProductViewController>();
  ASSERT_TRUE(sheet);
  sheet->tap_done();
  EXPECT_TRUE(nothing_presented());
  // The dismissal's completion would bring it back: give it its turn.
  test::wait_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_THAT(connected, IsEmpty());
}

// A desktop where nothing takes web addresses: the real xdg-open and xdg-mime, with no browser
// and no handler in private XDG folders, and no desktop environment to ask.
class NoBrowserTest : public SupportTest {
 protected:
  void SetUp() override {
    // Runs first because it creates the home, window and actions used below; the application it
    // made is replaced at the end.
    SupportTest::SetUp();
    // The one folder created under here stays empty, and the XDG variables for configuration and
    // data all point to it. Handlers set up on the machine running the test therefore cannot be
    // found.
    const std::string xdg = (test::home() / "xdg").string();
    std::filesystem::create_directories(xdg + "/empty");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
      env.emplace_back(name, xdg + "/empty");
    // xdg-open can fall back on the BROWSER variable, so it names a program that does not exist.
    // The bus address likewise points to a socket that nobody created.
    env.emplace_back("BROWSER", "pavonar-test-no-such-browser");
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + xdg + "/no-bus");
    // These are passed without a value, so that neither a display nor a desktop environment leads
    // xdg-open to another way of opening the page.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "MATE_DESKTOP_SESSION_ID"})
      env.emplace_back(name, std::nullopt);
    // The old application is destroyed before the new one is constructed. A plain assignment would
    // build the new one first and have two alive at once. The environment is already in place when
    // the desktop opener is made.
    application.reset();
    application = std::make_unique<ui::Application>(ui::make_desktop_url_opener());
  }
  // A list builds its elements in place and does not move them when it grows, which suits objects
  // tied to a scope. As a member of the derived fixture it is destroyed before the members of the
  // base.
  std::list<test::ScopedEnv> env;
};

// xdg-open finds nothing for the YouTube page; the review page's scheme has no handler, so it
// is not even handed on. Either way the user reads that nothing took the address, and which.
TEST_F(NoBrowserTest, ALinkThatNothingTakesIsReportedWithItsAddress) {
  // Holds a pointer to a member function, so that both links go through the same checks with one
  // loop.
  struct Case {
    const char* link;
    void (SupportActions::*click)();
    std::string address;
  };
  const Case cases[] = {
      {"YouTube", &SupportActions::youtubeClicked, test_addresses().youtube_channel},
      {"Rate", &SupportActions::rateClicked, test_addresses().review_page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ((*support).*c.click)();
    // The limit is raised to 20 seconds because real external programs run before the failure is
    // known.
    ASSERT_TRUE(test::wait_until([] { return !ui::AlertView::visible_alert_views().empty(); },
                                 std::chrono::seconds(20)));
    auto notice = ui::AlertView::visible_alert_views().back();
    EXPECT_EQ(notice->title(), ui::kUrlNotOpenedTitle);
    // The address must stand alone after a blank line at the end, so the user can tell which link
    // failed.
    EXPECT_THAT(notice->message(), ::testing::EndsWith("\n\n" + c.address));
    EXPECT_EQ(main->presented_view_controller(), nullptr);
    EXPECT_TRUE(notice->tap_button_titled("OK"));
    ASSERT_TRUE(test::wait_until([] { return ui::AlertView::visible_alert_views().empty(); }));
  }
}

// A desktop whose mail program is registered for mailto: but is missing: the real xdg-mime
// finds the handler, so the composer opens, and the real xdg-open fails to start it.
class MissingMailProgramTest : public SupportTest {
 protected:
  // Prepares a private desktop in which mailto: has a registered handler that cannot be started.
  // The files and variables must exist before the new application is made.
  void SetUp() override {
    SupportTest::SetUp();
    namespace fs = std::filesystem;
    const fs::path xdg = test::home() / "xdg";
    fs::create_directories(xdg / "data/applications");
    fs::create_directories(xdg / "config");
    // The temporary stream closes at the end of the statement, so the entry is complete on disk
    // before any tool reads it. Its Exec line names a missing program, which makes the lookup
    // succeed and the start fail.
    std::ofstream(xdg / "data/applications/test-mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=pavonar-test-no-such-mailer %u\n"
           "MimeType=x-scheme-handler/mailto;\n";
    // Makes the entry above the default for the scheme; the name must match its file name.
    std::ofstream(xdg / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n";
    env.emplace_back("XDG_DATA_HOME", (xdg / "data").string());
    env.emplace_back("XDG_CONFIG_HOME", (xdg / "config").string());
    // This folder is not created. Pointing the system-wide search paths to it keeps a mail program
    // installed on the machine from taking the message.
    env.emplace_back("XDG_DATA_DIRS", (xdg / "none").string());
    env.emplace_back("XDG_CONFIG_DIRS", (xdg / "none").string());
    env.emplace_back("BROWSER", "pavonar-test-no-such-browser");
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (xdg / "no-bus").string());
    // xdg-open asks the scheme's handler only with a display; no desktop environment to ask.
    env.emplace_back("DISPLAY", ":99999");
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
      env.emplace_back(name, std::nullopt);
    application.reset();
    application = std::make_unique<ui::Application>(ui::make_desktop_url_opener());
  }

  // Types into the widget that has the focus, as a keyboard does.
  void type(const QString& text) {
    // Feeds the text one character at a time. The focus is looked up anew for each, as a key press
    // may move it.
    for (QChar c : text) {
      QWidget* focus = window->widget()->focusWidget();
      // A failed assertion returns from this helper alone, and such assertions require a void
      // function. The caller notices through its own check of the message text.
      ASSERT_TRUE(focus);
      // A line break is sent as the Return key with a carriage return as its text. Other
      // characters have key code 0, and the text of the event carries them.
      QKeyEvent press(QEvent::KeyPress, c == '\n' ? Qt::Key_Return : 0, Qt::NoModifier, c == '\n' ? "\r" : QString(c));
      QApplication::sendEvent(focus, &press);
    }
  }
  // Finds the button by its accessible name and role, so the test also proves that assistive tools
  // can reach it. The result must be checked by the caller.
  bool press(const ui::ViewControllerPtr& on, const std::string& name) {
    return test::press_accessible(test::find_accessible(on->view()->widget(), name, QAccessible::Button));
  }

  std::list<test::ScopedEnv> env;
};

TEST_F(MissingMailProgramTest, AMailNoProgramTookStaysWithItsTextAndCanBeCopied) {
  ASSERT_TRUE(open_menu()->tap_action("Send an email"));
  auto composer = presented<ui::MailComposeViewController>();
  ASSERT_TRUE(composer);
  // Taken before typing. The cursor starts at the top of the message, so the typed line has to
  // land in front of these facts.
  const std::string facts = composer->message_body();
  // The message field has the focus: what the user types goes into the message.
  type("It stutters.\n");
  ASSERT_EQ(composer->message_body(), "It stutters.\n" + facts);

  ASSERT_TRUE(press(composer, "Send"));
  const std::string said =
      "No mail program on this computer took the message, so it has not been sent. Your text is still here: copy "
      "the message and the address to send it another way, for example from web mail.";
  ASSERT_TRUE(test::wait_until(
      [&] { return test::find_accessible(composer->view()->widget(), said) != nullptr; }, std::chrono::seconds(20)));
  // The composer must survive the failure with its text unchanged, and the explanation appears
  // inside it. A separate alert, or thanks, would be wrong here.
  EXPECT_EQ(main->presented_view_controller(), composer);
  EXPECT_EQ(composer->message_body(), "It stutters.\n" + facts);
  EXPECT_THAT(ui::AlertView::visible_alert_views(), IsEmpty());
  EXPECT_THAT(test::accessible_names(composer->view()->widget()),
              ::testing::IsSupersetOf(std::vector<std::string>{"New Message", said, "help@maker.example.com", "Pavonar+ for Roku " + version,
                                       "Message", "Cancel", "Copy Address", "Copy Message", "Send"}));

  ASSERT_TRUE(press(composer, "Copy Address"));
  // Waiting on the clipboard rather than reading it once allows for a copy that arrives a little
  // after the press.
  ASSERT_TRUE(test::wait_until([] { return QApplication::clipboard()->text() == "help@maker.example.com"; }));
  ASSERT_TRUE(press(composer, "Copy Message"));
  ASSERT_TRUE(test::wait_until(
      [&] { return QApplication::clipboard()->text().toStdString() == "It stutters.\n" + facts; }));
  EXPECT_NE(test::find_accessible(composer->view()->widget(),
                                  "The message has been copied. Paste it into a new e-mail to help@maker.example.com."),
            nullptr);
  // Copied, the text is safe: Cancel closes without asking, and no thanks follow.
  ASSERT_TRUE(press(composer, "Cancel"));
  EXPECT_TRUE(nothing_presented());
  EXPECT_THAT(ui::AlertView::visible_alert_views(), IsEmpty());
}

}  // namespace
}  // namespace pavonar::app
