#!/usr/bin/env bash
# Installs every package the build, the tests and the demo need on Debian 12.
# The one place that lists dependencies; safe to run again (apt-get skips what is there).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  libboost-dev            # Asio, Beast, Uuid (header-only)
  libcurl4-openssl-dev
  libexpat1-dev
  libicu-dev              # grapheme clusters
  nlohmann-json3-dev
  libturbojpeg0-dev
  libyuv-dev
  libsqlite3-dev
  qt6-base-dev qt6-multimedia-dev
  qt6-wayland             # the app's window on a Wayland session without Xwayland
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good  # Qt Multimedia's camera and video files
  libzxing-dev
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev  # screen capture: shared memory, damage
  libpulse-dev
  # the Wayland screen: the screen-sharing portal over D-Bus (GIO) and its PipeWire stream
  libglib2.0-dev libpipewire-0.3-dev
  libavahi-client-dev     # Bonjour browsing through the Avahi daemon
  libgtest-dev libgmock-dev
  libbenchmark-dev
  # the app opens web addresses and other apps' URL schemes through the desktop
  xdg-utils
  # test tools: a display and a sound server for the capture-source tests, a private
  # session bus for the UI tests
  xvfb pulseaudio dbus-daemon
  # the sound source's tests on PipeWire: its PulseAudio server beside PipeWire and WirePlumber
  # (tests/support/private-pipewire.sh), and pactl to set up outputs on either server
  pipewire-pulse pulseaudio-utils
  # QR codes drawn for the scanner's tests
  qrencode
  # the app's journeys: the accessibility bus and a client of it, pointer clicks, screenshots
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 xdotool imagemagick
  # a headless GNOME session for the Wayland screen's test: the compositor without a GPU,
  # PipeWire and its session manager, the desktop portal with GNOME's backend, a Wayland
  # terminal that fills the screen with one colour
  mutter pipewire wireplumber xdg-desktop-portal xdg-desktop-portal-gnome foot
  # the stand-in screen-sharing portal of the portal client's tests (GIO from Python), and
  # gdbus to ask the bus who owns a name
  python3-gi libglib2.0-bin
  # test hosts in network namespaces
  iproute2
  # the hostile LAN peer of the discovery and event-server tests (tools/hostile-peer)
  python3
  # a real UPnP AV renderer for the DLNA service's tests, with GStreamer's HTTP source and
  # fake sinks (core elements) so it needs no screen or sound card
  gmediarender gstreamer1.0-plugins-base gstreamer1.0-plugins-good libsoup-3.0-0 libgstreamer1.0-0
  # a private mDNS daemon and a service publisher for the Bonjour tests
  avahi-daemon avahi-utils
  # seeding settings in the demo and benchmarks
  sqlite3
  # the benchmarks' peers and load, for their smoke runs in the tests: wrk, curl and nginx
  # (proxy, memory), gssdp-discover (discovery), gst-launch-1.0 (X11 capture beside GStreamer;
  # ffmpeg, which the media and X11 comparisons also use, is left to whoever runs them in full)
  wrk curl nginx-light gupnp-tools gstreamer1.0-tools
  # GStreamer's PipeWire source, the Wayland capture benchmark's peer
  gstreamer1.0-pipewire
  # fuzzing and sanitizers with clang
  clang libclang-rt-14-dev
)
# Node.js runs the third-party test peers of tools/test-peers (npm packages, which
# tools/test-peers/install.sh installs into the build tree). A node that is already there
# (with its own npm) is kept.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (apt-get needs it)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
