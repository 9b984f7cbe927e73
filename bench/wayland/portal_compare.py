#!/usr/bin/python3
"""The Wayland screen to 1280x720 JPEG pictures, whole process: pavonar-broadcast's portal
source beside GStreamer (pipewiresrc ! videoscale ! videoconvert ! jpegenc), one after the
other on the same headless GNOME session and the same moving screen.

Runs inside the session of tests/wayland/in-gnome-session.sh (see run.sh). Each side gets
its screen cast through the portal, whose "Screen Share" dialog is answered through the
accessibility bus. A terminal fills the screen and scrolls a line every 20 ms, so every
frame changes. pavonar-broadcast serves roku-sim pulling 30 pictures a second, with its usual
logging (warnings on the terminal, every line in its log file); its pictures are those its
encoder delivered (its log's lines with status 0 and no flags), and the receiver's count of new
pictures is shown beside them; a first short run keeps the dialog's choice, so the measured run
restores it without the dialog. GStreamer asks the compositor for at
most 30 frames a second, as ours does, scales as the X11 bench's GStreamer does (multi-tap
bilinear, one thread each), and writes its JPEG pictures to a file, where they are counted;
its jpegenc quality is calibrated on short runs of the same cast until its pictures are
within 5 % of ours in size (equal bytes, not equal quality numbers: the two encoders'
scales differ). Figures per side: pictures per second, CPU per picture (user + system, the
whole process) over the steady window and over the whole run, the compositor's CPU per
picture, peak resident memory, bytes per picture; then GStreamer's as a ratio of ours. The
steady window leaves start-up out: GStreamer's portal session is opened before its run, and
ours' window begins only once its portal session is open and its cast is there (its log says
so), a quarter of the run later, so neither side's opening is counted (whole-run figures
favour the side that starts cheaper).
"""
import argparse
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "wayland"))
sys.path.insert(0, os.path.join(here, "..", "x11"))
from compare import (DELIVERED, SOURCES_OPEN, calibrate, close_enough,  # noqa: E402
                     count_jpegs, delivered_between, log_says, matched_run, nudge_quality,
                     per_picture_ms, pictures_in, received_progress, run_measured,
                     serving_seconds)  # (bench/x11)
from screen_share_test import answer_dialog  # noqa: E402

import gi  # noqa: E402
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def compositor_pid():
    out = subprocess.run(["pgrep", "-x", "mutter"], capture_output=True, text=True)
    return int(out.stdout.split()[0])


def answering_dialog(remember):
    """Answers the next "Screen Share" dialog on a thread of its own."""
    thread = threading.Thread(target=answer_dialog, kwargs={"share": True, "remember": remember},
                              daemon=True)
    thread.start()
    return thread


def start_scene():
    return subprocess.Popen(
        ["foot", "--fullscreen", "--override=colors.background=204060", "--", "sh", "-c",
         "while :; do date +%T.%N; sleep 0.02; done"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ours(build, seconds, work, program_build=None):
    """pavonar-broadcast of `program_build` (default `build`) serving roku-sim of `build`."""
    home = tempfile.mkdtemp(dir=work)
    address = "127.%d.%d.9" % (random.randint(20, 219), random.randint(1, 250))
    os.makedirs(os.path.join(home, "settings"))
    db = sqlite3.connect(os.path.join(home, "settings", "group.pavonar.sqlite"))
    db.execute("CREATE TABLE defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL)")
    db.executemany("INSERT INTO defaults VALUES (?, ?)",
                   [("roku.deviceID", '"%s"' % address), ("roku.audio", "false"),
                    ("roku.quality", "50")])
    db.commit()
    db.close()
    sim_log = open(os.path.join(home, "sim.log"), "w+")
    sim = subprocess.Popen([os.path.join(build, "bin", "roku-sim"), "--address", address,
                            "--fps", "30", "--no-sound", "--no-ssdp"], stdout=sim_log,
                           stderr=subprocess.STDOUT)
    for _ in range(200):
        sim_log.seek(0)
        if "listening" in sim_log.read():
            break
        time.sleep(0.02)
    # Its usual logging: the terminal shows warnings, the log file keeps every line.
    env = dict(os.environ, PAVONAR_HOME=home)
    env.pop("PAVONAR_VERBOSE", None)
    program = [os.path.join(program_build or build, "bin", "pavonar-broadcast"), "--video",
               "portal@30", "--audio", "none", "--duration"]
    # A first short run answers the dialog and keeps the choice, as a user does once; the
    # measured run restores it, so neither the dialog nor its drawing is counted (GStreamer's
    # cast is made before its runs too).
    answering = answering_dialog(remember=True)
    first = subprocess.run(program + ["2"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    answering.join(timeout=1)
    if first.returncode != 0:
        raise SystemExit("wayland bench: pavonar-broadcast failed:\n" + first.stderr[-2000:])
    log_path = os.path.join(home, "state", "pavonar-broadcast.log")
    with open(log_path, "rb") as log:
        earlier = log.read()  # the first run's lines
    # The steady window begins once its portal session is open and the cast is there, as
    # GStreamer's begins on a cast opened before its run.
    with open(os.path.join(home, "broadcast.err"), "w+") as err:
        m = run_measured(program + [str(seconds)], env, seconds, compositor_pid(), stderr=err,
                         started=log_says(log_path, SOURCES_OPEN, len(earlier)))
        err.seek(0)
        said = err.read()
    sim.terminate()
    sim.wait()
    sim_log.seek(0)
    received = [line.split() for line in sim_log if line.startswith("frames ")]
    with open(log_path, "rb") as log:
        log.seek(len(earlier))
        lines = log.read().decode(errors="replace").splitlines()
    if m["status"] != 0:
        raise SystemExit("wayland bench: pavonar-broadcast failed:\n" + said[-2000:] +
                         "\n".join(lines[-20:]))
    m["frames"] = sum(DELIVERED in line for line in lines)
    m["window_pictures"] = delivered_between(lines, m["window_wall"])
    m["serving"] = serving_seconds(lines)
    received_progress(m, received)
    return m


class PortalCast:
    """A screen cast of one monitor for GStreamer: one portal session, a PipeWire remote for
    each run."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.counter = 0
        session = self.request("CreateSession", ("", ()),
                               {"session_handle_token": GLib.Variant("s", "b")})
        self.handle = session["session_handle"]
        self.request("SelectSources", ("o", (self.handle,)),
                     {"types": GLib.Variant("u", 1), "cursor_mode": GLib.Variant("u", 2)})
        answering = answering_dialog(remember=False)
        started = self.request("Start", ("os", (self.handle, "")), {})
        answering.join(timeout=1)
        self.node = started["streams"][0][0]

    def request(self, method, args, options):
        loop = GLib.MainLoop()
        self.counter += 1
        token = "bench%d" % self.counter
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (self.sender, token)
        answer = {}

        def on_response(_bus, _sender, _path, _iface, _signal, params):
            answer["code"], answer["results"] = params.unpack()
            loop.quit()
        sub = self.bus.signal_subscribe("org.freedesktop.portal.Desktop",
                                        "org.freedesktop.portal.Request", "Response", path, None,
                                        Gio.DBusSignalFlags.NONE, on_response)
        options["handle_token"] = GLib.Variant("s", token)
        self.bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.ScreenCast", method,
                           GLib.Variant("(%sa{sv})" % args[0], tuple(args[1]) + (options,)),
                           GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 20000, None)
        GLib.timeout_add_seconds(60, loop.quit)
        loop.run()
        self.bus.signal_unsubscribe(sub)
        if answer.get("code") != 0:
            raise SystemExit("wayland bench: the portal refused %s" % method)
        return answer["results"]

    def remote(self):
        """A new PipeWire connection that sees the cast's node."""
        reply, fds = self.bus.call_with_unix_fd_list_sync(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.ScreenCast", "OpenPipeWireRemote",
            GLib.Variant("(oa{sv})", (self.handle, {})), GLib.VariantType("(h)"),
            Gio.DBusCallFlags.NONE, 20000, None, None)
        return fds.get(reply.unpack()[0])

    def close(self):
        self.bus.call_sync("org.freedesktop.portal.Desktop", self.handle,
                           "org.freedesktop.portal.Session", "Close", None, None,
                           Gio.DBusCallFlags.NONE, 5000, None)


def gstreamer(cast, seconds, work, quality):
    """At most 30 frames a second from the compositor (as ours asks), multi-tap bilinear
    scaling and the conversion on one thread each, as in the X11 bench."""
    out = os.path.join(work, "gstreamer.mjpeg")
    if os.path.exists(out):
        os.unlink(out)
    fd = cast.remote()
    pipeline = ("pipewiresrc fd=%d path=%d ! video/x-raw,max-framerate=30/1 ! "
                "videoscale n-threads=1 method=bilinear2 ! "
                "video/x-raw,width=1280,height=720,pixel-aspect-ratio=1/1 ! "
                "videoconvert n-threads=1 ! video/x-raw,format=I420 ! "
                "jpegenc quality=%d ! filesink location=%s" % (fd, cast.node, quality, out))
    m = run_measured(["gst-launch-1.0", "-q", "-e"] + pipeline.split(), dict(os.environ),
                     seconds, compositor_pid(), stop_after=seconds, pass_fds=(fd,),
                     count_pictures=lambda: pictures_in(out))
    os.close(fd)
    m["frames"], size = count_jpegs(out) if os.path.exists(out) else (0, 0)
    m["bytes"] = size / m["frames"] if m["frames"] else 0
    m["quality"] = quality
    return m


def line(name, m, seconds):
    """Rates over the time ours served its receiver (nothing is encoded before it asks), or
    over the run; CPU per picture over the steady window, and over the whole run."""
    frames = max(m["frames"], 1)
    span = m.get("serving") or seconds
    received = ("  receiver got %5.1f new/s" % (m["received"] / span)) if "received" in m else ""
    return ("%-22s %6.1f pictures/s  %6.2f ms CPU/picture (whole run %6.2f)  compositor %6.2f "
            "ms/picture  peak %7.1f MiB  %7.0f bytes/picture%s" %
            (name, m["frames"] / span, per_picture_ms(m), 1000 * m["cpu"] / frames,
             1000 * m["x_cpu"] / frames, m["peak_kb"] / 1024, m["bytes"], received))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--also-build", help="another build folder whose pavonar-broadcast runs "
                        "beside this one's (before and after a change, in one run)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(dir=os.environ["HOME"])
    scene = start_scene()
    try:
        mine = ours(args.build, args.seconds, work)
        print(line("pavonar-broadcast", mine, args.seconds), flush=True)
        if args.also_build:
            other = ours(args.build, args.seconds, work, args.also_build)
            print(line("pavonar other build", other, args.seconds), flush=True)
            print("other / this build: CPU per picture %.2f" %
                  (per_picture_ms(other) / per_picture_ms(mine)), flush=True)
        if not mine["frames"]:
            raise SystemExit("wayland bench: pavonar-broadcast made no pictures")
        cast = PortalCast()
        try:
            target = mine["bytes"]
            quality = 50
            if not args.smoke:
                quality = calibrate(lambda q: gstreamer(cast, 2, work, q)["bytes"], 5, 100,
                                    target, True)[0]
            theirs, quality = matched_run(lambda q: gstreamer(cast, args.seconds, work, q),
                                          quality, target, not args.smoke, nudge_quality)
        finally:
            cast.close()
        print(line("GStreamer q%d" % quality, theirs, args.seconds), flush=True)
        if theirs["frames"]:
            print("GStreamer / ours: CPU per picture %.2f (whole run %.2f), peak memory %.2f, "
                  "bytes per picture %.2f%s" %
                  (per_picture_ms(theirs) / per_picture_ms(mine),
                   (theirs["cpu"] / theirs["frames"]) / (mine["cpu"] / mine["frames"]),
                   theirs["peak_kb"] / max(mine["peak_kb"], 1),
                   theirs["bytes"] / target if target else float("nan"),
                   "" if args.smoke or close_enough(theirs["bytes"], target)
                   else " (not within 5 %)"))
    finally:
        scene.terminate()
    return 0


if __name__ == "__main__":
    sys.exit(main())
