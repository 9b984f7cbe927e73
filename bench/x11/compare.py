#!/usr/bin/env python3
"""Whole-process comparison of X11 screen capture to 1280x720 4:2:0 JPEG pictures.

For each screen size an Xvfb runs x11-scene (moving content, a small area changing 30 or 2
times a second, or a still screen); then, one after the other on the same display,
pavonar-broadcast (30 frames a second at most, served to roku-sim, whose receiver connects a
second after the launch, as a Roku's channel does, and pulls 30 pictures a second), ffmpeg
(x11grab, mjpeg, one thread) with area averaging and again with fast_bilinear, its cheapest
sensible scaler (each output pixel from the few source pixels around its centre: most pixels
are never read, so thin lines and text strokes come and go), and GStreamer (ximagesrc with
use-damage=false, multi-tap bilinear scaling, I420, jpegenc, one thread each) in both orders:
scaling first and converting the small picture, or converting at full size first, capture it
for the same time, and once more with videoscale's default 2-tap bilinear, its cheapest
sensible scaler (scaling first). ximagesrc's damage path (its default) reads each damaged
rectangle with a request of its own, which on a moving scene costs it far more than reading
the whole screen once, so it runs without. Every peer but the fast_bilinear and 2-tap rows
averages every source pixel, as ours does. ffmpeg's quantiser (or bit rate, where no whole
quantiser comes within 5 %) and jpegenc's quality are calibrated on the moving scene until
their pictures are within 5 % of ours in size. Ours runs with its usual logging; its pictures
are those its encoder delivered (the encoder's output lines with status 0 and no flags,
counted in its log file, which keeps every line), and the receiver's count of new pictures is
shown beside them.
Figures per run: pictures made per second (ours: while its receiver was there, from its
first request on), CPU per picture (user + system, the whole process) over the steady window
after start-up (whole-run figures favour the peer that starts cheaper) and over the whole run,
CPU share of a core, the X server's extra CPU per picture (beyond what the scene
alone costs it), peak resident memory and bytes per picture; the ratios put each peer beside
pavonar-broadcast of the same run.
"""
import argparse
import datetime
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_of(pid):
    """CPU seconds (user + system) a running process has used."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def peak_kb(pid):
    """The peak resident memory of a running process since its exec (VmHWM); the resource
    usage of a child would also count the harness's pages the fork shared before the exec."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_measured(cmd, env, seconds, xvfb_pid, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                 stop_after=None, pass_fds=(), count_pictures=None, started=None):
    """Runs cmd to its end (or SIGINT after stop_after seconds); returns wall time, CPU seconds,
    peak RSS in KB, the X server's CPU seconds meanwhile, the exit status, and the steady
    window: from the end of start-up to shortly before the planned end, its CPU seconds
    ("window_cpu"), its length, its wall-clock ends ("window_wall", to count pictures by log
    times) and, with `count_pictures` (asked at the window's two ends), the pictures made in
    it. Start-up is a quarter of the run (half a second at least) from the start or, with
    `started`, from when `started()` first says the program is ready (its screen opened), so
    that opening it is left out as it is for a peer whose cast is opened beforehand."""
    x_before = cpu_of(xvfb_pid)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
                            pass_fds=pass_fds)
    deadline = start + (stop_after if stop_after else seconds + 30)
    warm_up = max(0.5, seconds / 4)
    margin = max(0.2, min(1.0, seconds / 10))
    base = None if started else start
    window = []  # (monotonic, wall clock, CPU seconds, pictures): its start, then its end
    peak = 0
    status = None

    def look(cpu=None):
        pictures = count_pictures() if count_pictures else None
        return (time.monotonic(), time.time(), cpu_of(proc.pid) if cpu is None else cpu, pictures)

    while status is None:
        pid, st, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            status = os.waitstatus_to_exitcode(st)
            break
        try:
            peak = max(peak, peak_kb(proc.pid))
        except (FileNotFoundError, ProcessLookupError):
            pass
        now = time.monotonic()
        if base is None and started():
            base = now
        try:
            if base is not None and len(window) == 0 and now >= base + warm_up:
                window.append(look())
            elif len(window) == 1 and now >= base + seconds - margin:
                window.append(look())
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
        if time.monotonic() > deadline:
            proc.send_signal(signal.SIGINT)
            deadline = time.monotonic() + 10
            stop_after = None
        time.sleep(0.02)
    proc.returncode = status
    wall = time.monotonic() - start
    cpu = usage.ru_utime + usage.ru_stime
    if len(window) == 1:  # it ended before the window's planned end: the window ends with it
        window.append(look(cpu))
    m = {"wall": wall, "cpu": cpu, "peak_kb": peak, "x_cpu": cpu_of(xvfb_pid) - x_before,
         "status": status, "steady": float("nan"), "window_cpu": float("nan"),
         "window_seconds": 0.0, "window_wall": None, "window_pictures": None}
    if len(window) == 2 and window[1][0] > window[0][0]:
        (t0, w0, c0, p0), (t1, w1, c1, p1) = window
        m.update(steady=(c1 - c0) / (t1 - t0), window_cpu=c1 - c0, window_seconds=t1 - t0,
                 window_wall=(w0, w1))
        if p0 is not None and p1 is not None:
            m["window_pictures"] = p1 - p0
    return m


def log_time(line):
    """The wall-clock time a log line of ours was written, or None."""
    try:
        return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
    except ValueError:
        return None


def delivered_between(lines, window_wall):
    """The pictures ours' encoder delivered within the steady window, by its log's times."""
    if not window_wall:
        return None
    begin, end = window_wall
    return sum(1 for line in lines if DELIVERED in line and begin <= (log_time(line) or 0) < end)


def log_says(path, text, after=0):
    """A `started` test for run_measured: whether the log file at `path` has `text` yet,
    beyond its first `after` bytes (those of an earlier run)."""
    def check():
        try:
            with open(path, "rb") as f:
                f.seek(after)
                return text.encode() in f.read()
        except FileNotFoundError:
            return False
    return check


def per_picture_ms(m):
    """CPU ms per picture over the steady window (NaN where it made none there)."""
    pictures = m.get("window_pictures")
    return 1000 * m["window_cpu"] / pictures if pictures else float("nan")


# What ours logs once its sources are open and the broadcast begins.
SOURCES_OPEN = "Broadcasting video from"


# The encoder's output line for a picture it delivered: status 0, no flags (a failed or
# dropped picture says so in both).
DELIVERED = "compressionOutputCallback called with status 0 infoFlags 0"


def count_jpegs(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.count(b"\xff\xd8\xff"), len(data)


def pictures_in(path):
    """The JPEG pictures a peer has written to `path` so far."""
    return count_jpegs(path)[0] if os.path.exists(path) else 0


def serving_seconds(lines):
    """How long pavonar-broadcast served a receiver, from its log lines: from the receiver's
    first request (nothing is encoded before it) to the last line. None when unknown."""
    first = next((log_time(line) for line in lines if "User-Agent: " in line), None)
    last = next((log_time(line) for line in reversed(lines) if log_time(line) is not None), None)
    return last - first if first is not None and last is not None and last > first else None


def received_progress(m, received):
    """What the receiver's last "frames" line says: bytes per picture (which stand for the
    size of ours) and the new pictures it got."""
    m["bytes"] = 0
    m["received"] = 0
    if received:
        last = dict(zip(received[-1][0::2], received[-1][1::2]))
        pictures = int(last["frames"])
        m["bytes"] = int(last["bytes"]) / pictures if pictures else 0
        m["received"] = int(last.get("distinct_frames", 0))


def start_xvfb(width, height, who):
    """An Xvfb of that size on a display number it picks itself: (process, DISPLAY text)."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("%s: Xvfb did not start" % who)
        number += chunk
    os.close(read_end)
    return proc, ":" + number.decode().strip()


class Display:
    def __init__(self, width, height):
        self.proc, self.name = start_xvfb(width, height, "x11 bench")
        self.scene = None

    def show(self, build, scene):
        self.hide()
        env = dict(os.environ, DISPLAY=self.name)
        self.scene = subprocess.Popen([os.path.join(build, "bench", "x11-scene"), scene], env=env,
                                      stdout=subprocess.PIPE, text=True)
        if self.scene.stdout.readline().strip() != "ready":
            raise SystemExit("x11 bench: x11-scene did not start")

    def hide(self):
        if self.scene:
            self.scene.terminate()
            self.scene.wait()
            self.scene = None

    def close(self):
        self.hide()
        self.proc.terminate()
        self.proc.wait()


class Runner:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.build = args.build
        self.fps = 30

    # ----- pavonar-broadcast with roku-sim pulling 30 pictures a second
    def ours(self, display, seconds, build=None):
        build = build or self.build
        home = tempfile.mkdtemp(dir=self.work)
        address = "127.%d.%d.9" % (random.randint(20, 219), random.randint(1, 250))
        os.makedirs(os.path.join(home, "settings"))
        db = sqlite3.connect(os.path.join(home, "settings", "group.pavonar.sqlite"))
        db.execute("CREATE TABLE defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL)")
        # The picture quality is left unset, as on a first run.
        db.executemany("INSERT INTO defaults VALUES (?, ?)",
                       [("roku.deviceID", '"%s"' % address), ("roku.audio", "false")])
        db.commit()
        db.close()
        sim_log = open(os.path.join(home, "sim.log"), "w+")
        sim = subprocess.Popen([os.path.join(self.build, "bin", "roku-sim"), "--address", address,
                                "--fps", "30", "--no-sound", "--receiver-delay-ms", "1000"],
                               stdout=sim_log, stderr=subprocess.STDOUT)
        for _ in range(100):
            sim_log.seek(0)
            if "listening" in sim_log.read():
                break
            time.sleep(0.02)
        env = dict(os.environ, DISPLAY=display.name, PAVONAR_HOME=home)
        env.pop("PAVONAR_VERBOSE", None)
        log_path = os.path.join(home, "broadcast.log")
        with open(log_path, "w") as log:
            m = run_measured([os.path.join(build, "bin", "pavonar-broadcast"), "--video",
                              "x11@%d" % self.fps, "--audio", "none", "--duration", str(seconds)],
                             env, seconds, display.proc.pid, stderr=log,
                             started=log_says(os.path.join(home, "state", "pavonar-broadcast.log"),
                                              SOURCES_OPEN))
        sim.terminate()
        sim.wait()
        sim_log.seek(0)
        received = [l.split() for l in sim_log if l.startswith("frames ")]
        sim_log.close()
        with open(log_path, errors="replace") as log:
            text = log.read()
        if m["status"] != 0:
            raise SystemExit("x11 bench: pavonar-broadcast failed:\n" + text[-2000:])
        # The log file keeps the per-picture lines the terminal does not show.
        m["frames"] = 0
        lines = []
        for name in ("pavonar-broadcast.log.1", "pavonar-broadcast.log"):
            path = os.path.join(home, "state", name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    lines += f.read().splitlines()
        m["frames"] = sum(DELIVERED in line for line in lines)
        m["window_pictures"] = delivered_between(lines, m["window_wall"])
        m["serving"] = serving_seconds(lines)
        received_progress(m, received)
        return m

    # ----- libyuv's ARGB scaling pass (bilinear at 1.5:1), the conversion and the JPEG encode
    # of the same screen, alone, and our transfer session with the same encode: CPU ms per
    # picture
    def floor(self, display):
        out = subprocess.run([os.path.join(self.build, "bench", "x11-floor"), "50"],
                             env=dict(os.environ, DISPLAY=display.name), capture_output=True,
                             text=True)
        if out.returncode != 0 or not out.stdout.startswith("argb_floor_ms"):
            raise SystemExit("x11 bench: x11-floor failed: " + out.stderr)
        fields = out.stdout.split()
        return float(fields[1]), float(fields[5])

    # ----- ffmpeg x11grab with scaler `flags`; `setting` is ("q", quantiser) or ("b", bits a
    # second)
    def ffmpeg(self, display, seconds, setting, flags="area"):
        out = os.path.join(self.work, "ffmpeg.mjpeg")
        if os.path.exists(out):
            os.unlink(out)
        w, h = display.size
        kind, value = setting
        rate = ["-q:v", str(value)] if kind == "q" else ["-b:v", str(int(value))]
        cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "1",
               "-filter_threads", "1", "-f", "x11grab", "-framerate", str(self.fps), "-draw_mouse", "0",
               "-video_size", "%dx%d" % (w, h), "-i", display.name, "-t", str(seconds),
               "-vf", "scale=1280:720:flags=%s:out_range=pc,format=yuvj420p" % flags, "-c:v", "mjpeg",
               "-threads", "1"] + rate + ["-y", "-f", "mjpeg", out]
        m = run_measured(cmd, os.environ, seconds, display.proc.pid,
                         count_pictures=lambda: pictures_in(out))
        if m["status"] != 0:
            raise SystemExit("x11 bench: ffmpeg failed: " + " ".join(cmd))
        m["frames"], size = count_jpegs(out)
        m["bytes"] = size / m["frames"] if m["frames"] else 0
        return m

    # ----- GStreamer ximagesrc, scaling first (order "scale") or converting first ("convert"),
    # with videoscale's `method`
    def gstreamer(self, display, seconds, quality, order, method="bilinear2"):
        out = os.path.join(self.work, "gst.mjpeg")
        if os.path.exists(out):
            os.unlink(out)
        scale = ("videoscale n-threads=1 method=%s ! "
                 "video/x-raw,width=1280,height=720,pixel-aspect-ratio=1/1 ! " % method)
        convert = "videoconvert n-threads=1 ! video/x-raw,format=I420 ! "
        steps = scale + convert if order == "scale" else convert + scale
        pipeline = ("ximagesrc display-name=%s show-pointer=false use-damage=false ! "
                    "video/x-raw,framerate=%d/1 ! "
                    "%sjpegenc quality=%d ! filesink location=%s"
                    % (display.name, self.fps, steps, quality, out))
        cmd = ["gst-launch-1.0", "-q", "-e"] + pipeline.split()
        m = run_measured(cmd, os.environ, seconds, display.proc.pid, stop_after=seconds,
                         count_pictures=lambda: pictures_in(out))
        if m["status"] not in (0, -signal.SIGINT, 130):
            raise SystemExit("x11 bench: gst-launch-1.0 failed: " + pipeline)
        m["frames"], size = count_jpegs(out)
        m["bytes"] = size / m["frames"] if m["frames"] else 0
        return m


def calibrate(measure, low, high, target, bigger_with_higher):
    """The setting in [low, high] whose pictures come nearest `target` bytes (sizes grow
    monotonically with the setting), by bisection on short runs; with the size it gave."""
    best = None
    while low <= high:
        mid = (low + high) // 2
        size = measure(mid)
        if best is None or abs(size - target) < abs(best[1] - target):
            best = (mid, size)
        if (size < target) == bigger_with_higher:
            low = mid + 1
        else:
            high = mid - 1
    return best


def close_enough(size, target):
    return target > 0 and abs(size / target - 1) <= 0.05


def calibrate_ffmpeg(runner, display, seconds, target, fps, flags):
    """A whole quantiser when one comes within 5 % of `target`; else a bit rate, corrected
    by the sizes it gives until it does (or three tries are spent)."""
    q, size = calibrate(lambda q: runner.ffmpeg(display, seconds, ("q", q), flags)["bytes"], 2,
                        31, target, False)
    if close_enough(size, target):
        return ("q", q)
    bits = target * 8 * fps
    for _ in range(3):
        size = runner.ffmpeg(display, seconds, ("b", bits), flags)["bytes"]
        if close_enough(size, target) or size <= 0:
            break
        bits *= target / size
    return ("b", bits)


def nudge_ffmpeg(setting, size, target):
    kind, value = setting
    if kind == "b":
        return ("b", value * target / size)
    return ("q", min(31, value + 1) if size > target else max(2, value - 1))


def nudge_quality(quality, size, target):
    step = max(1, round(abs(size / target - 1) * 40))
    return max(5, quality - step) if size > target else min(100, quality + step)


def matched_run(run, setting, target, adjust, nudge):
    """The run with `setting` and, when `adjust` and its pictures are not within 5 % of
    `target`, up to two more with nudged settings; the closest run and its setting."""
    best = None
    for _ in range(3 if adjust else 1):
        m = run(setting)
        if best is None or abs(m["bytes"] - target) < abs(best[0]["bytes"] - target):
            best = (m, setting)
        if not adjust or m["bytes"] <= 0 or close_enough(m["bytes"], target):
            break
        setting = nudge(setting, m["bytes"], target)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--sizes", default="1280x720,1920x1080,3840x2160")
    parser.add_argument("--scenes", default="moving,small,blink,still")
    parser.add_argument("--peers", default="ffmpeg,gstreamer")
    parser.add_argument("--also-build", help="another build folder whose pavonar-broadcast runs "
                        "beside this one's (before and after a change, in one run)")
    parser.add_argument("--smoke", action="store_true",
                        help="one short run of each, no calibration: checks that the bench works")
    args = parser.parse_args()
    peers = [p for p in args.peers.split(",") if p]
    seconds = args.seconds

    work = tempfile.mkdtemp()
    rows = []
    try:
        runner = Runner(args, work)
        for size in args.sizes.split(","):
            w, h = (int(v) for v in size.split("x"))
            display = Display(w, h)
            display.size = (w, h)
            try:
                # ffmpeg's scalers: area averaging, as ours; fast_bilinear, its cheapest.
                ffmpeg_scalers = ["area", "fast_bilinear"]
                # GStreamer's: multi-tap bilinear (every pixel averaged) in both orders of
                # scaling and conversion; its default 2-tap bilinear, its cheapest sensible one.
                gst_variants = [("scale", "bilinear2", "gst scale>convert"),
                                ("convert", "bilinear2", "gst convert>scale"),
                                ("scale", "bilinear", "gst bilinear s>c")]
                settings = {"area": ("q", 5), "fast_bilinear": ("q", 5)}
                settings.update({label: 85 for _, _, label in gst_variants})
                for scene in args.scenes.split(","):
                    display.show(args.build, scene)
                    # What the scene alone costs the X server.
                    x0 = cpu_of(display.proc.pid)
                    time.sleep(min(2.0, seconds / 2))
                    x_rate = (cpu_of(display.proc.pid) - x0) / min(2.0, seconds / 2)
                    floor, alone = runner.floor(display)
                    print("%-10s %-7s alone: libyuv ARGB scaling + conversion + encode %.2f ms, "
                          "our transfer + encode %.2f ms" % (size, scene, floor, alone))
                    # A second more for ours: its receiver connects a second after the start.
                    ours_seconds = int(max(1, seconds)) + 1
                    results = {"pavonar": runner.ours(display, ours_seconds)}
                    if args.also_build:
                        results["pavonar other"] = runner.ours(display, ours_seconds,
                                                               args.also_build)
                    if scene == "moving" and not args.smoke:
                        target = results["pavonar"]["bytes"]
                        short = 2
                        if "ffmpeg" in peers:
                            for flags in ffmpeg_scalers:
                                settings[flags] = calibrate_ffmpeg(runner, display, short, target,
                                                                   runner.fps, flags)
                        if "gstreamer" in peers:
                            for order, method, label in gst_variants:
                                settings[label] = calibrate(
                                    lambda q: runner.gstreamer(display, short, q, order,
                                                               method)["bytes"],
                                    5, 100, target, True)[0]
                    # Short runs see another stretch of the scene than a whole one: where a
                    # whole run's pictures are not within 5 % of ours, the setting is moved
                    # and the run made again (twice at most), the closest kept.
                    adjust = scene == "moving" and not args.smoke
                    target = results["pavonar"]["bytes"]
                    for flags in ffmpeg_scalers if "ffmpeg" in peers else []:
                        m, settings[flags] = matched_run(
                            lambda setting: runner.ffmpeg(display, seconds, setting, flags),
                            settings[flags], target, adjust, nudge_ffmpeg)
                        kind, value = settings[flags]
                        name = "ffmpeg %s %s" % ("fast_bil" if flags == "fast_bilinear" else flags,
                                                 "q%d" % value if kind == "q"
                                                 else "%dkbit/s" % (value / 1000))
                        results[name] = m
                    if "gstreamer" in peers:
                        for order, method, label in gst_variants:
                            m, settings[label] = matched_run(
                                lambda q: runner.gstreamer(display, seconds, q, order, method),
                                settings[label], target, adjust, nudge_quality)
                            results["%s q%d" % (label, settings[label])] = m
                    ours = None
                    for tool, m in results.items():
                        x_extra = max(0.0, m["x_cpu"] - x_rate * m["wall"])
                        # Ours makes pictures only while its receiver is there, which comes a
                        # second after the start: its rates count that time.
                        span = m.get("serving") or m["wall"]
                        row = {"size": size, "scene": scene, "tool": tool, "fps": m["frames"] / span,
                               "got": m["received"] / span if "received" in m else float("nan"),
                               "ms": per_picture_ms(m),
                               "run_ms": 1000 * m["cpu"] / m["frames"] if m["frames"] else float("nan"),
                               "core": 100 * m["cpu"] / m["wall"], "steady": 100 * m["steady"],
                               "x_ms": 1000 * x_extra / m["frames"] if m["frames"] else float("nan"),
                               "x_core": 100 * x_extra / m["wall"],
                               "mb": m["peak_kb"] / 1024, "kb": m["bytes"] / 1024}
                        row["floor"] = row["ms"] / floor
                        if ours is None:
                            ours = row
                        row["cpu_ratio"] = row["steady"] / ours["steady"] if ours["steady"] > 0 else float("nan")
                        row["pic_ratio"] = row["ms"] / ours["ms"] if ours["ms"] > 0 else float("nan")
                        row["size_ratio"] = row["kb"] / ours["kb"] if ours["kb"] > 0 else float("nan")
                        row["mem_ratio"] = row["mb"] / ours["mb"]
                        rows.append(row)
                        print_row(row, header=len(rows) == 1)
            finally:
                display.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print("fps: pictures made per second (ours: delivered by the encoder while its receiver was there,")
    print("from its first request on; a still screen makes none, the receiver keeps getting the last")
    print("one). got/s: new pictures ours' receiver got per second (it asks 30 times a second, so it")
    print("misses some). ffmpeg area averages every pixel, fast_bil is its fast_bilinear scaler; GStreamer's")
    print("ximagesrc runs with use-damage=false, its videoscale with multi-tap bilinear (bilinear2) in both")
    print("orders and with its default 2-tap bilinear (s>c: scaling first). ms/pic: CPU (user + system,")
    print("whole process) per picture over the steady window, from the end of start-up (a quarter of the")
    print("run after the start, for ours after its screen source opened) to shortly before the end, the")
    print("pictures counted there (ours by its log's times); run ms/pic: the whole run's CPU per picture,")
    print("start-up included; argbfl: ms/pic divided by the CPU of libyuv's ARGB scaling pass asked for box")
    print("filtering (which is bilinear at reductions under 2:1 and skips pixels at 3:1), the 4:2:0")
    print("conversion and the JPEG encode (quality 50) of the same screen alone (x11-floor);")
    print("core%: CPU share of one core over the whole run, steady%: over the steady window;")
    print("X ms/pic and X core%: the X server's CPU beyond what the scene alone costs it (whole run);")
    print("MB: peak RSS; KB: bytes per picture. cpu x and mem x: steady% and MB of the row divided by")
    print("pavonar's of the same size and scene; pic x and size x: ms/pic and KB likewise (moving scenes).")

def print_row(row, header):
    if header:
        print("%-10s %-7s %-22s %6s %6s %8s %8s %6s %7s %7s %8s %7s %7s %7s %6s %6s %6s %6s" % (
            "size", "scene", "tool", "fps", "got/s", "ms/pic", "run ms", "argbfl", "core%", "steady%",
            "X ms/pic", "X core%", "MB", "KB", "cpu x", "pic x", "size x", "mem x"))
    print("%-10s %-7s %-22s %6.1f %6.1f %8.2f %8.2f %6.2f %7.2f %7.2f %8.2f %7.2f %7.1f %7.1f %6.2f %6.2f %6.2f %6.2f" % (
        row["size"], row["scene"], row["tool"], row["fps"], row["got"], row["ms"], row["run_ms"], row["floor"],
        row["core"],
        row["steady"], row["x_ms"], row["x_core"], row["mb"], row["kb"], row["cpu_ratio"],
        row["pic_ratio"], row["size_ratio"], row["mem_ratio"]))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
