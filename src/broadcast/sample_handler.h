#pragma once
// The broadcast extension's principal class: one instance per broadcast. It reads the shared
// settings, serves frames and sound to the receiver channel through its proxy server, encodes
// captured frames and converts app audio, and ends the broadcast.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "broadcast/frame_slots.h"
#include "common/own_address.h"
#include "discovery/connectable_device.h"
#include "discovery/launch_session.h"
#include "platform/dispatch/group.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/user_defaults.h"
#include "platform/media/audio_converter.h"
#include "platform/media/audio_format.h"
#include "platform/media/bitmap_context.h"
#include "platform/media/compression_session.h"
#include "platform/media/rotation_session.h"
#include "platform/media/status.h"
#include "platform/media/transfer_session.h"
#include "platform/net/async_socket.h"
#include "platform/replaykit/sample_handler.h"

namespace pavonar::broadcast {

struct SampleHandlerOptions {
  // Every read and write of the proxy server; tests shorten it.
  dispatch::Duration socket_timeout = std::chrono::seconds(30);
  // Connections held at once; 0 takes a share of the descriptor limit. Tests lower it.
  std::size_t max_connections = 0;
  // How long the end of the broadcast waits for the receiver channel to close.
  dispatch::Duration finish_wait = std::chrono::seconds(3);
  // How much longer it waits when the launch is still on its way: the launch request ends
  // by its own time-out well within this, and the channel it started is then closed.
  dispatch::Duration launch_answer_wait = std::chrono::seconds(20);
  // How often the keep-awake key goes to the Roku; tests shorten it.
  dispatch::Duration keep_awake_interval = std::chrono::seconds(30);
};

class SampleHandler : public replaykit::BroadcastSampleHandler,
                      public net::AsyncSocketDelegate,
                      public discovery::ConnectableDeviceDelegate {
 public:
  // Reads the shared settings and the bundle's pictures and creates the work queues.
  explicit SampleHandler(SampleHandlerOptions options = {});
  ~SampleHandler() override;

  // Broadcast life cycle.
  void broadcastStartedWithSetupInfo(const nlohmann::ordered_json& setup_info) override;
  void broadcastPaused() override;
  void broadcastResumed() override;
  void broadcastFinished() override;
  void processSampleBuffer(const media::SampleBufferPtr& sample,
                           replaykit::SampleBufferType type) override;

  void initAnalytics();
  // The keep-awake (30 s) and request-rate (1 s) timers on the main loop.
  void startTimer();
  void stopTimer();

  // Proxy server.
  void loadProxy();
  void startProxy();
  uint16_t proxyPort() const;
  bool proxyRunning() const { return _proxyRunning.load(); }

  // What the server and the encoders share; read by tests and the encoders.
  int64_t currentFramerate() const { return _currentFramerate.load(); }
  int64_t requestedFrames() const { return _requestedFrames.load(); }
  bool clientConnected() const { return _clientConnected.load(); }
  bool finished() const { return _finished.load(); }
  NewestFrameSlot& screenData() { return _screenData; }
  DelayLine& screenDataArray() { return _screenDataArray; }
  std::optional<media::AudioStreamBasicDescription> outFormat() const;

  // App audio: converts one captured buffer and writes it to the audio connection.
  void processAudio(const media::SampleBufferPtr& sample);
  // Queues the newest frame behind the sound, after each new frame.
  void delayVideoForAudio();

  // Screen frames: the encoder of platform level 16 and later (compression session) and the
  // older one (bitmap context); both run on "processVideoQueue", one frame at a time.
  void processVideoVT(media::PixelBufferPtr pixelBuffer, uint32_t orientation, media::MediaTime time);
  void processVideoCG(media::PixelBufferPtr pixelBuffer, uint32_t orientation);
  static void compressionOutputCallback(void* refcon, void* frame, media::Status status,
                                        uint32_t infoFlags, const media::SampleBufferPtr& sample);
  bool memoryAvailable();
  // Takes the one place for a frame in work; a frame that finds it taken is dropped, and the
  // screen is asked for again once the frame in work is done.
  bool beginVideoWork();
  // Ends a frame's work: gives the place back and asks the screen for its picture again when
  // this frame did not reach the newest-frame slot or another was dropped meanwhile.
  void endVideoWork(bool stored);

  // The request-rate timer sets it every second; tests set it directly.
  void setCurrentFramerate(int64_t rate) { _currentFramerate = rate; }

  // The Roku, built by hand from the shared settings, and the receiver channel on it.
  discovery::ConnectableDevicePtr device() const { return _device; }
  void setDevice(discovery::ConnectableDevicePtr device) { _device = std::move(device); }
  discovery::LaunchSessionPtr launchSession() const { return _launchSession; }
  void setLaunchSession(discovery::LaunchSessionPtr session) { _launchSession = std::move(session); }
  // "dev" with the developer setting, else the published receiver channel.
  std::string receiverChannelId() const;
  // The desktop's own address (the argument is not consulted).
  std::string getIPAddress(bool preferIPv4);
  std::optional<common::AddressMap> getIPAddresses();

  // Device callbacks (on the main queue, but for the one inside setDelegate).
  void connectableDeviceReady(const discovery::ConnectableDevicePtr& device) override;
  void connectableDeviceDisconnected(const discovery::ConnectableDevicePtr& device,
                                     const foundation::ErrorPtr& error) override;
  void connectableDeviceCapabilitiesAddedRemoved(const discovery::ConnectableDevicePtr& device,
                                                 const discovery::CapabilityList& added,
                                                 const discovery::CapabilityList& removed) override;
  void connectableDeviceConnectionFailedWithError(const discovery::ConnectableDevicePtr& device,
                                                  const foundation::ErrorPtr& error) override;
  void connectableDeviceConnectionRequired(const discovery::ConnectableDevicePtr& device,
                                           const discovery::DeviceServicePtr& service) override;
  void connectableDeviceConnectionSuccess(const discovery::ConnectableDevicePtr& device,
                                          const discovery::DeviceServicePtr& service) override;
  void connectableDeviceServiceDisconnectedWithError(const discovery::ConnectableDevicePtr& device,
                                                     const discovery::DeviceServicePtr& service,
                                                     const foundation::ErrorPtr& error) override;
  void connectableDeviceServiceDidFailConnectWithError(const discovery::ConnectableDevicePtr& device,
                                                       const discovery::DeviceServicePtr& service,
                                                       const foundation::ErrorPtr& error) override;
  bool handlesPairingRequests() const override { return true; }
  void connectableDeviceServicePairingRequiredOfTypeWithData(const discovery::ConnectableDevicePtr& device,
                                                             const discovery::DeviceServicePtr& service,
                                                             int32_t type,
                                                             const discovery::PairingDataPtr& data) override;
  void connectableDevicePairingSuccess(const discovery::ConnectableDevicePtr& device,
                                       const discovery::DeviceServicePtr& service) override;
  void connectableDeviceServicePairingFailedWithError(const discovery::ConnectableDevicePtr& device,
                                                      const discovery::DeviceServicePtr& service,
                                                      const foundation::ErrorPtr& error) override;

  // Socket callbacks (on "socketQueue").
  void socket_did_accept(const net::AsyncSocketPtr& listener, const net::AsyncSocketPtr& accepted) override;
  void socket_did_read(const net::AsyncSocketPtr& socket, const foundation::DataPtr& data, long tag) override;
  void socket_did_write(const net::AsyncSocketPtr& socket, long tag) override;
  void socket_did_disconnect(const net::AsyncSocketPtr& socket, const foundation::ErrorPtr& error) override;

 private:
  // Proxy server steps.
  bool peerAllowed(const std::string& host) const;
  // Reads the next header line; `new_request` starts the clock and the line count of a
  // request header, which bound the whole header, not only each line.
  void readNextLine(const net::AsyncSocketPtr& socket, bool new_request = false);
  // At the connection limit, closes the oldest connection that waits for a request header,
  // one that never got an answer first, so that a new one from the receiver gets in.
  void makeRoomForConnection();
  void handleLine(const net::AsyncSocketPtr& socket, const std::string& line);
  void answerRequest(const net::AsyncSocketPtr& socket);
  void sendImageResponse(const net::AsyncSocketPtr& socket, bool close_rule);
  void sendAudioResponse(const net::AsyncSocketPtr& socket);
  net::AsyncSocketPtr audioSocket() const;
  void setAudioSocket(net::AsyncSocketPtr socket);
  bool readAudioSetting();

  // The Roku device: built and connected at the start, the receiver channel launched when
  // it is ready, kept awake, closed at the end. All on the main thread.
  void startDevice();
  void launchReceiver(const discovery::ConnectableDevicePtr& device);
  void launchFailed();
  void keepAwakeTick();
  // Asks the Roku which channel is in front and runs `send` only when it is the receiver
  // channel, else `not_sent` (also when the Roku does not say): a remote key would act on
  // whatever the user watches instead. `key` names the key in the log.
  void whenReceiverInFront(const char* key, std::function<void()> send, std::function<void()> not_sent);
  void dropDevice();
  std::shared_ptr<SampleHandler> self();

  // End of the broadcast: stops the timers, closes the receiver channel and leaves the
  // group once.
  void disconnect(const std::shared_ptr<dispatch::Group>& group);
  // Sends Home when the channel was launched, then leaves the group (main thread).
  void closeChannel(const std::shared_ptr<dispatch::Group>& group);
  void leaveGroupOnce(const std::shared_ptr<dispatch::Group>& group);

  std::weak_ptr<net::AsyncSocketDelegate> weakDelegate();

  const SampleHandlerOptions options_;

  // Settings read at creation.
  std::shared_ptr<foundation::UserDefaults> _shareDefaults;
  std::optional<std::string> _deviceID;
  std::optional<std::string> _modelName;
  bool _manualConnected = false;
  bool _dev = false;
  std::atomic<bool> _audio{false};
  std::atomic<int64_t> _audioDelay{0};
  std::atomic<int64_t> _quality{0};

  // The bundle's pictures.
  foundation::DataPtr _dummyData;
  foundation::DataPtr _jpg1x1;

  // The Roku (main thread only).
  discovery::ConnectableDevicePtr _device;
  discovery::LaunchSessionPtr _launchSession;
  // While the launch request is out; the end of the broadcast then waits for its answer.
  std::atomic<bool> _launchInFlight{false};
  std::shared_ptr<dispatch::Group> _closeAfterLaunch;  // main thread only

  // Work queues.
  dispatch::QueuePtr _processVideoQueue;
  dispatch::QueuePtr _processAudioQueue;
  dispatch::Semaphore _processVideoSemaphore{1};
  // A picture is owed to the receiver: one came before its first connection, or one was
  // dropped while another was in work (under video_work_mutex_, with the semaphore).
  std::atomic<bool> _pictureOwedAtConnection{false};
  std::mutex video_work_mutex_;
  bool _frameDroppedInWork = false;
  // The frame being encoded reached the newest-frame slot ("processVideoQueue" only).
  bool _frameStored = false;

  // Timers.
  std::mutex timers_mutex_;
  dispatch::TimerPtr _preventScreensaver;
  dispatch::TimerPtr _calcFramrate;
  std::atomic<int64_t> _currentFramerate{0};

  std::atomic<bool> _finished{false};
  std::mutex group_mutex_;
  bool _dispatchGroupLeft = false;

  // Proxy server.
  dispatch::QueuePtr _socketQueue;
  net::AsyncSocketPtr _listenSocket;
  std::mutex connected_mutex_;
  std::vector<net::AsyncSocketPtr> _connectedSockets;  // in the order accepted
  struct HeaderProgress {
    std::chrono::steady_clock::time_point started;
    int lines = 0;
    bool reading = true;   // waiting for (the rest of) a request header
    bool answered = false;  // got at least one response
    bool client_closes = false;  // the request in reading asked to close after its response
  };
  std::unordered_map<const net::AsyncSocket*, HeaderProgress> header_progress_;  // under connected_mutex_
  std::size_t connection_limit_ = 0;
  std::atomic<bool> _proxyRunning{false};
  mutable std::mutex audio_socket_mutex_;
  net::AsyncSocketPtr _audioSocket;
  std::atomic<bool> _clientConnected{false};
  std::atomic<int64_t> _requestedFrames{0};
  std::string _modelVersion;  // only touched on "socketQueue"
  bool _isSoundSupporedByReceiver = false;

  // Frames for the receiver.
  NewestFrameSlot _screenData;
  DelayLine _screenDataArray;

  // App audio: formats fixed by the first buffer, converter made at the first conversion.
  void setUpAudioFormats(const media::AudioStreamBasicDescription& input);
  // Encoder state, only touched on "processVideoQueue" (and by the teardown, which runs there).
  void tearDownEncoder();
  int64_t _lastQuality = 0;
  // A compression session has been asked for: until then a frame has no session to go to
  // (with the quality unset, the stored quality already matches at the first frame).
  bool session_asked_for_ = false;
  uint32_t _lastOrientation = 0;
  media::JpegCompressionSessionPtr _compressionSession;
  media::PixelTransferSessionPtr _transferSession;
  media::PixelRotationSessionPtr _rotateSession;
  media::PixelBufferPtr _destPixelBufferTransfered;
  media::PixelBufferPtr _destPixelBufferRotated;
  media::BitmapContextPtr _context;

  mutable std::mutex format_mutex_;
  media::AudioFormatPtr _inFormat;
  media::AudioFormatPtr _outFormat;
  media::AudioConverterPtr _audioConverter;  // only touched on "processAudioQueue"
};

}  // namespace pavonar::broadcast
