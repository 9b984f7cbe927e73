#!/usr/bin/env bash
# Encoder benchmark beside ffmpeg: builds media_bench, writes its frames as raw video, runs
# the benchmarks, times ffmpeg (one thread) doing the same scale and JPEG encode of the same
# frames, and prints both side by side.
#
#   bench/media/run.sh                 (BUILD_DIR=<dir> to reuse a build folder,
#                                       BENCH_NO_BUILD=1 to use it as it is)
#   bench/media/run.sh --smoke         every benchmark once, briefly, and ffmpeg on one input
#                                      when it is installed: shows that it works, not judged
#
# Needs python3 and ffmpeg (apt-get install ffmpeg).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
min_time="${MIN_TIME:-1}"
repetitions=3
smoke=0
if [ "${1:-}" = --smoke ]; then smoke=1; min_time=0.01; repetitions=1; fi

command -v python3 >/dev/null || { echo "run.sh: python3 is missing" >&2; exit 1; }
if ! command -v ffmpeg >/dev/null; then
  if [ $smoke = 0 ]; then
    echo "run.sh: ffmpeg is missing (apt-get install ffmpeg)" >&2
    exit 1
  fi
  echo "run.sh: without ffmpeg (apt-get install ffmpeg for the comparison)"
fi

if [ -z "${BENCH_NO_BUILD:-}" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DPAVONAR_WITH_QT=OFF -DPAVONAR_BUILD_TESTS=OFF \
      -DPAVONAR_BUILD_FUZZ=OFF >/dev/null
  fi
  nice cmake --build "$build" --target media_bench -j4 >/dev/null
fi
bench="$build/bin/media_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write-frames="$work" >"$work/inputs.txt"

echo "== media_bench (one thread)"
"$bench" --benchmark_min_time="$min_time" --benchmark_repetitions=$repetitions \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/bench.json" \
  --benchmark_out_format=json

command -v ffmpeg >/dev/null || exit 0
echo "== ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3), -threads 1"
python3 - "$work" "$smoke" <<'PY'
import json, os, re, subprocess, sys

work = sys.argv[1]
smoke = sys.argv[2] == "1"
# With one repetition there are no aggregates: the single run stands for the median.
bench = {b["run_name"]: b for b in json.load(open(os.path.join(work, "bench.json")))["benchmarks"]
         if b.get("aggregate_name", "median") == "median"}

def letterbox(sw, sh, fw=1280, fh=720):
    if sw * fh > sh * fw:
        w, h = fw, max(1, sh * fw // sw)
    else:
        w, h = max(1, sw * fh // sh), fh
    return w, h, (fw - w) // 2, (fh - h) // 2

def ffmpeg(name, w, h, fmt, orientation, q, loops, output):
    turned = orientation in (6, 8)
    pw, ph = (h, w) if turned else (w, h)
    lw, lh, x, y = letterbox(pw, ph)
    filters = []
    if turned:
        filters.append("transpose=%d" % (1 if orientation == 8 else 2))
    in_range = "tv" if fmt == "nv12" else "pc"
    filters.append("scale=%d:%d:flags=area:in_range=%s:out_range=pc" % (lw, lh, in_range))
    if (lw, lh) != (1280, 720):
        filters.append("pad=1280:720:%d:%d:black" % (x, y))
    filters.append("format=yuvj420p")
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", "1",
           "-filter_threads", "1", "-filter_complex_threads", "1",
           "-stream_loop", str(loops), "-f", "rawvideo", "-pix_fmt", fmt,
           "-s", "%dx%d" % (w, h), "-framerate", "30", "-i", os.path.join(work, name + ".raw"),
           "-vf", ",".join(filters), "-fps_mode", "passthrough", "-c:v", "mjpeg",
           "-threads", "1", "-qmin", "1", "-q:v", str(q)] + output
    err = subprocess.run(cmd, capture_output=True, text=True, check=True).stderr
    m = re.search(r"bench: utime=([\d.]+)s stime=([\d.]+)s", err)
    return float(m.group(1)) + float(m.group(2))

rows = []
for line in open(os.path.join(work, "inputs.txt")).readlines()[:1 if smoke else None]:
    name, w, h, fmt, orientation, frames = line.split()
    w, h, orientation, frames = int(w), int(h), int(orientation), int(frames)
    # ffmpeg's quantiser scale that gives about the same JPEG size as ours.
    sizes = {}
    for q in ((5,) if smoke else (1, 2, 3, 4, 5, 6, 8, 10, 13, 16)):
        out = os.path.join(work, "calibrate.mjpeg")
        ffmpeg(name, w, h, fmt, orientation, q, 0, ["-y", "-f", "mjpeg", out])
        sizes[q] = os.path.getsize(out) / frames
    for quality in (50, 100):
        key = "%s/q%d" % (name, quality)
        newer, chain, older = (bench["%s/%s" % (p, key)] for p in ("newer", "chain", "older"))
        target = newer["bytes"]
        q = min(sizes, key=lambda k: abs(sizes[k] - target))
        # Per frame without start-up: the difference of a long and a short run, each the
        # best of three.
        short_loops, long_loops = (1, 2) if smoke else (1, 7)
        best = lambda loops: min(ffmpeg(name, w, h, fmt, orientation, q, loops, ["-f", "null", "-"])
                                 for _ in range(1 if smoke else 3))
        t_short, t_long = best(short_loops), best(long_loops)
        ff_ms = (t_long - t_short) * 1000 / ((long_loops - short_loops) * frames)
        rows.append((key, newer, chain, older, ff_ms, q, sizes[q]))

print()
print("%-28s %8s %8s %6s %8s %9s %7s %9s %9s %12s %12s" % (
    "input/quality", "newer", "chain", "n/c", "older", "ffmpeg", "ff/new",
    "KB newer", "KB ff", "newer alloc", "older alloc"))
for key, newer, chain, older, ff_ms, q, ff_size in rows:
    def alloc(b):
        return "%g/%g" % (b["news"], b.get("lib_mallocs", float("nan")))
    print("%-28s %7.2fms %7.2fms %5.2fx %7.2fms %8.2fms %6.1fx %9.1f %9.1f %12s %12s" % (
        key, newer["cpu_time"], chain["cpu_time"], newer["cpu_time"] / chain["cpu_time"],
        older["cpu_time"], ff_ms, ff_ms / newer["cpu_time"], newer["bytes"] / 1024,
        ff_size / 1024, alloc(newer), alloc(older)))
print()
print("CPU time per frame, one thread (ours: median of 3 runs; ffmpeg: best of 3).")
print("newer = rotation + letterbox transfer + compression session; chain = bare libyuv box")
print("scale + conversion + TurboJPEG from planes; older = image + bitmap context draw + JPEG of")
print("the context; ffmpeg = same turn, scale (flags=area) and pad, mjpeg at the quantiser")
print("(q:v) whose size is nearest ours. alloc = allocations per frame after warm-up: ours")
print("(operator new) / the C libraries' own mallocs (libjpeg-turbo's per-image pools, libyuv's")
print("scaling rows).")
PY
