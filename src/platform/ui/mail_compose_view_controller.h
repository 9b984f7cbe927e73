#pragma once
// The mail composer on the desktop: a sheet that shows the recipients, the subject and an
// editable plain-text body (focused when the sheet opens), and hands the mail to the desktop's
// mail program as a mailto: address (the application's URL opener, xdg-open). "Send" reports
// `sent` once the mail program has the mail (the user sends it from there). When nothing takes
// it, the composer stays with the text, says so and offers to copy the message and the
// address; closing it then reports `failed`. "Cancel" (Escape) reports `cancelled`, after
// asking when the message was changed and not copied. The delegate dismisses the composer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/ui/view_controller.h"

class QPlainTextEdit;

namespace pavonar::ui {

class MailComposeViewController;
class SheetPanel;

enum class MailComposeResult : long { cancelled = 0, saved = 1, sent = 2, failed = 3 };

class MailComposeViewControllerDelegate {
 public:
  virtual ~MailComposeViewControllerDelegate() = default;
  virtual void mailComposeController(const std::shared_ptr<MailComposeViewController>& controller,
                                     MailComposeResult result, const foundation::ErrorPtr& error) = 0;
};

// A mailto: address (RFC 6068): recipients, subject and body percent-encoded as UTF-8, line
// breaks of the body as CR LF.
std::string mailto_url(const std::vector<std::string>& recipients, const std::string& subject,
                       const std::string& body);

class MailComposeViewController : public ViewController {
 public:
  // Whether the desktop has a program for mailto: addresses.
  static bool canSendMail();

  MailComposeViewController();

  std::shared_ptr<MailComposeViewControllerDelegate> mail_compose_delegate() const { return delegate_.lock(); }
  void set_mail_compose_delegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  void set_to_recipients(std::vector<std::string> recipients);
  void set_subject(std::string subject);
  // Only plain text is shown; an HTML body is shown as its text.
  void set_message_body(std::string body, bool is_html);

  const std::vector<std::string>& to_recipients() const { return recipients_; }
  const std::string& subject() const { return subject_; }
  // With the user's edits once the composer is on screen.
  std::string message_body() const;

  // What the sheet's buttons do.
  void tap_send();
  void tap_cancel();
  void tap_copy_message();
  void tap_copy_address();

  // The sheet's line under its title: what happens to the mail, or what went wrong.
  const std::string& status_text() const { return status_; }

 protected:
  void loadView() override;

 private:
  void finish(MailComposeResult result);
  void set_status(std::string status);
  void hand_over_failed();
  // Whether closing would lose text the user wrote: changed from the given body, and not the
  // text last copied.
  bool would_lose_text() const;
  void ask_before_discarding();

  std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
  std::vector<std::string> recipients_;
  std::string subject_;
  std::string body_;
  std::string status_;
  std::optional<std::string> copied_body_;
  SheetPanel* panel_ = nullptr;
  QPlainTextEdit* body_edit_ = nullptr;
  bool finished_ = false;
  bool sending_ = false;
  bool not_taken_ = false;
};

using MailComposeViewControllerPtr = std::shared_ptr<MailComposeViewController>;

}  // namespace pavonar::ui
