#pragma once
// A stand-in for the broadcast's frame server, for the simulated receiver to play from:
// every request but /audio.wav gets the same picture on a kept-alive connection; /audio.wav
// gets a WAV header and a fixed amount of float64 stereo samples, then silence until the
// receiver lets go. Records what it is asked.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pavonar::test {

class FakeFrameServer {
 public:
  struct Config {
    std::string picture;          // the body of every image answer
    bool sound_permission = true; // "SoundPermission: true" on image answers
    double audio_seconds = 2;     // samples sent on each /audio.wav (48 kHz stereo)
    int pictures_per_connection = 0;  // then the connection is closed; 0: never
    bool announce_close = false;      // say "Connection: close" on the last picture
  };
  struct Request {
    int connection = 0;  // numbered in the order they were accepted
    std::string head;    // request line and header lines, through the blank line
  };

  explicit FakeFrameServer(Config config);
  ~FakeFrameServer();
  FakeFrameServer(const FakeFrameServer&) = delete;
  FakeFrameServer& operator=(const FakeFrameServer&) = delete;

  uint16_t port() const { return port_; }
  std::vector<Request> requests();
  int open_connections();

 private:
  class Connection;
  void accept();

  Config config_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<Request> requests_;
  int accepted_ = 0;
  int open_ = 0;
  std::thread thread_;
};

}  // namespace pavonar::test
