#include "app/web_addresses.h"

#include <fstream>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_info.h"
#include "platform/foundation/bundle.h"
#include "platform/log/log.h"

namespace pavonar::app {
namespace {

using Json = nlohmann::ordered_json;

// Every text key of the file ("a.b" is member b of object a) and where its value goes.
using TextField = std::pair<const char*, std::string* (*)(WebAddresses&)>;

#define PAVONAR_TEXT(key, member) \
  TextField { key, [](WebAddresses& a) { return &a.member; } }

const std::vector<TextField>& text_fields() {
  static const std::vector<TextField> fields = {
      PAVONAR_TEXT("maker_site", maker_site),
      PAVONAR_TEXT("app_store_page", app_store_page),
      PAVONAR_TEXT("review_page", review_page),
      PAVONAR_TEXT("privacy_policy", privacy_policy),
      PAVONAR_TEXT("store_web_host", store_web_host),
      PAVONAR_TEXT("store_product_page", store_product_page),
      PAVONAR_TEXT("affiliate_token", affiliate_token),
      PAVONAR_TEXT("provider_token", provider_token),
      PAVONAR_TEXT("tutorial_video", tutorial_video),
      PAVONAR_TEXT("comparison_video", comparison_video),
      PAVONAR_TEXT("faq_page", faq_page),
      PAVONAR_TEXT("chat_page", chat_page),
      PAVONAR_TEXT("support_email", support_email),
      PAVONAR_TEXT("facebook_share", facebook_share),
      PAVONAR_TEXT("facebook_page", facebook_page),
      PAVONAR_TEXT("facebook_handle", facebook_handle),
      PAVONAR_TEXT("twitter_share", twitter_share),
      PAVONAR_TEXT("twitter_page", twitter_page),
      PAVONAR_TEXT("twitter_handle", twitter_handle),
      PAVONAR_TEXT("youtube_channel", youtube_channel),
      PAVONAR_TEXT("instagram_page", instagram_page),
      PAVONAR_TEXT("casting_app.free_edition_scheme", casting_app.free_edition_scheme),
      PAVONAR_TEXT("casting_app.second_edition_scheme", casting_app.second_edition_scheme),
      PAVONAR_TEXT("casting_app.item_identifier", casting_app.store.item_identifier),
      PAVONAR_TEXT("casting_app.campaign_token", casting_app.store.campaign_token),
      PAVONAR_TEXT("remote_app.scheme", remote_app.scheme),
      PAVONAR_TEXT("remote_app.item_identifier", remote_app.store.item_identifier),
      PAVONAR_TEXT("remote_app.campaign_token", remote_app.store.campaign_token),
      PAVONAR_TEXT("sibling_apps.browser.free_edition_scheme", browser_app.free_edition_scheme),
      PAVONAR_TEXT("sibling_apps.browser.second_edition_scheme", browser_app.second_edition_scheme),
      PAVONAR_TEXT("sibling_apps.browser.item_identifier", browser_app.store.item_identifier),
      PAVONAR_TEXT("sibling_apps.browser.campaign_token", browser_app.store.campaign_token),
      PAVONAR_TEXT("sibling_apps.fire_tv.free_edition_scheme", fire_tv_app.free_edition_scheme),
      PAVONAR_TEXT("sibling_apps.fire_tv.second_edition_scheme", fire_tv_app.second_edition_scheme),
      PAVONAR_TEXT("sibling_apps.fire_tv.item_identifier", fire_tv_app.store.item_identifier),
      PAVONAR_TEXT("sibling_apps.fire_tv.campaign_token", fire_tv_app.store.campaign_token),
      PAVONAR_TEXT("sibling_apps.chromecast.free_edition_scheme", chromecast_app.free_edition_scheme),
      PAVONAR_TEXT("sibling_apps.chromecast.second_edition_scheme", chromecast_app.second_edition_scheme),
      PAVONAR_TEXT("sibling_apps.chromecast.item_identifier", chromecast_app.store.item_identifier),
      PAVONAR_TEXT("sibling_apps.chromecast.campaign_token", chromecast_app.store.campaign_token),
      PAVONAR_TEXT("receiver_channel_store_page", receiver_channel_store_page),
      PAVONAR_TEXT("roku_home_page", roku_home_page),
      PAVONAR_TEXT("roku_pin_settings_page", roku_pin_settings_page),
  };
  return fields;
}

#undef PAVONAR_TEXT

constexpr const char* kQrOriginsKey = "receiver_qr_origins";

// The value at a dotted key, or nullptr.
const Json* find_key(const Json& root, const std::string& dotted) {
  const Json* node = &root;
  size_t start = 0;
  while (true) {
    size_t dot = dotted.find('.', start);
    std::string part = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node->is_object()) return nullptr;
    auto it = node->find(part);
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string::npos) return node;
    start = dot + 1;
  }
}

Json parse_file(const std::filesystem::path& file, std::string* why) {
  std::ifstream in(file);
  if (!in) {
    *why = "cannot be read";
    return Json();
  }
  Json root = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) {
    *why = "is not a JSON object";
    return Json();
  }
  return root;
}

}  // namespace

WebAddresses read_web_addresses(const std::filesystem::path& file) {
  WebAddresses addresses;
  std::string why;
  Json root = parse_file(file, &why);
  if (!why.empty()) {
    // Without the bundle's folder the program has said so at its start, with what to do.
    if (std::filesystem::is_directory(file.parent_path()))
      log::warning("Web addresses %s %s; links stay empty", file.c_str(), why.c_str());
    else
      log::nslog("Web addresses %s %s; links stay empty", file.c_str(), why.c_str());
  }

  for (const auto& [key, field] : text_fields()) {
    const Json* value = find_key(root, key);
    if (value && value->is_string())
      *field(addresses) = value->get<std::string>();
    else
      addresses.missing_keys.push_back(key);
  }
  const Json* origins = find_key(root, kQrOriginsKey);
  bool origins_ok = origins && origins->is_array();
  if (origins_ok) {
    for (const auto& origin : *origins) origins_ok = origins_ok && origin.is_string();
  }
  if (origins_ok) {
    for (const auto& origin : *origins) addresses.receiver_qr_origins.push_back(origin.get<std::string>());
  } else {
    addresses.missing_keys.push_back(kQrOriginsKey);
  }

  if (why.empty() && !addresses.missing_keys.empty()) {
    std::string keys;
    for (const auto& key : addresses.missing_keys) keys += (keys.empty() ? "" : ", ") + key;
    log::warning("Web addresses %s lack %s; those links stay empty", file.c_str(), keys.c_str());
  }
  return addresses;
}

const WebAddresses& web_addresses() {
  static const WebAddresses addresses = [] {
    auto bundle = foundation::Bundle::for_deliverable(kDeliverable);
    return read_web_addresses(bundle.directory() / (std::string(kWebAddressesResource) + ".json"));
  }();
  return addresses;
}

}  // namespace pavonar::app
