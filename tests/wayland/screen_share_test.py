"""pavonar-broadcast mirrors a Wayland screen through the desktop's screen-sharing portal.

Runs inside the headless GNOME session of gnome-session.sh: a Wayland client fills the
screen with one colour and stands still, the simulated Roku's receiver saves the last picture it got, and the
portal's "Screen Share" dialog is answered through the accessibility bus, as a person would.

  1. The first broadcast shows the dialog; the user picks the monitor, keeps the choice and
     shares: the receiver's pictures show the client's colour.
  2. The next broadcast uses the kept choice: no dialog, the same pictures.
     Meanwhile the broadcast never says the screen is being chosen.
  3. A broadcast whose dialog is cancelled ends with status 3: no screen was chosen, by the
     user's choice.
  4. The portal's GNOME backend goes away while its dialog is open: the broadcast ends with
     status 2 and says the portal went away.
  5. A damaged kept choice is not used: the dialog comes again, the user shares, the pictures
     follow and the new choice is kept.
  6. The portal's GNOME backend goes away in the middle of that broadcast: the broadcast ends
     by itself with status 2 and says why.

Every wait is bounded and polls; nothing sleeps for a fixed time.
"""

import argparse
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "journey"))
from atspi_driver import App, JourneyFailure, _name, _role, _walk, wait  # noqa: E402

import pyatspi  # noqa: E402

CLIENT_COLOUR = (0x30, 0x70, 0xC0)
COLOUR_TOLERANCE = 24  # JPEG's loss on a flat colour
PORTAL_APP = "xdg-desktop-portal-gnome"
CANCELLED = 'Not broadcasting: no screen was chosen in the desktop\'s "Screen Share" dialog.'

BACKEND = "org.freedesktop.impl.portal.desktop.gnome"
BACKEND_GONE = ("Screen capture failed: the desktop's screen-sharing portal went away "
                f"({BACKEND} stopped). Start the broadcast again; if it fails again, log out and "
                "in again.")
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\n$")

HOME = os.environ["HOME"]
PAVONAR_HOME = os.path.join(HOME, "pavonar")
FRAME = os.path.join(HOME, "frame.jpg")
TOKEN = os.path.join(PAVONAR_HOME, "settings", "screen-share-token")
STATE = os.path.join(PAVONAR_HOME, "settings", "broadcast.state")


def start_client():
    """A full-screen terminal in the known colour that then stands still: the compositor
    sends a frame only when the screen changes, so the picture the receiver gets is the one
    the broadcast kept and handed over again once the receiver connected."""
    colour = "%02x%02x%02x" % CLIENT_COLOUR
    return subprocess.Popen(
        ["foot", "--fullscreen", f"--override=colors.background={colour}", "--", "sh", "-c",
         "exec sleep 3600"],
        stdout=open(os.path.join(HOME, "foot.log"), "w"), stderr=subprocess.STDOUT)


def start_roku(bin_dir):
    address = f"127.{random.randint(20, 220)}.{random.randint(1, 250)}.1"
    log = open(os.path.join(HOME, "roku-sim.log"), "w")
    sim = subprocess.Popen([os.path.join(bin_dir, "roku-sim"), "--address", address, "--no-ssdp",
                            "--name", "Wayland Roku", "--model", "Roku Ultra",
                            "--save-frame", FRAME], stdout=log, stderr=subprocess.STDOUT)
    wait(lambda: "listening" in open(log.name).read(), 10, "roku-sim to listen")
    # The Roku the app would have chosen.
    os.makedirs(os.path.join(PAVONAR_HOME, "settings"), exist_ok=True)
    db = sqlite3.connect(os.path.join(PAVONAR_HOME, "settings", "group.pavonar.sqlite"))
    db.execute("CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL)")
    db.executemany("INSERT OR REPLACE INTO defaults VALUES (?, ?)",
                   [("roku.deviceID", f'"{address}"'), ("roku.friendlyName", '"Wayland Roku"'),
                    ("roku.modelName", '"Roku Ultra"'), ("roku.audio", "false")])
    db.commit()
    db.close()
    return sim


class Broadcast:
    def __init__(self, bin_dir, name):
        self.log_path = os.path.join(HOME, f"broadcast-{name}.log")
        env = dict(os.environ, PAVONAR_HOME=PAVONAR_HOME)
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "pavonar-broadcast"), "--video", "portal", "--audio", "none",
             "--verbose"],
            env=env, stdout=subprocess.DEVNULL, stderr=open(self.log_path, "w"))

    def log(self):
        return open(self.log_path).read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=30)


def centre_colour():
    """The mean colour of the middle of the last picture the receiver got, or None."""
    if not os.path.exists(FRAME):
        return None
    result = subprocess.run(
        ["/usr/bin/convert", FRAME, "-gravity", "center", "-crop", "50%x50%+0+0", "+repage",
         "-resize", "1x1!", "-format",
         "%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]", "info:"],
        capture_output=True, text=True)
    if result.returncode != 0:
        return None  # caught mid-write: the next poll reads the whole picture
    return tuple(int(v) for v in result.stdout.split())


def shows_client(colour):
    return colour is not None and all(abs(a - b) <= COLOUR_TOLERANCE
                                      for a, b in zip(colour, CLIENT_COLOUR))


def bus_name_pid(name):
    """The process that owns `name` on the session bus."""
    reply = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
         name], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"uint32 (\d+)", reply).group(1))


def dialog_frame(app):
    return app.find(name="Screen Share", roles=["frame", "dialog", "window"])


def portal_dialog_showing():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and _name(app) == PORTAL_APP:
            for node in _walk(app, limit=2):
                # GTK's windows here do not say whether they show: being there is enough.
                if _name(node) == "Screen Share" and _role(node) == "frame":
                    return True
    return False


def select_monitor(app):
    item = app.wait_for(roles=["list item"], showing=False, timeout=20)
    parent = item.parent
    try:
        parent.querySelection().selectChild(item.getIndexInParent())
    except Exception:
        pass
    if not item.getState().contains(pyatspi.STATE_SELECTED):
        app.press(item)
    wait(lambda: item.getState().contains(pyatspi.STATE_SELECTED), 10, "the monitor to be selected")


def answer_dialog(share, remember=True):
    """Cancels, or picks the monitor and shares it; `remember` ticks "Remember this
    selection" (offered when the broadcast asks for a lasting choice)."""
    app = App(PORTAL_APP, timeout=30)
    app.wait_for(name="Screen Share", roles=["frame", "dialog", "window"], showing=False,
                 timeout=30)
    if not share:
        app.press(app.wait_for(contains="Cancel", roles=["push button"], showing=False, timeout=10))
        return
    select_monitor(app)
    if remember:
        keep = app.wait_for(name="Remember this selection", roles=["check box"], showing=False,
                            timeout=10)
        if not keep.getState().contains(pyatspi.STATE_CHECKED):
            app.press(keep)
        wait(lambda: keep.getState().contains(pyatspi.STATE_CHECKED), 10, "the choice to be kept")
    share_button = app.wait_for(contains="_Share", roles=["push button"], showing=False,
                                timeout=10)
    # GTK says "sensitive" where others say "enabled".
    wait(lambda: share_button.getState().contains(pyatspi.STATE_SENSITIVE), 10,
         "the Share button to be enabled")
    app.press(share_button)


def expect_client_pictures(broadcast, while_waiting=lambda: None):
    def probe():
        while_waiting()
        if broadcast.process.poll() is not None:
            raise JourneyFailure(f"the broadcast ended with status {broadcast.process.returncode}")
        return shows_client(centre_colour())
    try:
        wait(probe, 40, "the receiver's picture to show the client's colour", interval=0.2)
    except JourneyFailure as failure:
        raise JourneyFailure(f"{failure}; the picture's middle is {centre_colour()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    bin_dir = parser.parse_args().bin

    client = start_client()
    roku = start_roku(bin_dir)
    try:
        print("screen share: the first broadcast asks; the user shares the monitor")
        first = Broadcast(bin_dir, "first")
        answer_dialog(share=True)
        expect_client_pictures(first)
        assert first.stop() == 0, first.log()
        assert os.path.getsize(TOKEN) > 0, "the choice of screen was not kept"

        print("screen share: the next broadcast uses the kept choice without a dialog")
        os.remove(FRAME)

        def no_dialog():
            if portal_dialog_showing():
                raise JourneyFailure("the dialog showed although the choice was kept")
            try:
                state = open(STATE).read()
            except FileNotFoundError:
                return
            if '"choosing"' in state:
                raise JourneyFailure("the screen is said to be chosen although the choice was kept")
        second = Broadcast(bin_dir, "second")
        expect_client_pictures(second, while_waiting=no_dialog)
        assert second.stop() == 0, second.log()

        print("screen share: a cancelled dialog ends the broadcast with its reason")
        os.remove(TOKEN)
        third = Broadcast(bin_dir, "cancelled")
        answer_dialog(share=False)
        status = third.process.wait(timeout=30)
        assert status == 3, f"status {status}: {third.log()}"
        assert CANCELLED + "\n" in third.log(), third.log()
        assert not os.path.exists(TOKEN), "a cancelled dialog kept a choice"

        print("screen share: the portal's backend goes away under its dialog")
        under = Broadcast(bin_dir, "backend-gone-under-dialog")
        wait(portal_dialog_showing, 30, "the dialog to show")
        os.kill(bus_name_pid(BACKEND), signal.SIGKILL)
        status = under.process.wait(timeout=30)
        assert status == 2, f"status {status}: {under.log()}"
        assert BACKEND_GONE + "\n" in under.log(), under.log()

        print("screen share: a damaged kept choice brings the dialog back; the pictures follow")
        damaged = "07242590-b565-4fa6-bafb-b101d2c3"  # cut short
        with open(TOKEN, "w") as token:
            token.write(damaged + "\n")
        if os.path.exists(FRAME):
            os.remove(FRAME)
        fourth = Broadcast(bin_dir, "damaged-token")
        answer_dialog(share=True)
        expect_client_pictures(fourth)
        kept = open(TOKEN).read()
        assert UUID.match(kept) and damaged not in kept, f"the kept choice is {kept!r}"

        print("screen share: the portal's backend goes away; the broadcast ends by itself")
        os.kill(bus_name_pid(BACKEND), signal.SIGKILL)
        killed = time.monotonic()
        status = fourth.process.wait(timeout=30)
        print(f"screen share: ended {time.monotonic() - killed:.2f} s after the backend went away")
        assert status == 2, f"status {status}: {fourth.log()}"
        assert BACKEND_GONE + "\n" in fourth.log(), fourth.log()
    except (JourneyFailure, AssertionError, subprocess.TimeoutExpired) as failure:
        print(f"screen share: FAILED: {failure}")
        try:
            print(App(PORTAL_APP, timeout=1).dump())
        except JourneyFailure:
            print("(the portal's dialog is not on the accessibility bus)")
        for name in os.listdir(HOME):
            if name.startswith("broadcast-"):
                print(f"== {name}")
                print("".join(open(os.path.join(HOME, name)).readlines()[-30:]))
        return 1
    finally:
        roku.terminate()
        client.terminate()
    print("screen share: passed")
    if os.environ.get("SCREEN_SHARE_SHOW_LOGS"):
        for name in sorted(os.listdir(HOME)):
            if name.startswith("broadcast-"):
                print(f"== {name}")
                print(open(os.path.join(HOME, name)).read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
