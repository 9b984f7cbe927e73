// The proxy server of SampleHandler: a small HTTP/1.1 server for the receiver channel. It
// reads header lines one at a time, acts on request lines, the User-Agent and the sound
// announcement, and answers at the blank line with the newest frame or the audio stream.

#include <sys/resource.h>

#include <algorithm>

#include "broadcast/proxy_responses.h"
#include "broadcast/request_line.h"
#include "broadcast/sample_handler.h"
#include "broadcast/wav_header.h"
#include "common/shared_settings.h"
#include "platform/log/log.h"
#include "platform/net/network_queue.h"

namespace pavonar::broadcast {
namespace {

// Write tags: what a completed write leads to.
constexpr long kTagReadNext = 0;   // image body on a kept-alive connection
constexpr long kTagClose = 1;      // last write of a response that closes its connection
constexpr long kTagNothing = 2;    // headers and audio chunks
constexpr long kTagReadLine = 0;

// A request header longer than this is no receiver's.
constexpr int kMaxHeaderLines = 100;

// What the system may hold of the sound stream that has not gone out: about one chunk of
// 1024 stereo frames. A receiver that stops reading for a while then hears live sound again
// within a chunk or two when it reads on, instead of seconds of stale sound from the send
// buffer; the chunks that did not fit were dropped.
constexpr std::size_t kAudioUnsentBytes = 16 * 1024;

// Connections held at once: half of the descriptors left after what the rest of the program
// uses, so that a new connection can always be accepted.
std::size_t connection_limit_for(std::size_t configured) {
  if (configured > 0) return configured;
  rlimit limit{};
  rlim_t descriptors = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) descriptors = limit.rlim_cur;
  constexpr rlim_t kKeptForTheRest = 64;
  const rlim_t share = descriptors > kKeptForTheRest ? (descriptors - kKeptForTheRest) / 2 : 0;
  return static_cast<std::size_t>(std::clamp<rlim_t>(share, 8, 1024));
}

}  // namespace

std::weak_ptr<net::AsyncSocketDelegate> SampleHandler::weakDelegate() {
  // The handler is owned by a shared_ptr to its base; alias it as the socket delegate.
  std::shared_ptr<net::AsyncSocketDelegate> self(shared_from_this(), this);
  return self;
}

void SampleHandler::loadProxy() {
  log::nslog("%s", "-[SampleHandler loadProxy]");
  // The server only reacts to socket events: running its queue on the sockets' own thread
  // spares a thread hand-over per event.
  _socketQueue = dispatch::make_serial_queue("socketQueue", net::network_queue());
  _listenSocket = net::AsyncSocket::make(weakDelegate(), _socketQueue);
  {
    std::lock_guard lock(connected_mutex_);
    _connectedSockets.clear();
    header_progress_.clear();
  }
  connection_limit_ = connection_limit_for(options_.max_connections);
  _proxyRunning = false;
}

void SampleHandler::startProxy() {
  log::nslog("%s", "-[SampleHandler startProxy]");
  if (_proxyRunning) return;
  foundation::ErrorPtr error;
  if (_listenSocket && _listenSocket->accept_on_port(0, &error)) {
    log::notice("Proxy server started on port %hu", _listenSocket->local_port());
    _proxyRunning = true;
  } else {
    log::error("Error starting proxy server: %s",
               error ? error->localized_description().c_str() : "no listening socket");
    _proxyRunning = false;
  }
}

uint16_t SampleHandler::proxyPort() const { return _listenSocket ? _listenSocket->local_port() : 0; }

// The server hands out the screen, so only the chosen Roku may connect; without a chosen
// Roku (a broadcast started by hand) only this machine may.
bool SampleHandler::peerAllowed(const std::string& host) const {
  if (_deviceID && !_deviceID->empty()) return host == *_deviceID;
  return host == "::1" || host.rfind("127.", 0) == 0;
}

void SampleHandler::socket_did_accept(const net::AsyncSocketPtr&, const net::AsyncSocketPtr& accepted) {
  if (!peerAllowed(accepted->connected_host())) {
    log::warning("Proxy Refused client %s:%hu: not the chosen Roku", accepted->connected_host().c_str(),
               accepted->connected_port());
    accepted->disconnect();
    return;
  }
  makeRoomForConnection();
  std::size_t count;
  {
    std::lock_guard lock(connected_mutex_);
    _connectedSockets.push_back(accepted);
    header_progress_[accepted.get()] = HeaderProgress{};
    count = _connectedSockets.size();
  }
  dispatch::dispatch_on_main([host = accepted->connected_host(), port = accepted->connected_port(), count] {
    log::debug("Proxy Accepted client %s:%hu", host.c_str(), port);
    log::debug("Proxy Connected clients: %lu", static_cast<unsigned long>(count));
  });
  readNextLine(accepted, true);
  _clientConnected = true;
  // The screen handed over before now was not taken: it is asked for again.
  if (_pictureOwedAtConnection.exchange(false)) pictureOwed();
}

void SampleHandler::makeRoomForConnection() {
  net::AsyncSocketPtr victim;
  {
    std::lock_guard lock(connected_mutex_);
    if (_connectedSockets.size() < connection_limit_) return;
    const auto audio = audioSocket();
    net::AsyncSocketPtr oldest_answered;
    for (const auto& socket : _connectedSockets) {
      auto progress = header_progress_.find(socket.get());
      if (socket == audio || progress == header_progress_.end() || !progress->second.reading) continue;
      if (!progress->second.answered) {
        victim = socket;
        break;
      }
      if (!oldest_answered) oldest_answered = socket;
    }
    if (!victim) victim = oldest_answered;
  }
  if (!victim) return;
  log::warning("Proxy Closed client %s:%hu waiting for a request: %lu connections are the most",
             victim->connected_host().c_str(), victim->connected_port(),
             static_cast<unsigned long>(connection_limit_));
  victim->disconnect();
}

void SampleHandler::readNextLine(const net::AsyncSocketPtr& socket, bool new_request) {
  // The whole header gets the time one line would get, whatever the count of its lines.
  auto left = options_.socket_timeout;
  {
    std::lock_guard lock(connected_mutex_);
    auto progress = header_progress_.find(socket.get());
    if (progress != header_progress_.end()) {
      HeaderProgress& header = progress->second;
      const auto now = std::chrono::steady_clock::now();
      if (new_request) {
        header.started = now;
        header.lines = 0;
      }
      header.reading = true;
      left = std::chrono::duration_cast<dispatch::Duration>(header.started + options_.socket_timeout - now);
    }
  }
  if (left <= dispatch::Duration::zero()) {
    log::warning("Proxy Closed client %s:%hu: its request header took too long",
               socket->connected_host().c_str(), socket->connected_port());
    socket->disconnect();
    return;
  }
  socket->read_to_delimiter("\r\n", left, kTagReadLine);
}

void SampleHandler::socket_did_read(const net::AsyncSocketPtr& socket, const foundation::DataPtr& data, long) {
  std::string line(data->begin(), data->end());
  if (!is_valid_utf8(line)) {
    log::warning("Proxy Error converting received data into UTF-8 String");
    socket->disconnect();
    return;
  }
  handleLine(socket, line);
}

void SampleHandler::handleLine(const net::AsyncSocketPtr& socket, const std::string& line) {
  bool too_long = false;
  const auto kind = classify_line(line);
  {
    std::lock_guard lock(connected_mutex_);
    auto progress = header_progress_.find(socket.get());
    if (progress != header_progress_.end()) {
      HeaderProgress& header = progress->second;
      too_long = ++header.lines > kMaxHeaderLines;
      // The client's wish to close: from its request line's version, then its header.
      if (kind == LineKind::get || kind == LineKind::head) header.client_closes = closes_by_default(line);
      if (kind == LineKind::connection) {
        const auto option = connection_option(line);
        if (option != ConnectionOption::none) header.client_closes = option == ConnectionOption::close;
      }
    }
  }
  if (too_long) {
    log::warning("Proxy Closed client %s:%hu: its request header has too many lines",
               socket->connected_host().c_str(), socket->connected_port());
    socket->disconnect();
    return;
  }
  switch (kind) {
    case LineKind::end_of_request:
      answerRequest(socket);
      return;
    case LineKind::get:
    case LineKind::head: {
      std::string request = reduce_request_line(line);
      socket->set_user_data(request);
      log::debug(kind == LineKind::get ? "Proxy GET: %s" : "Proxy HEAD: %s", log::outside(request).c_str());
      break;
    }
    case LineKind::user_agent:
      log::debug("User-Agent: %s", log::outside(line).c_str());
      if (_modelVersion.empty()) {
        _modelVersion = user_agent_text(line);
        _shareDefaults->set_string(common::kModelVersion, _modelVersion);
        _shareDefaults->synchronize();
      }
      break;
    case LineKind::sound:
      if (!_isSoundSupporedByReceiver) {
        _isSoundSupporedByReceiver = true;
        _shareDefaults->set_bool(common::kIsSoundSupporedByReceiver, true);
        _shareDefaults->synchronize();
      }
      break;
    case LineKind::connection:
    case LineKind::other:
      break;
  }
  readNextLine(socket);
}

void SampleHandler::answerRequest(const net::AsyncSocketPtr& socket) {
  bool client_closes = false;
  {
    std::lock_guard lock(connected_mutex_);
    auto progress = header_progress_.find(socket.get());
    if (progress != header_progress_.end()) {
      progress->second.reading = false;
      progress->second.answered = true;
      client_closes = progress->second.client_closes;
    }
  }
  // A client that asked to close gets its close, like a receiver that names firefox.
  const bool close_rule = close_rule_holds(_modelVersion) || client_closes;
  switch (response_for(socket->user_data())) {
    case Response::audio:
      sendAudioResponse(socket);
      break;
    case Response::image:
      sendImageResponse(socket, close_rule);
      break;
    case Response::close:
      socket->disconnect();
      break;
  }
}

bool SampleHandler::readAudioSetting() {
  _audio = _shareDefaults->bool_for_key(common::kAudio);
  return _audio;
}

void SampleHandler::sendImageResponse(const net::AsyncSocketPtr& socket, bool close_rule) {
  ++_requestedFrames;

  foundation::DataPtr frame;
  if (_audio && _screenDataArray.exists() && _screenDataArray.count() > 0) {
    log::debug("_screenDataArray: %li", static_cast<long>(_screenDataArray.count()));
    frame = _screenDataArray.pop_oldest();
  }
  if (!frame) frame = _screenData.take_reference();

  foundation::DataPtr body;
  if (_finished && _jpg1x1) body = _jpg1x1;
  else if (frame) body = frame;
  else body = _dummyData;
  // The waiting picture is always there (a black one stands in for the bundle's), so this
  // only guards the receiver against an empty picture, which it would show as broken.
  if (!body || body->empty()) {
    socket->disconnect();
    return;
  }

  const bool sound = readAudioSetting();
  // A HEAD response closes its connection, and says so.
  const bool head = is_head_request(socket->user_data());
  auto header = foundation::make_data(image_response_header(body->size(), close_rule || head, sound));

  if (head) {
    socket->write(header, options_.socket_timeout, kTagClose);
    return;
  }
  socket->write(header, options_.socket_timeout, kTagNothing);
  socket->write(body, options_.socket_timeout, close_rule ? kTagClose : kTagReadNext);
}

void SampleHandler::sendAudioResponse(const net::AsyncSocketPtr& socket) {
  auto header = foundation::make_data(audio_response_header());
  if (is_head_request(socket->user_data())) {
    socket->write(header, options_.socket_timeout, kTagClose);
    return;
  }
  // A new audio request replaces the stream that runs.
  if (auto previous = audioSocket()) previous->disconnect();
  auto format = outFormat();
  if (readAudioSetting() && format) {
    setAudioSocket(socket);
    socket->limit_unsent_bytes(kAudioUnsentBytes);
    auto wav = wav_header(*format);
    socket->write(header, options_.socket_timeout, kTagNothing);
    socket->write(foundation::make_data(foundation::Data(wav.begin(), wav.end())), options_.socket_timeout,
                  kTagNothing);
  } else {
    socket->write(header, options_.socket_timeout, kTagClose);
  }
}

void SampleHandler::socket_did_write(const net::AsyncSocketPtr& socket, long tag) {
  switch (tag) {
    case kTagReadNext:
      readNextLine(socket, true);
      break;
    case kTagClose:
      socket->disconnect();
      break;
    default:
      break;
  }
  // Once the broadcast has finished every connection closes, but only after what is already
  // queued on it (the rest of its response) has gone out.
  if (_finished) socket->disconnect_after_writing();
}

void SampleHandler::socket_did_disconnect(const net::AsyncSocketPtr& socket, const foundation::ErrorPtr&) {
  if (socket == _listenSocket) return;
  bool was_audio = false;
  {
    std::lock_guard lock(audio_socket_mutex_);
    if (socket == _audioSocket) {
      _audioSocket.reset();
      was_audio = true;
    }
  }
  if (was_audio) _screenDataArray.clear();
  std::size_t count;
  {
    std::lock_guard lock(connected_mutex_);
    count = _connectedSockets.size();
  }
  dispatch::dispatch_on_main([count] {
    log::debug("Client Disconnected");
    log::debug("Proxy Connected clients: %lu", static_cast<unsigned long>(count));
  });
  net::AsyncSocketPtr released;
  {
    std::lock_guard lock(connected_mutex_);
    auto it = std::find(_connectedSockets.begin(), _connectedSockets.end(), socket);
    if (it != _connectedSockets.end()) {
      released = std::move(*it);
      _connectedSockets.erase(it);
    }
    header_progress_.erase(socket.get());
  }
}

net::AsyncSocketPtr SampleHandler::audioSocket() const {
  std::lock_guard lock(audio_socket_mutex_);
  return _audioSocket;
}

void SampleHandler::setAudioSocket(net::AsyncSocketPtr socket) {
  std::lock_guard lock(audio_socket_mutex_);
  _audioSocket = std::move(socket);
}

}  // namespace pavonar::broadcast
