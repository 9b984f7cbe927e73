#include "fake_frame_server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cmath>
#include <cstring>
#include <memory>

namespace pavonar::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 2;

void put16(std::string& out, uint16_t v) { out += char(v & 0xff), out += char(v >> 8); }
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

std::string audio_answer(double seconds) {
  std::string out =
      "HTTP/1.1 200 OK\r\nContent-Type: audio/x-wav\r\nCache-Control: no-cache, no-store, must-revalidate\r\n"
      "Connection: close\r\n\r\n";
  out += "RIFF";
  put32(out, 1000000036);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 3);
  put16(out, kChannels);
  put32(out, kRate);
  put32(out, kRate * kChannels * 8);
  put16(out, kChannels * 8);
  put16(out, 64);
  out += "data";
  put32(out, 1000000000);
  auto frames = static_cast<std::size_t>(std::llround(seconds * kRate));
  for (std::size_t i = 0; i < frames; ++i) {
    double sample = 0.5 * std::sin(2 * M_PI * 1000 * double(i) / kRate);
    char bytes[8];
    std::memcpy(bytes, &sample, 8);
    for (int c = 0; c < kChannels; ++c) out.append(bytes, 8);
  }
  return out;
}

}  // namespace

class FakeFrameServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(FakeFrameServer& server, tcp::socket socket, int number)
      : server_(server), socket_(std::move(socket)), number_(number) {}

  void read_request() {
    asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                           [self = shared_from_this()](boost::system::error_code error, std::size_t n) {
                             if (error) return self->closed();
                             std::string head(static_cast<const char*>(self->buffer_.data().data()), n);
                             self->buffer_.consume(n);
                             self->answer(head);
                           });
  }

 private:
  void answer(const std::string& head) {
    {
      std::lock_guard lock(server_.mutex_);
      server_.requests_.push_back({number_, head});
    }
    if (head.rfind("GET /audio.wav", 0) == 0) {
      answer_ = audio_answer(server_.config_.audio_seconds);
      // The stream stays open, silent, until the receiver closes it.
      return asio::async_write(socket_, asio::buffer(answer_), [self = shared_from_this()](auto error, std::size_t) {
        if (error) return self->closed();
        asio::async_read(self->socket_, self->buffer_, asio::transfer_at_least(1),
                         [self](auto, std::size_t) { self->closed(); });
      });
    }
    const Config& config = server_.config_;
    bool last = ++pictures_ == config.pictures_per_connection;
    answer_ = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(config.picture.size()) +
              "\r\nConnection: " + (last && config.announce_close ? "close" : "keep-alive") +
              "\r\nSound: true\r\nSoundPermission: " + (config.sound_permission ? "true" : "false") + "\r\n\r\n" +
              config.picture;
    asio::async_write(socket_, asio::buffer(answer_), [self = shared_from_this(), last](auto error, std::size_t) {
      if (error || last) {
        self->socket_.close();
        return self->closed();
      }
      self->read_request();
    });
  }

  void closed() {
    if (closed_) return;
    closed_ = true;
    std::lock_guard lock(server_.mutex_);
    --server_.open_;
  }

  FakeFrameServer& server_;
  tcp::socket socket_;
  int number_;
  int pictures_ = 0;
  asio::streambuf buffer_;
  std::string answer_;
  bool closed_ = false;
};

FakeFrameServer::FakeFrameServer(Config config)
    : config_(std::move(config)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

FakeFrameServer::~FakeFrameServer() {
  io_.stop();
  thread_.join();
}

void FakeFrameServer::accept() {
  acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error) return;
    int number;
    {
      std::lock_guard lock(mutex_);
      number = ++accepted_;
      ++open_;
    }
    std::make_shared<Connection>(*this, std::move(socket), number)->read_request();
    accept();
  });
}

std::vector<FakeFrameServer::Request> FakeFrameServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeFrameServer::open_connections() {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace pavonar::test
