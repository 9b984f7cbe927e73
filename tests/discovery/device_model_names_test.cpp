// Model names and model-number markers given to described devices.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pavonar::discovery
