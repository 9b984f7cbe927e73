#include "app/web_links.h"

namespace pavonar::app::web_links {

std::string rokuHomePage() { return "https://www.roku.com"; }
std::string rokuPinSettingsPage() { return "https://my.roku.com/account/pin"; }
std::string receiverChannelStorePage() { return "https://channelstore.roku.com/details/518207"; }

}  // namespace pavonar::app::web_links
