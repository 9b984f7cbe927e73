// The texts sent to a renderer and the readings of its answers, as tables.

#include <gtest/gtest.h>

#include "platform/foundation/xml_dictionary.h"
#include "services/dlna_event.h"
#include "services/dlna_soap.h"

namespace pavonar::services::dlna {
namespace {

using json = nlohmann::ordered_json;

TEST(DlnaSoap, EnvelopeOfAnActionIsExactlyTheseBytes) {
  EXPECT_EQ(soap_envelope(kAVTransportType, "Play", {{"InstanceID", "0"}, {"Speed", "1"}}),
            R"(<?xml version="1.0" encoding="utf-8"?>)"
            R"(<s:Envelope s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" )"
            R"(xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
            R"(<u:Play xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID>)"
            R"(<Speed>1</Speed></u:Play></s:Body></s:Envelope>)");
  EXPECT_EQ(soap_action(kRenderingControlType, "SetVolume"),
            "\"urn:schemas-upnp-org:service:RenderingControl:1#SetVolume\"");
}

TEST(DlnaSoap, ImageAndVideoMetadataAreExactlyTheseBytes) {
  const std::string image = didl_image("Beach", "image/jpeg", "http://10.0.0.2:8000/beach.jpg");
  EXPECT_EQ(image,
            R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
            R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns:dc="http://purl.org/dc/elements/1.1/">)"
            R"(<item id="1000" parentID="0" restricted="0"><dc:title>Beach</dc:title>)"
            R"(<res protocolInfo="http-get:*:image/jpeg:DLNA.ORG_OP=01">http://10.0.0.2:8000/beach.jpg</res>)"
            R"(<upnp:class>object.item.imageItem</upnp:class></item></DIDL-Lite>)");
  EXPECT_EQ(soap_envelope(kAVTransportType, "SetAVTransportURI",
                          {{"InstanceID", "0"}, {"CurrentURI", "http://10.0.0.2:8000/beach.jpg"},
                           {"CurrentURIMetaData", image}},
                          true),
            R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>)"
            R"(<s:Envelope s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" )"
            R"(xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
            R"(<u:SetAVTransportURI xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID>)"
            R"(<CurrentURI>http://10.0.0.2:8000/beach.jpg</CurrentURI><CurrentURIMetaData>)"
            R"(&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot; )"
            R"(xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot; )"
            R"(xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot;&gt;)"
            R"(&lt;item id=&quot;1000&quot; parentID=&quot;0&quot; restricted=&quot;0&quot;&gt;)"
            R"(&lt;dc:title&gt;Beach&lt;/dc:title&gt;)"
            R"(&lt;res protocolInfo=&quot;http-get:*:image/jpeg:DLNA.ORG_OP=01&quot;&gt;)"
            R"(http://10.0.0.2:8000/beach.jpg&lt;/res&gt;)"
            R"(&lt;upnp:class&gt;object.item.imageItem&lt;/upnp:class&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;)"
            R"(</CurrentURIMetaData></u:SetAVTransportURI></s:Body></s:Envelope>)");

  EXPECT_EQ(didl_media("Clip", "A short clip", "video/mp4", "http://10.0.0.2:8000/clip.mp4",
                       "http://10.0.0.2:8000/clip.png"),
            R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
            R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns:dc="http://purl.org/dc/elements/1.1/">)"
            R"(<item id="0" parentID="0" restricted="0"><dc:title>Clip</dc:title>)"
            R"(<dc:description>A short clip</dc:description>)"
            R"(<res protocolInfo="http-get:*:video/mp4:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;)"
            R"(DLNA.ORG_FLAGS=01500000000000000000000000000000">http://10.0.0.2:8000/clip.mp4</res>)"
            R"(<upnp:albumArtURI>http://10.0.0.2:8000/clip.png</upnp:albumArtURI>)"
            R"(<upnp:class>object.item.videoItem</upnp:class></item></DIDL-Lite>)");
}

// Whatever a title or URL holds, the envelope is well-formed and the renderer reads the
// value back as sent (characters XML cannot carry become U+FFFD).
TEST(DlnaSoap, ValuesFromOutsideKeepEveryDocumentWellFormed) {
  struct Case {
    std::string value;
    std::string read_back;
  };
  const Case cases[] = {
      {"Tom & Jerry <live>", "Tom & Jerry <live>"},
      {R"(say "hi" it's)", R"(say "hi" it's)"},
      {"]]></dc:title><evil/>", "]]></dc:title><evil/>"},
      {"bell\x07 and nul\x01", "bell\xEF\xBF\xBD and nul\xEF\xBF\xBD"},
      {"cut \xC3", "cut \xEF\xBF\xBD"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
      {"http://h/a?x=1&y=<2>", "http://h/a?x=1&y=<2>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string didl = didl_media(c.value, c.value, "audio/mpeg", c.value, c.value);
    const auto envelope = foundation::xml_to_dictionary(
        soap_envelope(kAVTransportType, "SetAVTransportURI",
                      {{"InstanceID", "0"}, {"CurrentURI", c.value}, {"CurrentURIMetaData", didl}}, true));
    ASSERT_TRUE(envelope);
    const json* action = response_element(*envelope, "SetAVTransportURI");
    ASSERT_TRUE(action);
    EXPECT_EQ(child_text(*action, "CurrentURI").value_or("?"), c.read_back);
    const auto metadata = foundation::xml_to_dictionary(child_text(*action, "CurrentURIMetaData").value_or(""));
    ASSERT_TRUE(metadata);
    const json& item = (*metadata)["DIDL-Lite"]["item"];
    EXPECT_EQ(child_text(item, "dc:title").value_or("?"), c.read_back);
    EXPECT_EQ(child_text(item, "res").value_or("?"), c.read_back);
  }
}

TEST(DlnaSoap, MediaMimeTypes) {
  EXPECT_EQ(media_mime_type("audio/mp3"), "audio/mpeg");
  EXPECT_EQ(media_mime_type("video/mp4"), "video/mp4");
  for (const char* bad : {"audio", "/mp4", "video/", ""}) EXPECT_FALSE(media_mime_type(bad)) << bad;
}

TEST(DlnaSoap, TimesBothWays) {
  const std::pair<double, const char*> written[] = {
      {3725.4, "01:02:05"}, {3725.5, "01:02:06"}, {0, "00:00:00"}, {59.49, "00:00:59"},
      {86400, "24:00:00"},  {-3, "00:00:00"},     {360000, "100:00:00"},
  };
  for (const auto& [seconds, text] : written) EXPECT_EQ(string_for_time(seconds), text) << seconds;

  const std::pair<const char*, double> read[] = {
      {"0:03:25", 205},  {"01:02:05", 3725}, {"26:00:00", 93600}, {"0:00:01.500", 1.5}, {"00:00:00", 0},
      {"", 0},           {"NOT_IMPLEMENTED", 0}, {"1:60:00", 0},  {"1:2", 0},           {"-0:00:05", 0},
      {"0:00:05 ", 0},   {"1:02:03:04", 0},
  };
  for (const auto& [text, seconds] : read) EXPECT_DOUBLE_EQ(time_for_string(text), seconds) << text;
}

TEST(DlnaSoap, VolumesAndPlayStates) {
  const std::pair<float, long> volumes[] = {{0.375f, 38}, {1.2f, 120}, {0.0f, 0}, {0.125f, 13}, {0.37f, 37}, {-0.5f, -50}};
  for (const auto& [volume, percent] : volumes) EXPECT_EQ(desired_volume(volume), percent) << volume;

  const std::pair<const char*, int> states[] = {
      {"STOPPED", 5}, {"PAUSED_PLAYBACK", 3}, {"PAUSED_RECORDING", 0}, {"PLAYING", 2}, {"RECORDING", 0},
      {"TRANSITIONING", 1}, {"NO_MEDIA_PRESENT", 1}, {"playing", 0}, {"", 0},
  };
  for (const auto& [text, state] : states) EXPECT_EQ(play_state_for_transport_state(text), state) << text;
}

TEST(DlnaSoap, FaultsWithAndWithoutPrefixes) {
  const std::string head =
      R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault>)"
      "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>";
  const std::string tail = "</detail></s:Fault></s:Body></s:Envelope>";
  const std::pair<std::string, std::string> cases[] = {
      {R"(<u:UPnPError xmlns:u="urn:schemas-upnp-org:control-1-0"><u:errorCode>701</u:errorCode>)"
       "<u:errorDescription>Transition not available</u:errorDescription></u:UPnPError>",
       "Transition not available"},
      {R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>701</errorCode>)"
       "<errorDescription>Transition not available</errorDescription></UPnPError>",
       "Unknown UPnP error"},
      {R"(<u:UPnPError xmlns:u="urn:schemas-upnp-org:control-1-0"><errorCode>402</errorCode>)"
       "<errorDescription>Invalid Args</errorDescription></u:UPnPError>",
       "Unknown UPnP error"},
      {"", "Unknown UPnP error"},
  };
  for (const auto& [detail, description] : cases) {
    const auto reply = foundation::xml_to_dictionary(head + detail + tail);
    ASSERT_TRUE(reply) << detail;
    EXPECT_EQ(fault_description(*reply).value_or("<none>"), description) << detail;
  }
  const auto ok = foundation::xml_to_dictionary(
      R"(<s:Envelope xmlns:s="e"><s:Body><u:PlayResponse xmlns:u="t"/></s:Body></s:Envelope>)");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(fault_description(*ok));
  EXPECT_TRUE(response_element(*ok, "PlayResponse"));
}

TEST(DlnaSoap, TrackMetadata) {
  const std::string didl =
      R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="d" xmlns:upnp="u" xmlns:r="r">)"
      "<item><dc:title>Song</dc:title><r:albumArtist>Band</r:albumArtist>"
      "<upnp:albumArtURI>/art/1.jpg</upnp:albumArtURI></item></DIDL-Lite>";
  EXPECT_EQ(metadata_dictionary(didl, "192.168.1.30:49152"),
            (json{{"title", "Song"}, {"subtitle", "Band"}, {"iconURL", "http://192.168.1.30:49152/art/1.jpg"}}));
  const std::string absolute =
      R"(<DIDL-Lite xmlns:dc="d" xmlns:upnp="u"><item><dc:description>About</dc:description>)"
      "<upnp:albumArtURI>http://cdn.example/a.png</upnp:albumArtURI></item></DIDL-Lite>";
  EXPECT_EQ(metadata_dictionary(absolute, "h:1"), (json{{"subtitle", "About"}, {"iconURL", "http://cdn.example/a.png"}}));
  EXPECT_EQ(metadata_dictionary("not xml", "h:1"), json::object());
}

// The event documents renderers send: escaped once (the usual form), escaped twice, and
// ones that must be dropped.
TEST(DlnaEvent, LastChangeDocuments) {
  const auto property_set = [](const std::string& inner) {
    return R"(<?xml version="1.0"?><e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">)" + inner +
           "</e:propertyset>";
  };
  const std::string event = R"(<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"><InstanceID val="0">)"
                            R"(<TransportState val="PLAYING"/></InstanceID></Event>)";
  const auto escape = [](const std::string& text) { return xml_escape(text); };

  const auto once = read_last_change(property_set("<e:property><LastChange>" + escape(event) + "</LastChange></e:property>"));
  ASSERT_TRUE(once);
  EXPECT_EQ((*once)["Event"]["InstanceID"]["TransportState"]["val"], "PLAYING");

  const auto twice =
      read_last_change(property_set("<e:property><LastChange>" + escape(escape(event)) + "</LastChange></e:property>"));
  ASSERT_TRUE(twice);
  EXPECT_EQ((*twice)["Event"]["InstanceID"]["TransportState"]["val"], "PLAYING");

  // A value that itself holds escaped XML (track metadata) survives: the decoded reading
  // fails, the text as it came is read.
  const std::string with_metadata =
      R"(<Event><InstanceID val="0"><CurrentTrackMetaData val=")" + escape("<DIDL-Lite><item/></DIDL-Lite>") +
      R"("/></InstanceID></Event>)";
  const auto metadata =
      read_last_change(property_set("<e:property><LastChange>" + escape(with_metadata) + "</LastChange></e:property>"));
  ASSERT_TRUE(metadata);
  EXPECT_EQ((*metadata)["Event"]["InstanceID"]["CurrentTrackMetaData"]["val"], "<DIDL-Lite><item/></DIDL-Lite>");

  for (const std::string& dropped : {
           property_set("<e:property><LastChange>" + escape(event) + "</LastChange></e:property>"
                        "<e:property><Other>1</Other></e:property>"),
           property_set("<e:property><Volume>5</Volume></e:property>"),
           property_set("<e:property><LastChange>not xml</LastChange></e:property>"),
           std::string("<e:propertyset>"),
           std::string(),
       }) {
    EXPECT_FALSE(read_last_change(dropped)) << dropped;
  }
}

}  // namespace
}  // namespace pavonar::services::dlna
