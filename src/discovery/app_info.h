#pragma once
// A channel or app on the TV.

#include <memory>

#include <nlohmann/json.hpp>

#include "discovery/launch_session.h"

namespace pavonar::discovery {

class AppInfo;
using AppInfoPtr = std::shared_ptr<AppInfo>;

class AppInfo {
 public:
  static AppInfoPtr appInfoForId(Text id) {
    auto info = std::make_shared<AppInfo>();
    info->id_ = std::move(id);
    return info;
  }
  // Equal ids (both present); name and raw data do not count.
  bool isEqual(const AppInfo& other) const { return both_equal(id_, other.id_); }

  const Text& id() const { return id_; }
  void setId(Text value) { id_ = std::move(value); }
  const Text& name() const { return name_; }
  void setName(Text value) { name_ = std::move(value); }
  const nlohmann::ordered_json& rawData() const { return rawData_; }
  void setRawData(nlohmann::ordered_json value) { rawData_ = std::move(value); }

 private:
  Text id_;
  Text name_;
  nlohmann::ordered_json rawData_;
};

}  // namespace pavonar::discovery
