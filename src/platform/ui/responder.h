#pragma once
// The common base of the objects that take part in the user interface: views, view
// controllers, the application delegate. Held by std::shared_ptr; `sender` arguments are
// responders, so a handler can ask what kind of object called it.

#include <memory>

namespace pavonar::ui {

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  virtual ~Responder() = default;

  virtual bool canBecomeFirstResponder() const { return false; }

  // This object as its own class (it must be one); nullptr while it is not owned by a
  // shared_ptr (during construction, for example).
  template <class T>
  std::shared_ptr<T> shared_as() {
    auto self = weak_from_this().lock();
    return std::static_pointer_cast<T>(self);
  }
  template <class T>
  std::shared_ptr<const T> shared_as() const {
    auto self = weak_from_this().lock();
    return std::static_pointer_cast<const T>(self);
  }
};

using ResponderPtr = std::shared_ptr<Responder>;

}  // namespace pavonar::ui
