#!/usr/bin/env bash
# The demo: installs and builds what is missing and starts the simulated Roku on this machine.
#
# With a display it then starts the app (in a settings folder of the demo's own): the
# simulated Roku appears in the list, a click on it runs the selection and the picker's
# "Start Broadcast" mirrors this screen to it. When the app's window is closed, the demo
# stops a broadcast still running and shows what the Roku's receiver channel got.
#
# Without a display (or with --headless) it chooses the Roku itself, mirrors a moving test
# picture with sound for about ten seconds, and shows what the receiver channel got. With
# --headless on a Wayland session it mirrors the screen through the desktop's screen-sharing
# portal instead (the desktop asks which monitor once).
#
#   tools/demo.sh [--headless] [SECONDS]   (as root, or as a user who may use sudo)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
headless=0
if [ "${1:-}" = "--headless" ]; then headless=1; shift; fi
seconds=${1:-10}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

if [ "$(id -u)" -eq 0 ]; then tools/install-deps.sh; elif command -v sudo >/dev/null; then sudo tools/install-deps.sh; fi
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build --target pavonar pavonar-broadcast roku-sim

# The value of a field of a roku-sim status line ("frames 12 fps 30.0 ..."), by its name.
field() { awk -v name="$2" '{ for (i = 1; i < NF; i++) if ($i == name) { print $(i + 1); exit } }' <<<"$1"; }

# What the Roku's receiver got, from its status lines; with SECONDS, the rate over the run.
report() {
  echo
  echo "What the Roku got:"
  grep -E "^(launch|receiver|audio started|keypress|installed)" "$1" | sed 's/^/  /'
  local last
  last=$(grep -E "^frames " "$1" | tail -n 1 || true)
  if [ -z "$last" ]; then echo "demo: no pictures reached the receiver" >&2; return 1; fi
  local frames fps rate=""
  frames=$(field "$last" frames)
  fps=$(field "$last" fps)
  if [ -n "${2:-}" ]; then
    rate=$(awk -v f="$frames" -v s="$2" 'BEGIN { printf "%.1f a second over the run, ", f / s }')
  fi
  echo "  pictures:      $frames of the screen, $(field "$last" distinct_frames) of them distinct; ${rate}$fps in its last second"
  echo "                 $(field "$last" waiting_frames) waiting pictures; $(field "$last" bad_frames) bad"
  echo "  bytes:         $(field "$last" bytes)"
  echo "  sound:         $(field "$last" audio_seconds) seconds"
  grep -E "^bad-frame " "$1" | sed 's/^/  /' || true
}

if [ "$headless" -eq 0 ]; then
  # The app finds Rokus by SSDP on the network of the default route: the simulated Roku
  # answers there, at this machine's own address.
  dev=$(ip -4 route show default | awk '{ for (i = 1; i < NF; i++) if ($i == "dev") { print $(i + 1); exit } }')
  roku_address=$(ip -4 -o addr show dev "${dev:-lo}" | awk '{ split($4, a, "/"); print a[1]; exit }')
  [ -n "$roku_address" ] || roku_address=127.0.0.1
  demo=$(mktemp -d "${TMPDIR:-/tmp}/pavonar-demo.XXXXXX")
  export PAVONAR_HOME="$demo"
  roku_pid=""
  stop_all() {
    # A broadcast goes on when the app closes (like the phone's); the demo's ends with it.
    # The lock file names the broadcast's process; only a pavonar-broadcast is stopped.
    if holder=$(cat "$demo/settings/broadcast.lock" 2>/dev/null) && [ -n "$holder" ] &&
       tr '\0' ' ' <"/proc/$holder/cmdline" 2>/dev/null | grep -q pavonar-broadcast; then
      kill "$holder" 2>/dev/null || true
      sleep 1
    fi
    [ -n "$roku_pid" ] && kill "$roku_pid" 2>/dev/null || true
  }
  trap stop_all EXIT
  build/bin/roku-sim --address "$roku_address" --name "Demo Roku" --model "Roku Ultra" --model-number 4800X \
    --save-frame "$demo/last-frame.jpg" >"$demo/roku.log" 2>"$demo/roku.err" &
  roku_pid=$!
  for _ in $(seq 50); do grep -q "listening" "$demo/roku.log" && break; sleep 0.1; done
  grep -q "listening" "$demo/roku.log" || { cat "$demo/roku.log" "$demo/roku.err" >&2; exit 1; }
  echo "demo: simulated Roku \"Demo Roku\" at $roku_address:8060; starting Pavonar"
  echo "demo: choose \"Demo Roku\" in the list, then \"Start Broadcast\"; close the window to end"
  build/bin/pavonar 2>"$demo/pavonar.log" || true
  stop_all
  trap - EXIT
  wait "$roku_pid" 2>/dev/null || true
  report "$demo/roku.log" || true
  [ -s "$demo/last-frame.jpg" ] && echo "  last picture:  $demo/last-frame.jpg"
  echo "  logs:          $demo/roku.log, $demo/pavonar.log, $demo/settings/broadcast.stderr"
  exit 0
fi

# Everything of the demo lives in one folder: settings, the Roku's log, the last picture.
demo=$(mktemp -d "${TMPDIR:-/tmp}/pavonar-demo.XXXXXX")
export PAVONAR_HOME="$demo"
roku_address="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).1"
roku_pid=""
trap '[ -n "$roku_pid" ] && kill "$roku_pid" 2>/dev/null || true' EXIT

build/bin/roku-sim --address "$roku_address" --no-ssdp --name "Demo Roku" --model "Roku Ultra" \
  --save-frame "$demo/last-frame.jpg" >"$demo/roku.log" 2>&1 &
roku_pid=$!
for _ in $(seq 50); do grep -q "listening" "$demo/roku.log" && break; sleep 0.1; done
grep -q "listening" "$demo/roku.log" || { cat "$demo/roku.log" >&2; exit 1; }
echo "demo: simulated Roku \"Demo Roku\" at $roku_address:8060"

# The Roku the app would have chosen.
mkdir -p "$demo/settings"
sqlite3 "$demo/settings/group.pavonar.sqlite" \
  "CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL);
   INSERT OR REPLACE INTO defaults VALUES ('roku.deviceID', '\"$roku_address\"'),
     ('roku.friendlyName', '\"Demo Roku\"'), ('roku.modelName', '\"Roku Ultra\"'), ('roku.audio', 'true');"

video=synthetic:1280x720@30
if [ -n "${WAYLAND_DISPLAY:-}" ] || [ "${XDG_SESSION_TYPE:-}" = wayland ]; then
  # The desktop's "Screen Share" dialog asks which monitor to mirror.
  video=portal@30
  echo "demo: choose the screen in the desktop's \"Screen Share\" dialog and press \"Share\""
elif [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1; then
  video=x11@30
fi
audio=synthetic
if command -v pactl >/dev/null && pactl info >/dev/null 2>&1; then audio=pulse; fi
echo "demo: mirroring $video with sound from $audio for $seconds seconds"
if ! build/bin/pavonar-broadcast --video "$video" --audio "$audio" --duration "$seconds" 2>"$demo/broadcast.log"; then
  echo "demo: the broadcast failed:" >&2
  tail -n 5 "$demo/broadcast.log" >&2
  exit 1
fi
kill "$roku_pid" 2>/dev/null || true
wait "$roku_pid" 2>/dev/null || true
roku_pid=""

report "$demo/roku.log" "$seconds" || exit 1
[ -s "$demo/last-frame.jpg" ] && echo "  last picture:  $demo/last-frame.jpg"
echo "  logs:          $demo/roku.log, $demo/broadcast.log"
