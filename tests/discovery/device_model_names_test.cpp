// Model names and model-number markers given to described devices.
#include <gtest/gtest.h>

#include <regex>

#include "discovery/device_model_names.h"

namespace pavonar::discovery {
namespace {

struct NamingCase {
  Text name, number, manufacturer, url;
  Text expected_name, expected_number;
};

TEST(DeviceModelNames, EachRuleAndItsOrder) {
  const Text none;
  const NamingCase cases[] = {
      // Fire TV: the number keeps the code; longer codes win over the shorter ones inside them.
      {"AFTMM", "X", none, none, "Fire TV Stick 4K / Soundbar", "- AFTMM"},
      {"AFTKA002", none, none, none, "Fire TV 2-Series (2023)", "- AFTKA002"},
      {"AFTTIFF43", none, none, none, "Fire TV Omni Series (2021/2)", "- AFTTIFF43"},
      {"AFTSSS1", none, none, none, "Fire TV Stick (Gen 3)1", "- AFTSSS1"},
      {"AFTZZZ", none, none, none, "Fire TV", "- AFTZZZ"},
      {"AFTGAZL", none, none, "http://10.0.0.9:60000/", "Fire TV Cube (Gen 3)", "- AFTGAZL"},
      // Echo Show.
      {"AEOHY", none, none, none, "Echo Show 15", "- AEOHY"},
      {"AEOXX", "1", none, none, "Echo Show", "- AEOXX"},
      // Port 60000 and 8008 of the description URL.
      {"Some TV", "55X", none, "http://10.0.0.9:60000/dd.xml", "Some TV", "- AFT"},
      {"Eureka Dongle", "1", none, "http://10.0.0.9:8008/ssdp/device-desc.xml", "Chromecast", "1"},
      {"Living Room Speaker", "1", none, "http://10.0.0.9:8008/", "Living Room Speaker", "- Chromecast"},
      {none, "1", none, "http://10.0.0.9:8008/", none, "- Chromecast"},
      {"Some TV", "55X", none, "http://10.0.0.9/dd.xml", "Some TV", "55X"},
      // Roku: a name equal to the number is a model code.
      {"3930X", "3930X", "Roku", "http://10.0.0.9:8060/", "Roku Express", "- 3930X"},
      {"7105X", "7105X", "Roku", "http://10.0.0.9:8060/", "Roku", "- 7105X"},
      {"G000X", "G000X", "Roku", none, "Roku TV\u00a04K", "- G000X"},
      {"E0", "E0", "Roku", none, "Roku", "- E0"},
      {"Roku 3", "4200X", "Roku", none, "Roku 3", "4200X"},
      {"4200X", "4200X", "Roku Inc.", none, "4200X", "4200X"},
      {none, none, "Roku", none, none, none},
  };
  for (const auto& c : cases) {
    ServiceDescription description;
    description.setModelName(c.name);
    description.setModelNumber(c.number);
    description.setManufacturer(c.manufacturer);
    description.setCommandURL(c.url);
    applyModelNaming(description);
    EXPECT_EQ(description.modelName(), c.expected_name) << c.name.value_or("(none)");
    EXPECT_EQ(description.modelNumber(), c.expected_number) << c.name.value_or("(none)");
  }
}

TEST(DeviceModelNames, FireTvEditionTelevisionsAreNamedByMakerLineAndYear) {
  const char* codes[] = {"AFTBTX4",   "AFTMD001", "AFTSHN01",  "AFTALMO",    "AFTGRO001", "AFTMAN001",  "AFTANNA0",
                         "AFTJULI1",  "AFTHA004", "AFTHA003",  "AFTHA002",   "AFTHA001",  "AFTBU001",   "AFTPR001",
                         "AFTWMST22", "AFTWI001", "AFTDCT31",  "AFTLE",      "AFTEUFF014", "AFTEU014",  "AFTSO001",
                         "AFTEU011",  "AFTKMST12", "AFTJMST12", "AFTBAMR311", "AFTEAMR311"};
  // "Redmi HD (2023)": a maker, a model line, and the year in brackets.
  const std::regex form(R"(\S+( \S+)+ \((19|20)\d\d\))");
  for (const char* code : codes) {
    ServiceDescription description;
    description.setModelName(std::string(code));
    applyModelNaming(description);
    const std::string name = description.modelName().value_or("");
    EXPECT_TRUE(std::regex_match(name, form)) << code << ": " << name;
    EXPECT_EQ(description.modelNumber(), std::string("- ") + code);
  }
  const std::pair<const char*, const char*> known[] = {
      {"AFTDCT31", "Toshiba/Insignia 4K UHD (2020)"},
      {"AFTEU014", "Grundig Vision 7 4K (2019)"},
      {"AFTJMST12", "Insignia 4K (2018)"},
      // A longer code is replaced before the shorter one it contains.
      {"AFTEUFF014", "Grundig OLED 4K (2019)"},
  };
  for (const auto& [code, name] : known) {
    ServiceDescription description;
    description.setModelName(std::string(code));
    applyModelNaming(description);
    EXPECT_EQ(description.modelName(), name);
  }
}

}  // namespace
}  // namespace pavonar::discovery
