/*
 * Builds an address set with recognisable values for each app and page, so a test that opens the
 * wrong link fails with a telling address. Fields without an assignment here, such as
 * app_store_page and receiver_qr_origins, stay empty.
 */
#pragma once
// A web-address set of the tests' own, so expectations read plainly.

#include "app/web_addresses.h"

namespace pavonar::app::testing {

// Returned by value, so a test can blank a field in its copy without touching others.
inline WebAddresses test_addresses() {
  WebAddresses a;
  a.maker_site = "https://maker.example.com";
  a.review_page = "https://store.example.com/review/1";
  a.privacy_policy = "https://maker.example.com/privacy";
  a.store_product_page = "https://store.example.com/id{itemIdentifier}?at={affiliateToken}&pt={providerToken}&ct={campaignToken}";
  a.affiliate_token = "aff";
  a.provider_token = "prov";
  a.tutorial_video = "https://video.example.com/tutorial";
  a.comparison_video = "https://video.example.com/compare";
  a.faq_page = "https://maker.example.com/faq";
  a.chat_page = "https://maker.example.com/chat";
  a.support_email = "help@maker.example.com";
  a.facebook_share = "https://fb.example.com/share";
  a.facebook_page = "https://fb.example.com/maker";
  a.facebook_handle = "makerfb";
  a.twitter_share = "https://tw.example.com/post";
  a.twitter_page = "https://tw.example.com/maker";
  a.twitter_handle = "makertw";
  a.youtube_channel = "https://video.example.com/maker";
  a.instagram_page = "https://photos.example.com/maker";
  // Two schemes, for the free and the second edition, then the store item and campaign.
  a.casting_app = {"cast://", "cast2://", {"20", "ct-cast"}};
  a.remote_app = {"remote://", {"30", "ct-remote"}};
  a.browser_app = {"browse://", "browse2://", {"40", "ct-browse"}};
  a.fire_tv_app = {"fire://", "fire2://", {"50", "ct-fire"}};
  a.chromecast_app = {"chrome://", "chrome2://", {"60", "ct-chrome"}};
  return a;
}

}  // namespace pavonar::app::testing
