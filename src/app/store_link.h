#pragma once
// Reading the store's web links: whether an address is one (its host ends with the store's
// web host), and the product, provider token and campaign token it carries.

#include <cstdint>
#include <string>

namespace pavonar::app {

class StoreLink {
 public:
  // `storeHost` is the host of the store's web links (web_addresses().store_web_host).
  StoreLink(std::string url, std::string storeHost);

  static bool isItunesURL(const std::string& url, const std::string& storeHost);
  bool isItunesURL() const { return isStore_; }

  // From the last path component's "&"-separated piece that begins with "id"; 0 otherwise.
  int64_t productID() const;
  // The value of the query's first "pt=" / "ct=" item; empty otherwise.
  std::string providerToken() const;
  std::string campaignToken() const;
  // The address with its scheme replaced by "itms" everywhere, for a store link.
  std::string avoidRedirectsString() const;
  // "ProductID: ... - ProviderToken: ... - CampaignToken: ... - NSURL: <address>" for a store
  // link, else the address.
  std::string description() const;

 private:
  std::string queryValue(const std::string& prefix) const;

  std::string url_;
  std::string scheme_;
  std::string path_;
  std::string query_;
  bool isStore_ = false;
};

}  // namespace pavonar::app
