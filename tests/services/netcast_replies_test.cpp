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
      {200, std::nullopt, "not xml", ReplyKind::document, kNotXMLDetails, nullptr},
      {200, std::nullopt, "\xff\xfe", ReplyKind::text, kNotXMLDetails, nullptr},
      {200, std::nullopt, "RUN_NF", ReplyKind::text, std::nullopt, "RUN_NF"},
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

}  // namespace
}  // namespace pavonar::services::netcast
