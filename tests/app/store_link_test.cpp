/*
 * Runs a table of addresses through StoreLink and checks the store verdict, the product number,
 * both tokens, the address that avoids redirects and the description. The verdict is asked of a
 * link object and of the static function, and the two must agree. Addresses that are off the
 * store's host must come back unchanged, with product 0 and empty tokens.
 */
#include <gtest/gtest.h>

#include "app/store_link.h"

namespace pavonar::app {
namespace {

struct Link {
  std::string url;
  bool store;
  int64_t product;
  std::string provider;
  std::string campaign;
  std::string avoidRedirects;
};

TEST(StoreLink, ReadsProductAndTokensOfStoreLinksOnly) {
  const std::string host = "apps.example.com";
  // The second row covers loose input: a subdomain of the host counts, id42 ends at the ampersand,
  // and ct=a=b gives b. The fourth row merely begins with the host's name.
  for (const Link& l : std::vector<Link>{
           {"https://apps.example.com/app/pavonar/id123456789012?pt=1001&ct=roku&mt=8", true, 123456789012, "1001",
            "roku", "itms://apps.example.com/app/pavonar/id123456789012?pt=1001&ct=roku&mt=8"},
           {"https://eu.apps.example.com/app/x&id42&foo?ctx&ct=a=b&pt", true, 42, "", "b",
            "itms://eu.apps.example.com/app/x&id42&foo?ctx&ct=a=b&pt"},
           {"https://apps.example.com/app/pavonar", true, 0, "", "", "itms://apps.example.com/app/pavonar"},
           {"https://apps.example.com.evil.example.net/app/id7?pt=1", false, 0, "", "",
            "https://apps.example.com.evil.example.net/app/id7?pt=1"},
           {"not a url at all", false, 0, "", "", "not a url at all"},
       }) {
    SCOPED_TRACE(l.url);
    StoreLink link(l.url, host);
    EXPECT_EQ(link.isItunesURL(), l.store);
    EXPECT_EQ(StoreLink::isItunesURL(l.url, host), l.store);
    EXPECT_EQ(link.productID(), l.product);
    EXPECT_EQ(link.providerToken(), l.provider);
    EXPECT_EQ(link.campaignToken(), l.campaign);
    EXPECT_EQ(link.avoidRedirectsString(), l.avoidRedirects);
    EXPECT_EQ(link.description(), l.store ? "ProductID: " + std::to_string(l.product) + " - ProviderToken: " +
                                                l.provider + " - CampaignToken: " + l.campaign + " - NSURL: " + l.url
                                          : l.url);
  }
}

}  // namespace
}  // namespace pavonar::app
