// The Netcast readers and envelopes on their own: what counts as a failure, how elements
// become records, and that every value placed into an envelope is escaped.
#include <gtest/gtest.h>

#include "discovery/tellmark_error.h"
#include "services/netcast_envelopes.h"
#include "services/netcast_replies.h"

namespace pavonar::services::netcast {
namespace {

TEST(NetcastReplies, StatusLengthAndBodyDecideTheOutcome) {
  struct Case {
    long status;
    std::optional<std::string> length;
    std::string body;
    ReplyKind kind;
    std::optional<std::string> error;  // the details, or none for a success
    ResponseObject value;
  };
  const std::string doc = "<envelope><dataList><data><level>35</level></data></dataList></envelope>";
  const std::vector<Case> cases = {
      {200, std::nullopt, "", ReplyKind::document, std::nullopt, nullptr},
      {200, "0", "", ReplyKind::document, std::nullopt, nullptr},
      {200, "12", "", ReplyKind::document, kExpectedDataDetails, nullptr},
      {400, std::nullopt, "x", ReplyKind::document, "The command format is not valid or it has an incorrect value.", nullptr},
      {401, std::nullopt, "x", ReplyKind::document, "A command is sent when a Host and a Controller are not paired.", nullptr},
      // Not a success, whatever the body says.
      {401, std::nullopt, "", ReplyKind::document, "A command is sent when a Host and a Controller are not paired.", nullptr},
      {404, std::nullopt, "x", ReplyKind::document, "The POST path of a command is incorrect.", nullptr},
      {500, std::nullopt, "x", ReplyKind::document, "The command execution has failed.", nullptr},
      {503, std::nullopt, "busy", ReplyKind::document, "The TV answered with HTTP status 503.", nullptr},
      {302, std::nullopt, doc, ReplyKind::document, "The TV answered with HTTP status 302.", nullptr},
      // A query's values sit in elements: its reply must be a document.
      {200, std::nullopt, "not xml", ReplyKind::document, kNotXMLDetails, nullptr},
      {200, std::nullopt, "\xff\xfe", ReplyKind::document, kNotXMLDetails, nullptr},
      // Any other reply is its text, or nothing when it is not text at all.
      {200, std::nullopt, "RUN_NF", ReplyKind::text, std::nullopt, "RUN_NF"},
      {200, std::nullopt, "OK", ReplyKind::text, std::nullopt, "OK"},
      {200, std::nullopt, "\xff\xfe", ReplyKind::text, std::nullopt, nullptr},
      {200, "3", "\xc3(x", ReplyKind::text, std::nullopt, nullptr},
      {200, std::nullopt, doc, ReplyKind::text, std::nullopt,
       {{"envelope", {{"dataList", {{"data", {{"level", {{"text", "35"}}}}}}}}}}},
      {204, std::nullopt, doc, ReplyKind::document, std::nullopt,
       {{"envelope", {{"dataList", {{"data", {{"level", {{"text", "35"}}}}}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const auto reply = read_reply(c.status, c.length, c.body, c.kind);
    if (c.error) {
      ASSERT_TRUE(reply.error);
      EXPECT_EQ(reply.error->code(), discovery::TellmarkErrorApi);
      EXPECT_EQ(reply.error->localized_description(), "API error: " + *c.error);
    } else {
      EXPECT_FALSE(reply.error);
      EXPECT_EQ(reply.value, c.value);
    }
  }
}

TEST(NetcastReplies, OnlyDataQueriesMustBeDocuments) {
  const std::string tv = "http://10.0.0.9:8080";
  const std::vector<std::tuple<std::string, std::string, ReplyKind>> cases = {
      {"GET", tv + "/udap/api/data?target=volume_info", ReplyKind::document},
      {"GET", tv + "/udap/api/data?target=applist_get&type=2&index=1&number=4", ReplyKind::document},
      {"GET", tv + "/udap/api/apptoapp/data/0A/status", ReplyKind::text},
      {"GET", tv + "/udap/api/apptoapp/data/Input%20List", ReplyKind::text},
      {"POST", tv + "/udap/api/pairing", ReplyKind::text},
      {"POST", tv + "/udap/api/command", ReplyKind::text},
      {"POST", tv + "/udap/api/event", ReplyKind::text},
      {"POST", tv + "/roap/api/command", ReplyKind::text},
  };
  for (const auto& [method, url, kind] : cases) EXPECT_EQ(reply_kind_for(method, url), kind) << method << " " << url;
}

TEST(NetcastReplies, RecordsFromElements) {
  const auto app = app_info_from_element(
      {{"auid", {{"text", "0A"}}}, {"name", {{"text", "YouTube"}}}, {"cpid", {{"text", "kept?"}}}});
  EXPECT_EQ(app->id(), "0A");
  EXPECT_EQ(app->name(), "YouTube");
  // The content id is the launcher's to fill in.
  EXPECT_EQ(app->rawData()["cpid"]["text"], "");

  const auto channel = channel_info_from_element({{"major", {{"text", "7"}}},
                                                  {"minor", {{"text", "1"}}},
                                                  {"displayMajor", {{"text", "7"}}},
                                                  {"physicalNum", {{"text", "30"}}},
                                                  {"chname", {{"text", "Seven"}}}});
  EXPECT_EQ(channel->number, "7-1");
  EXPECT_EQ(channel->majorNumber, 7);
  EXPECT_EQ(channel->minorNumber, 0);
  EXPECT_EQ(channel->id, "30");
  EXPECT_EQ(channel_info_from_element("not an element")->number, "-");

  const std::vector<std::pair<Text, std::pair<bool, bool>>> states = {
      {"NONE", {false, false}}, {"LOAD", {false, true}}, {"RUN_NF", {true, false}},
      {"TERM", {false, true}},  {"run_nf", {false, false}}, {std::nullopt, {false, false}}};
  for (const auto& [text, state] : states) EXPECT_EQ(app_state_from_text(text), state) << text.value_or("(none)");

  EXPECT_EQ(input_list_app_id("26"), "000000000000001A");
  EXPECT_EQ(input_list_app_id("26 apps"), "000000000000001A");
  EXPECT_EQ(input_list_app_id("none"), "0000000000000000");
  EXPECT_EQ(input_list_app_id("-1"), "FFFFFFFFFFFFFFFF");

  for (const char* yes : {"true", "YES", " +0001", "9"}) EXPECT_TRUE(bool_value(std::string(yes))) << yes;
  for (const char* no : {"false", "0", "", "-0", "no"}) EXPECT_FALSE(bool_value(std::string(no))) << no;
  EXPECT_EQ(integer_value(std::string(" -35x")), -35);
  EXPECT_EQ(integer_value(std::string("99999999999999999999")), INT64_MAX);
}

TEST(NetcastReplies, EventsNeedANamedEnvelope) {
  const auto event = read_event("<envelope><api type=\"event\"><name>TextEdited</name><value>a&lt;b</value></api></envelope>");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "TextEdited");
  EXPECT_EQ(event->value, "a<b");
  EXPECT_FALSE(read_event("<envelope><api><value>x</value></api></envelope>"));
  EXPECT_FALSE(read_event("TextEdited"));
  EXPECT_FALSE(read_event("<!DOCTYPE a [<!ENTITY e 'x'>]><envelope><api><name>&e;</name></api></envelope>"));
}

TEST(NetcastEnvelopes, ValuesAreEscapedAndShapesExact) {
  EXPECT_EQ(show_key_envelope(), "<envelope><api type=\"pairing\"><name>showKey</name></api></envelope>");
  EXPECT_EQ(hello_envelope("123456", 8080),
            "<envelope><api type=\"pairing\"><name>hello</name><value>123456</value><port>8080</port></api></envelope>");
  EXPECT_EQ(byebye_envelope(), "<envelope><api type=\"pairing\"><name>byebye</name><port>8080</port></api></envelope>");
  EXPECT_EQ(key_envelope(20), "<envelope><api type=\"command\"><name>HandleKeyInput</name><value>20</value></api></envelope>");
  EXPECT_EQ(touch_move_envelope(2, -3),
            "<envelope><api type=\"command\"><name>HandleTouchMove</name><x>2</x><y>-3</y></api></envelope>");
  EXPECT_EQ(text_edited_envelope("Editing", "a<b&\"c\""),
            "<envelope><api type=\"event\"><name>TextEdited</name><state>Editing</state>"
            "<value>a&lt;b&amp;&quot;c&quot;</value></api></envelope>");
  // Values from the TV's own lists cannot add elements either.
  EXPECT_EQ(app_execute_envelope("1</auid><x>", "A&B", ""),
            "<envelope><api type=\"command\"><name>AppExecute</name><auid>1&lt;/auid&gt;&lt;x&gt;</auid>"
            "<appname>A&amp;B</appname><contentId></contentId></api></envelope>");
  EXPECT_EQ(channel_change_envelope("7", "1", "<", "30"),
            "<envelope><api type=\"command\"><name>HandleChannelChange</name><major>7</major><minor>1</minor>"
            "<sourceIndex>&lt;</sourceIndex><physicalNum>30</physicalNum></api></envelope>");
  EXPECT_NE(netflix_title_envelope("70&1").find("<item_id>-Q m=http%3A%2F%2F"), std::string::npos);
}

TEST(NetcastEnvelopes, PointerAppsAndSearches) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {cursor_visible_envelope(true),
       "<envelope><api type=\"event\"><name>CursorVisible</name><value>true</value><mode>auto</mode></api></envelope>"},
      {cursor_visible_envelope(false),
       "<envelope><api type=\"event\"><name>CursorVisible</name><value>false</value><mode>auto</mode></api></envelope>"},
      {touch_wheel_envelope(false),
       "<envelope><api type=\"command\"><name>HandleTouchWheel</name><value>up</value></api></envelope>"},
      {touch_wheel_envelope(true),
       "<envelope><api type=\"command\"><name>HandleTouchWheel</name><value>down</value></api></envelope>"},
      {touch_click_envelope(), "<envelope><api type=\"command\"><name>HandleTouchClick</name></api></envelope>"},
      {app_terminate_envelope("0000000000000002", "Netflix"),
       "<envelope><api type=\"command\"><name>AppTerminate</name><auid>0000000000000002</auid>"
       "<appname>Netflix</appname></api></envelope>"},
      {app_terminate_envelope("", "SmartShare\u2122"),
       "<envelope><api type=\"command\"><name>AppTerminate</name><auid></auid>"
       "<appname>SmartShare\u2122</appname></api></envelope>"},
      {app_store_search_envelope("123"),
       "<envelope><api type=\"command\"><name>SearchCMDPlaySDPContent</name><content_type>4</content_type>"
       "<conts_exec_type /><conts_plex_type_flag /><conts_search_id /><conts_age>12</conts_age><exec_id />"
       "<item_id>123</item_id><app_type>S</app_type></api></envelope>"},
      {netflix_title_envelope("70143836"),
       "<envelope><api type=\"command\"><name>SearchCMDPlaySDPContent</name><content_type>1</content_type>"
       "<conts_exec_type>20</conts_exec_type><conts_plex_type_flag>N</conts_plex_type_flag>"
       "<conts_search_id>2023237</conts_search_id><conts_age>18</conts_age><exec_id>netflix</exec_id>"
       "<item_id>-Q m=http%3A%2F%2Fapi%2Enetflix%2Ecom%2Fcatalog%2Ftitles%2Fmovies%2F70143836%26source%5Ftype%3D4"
       "%26trackId%3D6054700%26trackUrl%3Dhttps%3A%2F%2Fapi%2Enetflix%2Ecom%2FAPI%5FAPP%5FID%5F6261%3F%23Search%3F"
       "</item_id><app_type></app_type></api></envelope>"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

}  // namespace
}  // namespace pavonar::services::netcast
