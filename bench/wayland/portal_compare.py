#!/usr/bin/python3
"""The Wayland screen to 1280x720 JPEG pictures, whole process: pavonar-broadcast's portal
source beside GStreamer (pipewiresrc ! videoscale ! videoconvert ! jpegenc), one after the
other on the same headless GNOME session and the same moving screen.

Runs inside the session of tests/wayland/in-gnome-session.sh (see run.sh). Each side gets
its screen cast through the portal, whose "Screen Share" dialog is answered through the
accessibility bus. A terminal fills the screen and scrolls a line every 20 ms, so every
frame changes. pavonar-broadcast serves roku-sim pulling 30 pictures a second; GStreamer
writes its JPEG pictures to a file, where they are counted. Figures per side: pictures per
second, CPU per picture (user + system, the whole process), the compositor's CPU per
picture, peak resident memory, bytes per picture; then GStreamer's as a ratio of ours.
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
from compare import count_jpegs, run_measured  # noqa: E402  (bench/x11)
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


def ours(build, seconds, work):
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
    env = dict(os.environ, PAVONAR_HOME=home, PAVONAR_VERBOSE="1")
    log_path = os.path.join(home, "broadcast.log")
    answering = answering_dialog(remember=True)
    with open(log_path, "w") as log:
        m = run_measured([os.path.join(build, "bin", "pavonar-broadcast"), "--video", "portal@30",
                          "--audio", "none", "--duration", str(seconds)],
                         env, seconds, compositor_pid(), stderr=log)
    answering.join(timeout=1)
    sim.terminate()
    sim.wait()
    sim_log.seek(0)
    received = [line.split() for line in sim_log if line.startswith("frames ")]
    text = open(log_path, errors="replace").read()
    if m["status"] != 0:
        raise SystemExit("wayland bench: pavonar-broadcast failed:\n" + text[-2000:])
    m["frames"] = text.count("compressionOutputCallback called")
    m["bytes"] = 0
    if received and int(received[-1][1]):
        m["bytes"] = int(received[-1][5]) / int(received[-1][1])
    return m


def portal_cast():
    """A screen cast of one monitor for GStreamer: the PipeWire descriptor and node."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    sender = bus.get_unique_name()[1:].replace(".", "_")
    loop = GLib.MainLoop()
    counter = [0]

    def request(method, args, options):
        counter[0] += 1
        token = "bench%d" % counter[0]
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)
        answer = {}

        def on_response(_bus, _sender, _path, _iface, _signal, params):
            answer["code"], answer["results"] = params.unpack()
            loop.quit()
        sub = bus.signal_subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
                                   "Response", path, None, Gio.DBusSignalFlags.NONE, on_response)
        options["handle_token"] = GLib.Variant("s", token)
        bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                      "org.freedesktop.portal.ScreenCast", method,
                      GLib.Variant("(%sa{sv})" % args[0], tuple(args[1]) + (options,)),
                      GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 20000, None)
        GLib.timeout_add_seconds(60, loop.quit)
        loop.run()
        bus.signal_unsubscribe(sub)
        if answer.get("code") != 0:
            raise SystemExit("wayland bench: the portal refused %s" % method)
        return answer["results"]

    session = request("CreateSession", ("", ()), {"session_handle_token": GLib.Variant("s", "b")})
    handle = session["session_handle"]
    request("SelectSources", ("o", (handle,)), {"types": GLib.Variant("u", 1),
                                                "cursor_mode": GLib.Variant("u", 2)})
    answering = answering_dialog(remember=False)
    started = request("Start", ("os", (handle, "")), {})
    answering.join(timeout=1)
    node = started["streams"][0][0]
    reply, fds = bus.call_with_unix_fd_list_sync(
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.ScreenCast", "OpenPipeWireRemote",
        GLib.Variant("(oa{sv})", (handle, {})), GLib.VariantType("(h)"), Gio.DBusCallFlags.NONE,
        20000, None, None)
    fd = fds.get(reply.unpack()[0])
    return bus, handle, fd, node


def gstreamer(seconds, work):
    bus, handle, fd, node = portal_cast()
    out = os.path.join(work, "gstreamer.mjpeg")
    m = run_measured(["gst-launch-1.0", "-q", "-e", "pipewiresrc", "fd=%d" % fd, "path=%d" % node,
                      "!", "videoscale", "!", "video/x-raw,width=1280,height=720", "!",
                      "videoconvert", "!", "video/x-raw,format=I420", "!", "jpegenc",
                      "quality=50", "!", "filesink", "location=" + out],
                     dict(os.environ), seconds, compositor_pid(), stop_after=seconds,
                     pass_fds=(fd,))
    bus.call_sync("org.freedesktop.portal.Desktop", handle, "org.freedesktop.portal.Session",
                  "Close", None, None, Gio.DBusCallFlags.NONE, 5000, None)
    os.close(fd)
    m["frames"], size = count_jpegs(out) if os.path.exists(out) else (0, 0)
    m["bytes"] = size / m["frames"] if m["frames"] else 0
    return m


def line(name, m, seconds):
    frames = max(m["frames"], 1)
    return ("%-18s %6.1f pictures/s  %6.2f ms CPU/picture  compositor %6.2f ms/picture  "
            "peak %7.1f MiB  %7.0f bytes/picture" %
            (name, m["frames"] / seconds, 1000 * m["cpu"] / frames, 1000 * m["x_cpu"] / frames,
             m["peak_kb"] / 1024, m["bytes"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(dir=os.environ["HOME"])
    scene = start_scene()
    try:
        mine = ours(args.build, args.seconds, work)
        print(line("pavonar-broadcast", mine, args.seconds), flush=True)
        theirs = gstreamer(args.seconds, work)
        print(line("GStreamer", theirs, args.seconds), flush=True)
        if mine["frames"] and theirs["frames"]:
            print("GStreamer / ours: CPU per picture %.2f, peak memory %.2f" %
                  ((theirs["cpu"] / theirs["frames"]) / (mine["cpu"] / mine["frames"]),
                   theirs["peak_kb"] / max(mine["peak_kb"], 1)))
        if not mine["frames"]:
            raise SystemExit("wayland bench: pavonar-broadcast made no pictures")
    finally:
        scene.terminate()
    return 0


if __name__ == "__main__":
    sys.exit(main())
