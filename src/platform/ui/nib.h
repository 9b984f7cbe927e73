#pragma once
// Nib-like view files, loaded by name. Each name is registered with how its views are made:
// in code, or from a Qt Designer form compiled into the program (FormView). Loading gives
// the file's top-level views, each told awakeFromNib; `owner` is the object that loads them
// and may be wired to them by the loader.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/ui/view.h"

namespace pavonar::ui {

using NibLoader = std::function<std::vector<ViewPtr>(Responder* owner)>;

void register_nib(const std::string& name, NibLoader loader);
bool nib_exists(const std::string& name);
// An unknown name throws std::invalid_argument: it is a fault of the program.
std::vector<ViewPtr> load_nib(const std::string& name, Responder* owner);

// A view drawn by a Qt Designer form (`Form` is the class that uic makes from the .ui file);
// form() gives its named widgets.
template <class Form>
class FormView : public View {
 public:
  FormView() {
    form_.setupUi(widget());
    QRect g = widget()->geometry();
    set_frame({0, 0, double(g.width()), double(g.height())});
  }
  const Form& form() const { return form_; }

 private:
  Form form_;
};

// A loader for a nib made of one view of class `ViewClass` (default-constructible).
template <class ViewClass>
NibLoader nib_of() {
  return [](Responder*) { return std::vector<ViewPtr>{std::make_shared<ViewClass>()}; };
}

}  // namespace pavonar::ui
