#pragma once
// Every web address, store link, URL scheme, support address and store token the app uses.
// They live in one file of the app's bundle, "web_addresses.json", so a packager changes them
// there and nowhere else; ARCHITECTURE.md lists its keys. The shipped values are invented
// addresses under example domains.

#include <filesystem>
#include <string>
#include <vector>

namespace pavonar::app {

// An app in the store: its item and this app's campaign for it. The affiliate and provider
// tokens are the same for every item (WebAddresses).
struct StoreItem {
  std::string item_identifier;
  std::string campaign_token;
};

// Another app of the maker that mirrors or casts: the URL schemes ("name://") of its free
// and its second edition, and its store item.
struct OtherApp {
  std::string free_edition_scheme;
  std::string second_edition_scheme;
  StoreItem store;
};

// The remote-control app: one URL scheme.
struct RemoteApp {
  std::string scheme;
  StoreItem store;
};

struct WebAddresses {
  // This app and its maker.
  std::string maker_site;
  std::string app_store_page;
  std::string review_page;
  std::string privacy_policy;

  // The store: the host of its web links, the web page of an item (a format with the
  // placeholders {itemIdentifier}, {affiliateToken}, {providerToken}, {campaignToken}) and
  // the tokens every store sheet of the app carries.
  std::string store_web_host;
  std::string store_product_page;
  std::string affiliate_token;
  std::string provider_token;

  // Help and support.
  std::string tutorial_video;
  std::string comparison_video;
  std::string faq_page;
  std::string chat_page;
  std::string support_email;

  // Sharing and the maker's social pages; handles without the at sign.
  std::string facebook_share;
  std::string facebook_page;
  std::string facebook_handle;
  std::string twitter_share;
  std::string twitter_page;
  std::string twitter_handle;
  std::string youtube_channel;
  std::string instagram_page;

  // Other apps of the maker.
  OtherApp casting_app;
  RemoteApp remote_app;
  OtherApp browser_app;
  OtherApp fire_tv_app;
  OtherApp chromecast_app;

  // The receiver and the Roku: the web origins a receiver QR code may begin with, the
  // receiver channel's page on the channel store's web site, the Roku maker's home page and
  // the Roku account's PIN settings page.
  std::vector<std::string> receiver_qr_origins;
  std::string receiver_channel_store_page;
  std::string roku_home_page;
  std::string roku_pin_settings_page;

  // Keys of the file that were missing or not of their kind when it was read (their values
  // are empty). Empty for a complete file.
  std::vector<std::string> missing_keys;
};

// Reads a web-address file. A missing key, or one that is not text (for the QR origins: a list
// of texts), reads as empty and is listed in missing_keys; an unreadable or malformed file
// gives every key empty. Problems are logged once, with the file's path.
WebAddresses read_web_addresses(const std::filesystem::path& file);

// The app bundle's file, read on first use.
const WebAddresses& web_addresses();

// The name of the file in the app's bundle.
inline constexpr const char* kWebAddressesResource = "web_addresses";

}  // namespace pavonar::app
