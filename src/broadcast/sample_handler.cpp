#include "broadcast/sample_handler.h"

#include "common/shared_settings.h"
#include "platform/analytics/analytics.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/log/log.h"
#include "platform/media/jpeg_encoder.h"
#include "platform/media/pixel_buffer.h"

namespace pavonar::broadcast {
namespace {

constexpr int kPictureWidth = 1280;
constexpr int kPictureHeight = 720;

// A picture of the bundle, or none when it is missing or is no JPEG (an empty file included):
// the receiver must never be sent an empty or broken picture.
foundation::DataPtr read_picture(const foundation::Bundle& bundle, const char* name) {
  auto bytes = bundle.read_resource(name, "jpg");
  if (!bytes || bytes->size() < 4 || (*bytes)[0] != 0xFF || (*bytes)[1] != 0xD8) {
    log::nslog("No picture %s.jpg in %s", name, bundle.directory().c_str());
    return nullptr;
  }
  return foundation::make_data(std::move(*bytes));
}

// A black picture of the receiver's size, in place of a missing waiting picture: the channel
// shows it like any frame, where an empty answer would be a broken picture.
foundation::DataPtr black_picture() {
  auto pixels = media::PixelBuffer::create(kPictureWidth, kPictureHeight, media::PixelFormat::yuv420_full);
  return pixels ? media::JpegEncoder().encode(*pixels, 50) : nullptr;
}

}  // namespace

SampleHandler::SampleHandler(SampleHandlerOptions options) : options_(options) {
  _shareDefaults = foundation::UserDefaults::suite(common::kSuiteName);
  _deviceID = _shareDefaults->string_for_key(common::kDeviceID);
  _modelName = _shareDefaults->string_for_key(common::kModelName);
  _manualConnected = _shareDefaults->bool_for_key(common::kManualConnected);
  _audio = _shareDefaults->bool_for_key(common::kAudio);
  _audioDelay = _shareDefaults->integer_for_key(common::kAudioDelay);
  _isSoundSupporedByReceiver = false;
  _shareDefaults->set_bool(common::kIsSoundSupporedByReceiver, false);
  _shareDefaults->synchronize();
  _dev = _shareDefaults->bool_for_key(common::kDev);
  _quality = _shareDefaults->integer_for_key(common::kQuality);

  auto bundle = foundation::Bundle::for_deliverable("PavonarBroadcast");
  _dummyData = read_picture(bundle, "dummy_please_wait_1280x720");
  if (!_dummyData) _dummyData = black_picture();
  _jpg1x1 = read_picture(bundle, "1x1");

  auto high = dispatch::global_queue(dispatch::Priority::high);
  _processVideoQueue = dispatch::make_serial_queue("processVideoQueue", high);
  _processAudioQueue = dispatch::make_serial_queue("processAudioQueue", high);
}

SampleHandler::~SampleHandler() = default;

void SampleHandler::broadcastStartedWithSetupInfo(const nlohmann::ordered_json&) {
  initAnalytics();
  loadProxy();
  startProxy();
  // The device is used on the main thread; the host calls this from a thread of its own.
  if (dispatch::is_main_thread()) {
    startDevice();
  } else {
    dispatch::main_queue()->sync([this] { startDevice(); });
  }
}

void SampleHandler::broadcastPaused() {}
void SampleHandler::broadcastResumed() {}

void SampleHandler::initAnalytics() {
  auto& client = analytics::Client::shared();
  client.start_from_bundle("PavonarBroadcast");
  client.set_collection_enabled(_shareDefaults->bool_for_key(common::kGai));
}

void SampleHandler::startTimer() {
  stopTimer();
  auto self = std::static_pointer_cast<SampleHandler>(shared_from_this());
  std::lock_guard lock(timers_mutex_);
  // Both blocks hold the handler until stopTimer drops the timers.
  _preventScreensaver =
      dispatch::schedule_timer(options_.keep_awake_interval, true, [self] { self->keepAwakeTick(); });
  _calcFramrate = dispatch::schedule_timer(std::chrono::seconds(1), true, [self] {
    self->_currentFramerate = self->_requestedFrames.exchange(0);
    log::debug("_currentFramerate: %li     _screenDataArray.count: %li",
               static_cast<long>(self->_currentFramerate.load()),
               static_cast<long>(self->_screenDataArray.count()));
  });
}

void SampleHandler::stopTimer() {
  dispatch::TimerPtr keep_awake, rate;
  {
    std::lock_guard lock(timers_mutex_);
    keep_awake.swap(_preventScreensaver);
    rate.swap(_calcFramrate);
  }
  if (keep_awake) keep_awake->invalidate();
  if (rate) rate->invalidate();
}

void SampleHandler::broadcastFinished() {
  auto group = std::make_shared<dispatch::Group>();
  group->enter();
  _finished = true;
  // Runs on the encoder's own queue, so no frame is in the middle of using what goes away.
  if (pavonar::device::platform_at_least(16)) _processVideoQueue->sync([this] { tearDownEncoder(); });
  disconnect(group);
  auto wait = options_.finish_wait;
  if (_launchInFlight) wait += options_.launch_answer_wait;
  group->wait(wait);
}

void SampleHandler::leaveGroupOnce(const std::shared_ptr<dispatch::Group>& group) {
  std::lock_guard lock(group_mutex_);
  if (_dispatchGroupLeft) return;
  _dispatchGroupLeft = true;
  group->leave();
}

}  // namespace pavonar::broadcast
