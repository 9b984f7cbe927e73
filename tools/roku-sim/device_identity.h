#pragma once
// Who the simulated Roku says it is, and the description and device-info answers that
// carry it.

#include <string>

namespace pavonar::rokusim {

struct DeviceIdentity {
  // The defaults are those of the recorded device-info answer.
  std::string name = "My Roku 3";
  std::string model_name = "Roku 3";
  std::string model_number = "4200X";
  std::string serial = "1GU48T017973";
  std::string udn = "015e5108-9000-1046-8035-b0a737964dfb";  // without "uuid:"
  std::string software_version = "7.5.0";
};

// A stable UDN for a serial number, so that several simulated devices differ.
std::string udn_for_serial(const std::string& serial);

// The UPnP device description (GET /) with the identity put in.
std::string description_xml(const DeviceIdentity& identity);
// GET /query/device-info with the identity put in.
std::string device_info_xml(const DeviceIdentity& identity);

}  // namespace pavonar::rokusim
