#!/usr/bin/python3
"""A person's journey through pavonar, driven only through the accessibility bus.

    journey.py SCENARIO --sim-log FILE --home DIR [--shots DIR] [--device NAME]

Scenarios:
  install    first run: introduction, Setup, the Roku appears, it lacks the receiver
             channel: store page, "Add channel", countdown, "OK", channel found, hand-off,
             broadcast started and stopped from the picker
  installed  the same with the channel already on the Roku; on the way, the main screen's
             support menu (its "F.A.Q.") and, beside the picker, two of the maker's links
  dial       a DIAL TV is chosen: the sibling app's alert
  keyboard   the install journey by keyboard alone (Tab, Enter, Space, Escape), and Enter
             under the countdown alert, which must start nothing on the Roku; on the way,
             Tab and Shift+Tab round the main screen's dialogs and sheets
  lost       the Roku drops off the network during a broadcast: the picker keeps its Stop
             and says the Roku is not answering; once stopped, the app searches again

roku-sim's standard output (FILE) tells what the Roku received; the stand-in xdg-open writes
every address the app opens to HOME/opened-urls.
"""

import argparse
import json
import os
import re
import sqlite3
import subprocess
import sys
import time

from atspi_driver import App, JourneyFailure

BUTTON = ("push button", "button")
WEB_ADDRESSES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "Pavonar",
                             "web_addresses.json")
ROW = ("table cell", "list item", "table row", "tree item", "row header", "push button")
NOT_ANSWERING = "Not answering on the network. The broadcast goes on until you stop it."
SEARCHING = "Searching for TVs on your network…"
ANY = object()  # any name, where a text is not the point


class Journey:
    def __init__(self, args):
        self.args = args
        self.app = App("pavonar")
        self.step = 0

    # --- what the Roku saw -------------------------------------------------------------
    def sim_lines(self):
        with open(self.args.sim_log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait_sim(self, pattern, timeout=30, after=0):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            lines = self.sim_lines()
            for index, line in enumerate(lines[after:], start=after):
                match = regex.search(line)
                if match:
                    return index + 1, match
            if time.monotonic() > deadline:
                raise JourneyFailure(f"the Roku never logged /{pattern}/; it logged:\n" + "\n".join(lines[-30:]))
            time.sleep(0.1)

    # --- the screen --------------------------------------------------------------------
    def shot(self, name):
        self.step += 1
        if not self.args.shots:
            return
        os.makedirs(self.args.shots, exist_ok=True)
        # Presentations and alerts slide and fade in; the picture waits for them to settle.
        # Only the pictures wait: the journey itself never sleeps to let the app catch up.
        time.sleep(0.8)
        path = os.path.join(self.args.shots, f"{self.step:02d}-{name}.png")
        # The app's window alone; the whole screen when it cannot be told apart.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Pavonar\\+$"],
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["import", "-window", found[0] if found else "root", path], check=True)
        print(f"journey: screenshot {path}", flush=True)

    def press(self, timeout=30, **query):
        node = self.app.wait_for(timeout=timeout, **query)
        self.app.press(node)
        return node

    # --- what the desktop was asked to open ----------------------------------------------
    def opened_urls(self):
        try:
            with open(os.path.join(self.args.home, "opened-urls"), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_opened(self, prefix, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            for url in self.opened_urls():
                if url.startswith(prefix):
                    return url
            if time.monotonic() > deadline:
                raise JourneyFailure(f"the app never opened {prefix}...; it opened {self.opened_urls()}")
            time.sleep(0.1)

    def settings(self):
        path = os.path.join(self.args.home, "settings", "group.pavonar.sqlite")
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return {key: json.loads(value) for key, value in db.execute("SELECT key, value FROM defaults")}

    # --- the parts of a journey ----------------------------------------------------------
    def introduction(self):
        self.app.wait_for(name="Setup", roles=BUTTON)
        self.shot("introduction")
        self.press(name="Setup", roles=BUTTON)
        self.press(name="Close", roles=BUTTON)
        self.app.wait_gone(name="Close", roles=BUTTON)

    def choose_device(self):
        row = self.app.wait_for(contains=self.args.device, roles=ROW, timeout=30)
        self.shot("device-list")
        self.app.click(row)

    def support_menu(self):
        """The menu's "Support": the support menu, whose "F.A.Q." opens the help page."""
        addresses = self.web_addresses()
        self.press(name="Support", roles=BUTTON)
        self.app.wait_for(name="F.A.Q.", roles=BUTTON)
        self.shot("support-menu")
        self.press(name="F.A.Q.", roles=BUTTON)
        url = self.wait_opened(addresses["faq_page"] + "?")
        if "e=roku-ios&s=google&v=p" not in url:
            raise JourneyFailure(f"the F.A.Q. page lacks the help-page query: {url}")
        self.app.wait_gone(name="F.A.Q.", roles=BUTTON)

    def social_links(self):
        """Beside the picker: YouTube opens the channel, Facebook offers sharing the app."""
        addresses = self.web_addresses()
        self.press(name="YouTube", roles=BUTTON)
        self.wait_opened(addresses["youtube_channel"])
        self.press(name="Facebook", roles=BUTTON)
        self.app.wait_for(name="Share this app on Facebook", roles=BUTTON)
        self.app.wait_for(name="Share or follow on Facebook")
        self.shot("facebook")
        self.press(name="Share this app on Facebook", roles=BUTTON)
        self.wait_opened(addresses["facebook_share"])
        self.app.wait_gone(name="Share this app on Facebook", roles=BUTTON)

    @staticmethod
    def web_addresses():
        with open(WEB_ADDRESSES, encoding="utf-8") as f:
            return json.load(f)

    def install_channel(self):
        after, _ = self.wait_sim(r"^keypress PowerOn")
        self.wait_sim(r"^launch 11 ContentID=518207", after=after)
        self.app.wait_for(name="Add channel", roles=BUTTON)
        self.shot("add-channel")
        self.press(name="Add channel", roles=BUTTON)
        self.wait_sim(r"^installed 518207")
        counting = self.app.wait_for(contains="OK (", roles=BUTTON)
        self.shot("countdown")
        ok = self.app.wait_for(name="OK", roles=BUTTON, timeout=40)
        self.app.wait_enabled(ok)
        self.app.press(ok)
        del counting
        self.wait_sim(r"^keypress Home")

    def hand_off(self):
        self.wait_sim(r"^keypress PowerOn")
        self.wait_sim(r"^query apps")
        start = self.app.wait_for(name="Start Broadcast", roles=BUTTON)
        stored = self.settings()
        for key in ("roku.deviceID", "roku.friendlyName", "roku.modelName", "roku.manualConnected"):
            if key not in stored:
                raise JourneyFailure(f"the hand-off did not write {key}: {stored}")
        if stored["roku.friendlyName"] != self.args.device or stored["roku.manualConnected"] is not False:
            raise JourneyFailure(f"the hand-off wrote {stored}")
        self.shot("picker")
        return start

    def broadcast(self, start):
        self.app.press(start)
        after, _ = self.wait_sim(r"^launch 518207 .*ip=")
        # The Roku shows the screen, not only the waiting picture: "frames" counts pictures
        # of the screen alone.
        self.wait_sim(r"^first-screen ", after=after, timeout=60)
        self.wait_sim(r"^frames [1-9]", after=after, timeout=60)
        self.app.wait_for(name="Stop Broadcast", roles=BUTTON)
        # The review request comes a moment after the picker's first use.
        review = self.app.wait_for(name="Not Now", roles=BUTTON, timeout=10)
        self.shot("review-request")
        self.app.press(review)
        self.app.wait_gone(name="Not Now", roles=BUTTON)
        self.shot("broadcasting")
        self.press(name="Stop Broadcast", roles=BUTTON)
        self.wait_sim(r"^keypress Home", after=after, timeout=30)
        self.app.wait_for(name="Start Broadcast", roles=BUTTON)

    # --- by keyboard alone -------------------------------------------------------------
    def key(self, name):
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)

    def focus_window(self):
        found = []
        deadline = time.monotonic() + 30
        while not found:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Pavonar\\+$"],
                                   capture_output=True, text=True).stdout.split()
            if not found and time.monotonic() > deadline:
                raise JourneyFailure("the app's window never showed")
            if not found:
                time.sleep(0.1)
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], check=True)

    def wait_focus(self, name=None, contains=None, timeout=10):
        def probe():
            now = self.app.focused_name()
            if now is None:
                return False
            return now == name if name is not None else contains in now
        self.app._wait(probe, timeout, f"the focus on {name or contains!r} (it is on {self.app.focused_name()!r})")

    def tab_to(self, name=None, contains=None, limit=30):
        """Tab until the control is focused, as a person does; at most `limit` presses."""
        for _ in range(limit):
            now = self.app.focused_name() or ""
            if (name is not None and now == name) or (contains is not None and contains in now):
                return
            before = now
            self.key("Tab")
            # The focus moves on before the next look (or stays: a lone control).
            deadline = time.monotonic() + 2
            while self.app.focused_name() == before and time.monotonic() < deadline:
                time.sleep(0.05)
        raise JourneyFailure(f"Tab never reached {name or contains!r}; the focus is on {self.app.focused_name()!r}")

    def tab_round(self, expected):
        """Tab goes once round the dialog from where the focus is, back to the start, through
        exactly `expected` (ANY matches any name); Shift+Tab then goes the same round backwards."""
        start = self.app.focused_name()
        seen = [start]
        for _ in range(30):
            self.step_focus("Tab", seen[-1])
            if self.app.focused_name() == start:
                break
            seen.append(self.app.focused_name())
        if len(seen) != len(expected) or any(e is not ANY and e != n for e, n in zip(expected, seen)):
            raise JourneyFailure(f"Tab went round {seen}, not {expected}")
        for name in reversed(seen):
            self.step_focus("shift+Tab", None)
            if self.app.focused_name() != name:
                raise JourneyFailure(f"Shift+Tab from the round {seen} reached {self.app.focused_name()!r}, "
                                     f"not {name!r}")

    def step_focus(self, key, now):
        """Presses the key and waits (bounded) for the focus to leave `now`, or for the key
        to be taken when `now` is None."""
        before = self.app.focused_name() if now is None else now
        self.key(key)
        deadline = time.monotonic() + 2
        while self.app.focused_name() == before and time.monotonic() < deadline:
            time.sleep(0.05)

    def open_by_key(self, name, first):
        self.tab_to(name=name)
        self.key("Return")
        self.wait_focus(name=first)

    def dialogs_by_keyboard(self):
        """The main screen's dialogs and sheets: Tab and Shift+Tab go round each, both ways, and
        the focus comes back to the control that opened it."""
        self.app.wait_for(name="Support", roles=BUTTON)
        self.open_by_key("Support", "Video Tutorial")
        self.tab_round(["Video Tutorial", "F.A.Q.", "Chat via Facebook Messenger", "Send an email", "Cancel"])
        self.key("Escape")
        self.wait_focus(name="Support")

        # The settings: Tab stops once at each selector, on its chosen segment.
        self.open_by_key("Settings", "Done")
        for selector in ("Audio delay", "Picture quality"):
            self.app.wait_for(name=selector, roles=ROW)
        self.tab_round(["Done", "Send sound", "0.75 s", "Medium", "Usage analytics", "Reset", "Contact Support",
                        "Rate Pavonar+", "About"])
        self.tab_to(name="About")
        self.key("Return")
        self.wait_focus(contains=" Pro")
        self.tab_round([ANY, "Back"])
        # Back (Escape) returns to the row that opened the screen.
        self.key("Escape")
        self.wait_focus(name="About")
        self.key("Escape")
        self.wait_focus(name="Settings")

    def picker_dialogs_by_keyboard(self):
        """Beside the picker: the share-or-follow choice, the casting app's sheet and a store sheet."""
        handle = self.web_addresses()["facebook_handle"]
        self.open_by_key("Facebook", "Share this app on Facebook")
        self.app.wait_for(name="Share or follow on Facebook")
        self.tab_round(["Share this app on Facebook", f"Follow @{handle}"])
        self.key("Escape")
        self.wait_focus(name="Facebook")
        self.open_by_key("Lorivane", "Get Lorivane")
        self.tab_round(["Get Lorivane", ANY, "Close", "Mirroring or Casting?"])
        self.key("Escape")
        self.wait_focus(name="Lorivane")
        self.open_by_key("Kestrav", "Done")
        self.tab_round(["Done", ANY, "Open Store Page"])
        self.key("Escape")
        self.wait_focus(name="Kestrav")

    def keyboard(self):
        self.focus_window()
        self.app.wait_for(name="Setup", roles=BUTTON)
        self.tab_to(name="Setup")
        self.key("Return")
        # The button stays focused under its new title.
        self.wait_focus(name="Close")
        self.key("space")
        self.app.wait_gone(name="Close", roles=BUTTON)

        self.app.wait_for(contains=self.args.device, roles=ROW, timeout=30)
        self.dialogs_by_keyboard()
        # Tab reaches the rows; the arrows move between them.
        self.tab_to(contains=self.args.device)
        self.key("Down")
        self.wait_focus(name="Connect via QR Code")
        self.key("Up")
        self.wait_focus(contains=self.args.device)
        self.key("Return")
        after, _ = self.wait_sim(r"^keypress PowerOn")
        self.wait_sim(r"^launch 11 ContentID=518207", after=after)
        self.app.wait_for(name="Add channel", roles=BUTTON)
        # The alert's action has the focus, not the list behind it.
        self.wait_focus(name="Add channel")
        self.key("Return")
        self.wait_sim(r"^installed 518207")

        # Enter under the counting-down alert starts nothing: its button is not ready, and the
        # list behind never hears the key.
        self.app.wait_for(contains="OK (", roles=BUTTON)
        seen = len(self.sim_lines())
        self.key("Return")
        self.key("KP_Enter")
        self.key("space")
        ok = self.app.wait_for(name="OK", roles=BUTTON, timeout=40)
        self.app.wait_enabled(ok)
        late = [line for line in self.sim_lines()[seen:] if re.match(r"^(keypress|launch)", line)]
        if late:
            raise JourneyFailure(f"keys under the countdown alert reached the Roku: {late}")
        self.key("Return")
        after, _ = self.wait_sim(r"^keypress Home", after=seen)

        start = self.hand_off()
        self.tab_to(name="Start Broadcast")
        self.key("space")
        after, _ = self.wait_sim(r"^launch 518207 .*ip=", after=after)
        self.wait_sim(r"^first-screen ", after=after, timeout=60)
        self.wait_sim(r"^frames [1-9]", after=after, timeout=60)
        del start
        # The review request: Escape is its "Not Now".
        self.app.wait_for(name="Not Now", roles=BUTTON, timeout=10)
        self.wait_focus(name="Write a Review")
        self.key("Escape")
        self.app.wait_gone(name="Not Now", roles=BUTTON)
        self.tab_to(name="Stop Broadcast")
        self.key("Return")
        self.wait_sim(r"^keypress Home", after=after, timeout=30)
        self.app.wait_for(name="Start Broadcast", roles=BUTTON)
        self.picker_dialogs_by_keyboard()

    def roku_lost(self, start):
        """The Roku's link goes down while it mirrors; discovery loses it 15 to 20 s later."""
        self.app.press(start)
        after, _ = self.wait_sim(r"^launch 518207 .*ip=")
        self.wait_sim(r"^frames [1-9]", after=after, timeout=60)
        self.app.press(self.app.wait_for(name="Not Now", roles=BUTTON, timeout=10))
        self.app.wait_gone(name="Not Now", roles=BUTTON)
        namespace, link = self.args.tv_link.split("/")
        subprocess.run(["ip", "-n", namespace, "link", "set", link, "down"], check=True)
        self.app.wait_for(name=NOT_ANSWERING, timeout=45)
        self.shot("roku-lost")
        if self.app.find(name=SEARCHING) is not None:
            raise JourneyFailure("the app went back to searching while the broadcast runs")
        self.press(name="Stop Broadcast", roles=BUTTON, timeout=1)
        # Stopped, with its Roku gone: what the app shows when no device is chosen.
        self.app.wait_for(name=SEARCHING, timeout=30)
        self.app.wait_gone(name="Start Broadcast", roles=BUTTON, timeout=1)

    def sibling_alert(self):
        self.app.wait_for(name="Wrong App", timeout=30)
        self.shot("wrong-app")

    def run(self, scenario):
        if scenario == "keyboard":
            self.keyboard()
            return
        self.introduction()
        if scenario == "installed":
            self.app.wait_for(contains=self.args.device, roles=ROW, timeout=30)
            self.support_menu()
        self.choose_device()
        if scenario == "dial":
            self.sibling_alert()
            return
        if scenario == "install":
            self.install_channel()
        start = self.hand_off()
        if scenario == "installed":
            self.social_links()
        if scenario == "lost":
            self.roku_lost(start)
            return
        self.broadcast(start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["install", "installed", "dial", "keyboard", "lost"])
    parser.add_argument("--sim-log", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--shots")
    parser.add_argument("--device", default="Living Room")
    parser.add_argument("--tv-link", help="NAMESPACE/LINK: the Roku's side of the network")
    args = parser.parse_args()
    journey = Journey(args)
    try:
        journey.run(args.scenario)
    except JourneyFailure as failure:
        print(f"journey: FAILED at step {journey.step + 1}: {failure}", file=sys.stderr)
        print("journey: what the screen shows:\n" + journey.app.dump(), file=sys.stderr)
        if args.shots:
            journey.shot("failure")
        return 1
    print(f"journey: {args.scenario} passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
