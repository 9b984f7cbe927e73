#include "support/private_bonjour.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace pavonar::test {
namespace {

using namespace std::chrono_literals;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

std::string bus_config(const std::string& socket, bool deny_browsing) {
  std::string deny =
      deny_browsing ? "    <deny send_destination=\"org.freedesktop.Avahi\" send_interface=\"org.freedesktop.Avahi.Server\""
                      " send_member=\"ServiceBrowserNew\"/>\n"
                      "    <deny send_destination=\"org.freedesktop.Avahi\" send_interface=\"org.freedesktop.Avahi.Server2\""
                      " send_member=\"ServiceBrowserPrepare\"/>\n"
                    : "";
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" + socket + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n" +
         deny +
         "  </policy>\n"
         "</busconfig>\n";
}

std::string daemon_config(const std::string& host_name, const std::string& interface) {
  return "[server]\nhost-name=" + host_name + "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + interface +
         "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
         "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
}

}  // namespace

std::unique_ptr<PrivateBonjour> PrivateBonjour::make(std::string* why_not, Options options) {
  if (getuid() != 0) {
    *why_not = "needs root to make test hosts (network namespaces) for a private avahi-daemon";
    return nullptr;
  }
  for (const char* tool : {"ip", "unshare", "dbus-daemon", "avahi-daemon", "avahi-publish"}) {
    if (run(std::string("command -v ") + tool) != 0) {
      *why_not = std::string("needs ") + tool + " (tools/install-deps.sh installs it)";
      return nullptr;
    }
  }
  std::unique_ptr<PrivateBonjour> network(new PrivateBonjour());
  auto& n = *network;
  n.base_ = "pvb" + std::to_string(getpid() % 100000);
  n.subnet_ = "10.232." + std::to_string(getpid() % 250);
  char dir[] = "/tmp/pvb-XXXXXX";  // short: bus socket paths have a length limit
  if (!mkdtemp(dir)) {
    *why_not = "cannot make a temporary folder";
    return nullptr;
  }
  n.dir_ = dir;
  n.desktop_ = {n.base_ + "-pc", n.base_ + "a", n.dir_ + "/pc", "", nullptr, nullptr};
  n.tv_ = {n.base_ + "-tv", n.base_ + "b", n.dir_ + "/tv", "", nullptr, nullptr};
  auto in = [](const Host& host) { return "ip netns exec " + host.name + " "; };
  bool made = run("ip netns add " + n.desktop_.name) == 0 && run("ip netns add " + n.tv_.name) == 0 &&
              run("ip link add " + n.desktop_.interface + " netns " + n.desktop_.name + " type veth peer name " +
                  n.tv_.interface + " netns " + n.tv_.name) == 0 &&
              run(in(n.desktop_) + "ip addr add " + n.subnet_ + ".1/24 dev " + n.desktop_.interface) == 0 &&
              run(in(n.tv_) + "ip addr add " + n.tv_address() + "/24 dev " + n.tv_.interface) == 0 &&
              run(in(n.desktop_) + "ip link set " + n.desktop_.interface + " up") == 0 &&
              run(in(n.tv_) + "ip link set " + n.tv_.interface + " up") == 0;
  if (!made) {
    *why_not = "cannot make the test hosts";
    return nullptr;
  }
  for (Host* host : {&n.desktop_, &n.tv_}) {
    std::filesystem::create_directories(host->dir);
    if (!n.start_bus(*host, host == &n.desktop_ && options.deny_browsing, why_not)) return nullptr;
  }
  if (!n.start_daemon(n.tv_, why_not)) return nullptr;
  if (options.desktop_daemon && !n.start_daemon(n.desktop_, why_not)) return nullptr;
  return network;
}

PrivateBonjour::~PrivateBonjour() {
  for (Host* host : {&desktop_, &tv_}) {
    host->daemon.reset();
    host->bus.reset();
  }
  if (!base_.empty()) {
    run("ip netns del " + desktop_.name);
    run("ip netns del " + tv_.name);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool PrivateBonjour::start_bus(Host& host, bool deny_browsing, std::string* why_not) {
  std::string socket = host.dir + "/bus";
  if (!write_file(host.dir + "/bus.conf", bus_config(socket, deny_browsing))) {
    *why_not = "cannot write the bus configuration";
    return false;
  }
  host.bus = ChildProcess::spawn({"/usr/bin/env", "dbus-daemon", "--config-file=" + host.dir + "/bus.conf", "--nofork"});
  if (!host.bus || !wait_until([&] { return std::filesystem::exists(socket); }, 10s)) {
    *why_not = "the private dbus-daemon did not start: " + (host.bus ? host.bus->err() : std::string());
    return false;
  }
  host.bus_address = "unix:path=" + socket;
  return true;
}

bool PrivateBonjour::start_daemon(Host& host, std::string* why_not) {
  std::string config = host.dir + "/avahi-daemon.conf";
  if (!write_file(config, daemon_config(host.name, host.interface))) {
    *why_not = "cannot write the avahi-daemon configuration";
    return false;
  }
  // A private /run keeps the daemon's pid file and socket apart from the machine's daemon.
  host.daemon = ChildProcess::spawn(
      {"/usr/bin/env", "ip", "netns", "exec", host.name, "unshare", "--mount", "sh", "-c",
       "mount -t tmpfs tmpfs /run && exec avahi-daemon --file=" + config + " --no-drop-root --no-chroot --no-rlimits"},
      {{"DBUS_SYSTEM_BUS_ADDRESS=" + host.bus_address}, {}});
  if (!host.daemon || !host.daemon->wait_for_stderr("Server startup complete", 15s)) {
    *why_not = "the private avahi-daemon did not start: " + (host.daemon ? host.daemon->err() : std::string());
    return false;
  }
  return true;
}

bool PrivateBonjour::start_desktop_daemon() {
  std::string why;
  bool started = start_daemon(desktop_, &why);
  if (!started) ADD_FAILURE() << why;
  return started;
}

void PrivateBonjour::stop_desktop_daemon() {
  if (!desktop_.daemon) return;
  desktop_.daemon->signal(SIGTERM);
  desktop_.daemon->exit_code(10s);
  desktop_.daemon.reset();
}

std::unique_ptr<ChildProcess> PrivateBonjour::publish(const std::string& name, const std::string& type, int port,
                                                      const std::vector<std::string>& txt) {
  std::vector<std::string> argv = {"/usr/bin/env", "avahi-publish", "--service", name, type, std::to_string(port)};
  argv.insert(argv.end(), txt.begin(), txt.end());
  auto publisher = ChildProcess::spawn(argv, {{"DBUS_SYSTEM_BUS_ADDRESS=" + tv_.bus_address}, {}});
  if (!publisher) {
    ADD_FAILURE() << "cannot start avahi-publish";
    return nullptr;
  }
  if (!wait_until([&] { return (publisher->out() + publisher->err()).find("Established under name") != std::string::npos; }, 10s)) {
    ADD_FAILURE() << "avahi-publish did not establish its service:\n" << publisher->out() << publisher->err();
    return nullptr;
  }
  return publisher;
}

}  // namespace pavonar::test
