/*
 * Puts the configured identity into recorded XML answers by replacing the text of named elements,
 * and derives a UUID from a serial number. Both XML builders work on a fresh copy of their
 * template, so each call starts from the recorded text.
 */
#include "device_identity.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "channels.h"
#include "fixture_texts.h"

namespace pavonar::rokusim {
namespace {

// Replaces the text of every <element>...</element> with `value` (escaped).
std::string with_element_text(std::string xml, const std::string& element, const std::string& value) {
  // The tag is matched exactly and with case, so an element with attributes, or one missing from
  // the template, leaves the text unchanged.
  const std::string open = "<" + element + ">";
  const std::string close = "</" + element + ">";
  std::string escaped = xml_escape(value);
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
    std::size_t text_start = at + open.size();
    std::size_t end = xml.find(close, text_start);
    if (end == std::string::npos) break;
    xml.replace(text_start, end - text_start, escaped);
    // Continues behind the closing tag, since the replacement may have changed the length. With
    // "udn" at 0 and value "ab", the text starts at 5 and the search goes on at 5 + 2 + 6 = 13.
    at = text_start + escaped.size() + close.size();
  }
  return xml;
}

}  // namespace

// The result is a hash of namespace and serial, so changing one byte of kNamespace changes every
// id made here.
std::string udn_for_serial(const std::string& serial) {
  // Any fixed namespace will do; it only has to be the same in every run.
  static const boost::uuids::uuid kNamespace = {{0x6f, 0x1c, 0x2a, 0x80, 0x52, 0x3e, 0x4b, 0x7d, 0x9a,
                                                 0x43, 0x0c, 0x51, 0x7e, 0x22, 0x90, 0x13}};
  boost::uuids::name_generator_sha1 generate(kNamespace);
  return boost::uuids::to_string(generate(serial));
}

std::string description_xml(const DeviceIdentity& identity) {
  std::string xml(kDescriptionXml);
  xml = with_element_text(xml, "friendlyName", identity.name);
  xml = with_element_text(xml, "modelName", identity.model_name);
  xml = with_element_text(xml, "modelNumber", identity.model_number);
  xml = with_element_text(xml, "serialNumber", identity.serial);
  // The identity holds the bare id; only the description carries the "uuid:" prefix, device-info
  // does not.
  xml = with_element_text(xml, "UDN", "uuid:" + identity.udn);
  return xml;
}

std::string device_info_xml(const DeviceIdentity& identity) {
  std::string xml(kDeviceInfoXml);
  xml = with_element_text(xml, "udn", identity.udn);
  xml = with_element_text(xml, "serial-number", identity.serial);
  xml = with_element_text(xml, "device-id", identity.serial);
  xml = with_element_text(xml, "model-number", identity.model_number);
  xml = with_element_text(xml, "model-name", identity.model_name);
  xml = with_element_text(xml, "user-device-name", identity.name);
  xml = with_element_text(xml, "software-version", identity.software_version);
  return xml;
}

}  // namespace pavonar::rokusim
