#!/usr/bin/env bash
# Finding 1 and 20 simulated Rokus across a network: roku-sim on 1 or 20 addresses of one
# network namespace, and in another (joined by a veth pair) first discovery-probe (the
# discovery manager as the app runs it), then gssdp-discover (GSSDP, a third-party SSDP
# client) searching for the same devices. For each: time from the start of discovery to the
# last device found, CPU time and peak RSS of the discovering process; for discovery-probe
# also the CPU time from the start of discovery on (without loading the program), since it
# fetches and reads every device's description where gssdp-discover only lists answers.
# Needs root and gssdp-discover (apt-get install gupnp-tools).
# Usage: bench/discovery/run.sh [runs per count] | --smoke (one run with one Roku, not judged)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
runs=${1:-3}
counts=(1 20)
if [ "$runs" = --smoke ]; then runs=1; counts=(1); fi

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/discovery: needs root for the network namespaces" >&2
  exit 77  # skipped, not failed, when the tests run without root
fi
if ! command -v gssdp-discover >/dev/null; then
  echo "bench/discovery: gssdp-discover is missing (apt-get install gupnp-tools)" >&2
  exit 1
fi
if [ -z "${BENCH_NO_BUILD:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja
  cmake --build "$build" --target discovery-probe roku-sim >/dev/null
fi

base=pvb$$
subnet=10.232.$(( $$ % 250 ))
pc=$base-pc; tv=$base-tv; pc_link=${base}a; tv_link=${base}b
work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$pc" 2>/dev/null || true
  ip netns del "$tv" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$pc"; ip netns add "$tv"
ip link add "$pc_link" netns "$pc" type veth peer name "$tv_link" netns "$tv"
ip -n "$pc" addr add "$subnet.1/24" dev "$pc_link"
ip -n "$pc" link set "$pc_link" up; ip -n "$pc" link set lo up
ip -n "$tv" link set "$tv_link" up; ip -n "$tv" link set lo up
ip -n "$pc" route add default via "$subnet.2"
ip -n "$tv" addr add "$subnet.2/24" dev "$tv_link"

start_sims() {  # count
  local i address
  for i in $(seq 0 $(( $1 - 1 ))); do
    address=$subnet.$(( 10 + i ))
    ip -n "$tv" addr add "$address/24" dev "$tv_link" 2>/dev/null || true
    ip netns exec "$tv" "$build/bin/roku-sim" --address "$address" --model 3930X --model-number 3930X \
      --serial "SIM$(( 10 + i ))" \
      > "$work/sim-$i.out" 2>&1 &
    sims+=($!)
  done
  for i in $(seq 0 $(( $1 - 1 ))); do
    for _ in $(seq 200); do grep -q 'listening on' "$work/sim-$i.out" && break; sleep 0.05; done
  done
}

stop_sims() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${sims[@]}" 2>/dev/null || true
  sims=()
}

# discovery-probe: its own figures (from startDiscovery to the last found report).
probe() {  # count
  PAVONAR_HOME="$work/home" ip netns exec "$pc" "$build/bin/discovery-probe" --expect "$1" --seconds 30 --quiet-log \
    > "$work/probe.out"
  local summary
  summary=$(grep '^summary' "$work/probe.out")
  local found last cpu own rss
  found=$(sed -E 's/.*found=([0-9]+).*/\1/' <<< "$summary")
  last=$(sed -E 's/.*last_found_ms=([-0-9]+).*/\1/' <<< "$summary")
  cpu=$(sed -E 's/.* cpu_ms=([0-9.]+).*/\1/' <<< "$summary")
  own=$(sed -E 's/.*discovery_cpu_ms=([0-9.]+).*/\1/' <<< "$summary")
  rss=$(sed -E 's/.*max_rss_kb=([0-9]+).*/\1/' <<< "$summary")
  printf '%-15s %6s %6s %12s %10s %14s %12s\n' discovery-probe "$1" "$found" "$last" "$cpu" "$own" "$rss"
}

# gssdp-discover lists what answers its search and runs until its time-out; the time is
# taken when the last of the devices is listed, counted from the program's start, and its
# CPU time and peak RSS come from its resource usage over the whole (mostly idle) run.
gssdp() {  # count
  ip netns exec "$pc" python3 - "$pc_link" "$1" > "$work/gssdp.out" <<'PY'
import os, subprocess, sys, time
link, expected = sys.argv[1], int(sys.argv[2])
start = time.monotonic()
child = subprocess.Popen(["stdbuf", "-oL", "gssdp-discover", "-i", link, "-t", "roku:ecp", "-n", "3"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
seen, last = set(), -1
for line in child.stdout:
    line = line.strip()
    if line.startswith("USN:") and line not in seen:
        seen.add(line)
        last = (time.monotonic() - start) * 1000
_, _, usage = os.wait4(child.pid, 0)
print(len(seen), int(last), round((usage.ru_utime + usage.ru_stime) * 1000, 1), usage.ru_maxrss)
PY
  local found last cpu rss
  read -r found last cpu rss < "$work/gssdp.out"
  printf '%-15s %6s %6s %12s %10s %14s %12s\n' gssdp-discover "$1" "$found" "$last" "$cpu" - "$rss"
}

echo "$(nproc) cores, $runs runs per count; times in ms from the start of discovery"
printf '%-15s %6s %6s %12s %10s %14s %12s\n' client rokus found last_found_ms cpu_ms after_start_ms max_rss_kb
for count in "${counts[@]}"; do
  start_sims "$count"
  for _ in $(seq "$runs"); do
    probe "$count"
    gssdp "$count"
  done
  stop_sims
done
