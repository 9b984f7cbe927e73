#pragma once
// The main screen's rows of link buttons: the menu (back to the list, the support menu, the
// review page, the settings screen) and the social row shown with the broadcast picker (the
// maker's pages and its other apps). Every button is a plain push button named by its text,
// so mouse, keyboard (Tab, Space, Enter) and screen readers reach each one.

#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QWidget;

namespace pavonar::app {

struct LinkButton {
  std::string title;
  // What assistive technology reads when it says more than the title.
  std::string description;
  std::function<void()> action;
};

// Lets a button of a row give up the style's least width in a narrow window, down to what its
// title needs.
void narrowToTitle(QPushButton* button);

// A push button that runs `link.action` when clicked; its object name is `objectName`; it
// narrows to its title.
QPushButton* makeLinkButton(const LinkButton& link, const char* objectName);

// A row of buttons, centred, under an optional caption ("" for none).
QWidget* makeLinkRow(const std::string& caption, const std::vector<LinkButton>& links, const char* objectName);

}  // namespace pavonar::app
