#!/usr/bin/env bash
# X11 capture, whole process: pavonar-broadcast beside ffmpeg (x11grab, area averaging and
# fast_bilinear scaling) and GStreamer (ximagesrc with use-damage=false), each making
# 1280x720 4:2:0 JPEG pictures of the same Xvfb screen at 30 frames a second, at matched
# picture sizes: CPU per picture, share of a core, the X server's part, peak memory, as
# ratios within one run (see compare.py for the details).
#
#   bench/x11/run.sh [SECONDS]   (default 10 per run; sizes 1280x720, 1920x1080, 3840x2160;
#                                 moving, small-area (30/s and 2/s) and still content)
#   bench/x11/run.sh --smoke     a second per run at 1280x720 without calibration: shows that
#                                the benchmark works, its figures mean nothing
# BUILD_DIR=<dir> picks the build folder (default build/); BENCH_NO_BUILD=1 uses it as it is. Needs Xvfb (xvfb) and python3;
# the peers need ffmpeg and gst-launch-1.0 (gstreamer1.0-tools, gstreamer1.0-plugins-good):
# a full run stops when one is missing, a smoke run leaves it out.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}

smoke=0
seconds=10
case "${1:-}" in
  --smoke) smoke=1 ;;
  "") ;;
  *) seconds=$1 ;;
esac

for tool in Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "x11 bench: $tool is missing (apt-get install xvfb python3)" >&2; exit 1; }
done
peers=()
missing=()
if command -v ffmpeg >/dev/null; then peers+=(ffmpeg); else missing+=(ffmpeg); fi
if command -v gst-launch-1.0 >/dev/null && gst-inspect-1.0 ximagesrc >/dev/null 2>&1 &&
   gst-inspect-1.0 jpegenc >/dev/null 2>&1; then
  peers+=(gstreamer)
else
  missing+=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ $smoke = 0 ]; then
    echo "x11 bench: the peers need: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "x11 bench: without ${missing[*]} (apt-get install them for the comparison)"
fi

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja
  cmake --build "$build" --target pavonar-broadcast roku-sim x11-scene x11-floor >/dev/null
fi

joined=$(IFS=,; echo "${peers[*]:-}")
if [ $smoke = 1 ]; then
  exec python3 "$top/bench/x11/compare.py" --build "$build" --smoke --seconds 1 \
    --sizes 1280x720 --scenes moving,still --peers "$joined"
fi
echo "$(nproc) cores, $seconds s per run"
exec python3 "$top/bench/x11/compare.py" --build "$build" --seconds "$seconds" --peers "$joined"
