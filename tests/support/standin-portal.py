#!/usr/bin/python3
"""A stand-in for the desktop's screen-sharing portal on the session bus it is started on:
org.freedesktop.portal.Desktop with the ScreenCast interface (version 4), its Request answers
and Session objects, as xdg-desktop-portal presents them to a client. It checks what a client
sends as strictly as the portal does (option types, the order CreateSession, SelectSources,
Start, OpenPipeWireRemote, a session used only by its owner) and answers a wrong call with an
error. The "Screen Share" dialog is answered at once as a user who shares the monitor and keeps
the choice; a restore token it handed out brings the choice back without the dialog.

  standin-portal.py [--refuse-token select|start|error] [--cancel] [--hang]
                    [--never-start] [--fail-create N] [--fail select|start|pipewire]
                    [--issued TOKEN] [--backend NAME] [--producer PROGRAM]
                    [--producer-option OPTION]... [--wrong-node]

  --refuse-token  a SelectSources with a restore token is refused: "select" answers 2 at
                  SelectSources, "start" answers 2 at Start, "error" replies with a D-Bus error
  --cancel        the user cancels the dialog (Start answers 1)
  --hang          never answers anything (the name is owned, nothing is dispatched)
  --never-start   Start's request never gets its answer (the dialog stays open)
  --fail-create N the first N CreateSession requests are answered 2 and create no session (a
                  desktop backend that is not ready)
  --fail          a backend that fails where nobody is asked: "select" answers SelectSources
                  2, "start" answers Start 2 before any dialog, "pipewire" replies to
                  OpenPipeWireRemote with an error
  --issued TOKEN  a restore token it handed out earlier
  --backend NAME  also owns NAME, as the portal's desktop backend; SIGUSR2 gives it up
  --producer PROGRAM
                  casts a real screen: tools/pipewire-producer (PROGRAM) on the PipeWire of
                  XDG_RUNTIME_DIR (see private-pipewire.sh), whose node Start hands out and
                  whose PipeWire OpenPipeWireRemote connects to; without it the node is 42 and
                  the connection one end of a socket pair
  --producer-option
                  one more option for the producer (--on-request, ...)
  --wrong-node    Start hands out a node that is not there

Prints one line per event on stdout: "ready PID BUS_ADDRESS", "producer PID" (with --producer),
"CreateSession" ("CreateSession failed"),
"SelectSources restore_token=TOKEN|none persist_mode=N", "dialog", "restored", "Start", "token TOKEN",
"OpenPipeWireRemote", "Close", "Closed", "backend gone", "error MESSAGE".
SIGUSR1 closes every session as the desktop's Stop does (Session.Closed); SIGTERM ends it.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import uuid

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SOURCE_TYPES = 1 | 2  # monitor, window
CURSOR_MODES = 1 | 2  # hidden, embedded

XML = """
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def start_producer(program, options):
    """A screen cast of one colour (0x3070c0) from tools/pipewire-producer, on the PipeWire of
    XDG_RUNTIME_DIR; it ends with the stand-in. Returns its node's id."""
    producer = subprocess.Popen(
        [program, "--colour", "3070c0", "--size", "320x180", "--exit-with", str(os.getpid())] +
        options, stdout=subprocess.PIPE, text=True)
    for line in producer.stdout:
        if line.startswith("producer pid "):
            say("producer %s" % line.split()[2])
        if line.startswith("node "):
            # What it prints later is read too, so that it never blocks on a full pipe.
            threading.Thread(target=producer.stdout.read, daemon=True).start()
            return int(line.split()[1])
    sys.exit("standin-portal: the stand-in screen cast's node did not appear")


def say(line):
    print(line, flush=True)


class Refusal(Exception):
    """A call the portal answers with a D-Bus error."""

    def __init__(self, message, name="org.freedesktop.DBus.Error.InvalidArgs"):
        super().__init__(message)
        self.name = name


def is_token_element(text):
    return bool(text) and all(c.isascii() and (c.isalnum() or c == "_") for c in text)


def arguments(parameters):
    """The call's arguments, each a GLib.Variant; an a{sv} becomes a dict of GLib.Variant."""
    result = []
    for i in range(parameters.n_children()):
        value = parameters.get_child_value(i)
        if value.get_type_string() == "a{sv}":
            value = {value.get_child_value(j).get_child_value(0).get_string():
                     value.get_child_value(j).get_child_value(1).get_variant()
                     for j in range(value.n_children())}
        else:
            value = value.unpack()
        result.append(value)
    return result


def option(options, key, type_string, required=False):
    if key not in options:
        if required:
            raise Refusal(f"{key} is missing")
        return None
    value = options[key]
    if value.get_type_string() != type_string:
        raise Refusal(f"{key} is of type {value.get_type_string()}, not {type_string}")
    return value.unpack()


class Session:
    def __init__(self, owner, path):
        self.owner = owner
        self.path = path
        self.step = "created"  # then "selected", "started"
        self.restore_token = None
        self.persist_mode = 0
        self.registration = 0


class Portal:
    def __init__(self, bus, args):
        self.bus = bus
        self.args = args
        self.sessions = {}
        self.issued = set(args.issued)  # restore tokens handed out: they bring the choice back
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        self.session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
        bus.register_object(PATH, node.interfaces[0], self.call, self.get_property, None)

    def get_property(self, _bus, _sender, _path, _interface, name):
        return {"version": GLib.Variant("u", 4),
                "AvailableSourceTypes": GLib.Variant("u", SOURCE_TYPES),
                "AvailableCursorModes": GLib.Variant("u", CURSOR_MODES)}[name]

    def respond(self, sender, request, code, results):
        self.bus.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                             GLib.Variant("(ua{sv})", (code, results)))

    def request_path(self, sender, options):
        token = option(options, "handle_token", "s", required=True)
        if not is_token_element(token):
            raise Refusal(f"handle_token {token!r} is not a valid path element")
        return f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"

    def session_of(self, sender, path, step):
        session = self.sessions.get(path)
        if session is None or session.owner != sender:
            raise Refusal(f"no session {path}", "org.freedesktop.DBus.Error.AccessDenied")
        if session.step != step:
            raise Refusal(f"session {path} is {session.step}, not {step}")
        return session

    def call(self, _bus, sender, _path, _interface, method, parameters, invocation):
        try:
            getattr(self, method)(sender, parameters, invocation)
        except Refusal as refusal:
            say(f"error {method}: {refusal}")
            invocation.return_dbus_error(refusal.name, str(refusal))

    def CreateSession(self, sender, parameters, invocation):
        options, = arguments(parameters)
        request = self.request_path(sender, options)
        token = option(options, "session_handle_token", "s", required=True)
        if not is_token_element(token):
            raise Refusal(f"session_handle_token {token!r} is not a valid path element")
        path = f"{PATH}/session/{sender[1:].replace('.', '_')}/{token}"
        if path in self.sessions:
            raise Refusal(f"session {path} exists")
        if self.args.fail_create > 0:
            self.args.fail_create -= 1
            say("CreateSession failed")
            invocation.return_value(GLib.Variant("(o)", (request,)))
            self.respond(sender, request, 2, {})
            return
        session = Session(sender, path)
        session.registration = self.bus.register_object(path, self.session_info,
                                                        self.session_call, None, None)
        self.sessions[path] = session
        say("CreateSession")
        invocation.return_value(GLib.Variant("(o)", (request,)))
        self.respond(sender, request, 0, {"session_handle": GLib.Variant("s", path)})

    def SelectSources(self, sender, parameters, invocation):
        path, options = arguments(parameters)
        session = self.session_of(sender, path, "created")
        request = self.request_path(sender, options)
        types = option(options, "types", "u")
        if types is not None and (types == 0 or types & ~SOURCE_TYPES):
            raise Refusal(f"types {types} are not offered")
        option(options, "multiple", "b")
        cursor = option(options, "cursor_mode", "u")
        if cursor is not None and (cursor & (cursor - 1) or not cursor & CURSOR_MODES):
            raise Refusal(f"cursor_mode {cursor} is not offered")
        persist = option(options, "persist_mode", "u") or 0
        if persist > 2:
            raise Refusal(f"persist_mode {persist} is not known")
        token = option(options, "restore_token", "s")
        say(f"SelectSources restore_token={token if token is not None else 'none'} "
            f"persist_mode={persist}")
        if token is not None and self.args.refuse_token == "error":
            raise Refusal(f"restore_token {token!r} is not valid")
        invocation.return_value(GLib.Variant("(o)", (request,)))
        if (token is not None and self.args.refuse_token == "select") or self.args.fail == "select":
            self.respond(sender, request, 2, {})
            return
        session.step = "selected"
        session.restore_token = token
        session.persist_mode = persist
        self.respond(sender, request, 0, {})

    def Start(self, sender, parameters, invocation):
        path, _parent_window, options = arguments(parameters)
        session = self.session_of(sender, path, "selected")
        request = self.request_path(sender, options)
        say("Start")
        invocation.return_value(GLib.Variant("(o)", (request,)))
        if self.args.never_start:
            return  # the dialog stays open
        if (session.restore_token is not None and self.args.refuse_token == "start") or \
                self.args.fail == "start":
            self.respond(sender, request, 2, {})
            return
        if session.restore_token in self.issued:
            self.issued.discard(session.restore_token)  # a token is good for one restore
            say("restored")
        else:
            say("dialog")
            if self.args.cancel:
                self.respond(sender, request, 1, {})
                return
        session.step = "started"
        results = {"streams": GLib.Variant("a(ua{sv})", [
            (self.args.node, {"size": GLib.Variant("(ii)", (320, 180)),
                              "source_type": GLib.Variant("u", 1)})])}
        if session.persist_mode == 2:
            token = str(uuid.uuid4())
            self.issued.add(token)
            say(f"token {token}")
            results["restore_token"] = GLib.Variant("s", token)
        self.respond(sender, request, 0, results)

    def OpenPipeWireRemote(self, sender, parameters, invocation):
        path, _options = arguments(parameters)
        self.session_of(sender, path, "started")
        if self.args.fail == "pipewire":
            raise Refusal("no PipeWire here", "org.freedesktop.DBus.Error.Failed")
        if self.args.producer:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
            fd = connection.detach()
        else:
            ours, theirs = socket.socketpair()
            self.kept = ours  # the other end stays open while the stand-in runs
            fd = theirs.detach()
        say("OpenPipeWireRemote")
        fds = Gio.UnixFDList.new_from_array([fd])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    def session_call(self, _bus, sender, path, _interface, method, _parameters, invocation):
        session = self.sessions.get(path)
        if method != "Close" or session is None or session.owner != sender:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", path)
            return
        say("Close")
        self.drop(session)
        invocation.return_value(None)

    def drop(self, session):
        self.bus.unregister_object(session.registration)
        del self.sessions[session.path]

    def close_all(self):
        for session in list(self.sessions.values()):
            self.bus.emit_signal(session.owner, session.path, "org.freedesktop.portal.Session",
                                 "Closed", GLib.Variant("(a{sv})", ({},)))
            self.drop(session)
            say("Closed")
        return GLib.SOURCE_CONTINUE


def own(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (name, 4)),  # do not queue
                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"standin-portal: cannot own {name}")


def release(bus, name):
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "ReleaseName", GLib.Variant("(s)", (name,)), GLib.VariantType("(u)"),
                  Gio.DBusCallFlags.NONE, -1, None)
    say("backend gone")
    return GLib.SOURCE_CONTINUE


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse-token", choices=["select", "start", "error"])
    parser.add_argument("--cancel", action="store_true")
    parser.add_argument("--hang", action="store_true")
    parser.add_argument("--never-start", action="store_true")
    parser.add_argument("--fail-create", type=int, default=0)
    parser.add_argument("--fail", choices=["select", "start", "pipewire"])
    parser.add_argument("--wrong-node", action="store_true")
    parser.add_argument("--backend")
    parser.add_argument("--issued", action="append", default=[])
    parser.add_argument("--producer")
    parser.add_argument("--producer-option", action="append", default=[])
    args = parser.parse_args()
    args.node = start_producer(args.producer, args.producer_option) if args.producer else 42
    if args.wrong_node:
        args.node += 1000

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.set_exit_on_close(True)
    loop = GLib.MainLoop()
    # With --hang the portal's calls are taken and never dispatched, so none is answered.
    portal = Portal(bus, args)
    if args.backend:
        own(bus, args.backend)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, release, bus, args.backend)
    own(bus, PORTAL)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, portal.close_all)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    say(f"ready {os.getpid()} {os.environ['DBUS_SESSION_BUS_ADDRESS']}")
    if args.hang:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        while True:
            signal.pause()
    loop.run()


if __name__ == "__main__":
    main()
