#!/usr/bin/env bash
# One journey through the app on a real X server, in a pair of network namespaces:
# roku-sim is the Roku on one side, pavonar (with its own session bus, accessibility bus
# and Xvfb) runs on the other, and journey.py drives it through AT-SPI.
#
#   run-journey.sh BIN_DIR SCENARIO [SCREENSHOT_DIR]
#
# QT_SCALE_FACTOR, when set, reaches the app (a journey at 200 %: QT_SCALE_FACTOR=2).
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or a tool is missing).
set -uo pipefail

bin=$(cd "$1" && pwd)
scenario=$2
shots=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "journey: skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to make the test hosts (network namespaces)"
for tool in ip Xvfb dbus-run-session xdotool import /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

id=$(( $$ % 200 + 20 ))
base="pj$$"
pc="$base-pc"; tv="$base-tv"
pc_if="${base}a"; tv_if="${base}b"
subnet="10.233.$id"
work=$(mktemp -d)
home="$work/home"
mkdir -p "$home" && chmod 700 "$home"
sim_log="$work/roku-sim.log"
sim_pid=

cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  # Asked to end first, so Xvfb removes its lock and socket files; killed after a bound.
  local left
  for ns in "$pc" "$tv"; do ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null; done
  for _ in $(seq 50); do
    left=$( (ip netns pids "$pc"; ip netns pids "$tv") 2>/dev/null)
    [ -z "$left" ] && break
    sleep 0.1
  done
  for ns in "$pc" "$tv"; do ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null; done
  ip netns del "$pc" 2>/dev/null
  ip netns del "$tv" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$pc" && ip netns add "$tv" &&
  ip link add "$pc_if" netns "$pc" type veth peer name "$tv_if" netns "$tv" &&
  ip -n "$pc" addr add "$subnet.1/24" dev "$pc_if" && ip -n "$tv" addr add "$subnet.2/24" dev "$tv_if" &&
  ip -n "$pc" link set "$pc_if" up && ip -n "$tv" link set "$tv_if" up &&
  ip -n "$pc" link set lo up && ip -n "$tv" link set lo up &&
  ip -n "$pc" route add default via "$subnet.2" &&
  ip -n "$tv" route add default via "$subnet.1" || { echo "journey: cannot make the test hosts"; exit 1; }

# Every channel a Roku ships with; the receiver channel only when the journey starts with it.
channels="31012,tvinput.hdmi1,11,12,13,837,2285,28"
# The receiver channel comes up a second and a half after its launch, as on a real Roku.
sim_args=(--address "$subnet.2" --name "Living Room" --model "Roku Express" --model-number 3930X
  --receiver-delay-ms 1500)
case "$scenario" in
  install|keyboard) sim_args+=(--installed "$channels" --install-on-select) ;;
  installed|lost) sim_args+=(--installed "$channels,518207") ;;
  dial) sim_args+=(--installed "$channels,518207") ;;
  *) echo "journey: unknown scenario $scenario"; exit 64 ;;
esac
ip netns exec "$tv" "$bin/roku-sim" "${sim_args[@]}" >"$sim_log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$sim_log" && break; sleep 0.1; done
grep -q "listening on" "$sim_log" || { echo "journey: roku-sim did not start"; cat "$sim_log"; exit 1; }

# The DIAL TV beside the Roku, on an address of its own: the third-party DIAL server with its
# own SSDP answers.
device="Living Room"
if [ "$scenario" = dial ]; then
  peers="$bin/../test-peers"
  [ -d "$peers/node_modules" ] || skip "the npm test peers are not installed (tools/test-peers/install.sh)"
  dial_log="$work/dial-server.log"
  ip -n "$tv" addr add "$subnet.3/24" dev "$tv_if"
  ip netns exec "$tv" env NODE_PATH="$peers/node_modules" node "$here/../../tools/test-peers/dial-server.js" \
    --host "$subnet.3" --ssdp --name "Kitchen TV" --app YouTube >"$dial_log" 2>&1 &
  disown
  for _ in $(seq 100); do grep -q "listening on" "$dial_log" && break; sleep 0.1; done
  grep -q "listening on" "$dial_log" || { echo "journey: the DIAL server did not start"; cat "$dial_log"; exit 1; }
  device="Kitchen TV"
fi

# The desktop's URL handling, as the journey sees it: xdg-open writes each address it is given
# to a file, and web addresses have a handler.
stubs="$work/stubs"
mkdir -p "$stubs"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$home/opened-urls" >"$stubs/xdg-open"
cat >"$stubs/xdg-mime" <<'EOF'
#!/bin/sh
case "$*" in
  "query default x-scheme-handler/http" | "query default x-scheme-handler/https") echo journey-browser.desktop ;;
esac
EOF
chmod +x "$stubs/xdg-open" "$stubs/xdg-mime"

# The desktop side: a display, a session bus with the accessibility bus on it, the app.
# The X server gets a socket folder of its own (a private mount namespace with a tmpfs on
# /tmp/.X11-unix), so no other X server on the machine can take or disturb its display.
mkdir -p -m 1777 /tmp/.X11-unix
ip netns exec "$pc" env -i PATH="$stubs:$PATH" HOME="$home" bin="$bin" here="$here" \
  ${QT_SCALE_FACTOR:+QT_SCALE_FACTOR="$QT_SCALE_FACTOR"} \
  home="$home" sim_log="$sim_log" device="$device" shots="$shots" scenario="$scenario" pc_if="$pc_if" \
  tv="$tv" tv_if="$tv_if" \
  unshare --mount --propagation private bash -c '
  mount -t tmpfs -o mode=1777 pavonar-x11 /tmp/.X11-unix ||
    { echo "journey: cannot give the X server a socket folder of its own"; exit 1; }
  # Xvfb picks a display number that is free and writes it to fd 3. -noreset: without it the
  # server resets when its last client leaves (the readiness probe below), and the app could
  # meet it in the middle of that and fail to connect.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$home/display" >"$home/xvfb.log" 2>&1 &
  for _ in $(seq 300); do [ -s "$home/display" ] && break; sleep 0.1; done
  [ -s "$home/display" ] || { echo "journey: Xvfb did not start"; cat "$home/xvfb.log"; exit 1; }
  export DISPLAY=":$(head -n 1 "$home/display")"
  for _ in $(seq 300); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "journey: Xvfb did not start"; cat "$home/xvfb.log"; exit 1; }
  exec dbus-run-session -- bash -c "
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    export PAVONAR_HOME=\"\$home\" PAVONAR_INTERFACE=\"\$pc_if\" LANG=en_US.UTF-8 \
           QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 XDG_RUNTIME_DIR=\"\$home\" \
           PAVONAR_COUNTDOWN_TICK_MS=150
    \"\$bin/pavonar\" --verbose >\"\$home/pavonar.log\" 2>&1 &
    app=\$!
    /usr/bin/python3 \"\$here/journey.py\" \"\$scenario\" --sim-log \"\$sim_log\" --home \"\$home\" \
      --device \"\$device\" --tv-link \"\$tv/\$tv_if\" \${shots:+--shots \"\$shots\"}
    status=\$?
    kill \$app 2>/dev/null; wait \$app
    if [ \$status -ne 0 ]; then echo \"journey: pavonar said:\"; grep -v \"not notified via SSDP\" \"\$home/pavonar.log\" | tail -n 60; tail -n 5 \"\$home/xvfb.log\"; fi
    exit \$status
  "
'
status=$?
if [ $status -ne 0 ]; then echo "journey: roku-sim said:"; tail -n 40 "$sim_log"; [ -z "${dial_log:-}" ] || { echo "journey: the DIAL server said:"; tail -n 40 "$dial_log"; }; fi
exit $status
