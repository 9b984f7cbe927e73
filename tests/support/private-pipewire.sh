#!/usr/bin/env bash
# Runs a command beside a private PipeWire session: PipeWire and WirePlumber (and, with
# --pulse, pipewire-pulse, PipeWire's PulseAudio server) on a fresh XDG_RUNTIME_DIR and a
# private session bus, with their own state and configuration folders, so nothing of the
# user's desktop is seen or changed. The command gets that environment (XDG_RUNTIME_DIR,
# DBUS_SESSION_BUS_ADDRESS; PULSE_SERVER and PIPEWIRE_REMOTE unset, so clients find the
# private servers). Everything started here ends with the command.
#
#   private-pipewire.sh [--pulse] -- COMMAND...
#
# Exit status: the command's; 77 (skipped) when a package is missing; 1 when a server did
# not come up (its log is shown).
set -uo pipefail

pulse=0
while [ $# -gt 0 ]; do
  case $1 in
    --pulse) pulse=1; shift ;;
    --) shift; break ;;
    *) echo "usage: private-pipewire.sh [--pulse] -- COMMAND..." >&2; exit 64 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: private-pipewire.sh [--pulse] -- COMMAND..." >&2; exit 64; }

skip() { echo "private pipewire: skipped: $*"; exit 77; }
tools=(dbus-run-session pipewire wireplumber pw-cli)
[ $pulse -eq 1 ] && tools+=(pipewire-pulse)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

if [ "${PRIVATE_PIPEWIRE_INSIDE:-}" != 1 ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/private-pipewire.XXXXXX") || exit 1
  chmod 700 "$work"
  mkdir -p "$work/run" "$work/state" "$work/config" "$work/logs"
  chmod 700 "$work/run"
  trap 'rm -rf "$work"' EXIT
  flags=()
  [ $pulse -eq 1 ] && flags+=(--pulse)
  env -u PULSE_SERVER -u PIPEWIRE_REMOTE -u DBUS_SESSION_BUS_ADDRESS \
    PRIVATE_PIPEWIRE_INSIDE=1 PRIVATE_PIPEWIRE_LOGS="$work/logs" \
    XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
    dbus-run-session -- "$0" "${flags[@]}" -- "$@"
  exit $?
fi

# Inside the private session bus.
logs=$PRIVATE_PIPEWIRE_LOGS
unset PRIVATE_PIPEWIRE_INSIDE PRIVATE_PIPEWIRE_LOGS
pids=()
stop_servers() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap stop_servers EXIT

failed() {  # WHAT: shows the servers' logs
  echo "private pipewire: $1 did not come up" >&2
  for log in "$logs"/*.log; do echo "== $(basename "$log")" >&2; tail -n 20 "$log" >&2; done
  exit 1
}
wait_for() {  # TRIES COMMAND...: polls every 0.05 s
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}
default_metadata() { pw-cli ls Metadata | grep -q 'metadata.name = "default"'; }

pipewire >"$logs/pipewire.log" 2>&1 &
pids+=($!)
wait_for 200 test -S "$XDG_RUNTIME_DIR/pipewire-0" || failed pipewire
wireplumber >"$logs/wireplumber.log" 2>&1 &
pids+=($!)
wait_for 200 default_metadata || failed wireplumber
if [ $pulse -eq 1 ]; then
  pipewire-pulse >"$logs/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  wait_for 200 test -S "$XDG_RUNTIME_DIR/pulse/native" || failed pipewire-pulse
fi

"$@"
