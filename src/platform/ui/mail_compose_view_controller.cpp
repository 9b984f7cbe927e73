/*
 * Runs the mail sheet and hands its text to the desktop as a mailto: address. Setters may be
 * called before the sheet exists: the values wait in members until loadView() builds the fields
 * from them, and from then on the editor holds the current body. Sending ends in an asynchronous
 * answer that either finishes the composer or switches it to the state where copying is offered.
 * `finished_`, `sending_` and `not_taken_` guard these paths, so that the delegate hears one
 * result.
 */
#include "platform/ui/mail_compose_view_controller.h"

#include <QByteArray>
#include <QClipboard>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QUrl>

#include "platform/ui/alert_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/sheet_panel.h"

namespace pavonar::ui {
namespace {

// Characters with a meaning in the address must not come through as they are: an "&" in the
// subject becomes %26, or it would start another field. `keep` lists characters to leave alone.
std::string encoded(const std::string& text, const QByteArray& keep = {}) {
  return QUrl::toPercentEncoding(QByteArray::fromStdString(text), keep).toStdString();
}

// Line breaks of any kind become CR LF, as mailto: bodies carry them.
std::string crlf_lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // Skips the LF of a CR LF pair, so that the pair gives one break and not two: "a\r\nb\rc"
      // becomes "a\r\nb\r\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// The sheet's buttons, by index; the copy buttons show once the mail program did not take
// the mail. Send stays last: it is the default.
enum Buttons : size_t { kCancel, kCopyAddress, kCopyMessage, kSend };

constexpr const char* kReadyText = "The mail opens in your mail program, where you can add screenshots and send it.";
constexpr const char* kSendingText = "Handing the mail to your mail program…";
constexpr const char* kNotTakenText =
    "No mail program on this computer took the message, so it has not been sent. Your text is still here: copy "
    "the message and the address to send it another way, for example from web mail.";

// Gives the focus to the message field each time the sheet shows, before the window's modal
// layer picks the focus for it (it keeps a text field the sheet focused itself).
class FocusOnShow final : public QObject {
 public:
  // The sheet is the parent and so deletes this filter with itself. The field is watched through a
  // QPointer because it can be destroyed before the sheet is.
  FocusOnShow(QWidget* sheet, QWidget* field) : QObject(sheet), field_(field) { sheet->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show && field_) field_->setFocus(Qt::OtherFocusReason);
    return false;
  }

 private:
  QPointer<QWidget> field_;
};

void copy_to_clipboard(const std::string& text) {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

QLabel* plain_label(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setAccessibleName(label->text());
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

}  // namespace

std::string mailto_url(const std::vector<std::string>& recipients, const std::string& subject,
                       const std::string& body) {
  std::string to;
  // The comma between recipients stays bare, while a comma inside one is encoded as %2C and cannot
  // split it in two. The "@" is kept readable.
  for (const auto& recipient : recipients) to += (to.empty() ? "" : ",") + encoded(recipient, "@");
  return "mailto:" + to + "?subject=" + encoded(subject) + "&body=" + encoded(crlf_lines(body));
}

bool MailComposeViewController::canSendMail() {
  return Application::exists() && Application::shared().can_open_url("mailto:");
}

MailComposeViewController::MailComposeViewController() { set_title("New Message"); }

void MailComposeViewController::set_to_recipients(std::vector<std::string> recipients) {
  recipients_ = std::move(recipients);
}

void MailComposeViewController::set_subject(std::string subject) { subject_ = std::move(subject); }

// The given body is also what would_lose_text() compares with, so a call while the sheet is up
// replaces the user's edits and sets a new starting point.
void MailComposeViewController::set_message_body(std::string body, bool is_html) {
  body_ = is_html ? QTextDocumentFragment::fromHtml(QString::fromStdString(body)).toPlainText().toStdString()
                  : std::move(body);
  if (body_edit_) body_edit_->setPlainText(QString::fromStdString(body_));
}

std::string MailComposeViewController::message_body() const {
  return body_edit_ ? body_edit_->toPlainText().toStdString() : body_;
}

void MailComposeViewController::tap_send() {
  // A second tap while the first is still waiting would open the mail twice.
  if (finished_ || sending_) return;
  if (!Application::exists()) {
    hand_over_failed();
    return;
  }
  // Sent once the desktop's mail program has taken the mail; until then Send waits.
  sending_ = true;
  set_status(kSendingText);
  // The answer may come after the composer has been dismissed and destroyed, so the callback holds
  // it weakly.
  std::weak_ptr<MailComposeViewController> weak = shared_as<MailComposeViewController>();
  Application::shared().open_url(mailto_url(recipients_, subject_, message_body()), [weak](bool taken) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before anything else, so that Send works again after a failed attempt. If the user
    // cancelled while waiting, a result has already been reported and this answer is dropped.
    self->sending_ = false;
    if (self->finished_) return;
    if (taken)
      self->finish(MailComposeResult::sent);
    else
      self->hand_over_failed();
  });
}

void MailComposeViewController::hand_over_failed() {
  // Recorded even without a panel, since loadView() reads it to decide whether the copy buttons
  // show. It is not reset by a later attempt, so cancelling from here on reports `failed`.
  not_taken_ = true;
  set_status(kNotTakenText);
  if (!panel_) return;
  for (size_t index : {kCopyAddress, kCopyMessage}) panel_->set_button_shown(index, true);
  panel_->button_for(kCopyMessage)->setFocus(Qt::OtherFocusReason);
}

void MailComposeViewController::tap_copy_message() {
  // Remembers the exact text copied: closing needs no question until the text is edited again.
  copied_body_ = message_body();
  copy_to_clipboard(*copied_body_);
  set_status("The message has been copied. Paste it into a new e-mail to " + joined(recipients_, ", ") + ".");
}

void MailComposeViewController::tap_copy_address() {
  const std::string address = joined(recipients_, ", ");
  copy_to_clipboard(address);
  set_status("The address has been copied: " + address);
}

void MailComposeViewController::tap_cancel() {
  if (finished_) return;
  const MailComposeResult result = not_taken_ ? MailComposeResult::failed : MailComposeResult::cancelled;
  // The question needs a window to appear in; without one the composer finishes at once.
  if (would_lose_text() && window()) {
    ask_before_discarding();
    return;
  }
  finish(result);
}

// With "Hi" given and "Hi there" typed, closing would lose text. After Copy Message it would not,
// and after one more edit it would again. Before the first copy `copied_body_` is empty and
// differs from every text, even an empty one.
bool MailComposeViewController::would_lose_text() const {
  const std::string now = message_body();
  return now != body_ && now != copied_body_;
}

void MailComposeViewController::ask_before_discarding() {
  // A second Cancel while the question is up must not stack another one on it.
  if (presented_view_controller()) return;
  // Without a cancel action: Escape, like "Keep Writing", leaves the message as it is.
  auto question = AlertController::make("Discard this message?", "What you wrote has not been sent and will be lost.");
  question->add_action(AlertAction::make("Keep Writing", AlertActionStyle::default_style));
  std::weak_ptr<MailComposeViewController> weak = shared_as<MailComposeViewController>();
  question->add_action(AlertAction::make("Discard", AlertActionStyle::destructive, [weak](const AlertActionPtr&) {
    auto self = weak.lock();
    // State is read when the button is pressed, not when the question was asked: meanwhile the
    // mail program may have taken the mail, which has finished the composer, or refused it, which
    // changes the result.
    if (self && !self->finished_) self->finish(self->not_taken_ ? MailComposeResult::failed : MailComposeResult::cancelled);
  }));
  present_view_controller(question, true);
}

void MailComposeViewController::set_status(std::string status) {
  status_ = std::move(status);
  if (panel_) panel_->set_message(status_);
}

// Callers check `finished_` first. It is set before the delegate is called, so a tap on Send or
// Cancel from within that call does nothing. A failed hand-over is told by the result alone; the
// error is null in each case.
void MailComposeViewController::finish(MailComposeResult result) {
  finished_ = true;
  if (auto delegate = delegate_.lock())
    delegate->mailComposeController(shared_as<MailComposeViewController>(), result, nullptr);
}

void MailComposeViewController::loadView() {
  panel_ = new SheetPanel("mailComposer");
  panel_->set_title(title());
  // A status set before the view was loaded, such as that of a failed hand-over, is kept.
  if (status_.empty()) status_ = kReadyText;
  panel_->set_message(status_);

  auto* fields = new QWidget;
  auto* form = new QFormLayout(fields);
  form->setContentsMargins(0, 0, 0, 0);
  // Recipients and subject are read once here, so they have to be set before the view loads.
  auto* to = plain_label(joined(recipients_, ", "), fields);
  auto* subject = plain_label(subject_, fields);
  form->addRow("To:", to);
  form->addRow("Subject:", subject);
  body_edit_ = new QPlainTextEdit(fields);
  body_edit_->setPlainText(QString::fromStdString(body_));
  body_edit_->setAccessibleName("Message");
  // Tab leaves the message for the next control instead of typing a tab character, so the buttons
  // can be reached by keyboard.
  body_edit_->setTabChangesFocus(true);
  form->addRow(body_edit_);
  panel_->set_body(fields);

  // The names stand in the order of `Buttons`, because on_click() gets back the index.
  panel_->set_buttons({"Cancel", "Copy Address", "Copy Message", "Send"}, kCancel);
  for (size_t index : {kCopyAddress, kCopyMessage}) panel_->set_button_shown(index, not_taken_);
  panel_->on_click([weak = std::weak_ptr<MailComposeViewController>(shared_as<MailComposeViewController>())](
                       size_t index) {
    auto self = weak.lock();
    if (!self) return;
    switch (index) {
      case kCancel: return self->tap_cancel();
      case kCopyAddress: return self->tap_copy_address();
      case kCopyMessage: return self->tap_copy_message();
      default: return self->tap_send();
    }
  });
  set_view(std::make_shared<View>(panel_));
  new FocusOnShow(panel_, body_edit_);
}

}  // namespace pavonar::ui
