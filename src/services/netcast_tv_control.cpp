// The Netcast service's TV control: the current channel and its events, the channel list,
// channel changes, the 3D mode, the input picker and power off.
#include <map>

#include "discovery/tellmark_error.h"
#include "discovery/tellmark_util.h"
#include "services/netcast_envelopes.h"
#include "services/netcast_tv_service.h"

namespace pavonar::services {
namespace {

constexpr uint64_t kKeyChannelUp = 27;
constexpr uint64_t kKeyChannelDown = 28;
constexpr uint64_t kKey3D = 400;
constexpr uint64_t kKeyInputPickerClose = 412;
constexpr uint64_t kKeyPowerOff = 1;

std::string data_query(const char* target) { return std::string(netcast::kDataPath) + "?target=" + target; }

}  // namespace

std::shared_ptr<TVControl> NetcastTVService::tvControl() { return self(); }
std::shared_ptr<ExternalInputControl> NetcastTVService::externalInputControl() { return self(); }
std::shared_ptr<PowerControl> NetcastTVService::powerControl() { return self(); }

void NetcastTVService::getCurrentChannelWithSuccess(CurrentChannelSuccessBlock success, FailureBlock failure) {
  query(data_query("cur_channel"),
        [success](const ResponseObject& reply) {
          const auto* data = netcast::member_at(reply, {"envelope", "dataList", "data"});
          if (success) success(netcast::channel_info_from_element(data ? *data : nlohmann::ordered_json()));
        },
        failure);
}

ServiceSubscriptionPtr NetcastTVService::subscribeCurrentChannelWithSuccess(CurrentChannelSuccessBlock success,
                                                                            FailureBlock failure) {
  getCurrentChannelWithSuccess(success, failure);
  return addSubscribe("ChannelChanged",
                      [success](const ResponseObject& event) {
                        const auto* api = netcast::member_at(event, {"envelope", "api"});
                        if (success) success(netcast::channel_info_from_element(api ? *api : nlohmann::ordered_json()));
                      },
                      failure);
}

void NetcastTVService::getChannelListWithSuccess(ChannelListSuccessBlock success, FailureBlock failure) {
  query(data_query("channel_list"),
        [success](const ResponseObject& reply) {
          std::vector<ChannelInfoPtr> channels;
          const auto* data = netcast::member_at(reply, {"envelope", "dataList", "data"});
          // A single channel element is not read as a list: the TV sends those only as lists.
          if (data && data->is_array()) {
            std::map<std::string, ChannelInfoPtr> byNumber;
            for (const auto& element : *data) {
              auto channel = netcast::channel_info_from_element(element);
              byNumber[channel->number.value_or("")] = channel;
            }
            for (auto& [number, channel] : byNumber) channels.push_back(channel);
          }
          if (success) success(channels);
        },
        failure);
}

void NetcastTVService::channelUpWithSuccess(SuccessBlock success, FailureBlock failure) {
  sendKeyCode(kKeyChannelUp, std::move(success), std::move(failure));
}

void NetcastTVService::channelDownWithSuccess(SuccessBlock success, FailureBlock failure) {
  sendKeyCode(kKeyChannelDown, std::move(success), std::move(failure));
}

void NetcastTVService::setChannel(const ChannelInfoPtr& channel, SuccessBlock success, FailureBlock failure) {
  if (!channel) return fail_with(failure, TellmarkErrorArgument, "You must provide a valid ChannelInfo object");
  const auto& raw = channel->rawData;
  post(netcast::kCommandPath,
       netcast::channel_change_envelope(netcast::text_at(raw, {"major"}).value_or(""),
                                        netcast::text_at(raw, {"minor"}).value_or(""),
                                        netcast::text_at(raw, {"sourceIndex"}).value_or(""), channel->id.value_or("")),
       std::move(success), std::move(failure));
}

void NetcastTVService::getProgramInfoWithSuccess(ProgramInfoSuccessBlock, FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
}

ServiceSubscriptionPtr NetcastTVService::subscribeProgramInfoWithSuccess(ProgramInfoSuccessBlock,
                                                                         FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
  return nullptr;
}

void NetcastTVService::getProgramListWithSuccess(ProgramListSuccessBlock, FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
}

ServiceSubscriptionPtr NetcastTVService::subscribeProgramListWithSuccess(ProgramListSuccessBlock,
                                                                         FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
  return nullptr;
}

void NetcastTVService::get3DEnabledWithSuccess(BoolSuccessBlock success, FailureBlock failure) {
  query(data_query("is_3d"),
        [success](const ResponseObject& reply) {
          if (success) success(netcast::text_at(reply, {"envelope", "dataList", "data", "is3D"}) == "true");
        },
        failure);
}

void NetcastTVService::set3DEnabled(bool enabled, SuccessBlock success, FailureBlock failure) {
  std::weak_ptr<NetcastTVService> weak = self();
  get3DEnabledWithSuccess(
      [weak, enabled, success, failure](bool current) {
        if (current == enabled) {
          if (success) success(nullptr);
          return;
        }
        if (auto self = weak.lock()) self->sendKeyCode(kKey3D, success, failure);
      },
      failure);
}

ServiceSubscriptionPtr NetcastTVService::subscribe3DEnabledWithSuccess(BoolSuccessBlock success,
                                                                       FailureBlock failure) {
  get3DEnabledWithSuccess(success, failure);
  return addSubscribe("3DMode",
                      [success](const ResponseObject& event) {
                        if (success) success(netcast::text_at(event, {"envelope", "api", "value"}) == "true");
                      },
                      failure);
}

void NetcastTVService::launchInputPickerWithSuccess(AppLaunchSuccessBlock success, FailureBlock failure) {
  std::weak_ptr<NetcastTVService> weak = self();
  query(std::string(netcast::kAppToAppPath) + "/" + TellmarkUtil::urlEncode("Input List"),
        [weak, success, failure](const ResponseObject& reply) {
          if (!reply.is_string()) {
            return fail_with(failure, TellmarkErrorGeneric, "Could not find app with specified id.");
          }
          auto self = weak.lock();
          if (!self) return;
          auto picker = AppInfo::appInfoForId(netcast::input_list_app_id(reply.get<std::string>()));
          picker->setName(std::string("Input List"));
          self->launchAppWithInfo(picker, success, failure);
        },
        failure);
}

void NetcastTVService::closeInputPicker(const LaunchSessionPtr&, SuccessBlock success, FailureBlock failure) {
  keyControl()->sendKeyCode(kKeyInputPickerClose, std::move(success), std::move(failure));
}

void NetcastTVService::getExternalInputListWithSuccess(ExternalInputListSuccessBlock, FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
}

void NetcastTVService::setExternalInput(const ExternalInputInfoPtr&, SuccessBlock, FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
}

void NetcastTVService::powerOffWithSuccess(SuccessBlock success, FailureBlock failure) {
  sendKeyCode(kKeyPowerOff, std::move(success), std::move(failure));
}

void NetcastTVService::powerOnWithSuccess(SuccessBlock, FailureBlock failure) {
  fail_with(failure, TellmarkErrorNotSupported);
}

}  // namespace pavonar::services
