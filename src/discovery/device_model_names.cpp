#include "discovery/device_model_names.h"

#include <string_view>
#include <utility>

#include "discovery/url_text.h"

namespace pavonar::discovery {
namespace {

struct Row {
  std::string_view code;
  std::string_view text;
};

// Applied in this order, every occurrence anywhere in the name: a code always comes before
// the shorter codes it contains. A television or car is named by its maker's model line and
// year.
constexpr Row kFireTV[] = {
    {"AFTMV00", "Redmi HD (2023)"},
    {"AFTBTX4", "Pioneer 4K (2023)"},
    {"AFTSHN02", "TCL FHD (2023)"},
    {"AFTMD002", "TCL FHD (2023)"},
    {"AFTMD001", "TCL HD (2023)"},
    {"AFTSHN01", "TCL HD (2023)"},
    {"AFTALMO", "Insignia 4K (2023)"},
    {"AFTGRO001", "Grundig 4K (2023)"},
    {"AFTMAN001", "Xiaomi 4K (2023)"},
    {"AFTLBT962E2", "BMW (2022)"},
    {"AFTLFT962X3", "Stellantis (Jeep)"},
    {"AFTMON002", "Funai 4K (2022)"},
    {"AFTMON001", "Funai 4K (2022)"},
    {"AFTANNA0", "Xiaomi F2 4K (2022)"},
    {"AFTJULI1", "JVC 4K (2021)"},
    {"AFTHA004", "Toshiba 4K Far-field UHD (2021)"},
    {"AFTHA003", "Toshiba 4K UHD (2021)"},
    {"AFTHA002", "ok 4K (2021)"},
    {"AFTHA001", "Hisense U6 4K UHD (2022)"},
    {"AFTBU001", "AmazonBasics HD/FHD (2020)"},
    {"AFTPR001", "AmazonBasics 4K (2020)"},
    {"AFTWMST22", "JVC 2K (2020)"},
    {"AFTTIFF55", "Onida HD/FHD (2020)"},
    {"AFTWI001", "ok 4K (2020)"},
    {"AFTDCT31", "Toshiba/Insignia 4K UHD (2020)"},
    {"AFTLE", "Onida HD (2019)"},
    {"AFTEUFF014", "Grundig OLED 4K (2019)"},
    {"AFTEU014", "Grundig Vision 7 4K (2019)"},
    {"AFTSO001", "JVC 4K (2019)"},
    {"AFTEU011", "Grundig Vision 6 HD (2019)"},
    {"AFTKMST12", "Toshiba 4K (2018)"},
    {"AFTJMST12", "Insignia 4K (2018)"},
    {"AFTBAMR311", "Insignia HD (2018)"},
    {"AFTEAMR311", "Toshiba HD (2018)"},
    {"AFTRS", "Element 4K (2017)"},
    {"AFTKA002", "Fire TV 2-Series (2023)"},
    {"AFTKAUK002", "Fire TV 2-Series (2023)"},
    {"AFTKAUK001", "Fire TV 4-Series (?)"},
    {"AFTTI43", "Fire TV 4-Series (2021)"},
    {"AFTTIFF43", "Fire TV Omni Series (2021/2)"},
    {"AFTTI", "Fire TV 4-Series (?)"},
    {"AFTKADE001", "Fire TV Omni Series (?)"},
    {"AFTKA", "Fire TV Stick 4K Max (Gen 1)"},
    {"AFTKRT", "Fire TV Stick 4K Max (Gen 2)"},
    {"AFTMM", "Fire TV Stick 4K / Soundbar"},
    {"AFTKM", "Fire TV Stick 4K (Gen 2)"},
    {"AFTM", "Fire TV Stick (Gen 1)"},
    {"AFTT", "Fire TV Stick (Gen 2)"},
    {"AFTSSS", "Fire TV Stick (Gen 3)"},
    {"AFTSS", "Fire TV Stick Lite (Gen 1)"},
    {"AFTB", "Fire TV (Gen 1)"},
    {"AFTS", "Fire TV (Gen 2)"},
    {"AFTN", "Fire TV (Gen 3)"},
    {"AFTA", "Fire TV Cube (Gen 1)"},
    {"AFTR", "Fire TV Cube (Gen 2)"},
    {"AFTGAZL", "Fire TV Cube (Gen 3)"},
};

constexpr Row kEchoShow[] = {
    {"AEOHY", "Echo Show 15"},      {"AEOAT", "Echo Show 8 (Gen 2)"}, {"AEOCW", "Echo Show 8 (Gen 1)"},
    {"AEOCN", "Echo Show 5 (Gen 2)"}, {"AEOCH", "Echo Show 5 (Gen 1)"}, {"AEOBP", "Echo Show (Gen 2)"},
    {"AEOKN", "Echo Show (Gen 1)"},
};

// By the first four characters of a Roku's model code.
constexpr Row kRoku[] = {
    {"9101", "Roku Streambar Pro"},
    {"9102", "Roku Streambar"},
    {"9100", "Roku Smart Soundbar"},
    {"4800", "Roku Ultra"}, {"4670", "Roku Ultra"}, {"4661", "Roku Ultra"}, {"4660", "Roku Ultra"}, {"4640", "Roku Ultra"},
    {"4802", "Roku Ultra LT"}, {"4801", "Roku Ultra LT"}, {"4662", "Roku Ultra LT"},
    {"3821", "Roku Streaming Stick 4K+"},
    {"3820", "Roku Streaming Stick 4K"},
    {"3810", "Roku Streaming Stick+"}, {"3811", "Roku Streaming Stick+"},
    {"3800", "Roku Streaming Stick"}, {"3600", "Roku Streaming Stick"}, {"3500", "Roku Streaming Stick"},
    {"3420", "Roku Streaming Stick"}, {"3400", "Roku Streaming Stick"},
    {"3941", "Roku Express 4K+"},
    {"3940", "Roku Express 4K"},
    {"3931", "Roku Express+"}, {"3910", "Roku Express+"}, {"3710", "Roku Express+"},
    {"3930", "Roku Express"}, {"3900", "Roku Express"}, {"3700", "Roku Express"}, {"3960", "Roku Express"},
    {"3921", "Roku Premiere+"}, {"4630", "Roku Premiere+"},
    {"3920", "Roku Premiere"}, {"4620", "Roku Premiere"},
    {"4400", "Roku 4"},
    {"4230", "Roku 3"}, {"4200", "Roku 3"},
    {"4210", "Roku 2"}, {"2720", "Roku 2"},
    {"2710", "Roku 1"},
    {"2700", "Roku LT"},
    {"J000", "Roku TV 4K"}, {"7000", "Roku TV 4K"}, {"A000", "Roku TV 4K"}, {"C000", "Roku TV 4K"},
    {"6000", "Roku TV 4K"}, {"G000", "Roku TV\u00a04K"},
    {"E000", "Roku TV 8K"},
    {"8000", "Roku TV"}, {"K000", "Roku TV"}, {"H000", "Roku TV"}, {"5000", "Roku TV"}, {"D000", "Roku TV"},
};

bool begins_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

void replace_all(std::string& text, std::string_view code, std::string_view replacement) {
  for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + replacement.size())) {
    text.replace(at, code.size(), replacement);
  }
}

// "- <name>" as the number, the table's codes replaced in the name, the fallback when the
// family prefix is still there.
template <std::size_t N>
void rename_family(ServiceDescription& description, const Row (&table)[N], std::string_view prefix,
                   std::string_view fallback) {
  std::string name = *description.modelName();
  description.setModelNumber("- " + name);
  for (const Row& row : table) replace_all(name, row.code, row.text);
  if (begins_with(name, prefix)) name = std::string(fallback);
  description.setModelName(std::move(name));
}

}  // namespace

void applyModelNaming(ServiceDescription& description) {
  const Text& name = description.modelName();
  const Text& number = description.modelNumber();
  // 0 when the URL names no port.
  const int port = description.commandURL() ? url_port(*description.commandURL()).value_or(0) : 0;
  if (name && begins_with(*name, "AFT")) {
    rename_family(description, kFireTV, "AFT", "Fire TV");
  } else if (name && begins_with(*name, "AEO")) {
    rename_family(description, kEchoShow, "AEO", "Echo Show");
  } else if (description.commandURL() && port == 60000) {
    description.setModelNumber("- AFT");
  } else if (description.commandURL() && port == 8008) {
    std::string renamed = name.value_or("");
    replace_all(renamed, "Eureka Dongle", "Chromecast");
    if (name) description.setModelName(renamed);
    if (renamed.find("Chromecast") == std::string::npos) description.setModelNumber("- Chromecast");
  } else if (description.manufacturer() == "Roku" && name && name == number) {
    std::string code = *name;
    std::string renamed = "Roku";
    for (const Row& row : kRoku) {
      if (code.size() >= 4 && code.compare(0, 4, row.code) == 0) renamed = std::string(row.text);
    }
    description.setModelNumber("- " + code);
    description.setModelName(std::move(renamed));
  }
}

}  // namespace pavonar::discovery
