#!/usr/bin/env python3
"""Does the receiver get the screen as it is now? Two figures of pavonar-broadcast's X11 path.

late:   a still 1920x1080 desktop (x11-scene still); roku-sim's receiver channel comes up
        2.5 s after its launch, as a Roku's does; the time from its first request to the
        first picture of the screen (roku-sim's "first-screen" line), without and with
        "roku.quality"; then the broadcast's share of a core over 5 s of still screen
        while the receiver goes on asking 30 times a second.
bursts: a 3840x2160 screen captured with x11@120 while a receiver pulls 30 pictures a
        second; each burst paints the middle half of the screen 15 times in a row, 8 ms
        apart, in new colours; 0.5 s after the last change the served picture is fetched and
        its middle compared with the last colour. A burst whose picture differs is stale. One
        burst first warms the encoder up and is not counted.
idle:   the broadcast's share of a core on a still screen before any receiver came.

    bench/x11/owed.py [--build DIR] [--broadcast PROGRAM] [--bursts N] [--smoke]

DIR defaults to BUILD_DIR or build/. PROGRAM defaults to DIR/bin/pavonar-broadcast, so an older build's program can be measured
with this build's roku-sim and x11-scene. Needs Xvfb and ImageMagick's convert (to read the
colour of a picture). --smoke: one late run and two bursts, to show that it works.
"""
import argparse
import http.client
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from compare import cpu_of, start_xvfb  # bench/x11


class Display:
    def __init__(self, width, height, build, scene):
        self.proc, self.name = start_xvfb(width, height, "owed bench")
        self.width, self.height = width, height
        self.scene = subprocess.Popen([os.path.join(build, "bench", "x11-scene"), scene],
                                      env=dict(os.environ, DISPLAY=self.name), stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        if self.scene.stdout.readline().strip() != "ready":
            raise SystemExit("owed bench: x11-scene did not start")

    def paint(self, colour, x, y, w, h):
        self.scene.stdin.write("%06x %d %d %d %d\n" % (colour, x, y, w, h))
        self.scene.stdin.flush()
        if self.scene.stdout.readline().strip() != "ok":
            raise SystemExit("owed bench: x11-scene stopped painting")

    def close(self):
        self.scene.kill()
        self.scene.wait()
        self.proc.terminate()
        self.proc.wait()


def seed_settings(home, values):
    os.makedirs(os.path.join(home, "settings"), exist_ok=True)
    db = sqlite3.connect(os.path.join(home, "settings", "group.pavonar.sqlite"))
    db.execute("CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL)")
    db.executemany("INSERT OR REPLACE INTO defaults VALUES (?, ?)", list(values.items()))
    db.commit()
    db.close()


def wait_for(path, pattern, timeout):
    regex = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            for line in f:
                match = regex.search(line)
                if match:
                    return match
        time.sleep(0.05)
    return None


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def late(args, work, quality):
    display = Display(1920, 1080, args.build, "still")
    home = tempfile.mkdtemp(dir=work)
    address = "127.%d.%d.11" % (random.randint(20, 219), random.randint(1, 250))
    values = {"roku.deviceID": '"%s"' % address, "roku.audio": "false"}
    if quality is not None:
        values["roku.quality"] = str(quality)
    seed_settings(home, values)
    sim_log = os.path.join(home, "sim.log")
    with open(sim_log, "w") as out:
        sim = subprocess.Popen([os.path.join(args.build, "bin", "roku-sim"), "--address", address, "--no-ssdp",
                                "--no-sound", "--fps", "30", "--receiver-delay-ms", "2500"],
                               stdout=out, stderr=subprocess.STDOUT)
    try:
        if not wait_for(sim_log, "listening on", 10):
            raise SystemExit("owed bench: roku-sim did not start")
        with open(os.path.join(home, "broadcast.err"), "w") as err:
            broadcast = subprocess.Popen([args.broadcast, "--video", "x11", "--audio", "none"],
                                         env=dict(os.environ, DISPLAY=display.name, PAVONAR_HOME=home),
                                         stdout=subprocess.DEVNULL, stderr=err)
        try:
            shown = wait_for(sim_log, r"^first-screen after_ms (\d+) waiting_frames (\d+)", 12)
            before, at = cpu_of(broadcast.pid), time.monotonic()
            time.sleep(args.window)
            share = (cpu_of(broadcast.pid) - before) / (time.monotonic() - at)
            return shown, share
        finally:
            stop(broadcast)
    finally:
        stop(sim)
        display.close()


def idle(args, work):
    """The broadcast's share of a core over 5 s of a still screen before any receiver came."""
    display = Display(1920, 1080, args.build, "still")
    home = tempfile.mkdtemp(dir=work)
    seed_settings(home, {"roku.audio": "false"})
    try:
        broadcast = subprocess.Popen([args.broadcast, "--video", "x11", "--audio", "none"],
                                     env=dict(os.environ, DISPLAY=display.name, PAVONAR_HOME=home),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(3 if not args.smoke else 1)
            before, at = cpu_of(broadcast.pid), time.monotonic()
            time.sleep(args.window)
            return (cpu_of(broadcast.pid) - before) / (time.monotonic() - at)
        finally:
            stop(broadcast)
    finally:
        display.close()


def centre_colour(jpeg):
    """The mean colour of the picture's middle (a 200x100 box), as (r, g, b)."""
    out = subprocess.run(["convert", "jpeg:-", "-crop", "200x100+540+310", "+repage", "-scale", "1x1!",
                          "-format", "%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]", "info:"],
                         input=jpeg, capture_output=True, check=True)
    return tuple(int(v) for v in out.stdout.split())


def near(colour, rgb, tolerance=12):
    return all(abs(c - (rgb >> shift & 0xff)) <= tolerance for c, shift in zip(colour, (16, 8, 0)))


def get_picture(port, connection=None):
    own = connection is None
    connection = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", "/", headers={"User-Agent": "Roku/DVP-12.5 (12.5.0.4178)"})
    body = connection.getresponse().read()
    if own:
        connection.close()
    return body


def bursts(args, work, count):
    display = Display(3840, 2160, args.build, "paint")
    home = tempfile.mkdtemp(dir=work)
    seed_settings(home, {"roku.audio": "false", "roku.quality": "50"})
    err_path = os.path.join(home, "broadcast.err")
    with open(err_path, "w") as err:
        broadcast = subprocess.Popen([args.broadcast, "--video", "x11@120", "--audio", "none"],
                                     env=dict(os.environ, DISPLAY=display.name, PAVONAR_HOME=home),
                                     stdout=subprocess.DEVNULL, stderr=err)
    running = True

    def pull(port):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        while running:
            try:
                get_picture(port, connection)
            except (OSError, http.client.HTTPException):
                # The server let the connection go: connect again, as the channel does.
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            time.sleep(1 / 30)

    try:
        started = wait_for(err_path, r"Proxy server started on port (\d+)", 20)
        if not started:
            raise SystemExit("owed bench: pavonar-broadcast did not start")
        if os.environ.get("OWED_BENCH_KEEP"):
            print("  log: %s" % home)
        port = int(started.group(1))
        puller = threading.Thread(target=pull, args=(port,), daemon=True)
        puller.start()
        time.sleep(1)
        w, h = display.width, display.height
        rng = random.Random(7)
        stale = 0
        # The first pictures at this size make the encoder's buffers and touch the shared
        # segments for the first time: one burst that is not counted.
        for burst in range(-1, count):
            colours = [rng.randrange(0x202020, 0xe0e0e0) for _ in range(15)]
            for colour in colours:
                display.paint(colour, w // 4, h // 4, w // 2, h // 2)
                time.sleep(0.008)
            time.sleep(0.5)
            got = centre_colour(get_picture(port))
            fresh = near(got, colours[-1])
            stale += not fresh and burst >= 0
            time.sleep(0.5)
            later = centre_colour(get_picture(port))
            print("  %s: %s (served %s, 1 s after: %s, screen %06x)"
                  % ("burst %2d" % (burst + 1) if burst >= 0 else "warm-up ", "ok" if fresh else "STALE", got,
                     later, colours[-1]), flush=True)
        running = False
        puller.join(5)
        return stale
    finally:
        running = False
        stop(broadcast)
        display.close()
        if os.environ.get("OWED_BENCH_KEEP"):
            subprocess.run(["cp", "-r", home, "/tmp/owed-last"])


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.environ.get("BUILD_DIR") or os.path.join(top, "build"))
    parser.add_argument("--broadcast")
    parser.add_argument("--bursts", type=int, default=20)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    args.window = 1 if args.smoke else 5  # seconds over which a share of a core is taken
    for tool, package in (("Xvfb", "xvfb"), ("convert", "imagemagick")):
        if not shutil.which(tool):
            raise SystemExit("owed bench: %s is missing (apt-get install %s)" % (tool, package))
    args.build = os.path.abspath(args.build)
    args.broadcast = os.path.abspath(args.broadcast or os.path.join(args.build, "bin", "pavonar-broadcast"))
    with tempfile.TemporaryDirectory(prefix="owed-bench-") as work:
        print("program: %s" % args.broadcast)
        for quality in ([None] if args.smoke else [None, 50]):
            shown, share = late(args, work, quality)
            what = "without roku.quality" if quality is None else "roku.quality %d" % quality
            if shown:
                print("late receiver, %s: screen %s ms after its first request (%s waiting pictures before)"
                      % (what, shown.group(1), shown.group(2)))
            else:
                print("late receiver, %s: no picture of the screen within 12 s" % what)
            print("  then, still screen, 30 requests a second: %.2f %% of a core" % (100 * share))
        print("still screen, no receiver: %.2f %% of a core" % (100 * idle(args, work)))
        count = 2 if args.smoke else args.bursts
        print("bursts at 3840x2160, x11@120:")
        stale = bursts(args, work, count)
        print("stale bursts: %d of %d" % (stale, count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
