#!/usr/bin/env bash
# Finding 1 and 20 simulated Rokus across a network: roku-sim on 1 or 20 addresses of one
# network namespace, and in another (joined by a veth pair) first discovery-probe (the
# discovery manager as the app runs it), then gssdp-discover (GSSDP, a third-party SSDP
# client) searching for the same devices. For each: time from the program's start (both
# started and watched by the same timer) to the last device listed, CPU time and peak RSS of
# the discovering process; for discovery-probe also the CPU time from the start of discovery
# on (without loading the program), since it fetches and reads every device's description
# where gssdp-discover only lists answers.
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

. "$top/bench/discovery/test_hosts.sh" pvb$$ 10.232.$(( $$ % 250 ))

start_sims() {  # count
  local i address
  for i in $(seq 0 $(( $1 - 1 ))); do
    address=$subnet.$(( 10 + i ))
    ip -n "$tv" addr add "$address/24" dev "$tv_link" 2>/dev/null || true
    ip netns exec "$tv" "$build/bin/roku-sim" --address "$address" --model 3930X --model-number 3930X \
      --serial "SIM$(( 10 + i ))" \
      > "$work/sim-$i.out" 2>&1 &
    pids+=($!)
  done
  for i in $(seq 0 $(( $1 - 1 ))); do
    for _ in $(seq 200); do grep -q 'listening on' "$work/sim-$i.out" && break; sleep 0.05; done
  done
}

stop_sims() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${pids[@]}" 2>/dev/null || true
  pids=()
}

# Runs a discovering program from the namespace's shell and times it from its start: the
# moment the last distinct device is listed (a line starting with the given word; the device
# is the line's field number FIELD), its CPU time and peak RSS over the whole run. Prints
# "found last_ms cpu_ms max_rss_kb"; the program's own output goes to $work/client.out.
timed() {  # word field expected command...
  ip netns exec "$pc" python3 - "$work/client.out" "$@" <<'PY'
import os, subprocess, sys, time
out_path, word, field, expected, command = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:]
start = time.monotonic()
child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         env=dict(os.environ))
seen, last = set(), -1
with open(out_path, "w") as out:
    for line in child.stdout:
        out.write(line)
        fields = line.split()
        if len(fields) > field and fields[0] == word and fields[field] not in seen:
            seen.add(fields[field])
            if len(seen) <= expected:
                last = (time.monotonic() - start) * 1000
_, _, usage = os.wait4(child.pid, 0)
print(len(seen), int(last), round((usage.ru_utime + usage.ru_stime) * 1000, 1), usage.ru_maxrss)
PY
}

# discovery-probe ends once it has found them all; its summary adds the CPU time from the
# start of discovery on.
probe() {  # count
  local found last cpu rss own
  read -r found last cpu rss < <(PAVONAR_HOME="$work/home" timed found 2 "$1" \
    "$build/bin/discovery-probe" --expect "$1" --seconds 30 --quiet-log)
  own=$(sed -nE 's/^summary.*discovery_cpu_ms=([0-9.]+).*/\1/p' "$work/client.out")
  printf '%-15s %6s %6s %12s %10s %14s %12s\n' discovery-probe "$1" "$found" "$last" "$cpu" "${own:--}" "$rss"
}

# gssdp-discover lists what answers its search and runs until its time-out, so its CPU time
# and peak RSS cover a mostly idle run.
gssdp() {  # count
  local found last cpu rss
  read -r found last cpu rss < <(timed USN: 1 "$1" \
    stdbuf -oL gssdp-discover -i "$pc_link" -t roku:ecp -n 3)
  printf '%-15s %6s %6s %12s %10s %14s %12s\n' gssdp-discover "$1" "$found" "$last" "$cpu" - "$rss"
}

echo "$(nproc) cores, $runs runs per count; times in ms from the program's start"
printf '%-15s %6s %6s %12s %10s %14s %12s\n' client rokus found last_found_ms cpu_ms after_start_ms max_rss_kb
for count in "${counts[@]}"; do
  start_sims "$count"
  for _ in $(seq "$runs"); do
    probe "$count"
    gssdp "$count"
  done
  stop_sims
done
