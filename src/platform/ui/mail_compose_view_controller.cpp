#include "platform/ui/mail_compose_view_controller.h"

#include <QByteArray>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocumentFragment>
#include <QUrl>

#include "platform/ui/application.h"
#include "platform/ui/sheet_panel.h"

namespace pavonar::ui {
namespace {

std::string encoded(const std::string& text, const QByteArray& keep = {}) {
  return QUrl::toPercentEncoding(QByteArray::fromStdString(text), keep).toStdString();
}

// Line breaks of any kind become CR LF, as mailto: bodies carry them.
std::string crlf_lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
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

void MailComposeViewController::set_message_body(std::string body, bool is_html) {
  body_ = is_html ? QTextDocumentFragment::fromHtml(QString::fromStdString(body)).toPlainText().toStdString()
                  : std::move(body);
  if (body_edit_) body_edit_->setPlainText(QString::fromStdString(body_));
}

std::string MailComposeViewController::message_body() const {
  return body_edit_ ? body_edit_->toPlainText().toStdString() : body_;
}

void MailComposeViewController::tap_send() {
  if (finished_ || sending_) return;
  if (!Application::exists()) {
    finish(MailComposeResult::failed);
    return;
  }
  // Sent once the desktop's mail program has taken the mail; until then Send waits.
  sending_ = true;
  if (panel_) panel_->set_message("Handing the mail to your mail program…");
  std::weak_ptr<MailComposeViewController> weak = shared_as<MailComposeViewController>();
  Application::shared().open_url(mailto_url(recipients_, subject_, message_body()), [weak](bool taken) {
    auto self = weak.lock();
    if (!self) return;
    self->sending_ = false;
    if (!self->finished_) self->finish(taken ? MailComposeResult::sent : MailComposeResult::failed);
  });
}

void MailComposeViewController::tap_cancel() {
  if (!finished_) finish(MailComposeResult::cancelled);
}

void MailComposeViewController::finish(MailComposeResult result) {
  finished_ = true;
  if (auto delegate = delegate_.lock())
    delegate->mailComposeController(shared_as<MailComposeViewController>(), result, nullptr);
}

void MailComposeViewController::loadView() {
  panel_ = new SheetPanel("mailComposer");
  panel_->set_title(title());
  panel_->set_message("The mail opens in your mail program, where you can add screenshots and send it.");

  auto* fields = new QWidget;
  auto* form = new QFormLayout(fields);
  form->setContentsMargins(0, 0, 0, 0);
  auto* to = plain_label(joined(recipients_, ", "), fields);
  auto* subject = plain_label(subject_, fields);
  form->addRow("To:", to);
  form->addRow("Subject:", subject);
  body_edit_ = new QPlainTextEdit(fields);
  body_edit_->setPlainText(QString::fromStdString(body_));
  body_edit_->setAccessibleName("Message");
  body_edit_->setTabChangesFocus(true);
  form->addRow(body_edit_);
  panel_->set_body(fields);

  panel_->set_buttons({"Cancel", "Send"}, 0);
  panel_->on_click([weak = std::weak_ptr<MailComposeViewController>(shared_as<MailComposeViewController>())](
                       size_t index) {
    auto self = weak.lock();
    if (!self) return;
    if (index == 0)
      self->tap_cancel();
    else
      self->tap_send();
  });
  set_view(std::make_shared<View>(panel_));
  body_edit_->setFocus();
}

}  // namespace pavonar::ui
