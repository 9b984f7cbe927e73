#pragma once
// Storyboards: named scenes (how each view controller is made) and the segues between them,
// declared in code. A controller made from a storyboard knows its storyboard and scene, is
// told awakeFromNib, and can perform its scene's segues by identifier.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui/view_controller.h"

namespace pavonar::ui {

class StoryboardSegue : public std::enable_shared_from_this<StoryboardSegue> {
 public:
  StoryboardSegue(std::string identifier, ViewControllerPtr source, ViewControllerPtr destination);
  virtual ~StoryboardSegue() = default;

  const std::string& identifier() const { return identifier_; }
  const ViewControllerPtr& source() const { return source_; }
  // nullptr for a segue declared without a destination scene.
  const ViewControllerPtr& destination() const { return destination_; }

  // The base presents the destination from the source, animated. Subclasses do otherwise.
  virtual void perform();

 private:
  std::string identifier_;
  ViewControllerPtr source_;
  ViewControllerPtr destination_;
};

class Storyboard : public std::enable_shared_from_this<Storyboard> {
 public:
  using SceneFactory = std::function<ViewControllerPtr()>;
  using SegueFactory = std::function<std::shared_ptr<StoryboardSegue>(
      std::string identifier, ViewControllerPtr source, ViewControllerPtr destination)>;

  // Segues of a class of our own (a subclass of StoryboardSegue with the base's constructor).
  template <class Segue>
  static SegueFactory segue_class() {
    return [](std::string identifier, ViewControllerPtr source, ViewControllerPtr destination) {
      return std::make_shared<Segue>(std::move(identifier), std::move(source), std::move(destination));
    };
  }

  explicit Storyboard(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  void add_scene(const std::string& identifier, SceneFactory factory);
  void set_initial_scene(const std::string& identifier) { initial_scene_ = identifier; }
  // A segue from a scene. Each performance makes a new destination controller from
  // `destination_scene` (none when it is empty); `segue_factory` defaults to the base class.
  void add_segue(const std::string& source_scene, const std::string& identifier,
                 const std::string& destination_scene, SegueFactory segue_factory = nullptr);

  // Unknown scenes throw std::invalid_argument: they are faults of the program.
  ViewControllerPtr instantiate_initial_view_controller();
  ViewControllerPtr instantiate_view_controller(const std::string& identifier);

 private:
  friend class ViewController;
  struct SegueEntry {
    std::string destination_scene;
    SegueFactory factory;
  };

  std::shared_ptr<StoryboardSegue> make_segue(ViewController& source, const std::string& identifier);

  std::string name_;
  std::string initial_scene_;
  std::map<std::string, SceneFactory> scenes_;
  std::map<std::pair<std::string, std::string>, SegueEntry> segues_;  // (source scene, id)
};

using StoryboardPtr = std::shared_ptr<Storyboard>;

}  // namespace pavonar::ui
