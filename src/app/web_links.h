#pragma once
// Web pages the selection's texts and buttons point to.

#include <string>

namespace pavonar::app::web_links {

// Roku's home page, where Roku players are sold.
std::string rokuHomePage();
// The Roku account's PIN settings.
std::string rokuPinSettingsPage();
// The receiver channel's page on the Roku channel store web site.
std::string receiverChannelStorePage();

}  // namespace pavonar::app::web_links
