#include "platform/foundation/xml_dictionary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace pavonar::foundation {
namespace {

using Json = nlohmann::ordered_json;

TEST(XMLDictionary, ElementsAttributesTextsAndRepeats) {
  struct Case {
    const char* what;
    const char* xml;
    const char* dictionary;  // JSON text; entry order counts
  };
  const std::vector<Case> cases = {
      {"one child is an object, repeats become a list in document order",
       "<apps><app id='1'>A</app><app id='2'>B</app><other/></apps>",
       R"({"apps":{"app":[{"id":"1","text":"A"},{"id":"2","text":"B"}],"other":{}}})"},
      {"a single element stays an object",
       "<apps>\n  <app id=\"11\">Roku Channel Store</app>\n</apps>",
       R"({"apps":{"app":{"id":"11","text":"Roku Channel Store"}}})"},
      {"text is trimmed of blanks and line breaks, and absent when only blank",
       "<a>\n\t <b>  two words \r\n</b><c>  \n </c><d>\xC2\xA0x\xE2\x80\x83</d></a>",
       R"({"a":{"b":{"text":"two words"},"c":{},"d":{"text":"x"}}})"},
      {"prefixes are kept and namespace declarations are attributes",
       "<s:Envelope xmlns:s=\"urn:soap\"><s:Body><u:Res xmlns:u=\"urn:u\">1</u:Res></s:Body></s:Envelope>",
       R"({"s:Envelope":{"xmlns:s":"urn:soap","s:Body":{"u:Res":{"xmlns:u":"urn:u","text":"1"}}}})"},
      {"entities, character references and CDATA are decoded",
       "<t a=\"&lt;&#65;&gt;\">x &amp; y<![CDATA[ <z> ]]></t>",
       R"({"t":{"a":"<A>","text":"x & y <z>"}})"},
      {"text between children joins",
       "<p>one<br/>two</p>", R"({"p":{"br":{},"text":"onetwo"}})"},
      {"a third repeat joins the list, a repeat elsewhere starts its own",
       "<r><i>1</i><j/><i>2</i><i>3</i><k><i>4</i></k></r>",
       R"({"r":{"i":[{"text":"1"},{"text":"2"},{"text":"3"}],"j":{},"k":{"i":{"text":"4"}}}})"},
      {"a declared encoding is read into UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><n>caf\xE9</n>", R"({"n":{"text":"café"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dictionary = xml_to_dictionary(c.xml);
    ASSERT_TRUE(dictionary.has_value());
    EXPECT_EQ(*dictionary, Json::parse(c.dictionary)) << dictionary->dump();
  }
}

TEST(XMLDictionary, TextThatIsNotWellFormedGivesNothing) {
  for (const char* xml : {"", "   ", "plain text", "<a>", "<a></b>", "<a x='1' x='2'/>", "<a/><b/>",
                          "<a>&undefined;</a>", "<a>\xFF</a>", "<?xml version=\"1.0\"?>"}) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(xml_to_dictionary(xml), std::nullopt);
  }
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(PAVONAR_XML_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XMLDictionary, RokuAnswers) {
  auto apps = xml_to_dictionary(fixture("apps.xml"));
  ASSERT_TRUE(apps);
  const Json& list = (*apps)["apps"]["app"];
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0], Json::parse(R"({"id":"31012","type":"menu","version":"2.0.48",
                                    "text":"FandangoNOW Movies & TV"})"));
  EXPECT_EQ(list[1]["id"], "tvinput.hdmi1");
  EXPECT_EQ(list[7]["text"], "Pandora");

  auto single = xml_to_dictionary(fixture("apps-single.xml"));
  ASSERT_TRUE(single);
  EXPECT_EQ((*single)["apps"]["app"], Json::parse(R"({"id":"11","text":"Roku Channel Store"})"));

  auto description = xml_to_dictionary(fixture("description.xml"));
  ASSERT_TRUE(description);
  const Json& root = (*description)["root"];
  EXPECT_EQ(root["xmlns"], "urn:schemas-upnp-org:device-1-0");
  EXPECT_EQ(root["device"]["friendlyName"]["text"], "Whcowork TV");
  EXPECT_EQ(root["device"]["serviceList"]["service"].size(), 2u);
  EXPECT_EQ(root["device"]["serviceList"]["service"][1]["controlURL"], Json::object());

  auto info = xml_to_dictionary(fixture("device-info.xml"));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["device-info"]["model-name"]["text"], "Roku 3");
}

TEST(XMLDictionary, HostileDocumentsAreRefusedQuickly) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  std::string previous = "lol";
  for (int i = 1; i <= 9; ++i) {
    std::string name = "lol" + std::to_string(i);
    laughs += "<!ENTITY " + name + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&" + previous + ";";
    laughs += "\">";
    previous = name;
  }
  laughs += "]><lolz>&lol9;</lolz>";

  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";

  std::string at_limit;
  for (int i = 0; i < kMaximumXMLDepth; ++i) at_limit += "<a>";
  for (int i = 0; i < kMaximumXMLDepth; ++i) at_limit += "</a>";

  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>";
  const std::string parameter =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:1/x.dtd\"> %p;]><r/>";

  EXPECT_EQ(xml_to_dictionary(laughs), std::nullopt);
  EXPECT_EQ(xml_to_dictionary(deep), std::nullopt);
  EXPECT_EQ(xml_to_dictionary(external), std::nullopt);
  EXPECT_EQ(xml_to_dictionary(parameter), std::nullopt);
  EXPECT_TRUE(xml_to_dictionary(at_limit).has_value());
  // A document type without entity declarations is harmless.
  EXPECT_TRUE(xml_to_dictionary("<!DOCTYPE html><html><p>x</p></html>").has_value());
}

// Many distinct names in one element are read in document order up to the caps, and refused
// beyond them, for attributes and for child elements alike.
TEST(XMLDictionary, ElementsWithManyNamesKeepTheirOrderUpToTheCaps) {
  auto attributes = [](int count) {
    std::string xml = "<r";
    for (int i = count - 1; i >= 0; --i) xml += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return xml + ">t</r>";
  };
  auto children = [](int count) {
    std::string xml = "<r>";
    for (int i = count - 1; i >= 0; --i) xml += "<c" + std::to_string(i) + "/>";
    return xml + "<c0/></r>";  // a repeat of the first child's name makes a list
  };
  const struct {
    const char* what;
    std::string xml;
    bool read;
  } cases[] = {
      {"attributes at the cap", attributes(kMaximumXMLAttributes), true},
      {"attributes over the cap", attributes(kMaximumXMLAttributes + 1), false},
      {"children at the cap", children(kMaximumXMLChildren - 1), true},
      {"children over the cap", children(kMaximumXMLChildren), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dictionary = xml_to_dictionary(c.xml);
    ASSERT_EQ(dictionary.has_value(), c.read);
    if (!c.read) continue;
    const auto& root = (*dictionary)["r"];
    // Document order: the names were written from the highest number down.
    const std::string first = std::string(c.xml, 3, 1) == "a" ? "a" : "c";
    const int count = first == "a" ? kMaximumXMLAttributes : kMaximumXMLChildren - 1;
    EXPECT_EQ(root.begin().key(), first + std::to_string(count - 1));
    if (first == "a") {
      EXPECT_EQ(root.size(), static_cast<size_t>(count) + 1);  // and "text"
      EXPECT_EQ(root["a7"], "7");
      EXPECT_EQ(root["text"], "t");
    } else {
      EXPECT_EQ(root.size(), static_cast<size_t>(count));
      EXPECT_TRUE(root["c0"].is_array());
      EXPECT_EQ(root["c0"].size(), 2u);
    }
  }
}

}  // namespace
}  // namespace pavonar::foundation
