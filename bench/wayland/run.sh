#!/usr/bin/env bash
# The Wayland screen, whole process: pavonar-broadcast's portal source beside GStreamer
# (pipewiresrc ! videoscale ! videoconvert ! jpegenc, at most 30 frames a second, its
# pictures calibrated to within 5 % of ours in size), each making 1280x720 JPEG pictures
# of the same moving screen of a headless GNOME session: pictures per second, CPU per
# picture, the compositor's CPU per picture, peak memory, bytes per picture, and
# GStreamer's CPU per picture and peak memory as ratios of ours (see portal_compare.py).
#
#   bench/wayland/run.sh [SECONDS] [--size WxH] [--also-build DIR]
#                                    default 10 s per side (and GStreamer's calibration) on a
#                                    1280x720 screen; --also-build runs that build's
#                                    pavonar-broadcast too (before and after a change, in one run)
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
size=1280x720
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) seconds=2; extra+=(--smoke) ;;
    --size) size=$2; shift ;;
    --also-build) extra+=(--also-build "$(cd "$2" && pwd)"); shift ;;
    *) seconds=$1 ;;
  esac
  shift
done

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
echo "$(nproc) cores, $seconds s per side, a $size screen"
# GStreamer's calibration adds up to seven runs of 2 s and two more whole ones.
SCREEN_SIZE=$size SESSION_TIMEOUT=$((seconds * 7 + 240)) exec "$top/tests/wayland/in-gnome-session.sh" \
  "$build/bin" /usr/bin/python3 "$top/bench/wayland/portal_compare.py" --build "$build" \
  --seconds "$seconds" ${extra[@]+"${extra[@]}"}
