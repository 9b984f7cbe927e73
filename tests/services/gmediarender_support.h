#pragma once
// Tests against Debian's gmediarender: the renderer started on the peer side of a test's
// private network, the media files it fetches from this side, and the renderer as SSDP
// discovery finds it. Used inside PAVONAR_RUN_IN_PRIVATE_NETWORK.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "discovery/ssdp_discovery_provider.h"
#include "dlna_test_support.h"
#include "platform/net/http_server.h"
#include "roku_test_support.h"
#include "services/dlna_http_server.h"
#include "support/private_network.h"

namespace pavonar::services::test {

using json = nlohmann::ordered_json;
using pavonar::test::ChildProcess;
using pavonar::test::wait_until;

inline constexpr const char* kRendererPort = "49494";

inline bool renderer_installed() { return std::system("command -v gmediarender >/dev/null 2>&1") == 0; }

inline std::unique_ptr<ChildProcess> start_renderer() {
  auto renderer = ChildProcess::spawn({"/usr/bin/gmediarender", "-I", pavonar::test::kPrivateNetworkPeerInterface,
                                       "-p", kRendererPort, "-f", "Test Renderer", "-u",
                                       "0c6bbb5e-6c53-4b7e-9a56-7a4c1d0e2f31", "--gstout-audiopipe",
                                       "fakesink sync=true", "--gstout-videopipe", "fakesink sync=true",
                                       "--logfile", "stdout"});
  if (!renderer) return nullptr;
  if (!wait_until([&] { return renderer->out().find("Ready for rendering") != std::string::npos; },
                  std::chrono::seconds(30))) {
    ADD_FAILURE() << "gmediarender did not get ready:\n" << renderer->out() << renderer->err();
    return nullptr;
  }
  return renderer;
}

// Mono 16-bit PCM at 8 kHz: `seconds` of a quiet tone.
inline std::string wav(int seconds) {
  const uint32_t rate = 8000;
  const uint32_t data = rate * 2 * static_cast<uint32_t>(seconds);
  std::string out = "RIFF";
  const auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
  const auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out += "data";
  u32(data);
  for (uint32_t i = 0; i < data / 2; ++i) u16(static_cast<uint16_t>((i % 16) * 64));
  return out;
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The media files, served with byte ranges so the renderer can seek.
class MediaServer {
 public:
  MediaServer() {
    files_["/tone.wav"] = {"audio/wav", wav(30)};
    files_["/picture.jpg"] = {"image/jpeg", file_bytes(std::string(PAVONAR_SOURCE_DIR) +
                                                       "/resources/PavonarBroadcast/dummy_please_wait_1280x720.jpg")};
    for (const char* method : {"GET", "HEAD"}) {
      server_.setHandler(method, [this](const net::HttpServerRequest& request) { return answer(request); });
    }
    EXPECT_TRUE(server_.start(0, nullptr, pavonar::test::kPrivateNetworkOwnAddress));
  }
  std::string url(const std::string& path) const {
    return std::string("http://") + pavonar::test::kPrivateNetworkOwnAddress + ":" + std::to_string(server_.port()) +
           path;
  }

 private:
  net::HttpServerResponse answer(const net::HttpServerRequest& request) {
    const auto file = files_.find(request.target);
    if (file == files_.end()) return {404, {}, {}, {}};
    const auto& [type, bytes] = file->second;
    net::HttpServerResponse response{200, type, bytes, {{"Accept-Ranges", "bytes"}}};
    const auto range = request.header("Range");
    if (range && range->starts_with("bytes=")) {
      const std::size_t from = std::stoul(range->substr(6));
      if (from < bytes.size()) {
        response.status = 206;
        response.body = bytes.substr(from);
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                           std::to_string(bytes.size() - 1) + "/" +
                                                           std::to_string(bytes.size()));
      }
    }
    if (request.method == "HEAD") response.body.clear();
    return response;
  }

  std::map<std::string, std::pair<std::string, std::string>> files_;
  net::HttpServer server_;
};

struct FoundRenderers : DiscoveryProviderDelegate {
  std::mutex mutex;
  std::vector<ServiceDescriptionPtr> found;
  void discoveryProviderDidFindService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr& d) override {
    std::lock_guard lock(mutex);
    found.push_back(d);
  }
  void discoveryProviderDidLoseService(const DiscoveryProviderPtr&, const ServiceDescriptionPtr&) override {}
  void discoveryProviderDidFailWithError(const DiscoveryProviderPtr&, const ErrorPtr&) override {}
  ServiceDescriptionPtr first() {
    std::lock_guard lock(mutex);
    return found.empty() ? nullptr : found.front();
  }
};

// The renderer as SSDP discovery finds it, with its description read.
inline std::shared_ptr<DLNAService> discover_renderer() {
  auto provider = SSDPDiscoveryProvider::init();
  auto found = std::make_shared<FoundRenderers>();
  provider->setDelegate(found);
  provider->addDeviceFilter(DLNAService::discoveryParameters());
  pavonar::test::run_on_main([&] { provider->startDiscovery(); });
  const bool seen = wait_until([&] { return found->first() != nullptr; }, std::chrono::seconds(30));
  pavonar::test::run_on_main([&] { provider->stopDiscovery(); });
  if (!seen) return nullptr;
  const auto description = found->first();
  auto service = std::static_pointer_cast<DLNAService>(DeviceService::deviceServiceWithClass(
      DLNAService::serviceClass(), ServiceConfig::initWithServiceDescription(*description)));
  pavonar::test::run_on_main([&] { service->setServiceDescription(description); });
  return service;
}

template <typename T, typename Call>
std::optional<T> value_of(Call call) {
  const auto outcome = await_outcome<T>(call);
  EXPECT_TRUE(outcome.value) << (outcome.error ? outcome.error->localized_description() : std::string("no answer"));
  return outcome.value;
}

// A renderer reading, asked again until it passes.
template <typename T, typename Call, typename Check>
bool becomes(Call call, Check check, std::chrono::seconds bound = std::chrono::seconds(20)) {
  std::string last = "no answer";
  const bool passed = wait_until(
      [&] {
        const auto outcome = await_outcome<T>(call);
        if (outcome.value) last = ::testing::PrintToString(*outcome.value);
        if (outcome.error) last = outcome.error->localized_description();
        return outcome.value && check(*outcome.value);
      },
      bound);
  if (!passed) ADD_FAILURE() << "last reading: " << last;
  return passed;
}

inline std::string position_field(const ResponseObject& reply, const char* key) {
  const json* answer = dlna::response_element(reply, "GetPositionInfoResponse");
  return answer ? dlna::child_text(*answer, key).value_or("") : "";
}

}  // namespace pavonar::services::test
