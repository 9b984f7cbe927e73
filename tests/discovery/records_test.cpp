// Service descriptions and configurations, launch sessions, app records and commands.
#include <gtest/gtest.h>

#include <vector>

#include "discovery/app_info.h"
#include "discovery/capabilities.h"
#include "discovery/launch_session.h"
#include "discovery/media_info.h"
#include "discovery/service_command.h"
#include "discovery/service_config.h"
#include "discovery/service_description.h"
#include "discovery/tv_records.h"

namespace pavonar::discovery {
namespace {

using json = nlohmann::ordered_json;

// Fills both the fields that the JSON form stores and some that it leaves out, such as the
// location XML and the service list, so that a test can tell the two apart.
ServiceDescriptionPtr full_description() {
  auto d = ServiceDescription::descriptionWithAddress(std::string("192.168.1.20"), std::string("uuid:roku:ecp:X1"));
  d->setServiceId(std::string("Roku"));
  d->setType(std::string("roku:ecp"));
  d->setFriendlyName(std::string("Living Room"));
  d->setModelName(std::string("Roku Ultra"));
  d->setModelNumber(std::string("4800X"));
  d->setPort(8060);
  d->setCommandURL(std::string("http://192.168.1.20:8060"));
  d->setLocationXML(std::string("<root/>"));
  d->setServiceList(json::parse(R"([{"serviceType": "a", "SCPDURL": "/x"}])"));
  d->setLocationResponseHeaders(HeaderMap{{"Server", "Roku"}});
  return d;
}

TEST(ServiceDescription, JsonFormRoundTripsTheStoredFieldsOnly) {
  const auto original = full_description();
  const auto form = original->toJSONObject();
  EXPECT_EQ(form["port"], 8060);
  EXPECT_FALSE(form.contains("locationXML"));
  EXPECT_FALSE(form.contains("lastDetection"));
  // Reading the form back shows what a missing member becomes: a detection time of 0, no location
  // XML and a null service list.
  const auto read = ServiceDescription::initWithJSONObject(form);
  EXPECT_EQ(read->lastDetection(), 0);
  EXPECT_FALSE(read->locationXML());
  EXPECT_TRUE(read->serviceList().is_null());
  EXPECT_EQ(read->serviceId(), "Roku");
  EXPECT_EQ(read->type(), "roku:ecp");
  // The forms are compared, not the descriptions, because the fields left out above are lost for
  // good. A member that is written but not read back would show up here.
  EXPECT_EQ(read->toJSONObject(), form);

  ServiceDescription no_port;
  no_port.setServiceId(std::string("DIAL"));
  no_port.setType(std::string("urn:dial-multiscreen-org:service:dial:1"));
  // Without a port the form has no "port" member at all, and reading such a form gives 0 again.
  EXPECT_FALSE(no_port.toJSONObject().contains("port"));
  const auto back = ServiceDescription::initWithJSONObject(no_port.toJSONObject());
  EXPECT_EQ(back->port(), 0u);
  EXPECT_EQ(back->serviceId(), "DIAL");
  EXPECT_EQ(back->type(), "urn:dial-multiscreen-org:service:dial:1");
  // A command URL that is not a URL is dropped.
  EXPECT_FALSE(ServiceDescription::initWithJSONObject(json{{"commandURL", "not a url"}})->commandURL());
}

// Equality covers what describes the service, not when it was seen: the original's detection time
// is 5 and the copy's is later, yet the two are equal and hash alike.
TEST(ServiceDescription, CopyEqualityAndHash) {
  const auto original = full_description();
  original->setLastDetection(5);
  const auto copy = original->copy();
  EXPECT_GT(copy->lastDetection(), 5);  // the time of copying
  EXPECT_TRUE(original->isEqualToServiceDescription(copy.get()));
  EXPECT_EQ(original->hash(), copy->hash());

  // Dictionaries in the service list compare regardless of member order.
  copy->setServiceList(json::parse(R"([{"SCPDURL": "/x", "serviceType": "a"}])"));
  EXPECT_TRUE(original->isEqualToServiceDescription(copy.get()));
  // Equal descriptions must have equal hashes, so the hash may not depend on member order either.
  // Hashing the list's plain text would fail here, where SCPDURL and serviceType have changed
  // places.
  EXPECT_EQ(original->hash(), copy->hash());

  // Only the case of two letters differs, which is enough to make the descriptions unequal.
  copy->setFriendlyName(std::string("living room"));
  EXPECT_FALSE(original->isEqualToServiceDescription(copy.get()));
  EXPECT_FALSE(original->isEqualToServiceDescription(nullptr));
  ServiceDescription empty_a, empty_b;
  // Two descriptions with nothing set are equal, unlike launch sessions without ids further down.
  EXPECT_TRUE(empty_a.isEqualToServiceDescription(&empty_b));
}

// Adds one entry per call without dropping repeats, so the size counts notifications and back()
// tells which configuration sent the last one.
struct RecordingConfigDelegate : ServiceConfigDelegate {
  std::vector<ServiceConfigPtr> updates;
  void serviceConfigUpdate(const ServiceConfigPtr& config) override { updates.push_back(config); }
};

// The "class" member picks the type to build. A stored "connected" of true comes back as
// wasConnected, since a connection does not outlive the run that made it, and is written out under
// that name from then on.
TEST(ServiceConfig, JsonFormsByClass) {
  const auto stored = json{{"class", "ServiceConfig"}, {"UUID", "u1"}, {"connected", true}, {"lastDetection", 12.5}};
  const auto config = ServiceConfig::serviceConfigWithJSONObject(stored);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->UUID(), "u1");
  EXPECT_FALSE(config->connected());  // never starts out connected
  EXPECT_TRUE(config->wasConnected());
  EXPECT_EQ(config->lastDetection(), 12.5);
  // Comparing ordered_json values also compares the order of their members, so the expected form
  // lists them in the order in which they are written.
  EXPECT_EQ(config->toJSONObject(),
            (json{{"class", "ServiceConfig"}, {"UUID", "u1"}, {"wasConnected", true}, {"lastDetection", 12.5}}));

  ServiceDescription description;
  description.setUUID(std::string("u2"));
  auto fresh = ServiceConfig::initWithServiceDescription(description);
  // With the time at zero and the flag false, neither gets into the form; only the class and the
  // UUID remain.
  fresh->setLastDetection(0);
  EXPECT_EQ(fresh->toJSONObject(), (json{{"class", "ServiceConfig"}, {"UUID", "u2"}}));

  // Subclasses read only their own members.
  const auto netcast = ServiceConfig::serviceConfigWithJSONObject(
      json{{"class", "NetcastTVServiceConfig"}, {"UUID", "u3"}, {"connected", true}, {"pairingCode", "123456"}});
  ASSERT_TRUE(std::dynamic_pointer_cast<NetcastTVServiceConfig>(netcast));
  EXPECT_EQ(std::dynamic_pointer_cast<NetcastTVServiceConfig>(netcast)->pairingCode(), "123456");
  EXPECT_FALSE(netcast->UUID());
  EXPECT_FALSE(netcast->wasConnected());
  EXPECT_EQ(netcast->lastDetection(), 0);
  EXPECT_TRUE(std::dynamic_pointer_cast<WebOSTVServiceConfig>(
      ServiceConfig::serviceConfigWithJSONObject(json{{"class", "WebOSTVServiceConfig"}, {"clientKey", "k"}})));

  // An unknown class, an object without a class and a value that is no object each give null
  // instead of an exception, so callers must check the result.
  for (const auto& other : {json{{"class", "Other"}}, json{{"UUID", "x"}}, json("text")}) {
    EXPECT_EQ(ServiceConfig::serviceConfigWithJSONObject(other), nullptr) << other.dump();
  }
}

TEST(ServiceConfig, DelegateHearsEverySetterWhileSet) {
  auto first = std::make_shared<RecordingConfigDelegate>();
  auto second = std::make_shared<RecordingConfigDelegate>();
  auto config = std::make_shared<ServiceConfig>();
  config->setUUID(std::string("quiet"));  // no delegate yet
  config->setDelegate(first);
  config->setConnected(true);
  config->setConnected(true);  // an equal value still counts
  config->setDelegate(nullptr);
  config->setWasConnected(true);
  config->setDelegate(second);
  config->setLastDetection(3);
  config->setDelegate(first);  // replaced directly
  config->setUUID(std::string("x"));
  // The first delegate hears both setConnected calls and the last setUUID, which makes 3; the
  // second hears setLastDetection alone. The first setUUID and setWasConnected fall while no
  // delegate is set and are not delivered later.
  EXPECT_EQ(first->updates.size(), 3u);
  EXPECT_EQ(second->updates.size(), 1u);

  // Moving to a Netcast configuration moves the delegate too.
  auto netcast = NetcastTVServiceConfig::initWithServiceConfig(*config);
  EXPECT_EQ(netcast->UUID(), "x");
  EXPECT_EQ(netcast->lastDetection(), 3);
  netcast->setPairingCode(std::string("1"));
  config->setConnected(false);
  // Only the pairing code adds to the 3 updates from before. The change to the old configuration
  // goes unheard, because its delegate has moved away.
  EXPECT_EQ(first->updates.size(), 4u);
  EXPECT_EQ(first->updates.back(), netcast);

  // A delegate that is gone hears nothing and breaks nothing.
  first.reset();
  netcast->setPairingCode(std::string("2"));
}

// For sessions and apps a missing id equals nothing, not even another missing id, so records
// without ids are never taken for the same one.
TEST(LaunchRecords, EqualityNeedsPresentTexts) {
  auto a = LaunchSession::launchSessionForAppId(std::string("dev"));
  auto b = LaunchSession::launchSessionForAppId(std::string("dev"));
  EXPECT_FALSE(a->isEqual(*b));  // no session ids
  a->setSessionId(std::string("s"));
  b->setSessionId(std::string("s"));
  EXPECT_TRUE(a->isEqual(*b));

  auto named = AppInfo::appInfoForId(std::string("dev"));
  named->setName(std::string("Dev channel"));
  // Apps are compared by id: one has a name and the other has none, and they are still equal.
  EXPECT_TRUE(named->isEqual(*AppInfo::appInfoForId(std::string("dev"))));
  const auto no_id = AppInfo::appInfoForId(std::nullopt);
  // Not even equal to itself, so a search by isEqual cannot find an app without an id.
  EXPECT_FALSE(no_id->isEqual(*no_id));

  ChannelInfo c1, c2;
  c1.number = c2.number = std::string("5-1");
  c1.name = c2.name = std::string("News");
  c1.id = std::string("a");
  c2.id = std::string("b");
  // Number and name decide for channels; the ids "a" and "b" differ and do not count.
  EXPECT_TRUE(c1.isEqual(c2));
}

TEST(LaunchRecords, SessionJsonFormAndCloseWithoutService) {
  auto session = LaunchSession::launchSessionForAppId(std::string("dev"));
  EXPECT_EQ(session->toJSONObject(), (json{{"appId", "dev"}}));
  session->setRawData(42);
  // A bare number is left out of the form, while the object set next is kept.
  EXPECT_FALSE(session->toJSONObject().contains("rawData"));
  session->setRawData(json{{"id", "dev"}});
  session->setSessionType(LaunchSessionTypeApp);
  const auto form = session->toJSONObject();
  EXPECT_EQ(form["rawData"], (json{{"id", "dev"}}));
  EXPECT_EQ(form["sessionType"], 1);

  const auto read = LaunchSession::launchSessionFromJSONObject(form);
  EXPECT_EQ(read->sessionType(), 1);
  // The form carries no service, so a session read from it has none until one is set, and closing
  // it can only fail.
  EXPECT_FALSE(read->service());
  ErrorPtr error;
  // The failure block runs before closeWithSuccess returns: the error is checked straight
  // afterwards, with no waiting.
  read->closeWithSuccess(nullptr, [&](const ErrorPtr& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 1101);
  EXPECT_EQ(error->localized_description(), "A generic error occured: This LaunchSession has no DeviceService reference");
  read->closeWithSuccess(nullptr, nullptr);  // no failure block: nothing happens
}

// Images are appended in the order given, whether singly or as a list, so "b" ends up last. An
// image made from a URL and a type alone has width 0.
TEST(LaunchRecords, MediaInfoCollectsImages) {
  auto media = MediaInfo::initWithURL("http://h/v.mp4", "video/mp4");
  media->addImage(ImageInfo::initWithURL("http://h/i.png", ImageInfo::ImageTypeThumb));
  ASSERT_EQ(media->images().size(), 1u);
  EXPECT_EQ(media->images()[0]->width(), 0);
  media->addImages({ImageInfo::initWithURL("a", 1), ImageInfo::initWithURL("b", 1)});
  EXPECT_EQ(media->images().back()->url(), "b");
}

// A service stand-in that records what its commands ask of it.
struct RecordingCommandDelegate : ServiceCommandDelegate {
  bool answers_subscriptions = true;
  int32_t next_call_id = 0;
  std::vector<std::string> sent;
  std::optional<int32_t> sendCommand(const ServiceCommandPtr& command, const ResponseObject&, const Text& url) override {
    // Method and URL go into one text, so a test can check content and order of all requests with
    // a single comparison.
    sent.push_back(command->HTTPMethod() + " " + url.value_or(""));
    return 0;
  }
  std::optional<int32_t> sendSubscription(const ServiceSubscriptionPtr&, int32_t type, const ResponseObject&,
                                          const Text&, int32_t callId) override {
    // No value stands for a delegate that does not handle subscriptions. It returns before
    // recording, so such a request leaves no trace in the sent list.
    if (!answers_subscriptions) return std::nullopt;
    sent.push_back("subscription " + std::to_string(type) + " " + std::to_string(callId));
    return next_call_id;
  }
};

// A command does its work through its delegate: send() hands over the command with its URL, and
// once the delegate is gone it ends silently, without calling the error block.
TEST(ServiceCommand, SendGoesToTheLiveDelegateOnly) {
  auto delegate = std::make_shared<RecordingCommandDelegate>();
  auto command = ServiceCommand::commandWithDelegate(delegate, std::string("http://tv/a"), nullptr);
  EXPECT_EQ(command->HTTPMethod(), "POST");
  EXPECT_EQ(command->dataId(), -1);
  command->setHTTPMethod("GET");
  command->send();
  command->clone()->send();  // the clone goes out with the default method
  // The clone keeps the URL but not the method: the original was set to GET, and its clone goes
  // out as POST.
  EXPECT_EQ(delegate->sent, (std::vector<std::string>{"GET http://tv/a", "POST http://tv/a"}));

  bool called = false;
  command->setCallbackError([&](const ErrorPtr&) { called = true; });
  delegate.reset();
  command->send();  // delegate gone: nothing, no block
  EXPECT_FALSE(called);

  // Asked of the async class, the factory still makes a plain command.
  auto plain_delegate = std::make_shared<RecordingCommandDelegate>();
  auto plain = ServiceAsyncCommand::commandWithDelegate(plain_delegate, std::string("u"), nullptr);
  EXPECT_FALSE(std::dynamic_pointer_cast<ServiceAsyncCommand>(plain));
  auto async = ServiceAsyncCommand::asyncWithDelegate(plain_delegate, std::string("u"), nullptr);
  async->send();  // the delegate does not answer the async operation
  plain->send();
  // Both commands share this delegate and the async one is sent first, yet only the plain one's
  // request arrives.
  EXPECT_EQ(plain_delegate->sent, (std::vector<std::string>{"POST u"}));
}

// One completion call reaches each added block. Blocks are passed as shared pointers, which gives
// them an identity to compare; a std::function has none. That is how the second adding of the
// first block is recognised, and each runs once.
TEST(ServiceSubscription, FansOutToBlocksAddedOnceInOrder) {
  auto delegate = std::make_shared<RecordingCommandDelegate>();
  auto subscription = ServiceSubscription::subscriptionWithDelegate(delegate, std::string("u"), nullptr);
  EXPECT_EQ(subscription->callId(), -1);
  std::vector<std::string> calls;
  auto a = std::make_shared<const SuccessBlock>([&](const ResponseObject&) { calls.push_back("A"); });
  auto b = std::make_shared<const SuccessBlock>([&](const ResponseObject&) { calls.push_back("B"); });
  subscription->addSuccess(a);
  subscription->addSuccess(b);
  subscription->addSuccess(a);
  subscription->callbackComplete()(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));

  // The delegate's answer becomes the call id: -1 before subscribing, 7 afterwards.
  delegate->next_call_id = 7;
  subscription->subscribe();
  EXPECT_TRUE(subscription->isSubscribed());
  EXPECT_EQ(subscription->callId(), 7);
  delegate->next_call_id = -1;
  subscription->unsubscribe();
  EXPECT_FALSE(subscription->isSubscribed());
  EXPECT_EQ(subscription->callId(), -1);
  // Unsubscribing lets go of both block lists, but a completion that comes in late still reaches
  // the blocks added before, as checked next.
  EXPECT_FALSE(subscription->successCalls());
  EXPECT_FALSE(subscription->failureCalls());
  calls.clear();
  subscription->callbackComplete()(nullptr);  // the last snapshot still fans out
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
  // The first number is 1 to subscribe and 0 to unsubscribe. The second is the id held when
  // asking: still -1 the first time, then 7, which tells the delegate which subscription to end.
  EXPECT_EQ(delegate->sent, (std::vector<std::string>{"subscription 1 -1", "subscription 0 7"}));

  delegate->answers_subscriptions = false;
  auto inactive = ServiceSubscription::subscriptionWithDelegate(delegate, std::string("u"), nullptr);
  inactive->subscribe();
  // Without an answer the subscription stays as it was made: not subscribed, with id -1.
  EXPECT_FALSE(inactive->isSubscribed());
  EXPECT_EQ(inactive->callId(), -1);
}

}  // namespace
}  // namespace pavonar::discovery
