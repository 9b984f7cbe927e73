#!/usr/bin/env bash
# Peak resident memory of pavonar-broadcast while it mirrors at 30 frames per second with a
# receiver pulling frames as fast as it can (wrk, one kept-alive connection) and the sound
# stream open. Usage: bench/broadcast/memory.sh [seconds] [video source]
#   bench/broadcast/memory.sh --smoke   two seconds, to show that it works (figures not judged)
# Needs wrk, curl and sqlite3.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
seconds=${1:-60}
[ "$seconds" = --smoke ] && seconds=2
video=${2:-synthetic:1920x1080@30,nv12}

for tool in wrk curl sqlite3; do
  command -v $tool >/dev/null || { echo "memory bench: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done
if [ -z "${BENCH_NO_BUILD:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja
  cmake --build "$build" --target pavonar-broadcast >/dev/null
fi

home=$(mktemp -d)
pid=""; audio_pid=""
trap 'kill $pid $audio_pid 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/settings"
sqlite3 "$home/settings/group.pavonar.sqlite" \
  "CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL);
   INSERT OR REPLACE INTO defaults VALUES ('roku.audio','true'),('roku.quality','50'),('roku.audioDelay','750');"

# Verbose: the frames are counted from the per-frame lines below.
PAVONAR_VERBOSE=1 PAVONAR_HOME="$home" "$build/bin/pavonar-broadcast" --video "$video" --audio synthetic \
  --duration $((seconds + 5)) 2> "$home/broadcast.log" &
pid=$!
for _ in $(seq 100); do grep -q 'Proxy server started on port' "$home/broadcast.log" && break; sleep 0.1; done
port=$(grep -o 'Proxy server started on port [0-9]*' "$home/broadcast.log" | awk '{print $NF}')
[ -n "$port" ] || { echo "memory bench: the broadcast did not start" >&2; cat "$home/broadcast.log" >&2; exit 1; }

# The sound stream, read and thrown away while the pictures are pulled.
curl -s -N "http://127.0.0.1:$port/audio.wav" > /dev/null &
audio_pid=$!
wrk -t1 -c1 -d"${seconds}s" "http://127.0.0.1:$port/" | grep -E 'Requests/sec'
hwm=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
frames=$(grep -c 'compressionOutputCallback called' "$home/broadcast.log" || true)
echo "video $video for $seconds s: frames encoded $frames, peak RSS $((hwm / 1024)) MB, RSS now $((rss / 1024)) MB"
