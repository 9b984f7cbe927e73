#include "app/device_names.h"

namespace pavonar::app {

const std::vector<DeviceNameRow>& device_name_table() {
  static const std::vector<DeviceNameRow> table = {
      {{"i386"}, "32-bit Simulator"},
      {{"x86_64"}, "64-bit Simulator"},

      {{"iPhone1,1"}, "iPhone"},
      {{"iPhone1,2"}, "iPhone 3G"},
      {{"iPhone2,1"}, "iPhone 3GS"},
      {{"iPhone3,1", "iPhone3,3"}, "iPhone 4"},
      {{"iPhone4,1"}, "iPhone 4S"},
      {{"iPhone5,1", "iPhone5,2"}, "iPhone 5"},
      {{"iPhone5,3", "iPhone5,4"}, "iPhone 5C"},
      {{"iPhone6,1", "iPhone6,2"}, "iPhone 5S"},
      {{"iPhone7,1"}, "iPhone 6 Plus"},
      {{"iPhone7,2"}, "iPhone 6"},
      {{"iPhone8,1"}, "iPhone 6S"},
      {{"iPhone8,2"}, "iPhone 6S Plus"},
      {{"iPhone8,4"}, "iPhone SE"},
      {{"iPhone9,1", "iPhone9,3"}, "iPhone 7"},
      {{"iPhone9,2", "iPhone9,4"}, "iPhone 7 Plus"},
      {{"iPhone10,1", "iPhone10,4"}, "iPhone 8"},
      {{"iPhone10,2", "iPhone10,5"}, "iPhone 8 Plus"},
      {{"iPhone10,3", "iPhone10,6"}, "iPhone X"},
      {{"iPhone11,2"}, "iPhone XS"},
      {{"iPhone11,4", "iPhone11,6"}, "iPhone XS Max"},
      {{"iPhone11,8"}, "iPhone XR"},
      {{"iPhone12,1"}, "iPhone 11"},
      {{"iPhone12,3"}, "iPhone 11 Pro"},
      {{"iPhone12,5"}, "iPhone 11 Pro Max"},
      {{"iPhone12,8"}, "iPhone SE 2G"},
      {{"iPhone13,1"}, "iPhone 12 mini"},
      {{"iPhone13,2"}, "iPhone 12"},
      {{"iPhone13,3"}, "iPhone 12 Pro"},
      {{"iPhone13,4"}, "iPhone 12 Pro Max"},
      {{"iPhone14,2"}, "iPhone 13 Pro"},
      {{"iPhone14,3"}, "iPhone 13 Pro Max"},
      {{"iPhone14,4"}, "iPhone 13 mini"},
      {{"iPhone14,5"}, "iPhone 13"},
      {{"iPhone14,6"}, "iPhone SE 3G"},
      {{"iPhone14,7"}, "iPhone 14"},
      {{"iPhone14,8"}, "iPhone 14 Plus"},
      {{"iPhone15,2"}, "iPhone 14 Pro"},
      {{"iPhone15,3"}, "iPhone 14 Pro Max"},
      {{"iPhone15,4"}, "iPhone 15"},
      {{"iPhone15,5"}, "iPhone 15 Plus"},
      {{"iPhone16,1"}, "iPhone 15 Pro"},
      {{"iPhone16,2"}, "iPhone 15 Pro Max"},

      {{"iPad1,1"}, "iPad"},
      {{"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}, "iPad 2"},
      {{"iPad2,5", "iPad2,6", "iPad2,7"}, "iPad Mini"},
      {{"iPad3,1", "iPad3,2", "iPad3,3"}, "iPad 3G"},
      {{"iPad3,4", "iPad3,5", "iPad3,6"}, "iPad 4G"},
      {{"iPad4,1", "iPad4,2", "iPad4,3"}, "iPad Air"},
      {{"iPad4,4", "iPad4,5", "iPad4,6"}, "iPad Mini 2"},
      {{"iPad4,7", "iPad4,8", "iPad4,9"}, "iPad Mini 3"},
      {{"iPad5,1", "iPad5,2"}, "iPad Mini 4"},
      {{"iPad5,3", "iPad5,4"}, "iPad Air 2"},
      {{"iPad6,3", "iPad6,4"}, "iPad Pro 12.9\""},
      {{"iPad6,7", "iPad6,8"}, "iPad Pro 9.7\""},
      {{"iPad6,11", "iPad6,12"}, "iPad 5G"},
      {{"iPad7,1", "iPad7,2"}, "iPad Pro 12.9\" 2G"},
      {{"iPad7,3", "iPad7,4"}, "iPad Pro 10.5\""},
      {{"iPad7,5", "iPad7,6"}, "iPad 6G"},
      {{"iPad7,11", "iPad7,12"}, "iPad 7G"},
      {{"iPad8,1", "iPad8,2", "iPad8,3", "iPad8,4"}, "iPad Pro 11\""},
      {{"iPad8,5", "iPad8,6", "iPad8,7", "iPad8,8"}, "iPad Pro 12.9\" 3G"},
      {{"iPad8,9", "iPad8,10"}, "iPad Pro 11\" 2G"},
      {{"iPad8,11", "iPad8,12"}, "iPad Pro 12.9\" 4G"},
      {{"iPad11,1", "iPad11,2"}, "iPad Mini 5G"},
      {{"iPad11,3", "iPad11,4"}, "iPad Air 3G"},
      {{"iPad11,6", "iPad11,7"}, "iPad 8G"},
      {{"iPad12,1", "iPad12,2"}, "iPad 9G"},
      {{"iPad13,1", "iPad13,2"}, "iPad Air 4G"},
      {{"iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7"}, "iPad Pro 11\" 3G"},
      {{"iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11"}, "iPad Pro 12.9\" 5G"},
      {{"iPad13,16", "iPad13,17"}, "iPad Air 5G"},
      {{"iPad14,1", "iPad14,2"}, "iPad Mini 6G"},

      {{"iPod1,1"}, "iPod Touch"},
      {{"iPod2,1"}, "iPod Touch 2G"},
      {{"iPod3,1"}, "iPod Touch 3G"},
      {{"iPod4,1"}, "iPod Touch 4G"},
      {{"iPod5,1"}, "iPod Touch 5G"},
      {{"iPod7,1"}, "iPod Touch 6G"},
      {{"iPod9,1"}, "iPod Touch 7G"},
  };
  return table;
}

std::optional<std::string> device_name_for_machine(const std::string& machine) {
  for (const auto& row : device_name_table())
    for (const char* identifier : row.identifiers)
      if (machine == identifier) return std::string(row.name);
  return std::nullopt;
}

}  // namespace pavonar::app
