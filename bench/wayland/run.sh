#!/usr/bin/env bash
# The Wayland screen, whole process: pavonar-broadcast's portal source beside GStreamer
# (pipewiresrc ! videoscale ! videoconvert ! jpegenc, at most 30 frames a second, its
# pictures calibrated to within 5 % of ours in size), each making 1280x720 JPEG pictures
# of the same moving screen of a headless GNOME session: pictures per second, CPU per
# picture, the compositor's CPU per picture, peak memory, bytes per picture, and
# GStreamer's CPU per picture and peak memory as ratios of ours (see portal_compare.py).
#
#   bench/wayland/run.sh [SECONDS]   (default 10 per side, and GStreamer's calibration)
#   bench/wayland/run.sh --smoke     two seconds per side, no calibration: shows that the
#                                    benchmark works, its figures mean nothing
# BUILD_DIR=<dir> picks the build folder (default build/); BENCH_NO_BUILD=1 uses it as it is.
# Runs as root (the session runs as another user, see tests/wayland/in-gnome-session.sh);
# needs the packages of that session, and gst-launch-1.0 with pipewiresrc (gstreamer1.0-tools,
# gstreamer1.0-pipewire, gstreamer1.0-plugins-base and -good). Exit status 77 when skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}

seconds=10
smoke=()
case "${1:-}" in
  --smoke) seconds=2; smoke=(--smoke) ;;
  "") ;;
  *) seconds=$1 ;;
esac

if ! command -v gst-launch-1.0 >/dev/null || ! gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 ||
   ! gst-inspect-1.0 jpegenc >/dev/null 2>&1; then
  echo "wayland bench: skipped: GStreamer's peer needs gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-good"
  exit 77
fi
if [ -z "${BENCH_NO_BUILD:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja
  cmake --build "$build" --target pavonar-broadcast roku-sim >/dev/null
fi
build=$(cd "$build" && pwd)
echo "$(nproc) cores, $seconds s per side"
# GStreamer's calibration adds up to seven runs of 2 s and two more whole ones.
SESSION_TIMEOUT=$((seconds * 5 + 180)) exec "$top/tests/wayland/in-gnome-session.sh" "$build/bin" \
  /usr/bin/python3 "$top/bench/wayland/portal_compare.py" --build "$build" --seconds "$seconds" \
  ${smoke[@]+"${smoke[@]}"}
