#pragma once
// A compatibility test for devices: a device passes when it has every capability listed.

#include <memory>
#include <string>

#include "discovery/capabilities.h"

namespace pavonar::discovery {

class CapabilityFilter;
using CapabilityFilterPtr = std::shared_ptr<CapabilityFilter>;

class CapabilityFilter {
 public:
  static CapabilityFilterPtr filterWithCapabilities(CapabilityList capabilities) {
    auto filter = std::make_shared<CapabilityFilter>();
    filter->capabilities_ = std::move(capabilities);
    return filter;
  }
  const CapabilityList& capabilities() const { return capabilities_; }
  void addCapability(std::string capability) { capabilities_.push_back(std::move(capability)); }
  void addCapabilities(const CapabilityList& capabilities) {
    capabilities_.insert(capabilities_.end(), capabilities.begin(), capabilities.end());
  }

 private:
  CapabilityList capabilities_;
};

}  // namespace pavonar::discovery
