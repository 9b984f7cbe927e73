// The meaning of scanned QR codes: receiver codes of a Roku, codes of the sibling receivers and
// everything else.
#include "app/receiver_qr_code.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pavonar::app {
namespace {

using Kind = ReceiverCode::Kind;

// The sites whose codes are accepted. The match must cover the whole origin:
// maker.example.com.evil.org begins with the same text as the first entry and is still refused.
const std::vector<std::string> kOrigins = {"https://maker.example.com", "https://go.maker.example.com",
                                           "https://maker.example.net"};

// One scanned text and the outcome it must have. The texts default to empty and all of them are
// compared, so a row that leaves one out demands that the parser leaves it empty too.
struct Case {
  const char* what;
  std::string text;
  Kind kind;
  std::string deviceID = "";
  std::string friendlyName = "";
  std::string modelName = "";
  std::string key = "";
};

// Shows the row's description on failure. The test names themselves use the index, since
// googletest allows no spaces or punctuation in them.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ReceiverCodeParse : public testing::TestWithParam<Case> {};

TEST_P(ReceiverCodeParse, GivesTheOutcomeAndTexts) {
  const Case& c = GetParam();
  const ReceiverCode code = parseReceiverCode(c.text, kOrigins);
  EXPECT_EQ(code.kind, c.kind);
  EXPECT_EQ(code.deviceID, c.deviceID);
  EXPECT_EQ(code.friendlyName, c.friendlyName);
  EXPECT_EQ(code.modelName, c.modelName);
  EXPECT_EQ(code.key, c.key);
}

// Ends in the question mark, so rows append their items directly, and used alone it is the case of
// an empty query.
const std::string kRoku = "https://maker.example.com/download9?";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverCodeParse,
    testing::Values(
        Case{"roku", kRoku + "rokuIP=192.168.1.20&n=Living%20Room&m=Roku%20Ultra%204800X", Kind::roku, "192.168.1.20",
             "Living Room", "Roku Ultra 4800X"},
        Case{"items in another order", kRoku + "m=Roku%20Ultra&n=Den+TV&rokuIP=10.0.0.7", Kind::roku, "10.0.0.7",
             "Den TV", "Roku Ultra"},
        Case{"the later address wins", kRoku + "rokuIP=10.0.0.1&n=A&rokuIP=10.0.0.2", Kind::roku, "10.0.0.2", "A",
             "10.0.0.2"},
        Case{"items known by their beginning; the value after the last =",
             "https://maker.example.net/download9?rokuIPv4=x=10.0.0.3&name=Kitchen&model=a=3900X", Kind::roku,
             "10.0.0.3", "Kitchen", "3900X"},
        Case{"an item without = leaves the earlier value", kRoku + "rokuIP=10.0.0.4&rokuIP&n=K&n", Kind::roku,
             "10.0.0.4", "K", "10.0.0.4"},
        Case{"no name and model: the address", kRoku + "rokuIP=10.0.0.5", Kind::roku, "10.0.0.5", "10.0.0.5",
             "10.0.0.5"},
        Case{"empty name, undecodable model: the address", kRoku + "rokuIP=10.0.0.6&n=&m=%E2%28%A1", Kind::roku,
             "10.0.0.6", "10.0.0.6", "10.0.0.6"},
        Case{"percent escape cut short", kRoku + "rokuIP=10.0.0.6&n=TV%2", Kind::roku, "10.0.0.6", "10.0.0.6",
             "10.0.0.6"},
        Case{"a name in UTF-8", kRoku + "rokuIP=10.0.0.8&n=Wohnzimmer%20%C3%BC%F0%9F%93%BA", Kind::roku, "10.0.0.8",
             "Wohnzimmer \xC3\xBC\xF0\x9F\x93\xBA", "10.0.0.8"},
        Case{"a trailing slash and a fragment", "https://go.maker.example.com/download9/?rokuIP=10.0.0.9#top",
             Kind::roku, "10.0.0.9", "10.0.0.9", "10.0.0.9"},
        Case{"0.0.0.0 refused, kept", kRoku + "rokuIP=0.0.0.0&n=TV", Kind::wrong_address, "0.0.0.0", "TV",
             "0.0.0.0"},
        Case{"0.0.0.1 refused, kept", kRoku + "rokuIP=0.0.0.1", Kind::wrong_address, "0.0.0.1", "0.0.0.1",
             "0.0.0.1"},
        Case{"a host name is no IPv4 address", kRoku + "rokuIP=evil.example.org:80", Kind::wrong_address,
             "evil.example.org:80", "evil.example.org:80", "evil.example.org:80"},
        Case{"an address past 255", kRoku + "rokuIP=10.0.0.256", Kind::wrong_address, "10.0.0.256", "10.0.0.256",
             "10.0.0.256"},
        Case{"no query", "https://maker.example.com/download9", Kind::code_error},
        Case{"empty query", kRoku, Kind::code_error},
        Case{"no address", kRoku + "n=TV&m=Roku", Kind::no_address},
        Case{"empty address", kRoku + "rokuIP=&n=TV", Kind::no_address},
        Case{"browser with key", "https://maker.example.com/download17?x=1&key=abc&keyb=z=def", Kind::sibling_browser,
             "", "", "", "def"},
        Case{"browser without key", "https://maker.example.com/download?n=1", Kind::sibling_browser},
        Case{"browser without query", "https://maker.example.com/download17", Kind::sibling_browser},
        Case{"fire tv", "https://maker.example.net/download12?key=abc", Kind::sibling_fire_tv},
        Case{"another path", "https://maker.example.com/download10?rokuIP=10.0.0.1", Kind::wrong_code},
        Case{"no path", "https://maker.example.com", Kind::wrong_code},
        Case{"another origin", "https://other.example.com/download9?rokuIP=10.0.0.1", Kind::wrong_code},
        Case{"an origin's text inside another host", "https://maker.example.com.evil.org/download9?rokuIP=10.0.0.1",
             Kind::wrong_code},
        Case{"plain text", "Hello", Kind::wrong_code}, Case{"empty text", "", Kind::wrong_code},
        Case{"not a URL", "https://maker.example.com/download9?rokuIP=10.0.0.1&n=Living Room", Kind::wrong_code},
        Case{"bytes that are no URL",
             kRoku + "rokuIP=10.0.0.1&n=" + std::string("\xff\0x", 3), Kind::wrong_code}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(ReceiverCodeParse, ManyItemsAndLongTextsEndInAnOutcome) {
  std::string text = kRoku;
  // Adds 20000 name items, 120,000 characters in all, whose escape cannot be decoded, so none of
  // them may supply a name.
  for (int i = 0; i < 20000; ++i) text += "n=%ZZ&";
  // The address comes after all of those, so parsing has to get through them. The long run of m
  // begins like a model item but has no equals sign and therefore no value.
  text += "rokuIP=10.0.0.1&" + std::string(100000, 'm');
  const ReceiverCode code = parseReceiverCode(text, kOrigins);
  EXPECT_EQ(code.kind, Kind::roku);
  // With every name undecodable, the address is used, just as in the short cases.
  EXPECT_EQ(code.friendlyName, "10.0.0.1");
}

TEST(ReceiverCodeTexts, NameTheSiteAndTheAddress) {
  EXPECT_EQ(wrongQrCodeMessage("https://maker.example.com"),
            "Please scan the QR Code, which is displayed in the Receiver Channel on your TV screen to connect to your "
            "Roku.\n\nLearn more on https://maker.example.com\n\nIf this error persists, please update the App.");
  // The refused address is repeated as scanned at the end of the message, where the user can pass
  // it on to support.
  EXPECT_EQ(wrongIpAddressMessage("0.0.0.1"),
            "Mirroring could not be started. Please restart your Roku and try again or contact our support.\n\n"
            "Thank you!\n\n(QR Code Error: Invalid IP 0.0.0.1)");
}

}  // namespace
}  // namespace pavonar::app
