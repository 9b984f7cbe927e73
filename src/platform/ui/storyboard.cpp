#include "platform/ui/storyboard.h"

#include <stdexcept>

namespace pavonar::ui {

StoryboardSegue::StoryboardSegue(std::string identifier, ViewControllerPtr source,
                                 ViewControllerPtr destination)
    : identifier_(std::move(identifier)), source_(std::move(source)), destination_(std::move(destination)) {}

void StoryboardSegue::perform() {
  if (source_ && destination_) source_->present_view_controller(destination_, true);
}

void Storyboard::add_scene(const std::string& identifier, SceneFactory factory) {
  scenes_[identifier] = std::move(factory);
}

void Storyboard::add_segue(const std::string& source_scene, const std::string& identifier,
                           const std::string& destination_scene, SegueFactory segue_factory) {
  if (!segue_factory) segue_factory = segue_class<StoryboardSegue>();
  segues_[{source_scene, identifier}] = SegueEntry{destination_scene, std::move(segue_factory)};
}

ViewControllerPtr Storyboard::instantiate_initial_view_controller() {
  if (initial_scene_.empty())
    throw std::invalid_argument("storyboard '" + name_ + "' has no initial scene");
  return instantiate_view_controller(initial_scene_);
}

ViewControllerPtr Storyboard::instantiate_view_controller(const std::string& identifier) {
  auto it = scenes_.find(identifier);
  if (it == scenes_.end())
    throw std::invalid_argument("storyboard '" + name_ + "' has no scene with identifier '" +
                                identifier + "'");
  ViewControllerPtr controller = it->second();
  if (!controller)
    throw std::invalid_argument("scene '" + identifier + "' of storyboard '" + name_ +
                                "' made no view controller");
  controller->storyboard_ = shared_from_this();
  controller->scene_identifier_ = identifier;
  controller->awakeFromNib();
  return controller;
}

std::shared_ptr<StoryboardSegue> Storyboard::make_segue(ViewController& source,
                                                        const std::string& identifier) {
  auto it = segues_.find({source.scene_identifier(), identifier});
  if (it == segues_.end())
    throw std::invalid_argument("view controller " + class_name_of(source) +
                                " has no segue with identifier '" + identifier + "'");
  ViewControllerPtr destination;
  if (!it->second.destination_scene.empty())
    destination = instantiate_view_controller(it->second.destination_scene);
  return it->second.factory(identifier, source.shared_as<ViewController>(), std::move(destination));
}

}  // namespace pavonar::ui
