#!/usr/bin/env bash
# Finding a simulated Roku on a hostile network: roku-sim on one address of a network
# namespace and tools/hostile-peer on further addresses of it, one attack at a time (flood,
# trickle, redirect: Locations and redirects at canaries, spoof: answers from the Roku's
# address with new USNs), all of them together, and none; discovery-probe in another
# namespace (joined by a veth pair) with the Roku already in its store. With "late" the Roku
# is switched on 3 s after the probe started (8 s with "crowd"), so that the attacker answers
# the first searches alone (runs last 20 s). For each run: the
# time from the probe's start until the Roku is found, the probe's CPU time and peak RSS over
# the whole run, requests that reached a canary (on the probe's loopback and on a third
# address), the store's size afterwards, the datagrams the peer sent and the HTTP requests
# (descriptions, redirects) it served per attacker address. "repeat" (each address answers
# with the same 12 USNs, which its one description does not name) shows how often a device's
# description is asked for again.
# What others say of the Roku: "byebye" (byebyes with its USN from another address),
# "alias" (a second USN naming its UDN from its address, for the peer's first 12 s; these
# runs last 36 s, so that the second name would be forgotten while the Roku answers on), "dial-ecp"
# (DIAL answers from its address, one with its ECP USN), "crowd" (150 further addresses
# answering both DIAL and roku:ecp, 300 services; best with "late"). lost_ms: when the Roku
# was first reported lost (-1: never).
# Needs root and python3.
# Usage: [ATTACKS="none crowd ..."] bench/discovery/hostile.sh [runs per attack] [attacker addresses] [late]
#        | --smoke (one short run with every attack, not judged)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
peer=$top/tools/hostile-peer/hostile-peer.py
runs=${1:-3}
attackers=${2:-3}
late=${3:-}
seconds=12  # two search passes and a half
if [ -n "$late" ]; then seconds=20; fi
attacks=(none flood trickle redirect spoof repeat all byebye alias dial-ecp crowd)
crowd=150
if [ -n "${ATTACKS:-}" ]; then read -ra attacks <<< "$ATTACKS"; fi  # e.g. ATTACKS="none crowd"
smoke=
if [ "$runs" = --smoke ]; then smoke=1; runs=1; attackers=3; seconds=3; attacks=(all byebye); fi
udn=5d1f3c2a-7e4b-4c61-9a8e-51b0c0de0001  # the simulated Roku's UDN, known to the peer

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/discovery/hostile: needs root for the network namespaces" >&2
  exit 77  # skipped, not failed, when the tests run without root
fi
if ! command -v python3 >/dev/null; then
  echo "bench/discovery/hostile: python3 is missing (tools/install-deps.sh)" >&2
  exit 1
fi
if [ -z "${BENCH_NO_BUILD:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja
  cmake --build "$build" --target discovery-probe roku-sim >/dev/null
fi

. "$top/bench/discovery/test_hosts.sh" pvh$$ 10.234.$(( $$ % 250 ))
roku=$subnet.10
third=$subnet.9  # sends nothing; only Locations and redirects name it
addresses=()
for i in $(seq "$attackers"); do addresses+=("$subnet.$(( 10 + i ))"); done
crowd_addresses=()
if [[ " ${attacks[*]} " == *" crowd "* ]]; then
  for i in $(seq "$crowd"); do crowd_addresses+=("$subnet.$(( 10 + i ))"); done
fi
# (The crowd takes the attackers' addresses too.)
for address in "$roku" "$third" $(printf '%s\n' "${addresses[@]}" "${crowd_addresses[@]}" | sort -u); do
  echo "addr add $address/24 dev $tv_link"
done | ip -n "$tv" -batch -

# Starts a program in the background with its output in a file; waits for a line.
start() {  # output ready-text command...
  local out=$1 ready=$2; shift 2
  "$@" > "$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do grep -q "$ready" "$out" && return 0; sleep 0.05; done
  echo "bench/discovery/hostile: no '$ready' from $*" >&2; cat "$out" >&2; exit 1
}

sim=(ip netns exec "$tv" "$build/bin/roku-sim" --address "$roku" --model 3930X --model-number 3930X
     --serial SIMBENCH --udn "$udn" --name "Sim Roku")
if [ -z "$late" ]; then start "$work/sim.out" 'listening on' "${sim[@]}"; fi
start "$work/canary-loopback.out" 'ready' ip netns exec "$pc" python3 -u "$peer" canary --address 127.0.0.1
start "$work/canary-third.out" 'ready' ip netns exec "$tv" python3 -u "$peer" canary --address "$third"
canaries=()
for out in "$work/canary-loopback.out" "$work/canary-third.out"; do
  canaries+=(--canary "http://$(sed -nE 's/^hostile-peer ready canary (\S+)$/\1/p' "$out")")
done

# The app has been connected to the Roku: its record, as the store writes it.
seed=$work/seed/Pavonar/Documents
mkdir -p "$seed"
now=$(date +%s)
cat > "$seed/Tellmark_Device_Store.json" <<JSON
{"version":1,"created":$now,"updated":$now,"devices":{"bench-roku":{"id":"bench-roku","friendlyName":"Sim Roku",
"lastConnected":$now,"lastDetection":$now,"services":{"roku:ecp:SIMBENCH":{"class":"RokuService",
"config":{"class":"ServiceConfig","UUID":"roku:ecp:SIMBENCH","lastDetection":$now},
"description":{"serviceId":"Roku","address":"$roku","port":8060,"UUID":"roku:ecp:SIMBENCH",
"friendlyName":"Sim Roku","commandURL":"http://$roku:8060"}}}}}}
JSON

# Runs discovery-probe for S seconds and prints "found_ms lost_ms cpu_ms max_rss_kb": when
# the Roku was first reported found and lost (-1: never), CPU time and peak RSS over the run.
# With "late", the simulated Roku is switched on LATE_AT s after the probe and off at its end.
timed_probe() {  # home seconds late_at
  PAVONAR_HOME=$1 LATE_SIM=${late:+$(printf '%q ' "${sim[@]}")} LATE_AT=$3 SIM_OUT=$work/sim.out \
    ip netns exec "$pc" python3 - "$work/probe.out" "$roku" "$2" "$build/bin/discovery-probe" --seconds "$2" <<'PY'
import os, shlex, subprocess, sys, threading, time
out_path, roku, seconds, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
start = time.monotonic()
child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
sim = []
def switch_on():
    time.sleep(max(0.0, start + float(os.environ["LATE_AT"]) - time.monotonic()))
    with open(os.environ["SIM_OUT"], "w") as out:
        sim.append(subprocess.Popen(shlex.split(os.environ["LATE_SIM"]), stdout=out, stderr=subprocess.STDOUT))
late = threading.Thread(target=switch_on) if os.environ.get("LATE_SIM") else None
if late:
    late.start()
first = {"found": -1, "lost": -1}
with open(out_path, "w") as out:
    for line in child.stdout:
        out.write(line)
        fields = line.split()
        if len(fields) > 2 and fields[0] in first and first[fields[0]] < 0 and fields[2] == roku:
            first[fields[0]] = int((time.monotonic() - start) * 1000)
_, _, usage = os.wait4(child.pid, 0)
if late:
    late.join()
    for process in sim:
        process.terminate()
        process.wait()
print(first["found"], first["lost"], round((usage.ru_utime + usage.ru_stime) * 1000), usage.ru_maxrss)
PY
}

hits() { awk '/^canary connection/ { n++ } END { print n + 0 }' "$@"; }

echo "$(nproc) cores, $runs runs per attack, $attackers attacker addresses, ${seconds} s per run; times in ms from the probe's start"
printf '%-9s %4s %9s %8s %8s %11s %12s %12s %9s %9s\n' attack run found_ms lost_ms cpu_ms max_rss_kb canary_hits \
  store_bytes datagrams requests_per_address
for attack in "${attacks[@]}"; do
  for run in $(seq "$runs"); do
    home=$work/home-$attack-$run
    cp -r "$work/seed" "$home"
    before=$(hits "$work"/canary-*.out)
    peer_pid=
    run_seconds=$seconds
    if [ "$attack" = alias ] && [ -z "$smoke" ]; then run_seconds=36; fi
    run_addresses=("${addresses[@]}")
    if [ "$attack" = crowd ]; then run_addresses=("${crowd_addresses[@]}"); fi
    if [ "$attack" != none ]; then
      args=(lan --attack "$attack" --roku "$roku:8060" "${canaries[@]}" --roku-serial SIMBENCH --roku-udn "$udn"
            --alias-seconds 12)
      for address in "${run_addresses[@]}"; do args+=(--address "$address"); done
      start "$work/peer.out" 'ready' ip netns exec "$tv" python3 -u "$peer" "${args[@]}"
      peer_pid=${pids[-1]}
    fi
    # The crowd fills the services kept in the probe's first two passes.
    late_at=3
    if [ "$attack" = crowd ]; then late_at=8; fi
    read -r found lost cpu rss < <(timed_probe "$home" "$run_seconds" "$late_at")
    datagrams=0
    requests=0
    if [ -n "$peer_pid" ]; then
      kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
      read -r datagrams requests < <(awk -v n="${#run_addresses[@]}" '
        /^lan / { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
        END { printf "%d %.1f\n", v["answers"] + v["malformed"], v["requests"] / n }' "$work/peer.out")
    fi
    store=$(stat -c %s "$home/Pavonar/Documents/Tellmark_Device_Store.json")
    printf '%-9s %4s %9s %8s %8s %11s %12s %12s %9s %9s\n' "$attack" "$run" "$found" "$lost" "$cpu" "$rss" \
      $(( $(hits "$work"/canary-*.out) - before )) "$store" "$datagrams" "$requests"
    rm -rf "$home"
  done
done
