// What a Netcast TV sends: replies to its requests (read as documents and as text, with any
// status and length header) and the events it posts, then the readers of their elements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/netcast_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pavonar::services::netcast;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const long status = size > 0 ? 100 + data[0] * 2 : 200;
  for (const auto kind : {ReplyKind::document, ReplyKind::text}) {
    const auto reply = read_reply(size % 3 == 0 ? 200 : status, std::string(body.substr(0, 8)), body, kind);
    if (reply.error) continue;
    for (const auto& element : elements_of(member_at(reply.value, {"envelope", "dataList", "data"}))) {
      (void)app_info_from_element(element);
      (void)channel_info_from_element(element);
    }
    (void)bool_value(text_at(reply.value, {"envelope", "dataList", "data", "mute"}));
    if (reply.value.is_string()) {
      (void)app_state_from_text(reply.value.get<std::string>());
      (void)input_list_app_id(reply.value.get<std::string>());
    }
  }
  if (const auto event = read_event(body)) {
    (void)channel_info_from_element(event->document);
    (void)integer_value(event->value);
  }
  return 0;
}
