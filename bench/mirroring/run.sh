#!/usr/bin/env bash
# Mirroring to the simulated Roku: distinct frames per second that reach the receiver and
# the latency from capture (the synthetic source's stamp) to the picture's arrival, for
# 30 and 60 frames-per-second sources at JPEG quality 50 and 100, with a receiver that asks
# again as soon as each answer is in ("max", about a thousand requests a second) and one
# that asks 30 times a second, as a Roku does ("30/s": it sees a new picture up to a
# request interval late). Sound is off, so the delay line that holds pictures back behind
# the sound plays no part. Then the time from capture to the frame being ready to serve
# (mirroring-ready-bench: the handler in process, its newest-frame slot watched), and the
# same for a broadcast's first picture, through the broadcast host as the program runs it
# (with the state it writes for the app's picker), over several broadcasts.
#
#   bench/mirroring/run.sh [SECONDS]      (default 12; the first 2 seconds are not counted)
#   bench/mirroring/run.sh --smoke        one short run (30 fps, quality 50, 30/s), not judged
# BUILD_DIR=<dir> picks the build folder (default build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-${BUILD:-$top/build}}
seconds=${1:-12}
rates=(30 60); qualities=(50 100); receivers=(max 30); firsts=15
if [ "$seconds" = --smoke ]; then seconds=4; rates=(30); qualities=(50); receivers=(30); firsts=2; fi
[ -x "$build/bin/pavonar-broadcast" ] && [ -x "$build/bin/roku-sim" ] &&
  [ -x "$build/bench/mirroring-ready-bench" ] ||
  { echo "mirroring bench: build first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

address="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).9"
# A settings suite: sound off, the quality, and the Roku's address when one is given.
settings() {  # home quality [address]
  local device=""
  [ -n "${3:-}" ] && device="('roku.deviceID','\"$3\"'),"
  mkdir -p "$1/settings"
  sqlite3 "$1/settings/group.pavonar.sqlite" \
    "CREATE TABLE defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL);
     INSERT INTO defaults VALUES $device('roku.audio','false'),('roku.quality','$2');"
}
printf '%-8s %-7s %-9s %9s %11s %9s %9s %9s\n' source quality receiver frames/s pictures/s \
  p50_ms p95_ms max_ms
for fps in "${rates[@]}"; do
  for quality in "${qualities[@]}"; do
   for receiver in "${receivers[@]}"; do
    home="$work/home-$fps-$quality-$receiver"
    settings "$home" "$quality" "$address"
    "$build/bin/roku-sim" --address "$address" --fps "${receiver/max/0}" --no-sound >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do grep -q "listening" "$work/sim.log" && break; sleep 0.1; done
    PAVONAR_HOME="$home" "$build/bin/pavonar-broadcast" --video "synthetic:1280x720@$fps" --audio none \
      --duration "$seconds" 2>"$work/broadcast.log" ||
      { echo "mirroring bench: the broadcast failed" >&2; tail "$work/broadcast.log" >&2; exit 1; }
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
    # Per-second lines after the warm-up: medians of the per-second figures, the worst max.
    awk -v fps="$fps" -v quality="$quality" -v receiver="$receiver" '
      /^frames / { n_f++; if (n_f > 2) { pics[++np] = $4 } }
      /^latency_ms / { n_l++; if (n_l > 2) { p50[++nl] = $3; p95[nl] = $5; if ($7 > mx) mx = $7; nf[nl] = $9 } }
      function median(a, n,   i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n ? a[int((n + 1) / 2)] : 0
      }
      END {
        if (nl == 0) { print "mirroring bench: no latency lines" > "/dev/stderr"; exit 1 }
        printf "%-8s %-7s %-9s %9.1f %11.1f %9.2f %9.2f %9.2f\n", fps "fps", quality,
               (receiver == "max" ? "max" : receiver "/s"), median(nf, nl), median(pics, np),
               median(p50, nl), median(p95, nl), mx
      }' "$work/sim.log"
   done
  done
done

# What this program controls: from capture to the frame ready to serve, in process.
echo
printf '%-8s %-7s %12s %9s %9s %9s\n' source quality ready_frames p50_ms p95_ms max_ms
for fps in "${rates[@]}"; do
  for quality in "${qualities[@]}"; do
    home="$work/ready-$fps-$quality"
    settings "$home" "$quality"
    PAVONAR_HOME="$home" "$build/bench/mirroring-ready-bench" "$((seconds < 10 ? seconds : 10))" \
      "synthetic:1280x720@$fps" 2>"$work/ready.log" >"$work/ready.out" ||
      { echo "mirroring bench: the in-process run failed" >&2; tail "$work/ready.log" >&2; exit 1; }
    awk -v fps="$fps" -v quality="$quality" '/^ready_ms/ {
      printf "%-8s %-7s %12s %9s %9s %9s\n", fps "fps", quality, $9, $3, $5, $7 }' "$work/ready.out"
  done
done

# A broadcast's first picture: from its capture to its being ready to serve.
echo
home="$work/first"
settings "$home" 50
for _ in $(seq "$firsts"); do
  PAVONAR_HOME="$home" "$build/bench/mirroring-ready-bench" --first "synthetic:1280x720@30" \
    2>"$work/first.log" ||
    { echo "mirroring bench: the first-picture run failed" >&2; tail "$work/first.log" >&2; exit 1; }
done >"$work/first.out"
sort -n -k2 "$work/first.out" | awk '{ v[++n] = $2 } END {
  printf "first picture ready (30fps, quality 50, %d broadcasts): p50 %.2f ms, max %.2f ms\n",
         n, v[int((n + 1) / 2)], v[n] }'
