#pragma once
// TV channels, programmes, inputs and the state of the TV's on-screen keyboard.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "discovery/launch_session.h"

namespace pavonar::discovery {

class ChannelInfo {
 public:
  // Equal numbers and equal names (all present); the other fields do not count.
  bool isEqual(const ChannelInfo& other) const {
    return both_equal(number, other.number) && both_equal(name, other.name);
  }
  int32_t majorNumber = 0;
  int32_t minorNumber = 0;
  Text id;
  Text name;
  Text number;
  nlohmann::ordered_json rawData;
};
using ChannelInfoPtr = std::shared_ptr<ChannelInfo>;

class ProgramInfo {
 public:
  bool isEqual(const ProgramInfo& other) const { return both_equal(id, other.id) && both_equal(name, other.name); }
  Text id;
  Text name;
  ChannelInfoPtr channelInfo;
  nlohmann::ordered_json rawData;
};
using ProgramInfoPtr = std::shared_ptr<ProgramInfo>;

class ExternalInputInfo {
 public:
  bool isEqual(const ExternalInputInfo& other) const {
    return both_equal(id, other.id) && both_equal(name, other.name);
  }
  bool connected = false;
  Text id;
  Text name;
  Text iconURL;
  nlohmann::ordered_json rawData;
};
using ExternalInputInfoPtr = std::shared_ptr<ExternalInputInfo>;

// No equality of its own (identity).
class TextInputStatusInfo {
 public:
  bool isVisible = false;
  int64_t keyboardType = 0;
  nlohmann::ordered_json rawData;
};
using TextInputStatusInfoPtr = std::shared_ptr<TextInputStatusInfo>;

}  // namespace pavonar::discovery
