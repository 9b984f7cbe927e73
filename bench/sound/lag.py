#!/usr/bin/env python3
"""How far behind live sound a receiver is after its reading stalled.

Starts pavonar-broadcast (synthetic picture and tone, sound on) with a settings folder of its
own, reads its sound stream as a receiver does, stops reading for each of the given numbers
of seconds and then measures what had piled up: the bytes that arrive at once, up to the
first gap of 15 ms (live sound comes in chunks every 21 ms), in seconds of sound.

Usage: bench/sound/lag.py [--smoke] [--rcvbuf BYTES] [STALL_SECONDS ...]   (default 2 6 12)
--smoke: one stall of half a second (the tests run it so).
--rcvbuf sets the reader's receive buffer, as small as a device's may be (the system's own
default otherwise); BUILD_DIR picks the build.
"""
import os
import re
import select
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

BYTES_PER_SECOND = 48000 * 2 * 8  # 48 kHz stereo, 64-bit float
top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.environ.get("BUILD_DIR", os.path.join(top, "build"))
args = sys.argv[1:]
smoke = args[:1] == ["--smoke"]
if smoke:
    args = args[1:] or ["0.5"]
rcvbuf = None
if args[:1] == ["--rcvbuf"]:
    rcvbuf, args = int(args[1]), args[2:]
stalls = [float(s) for s in args] or [2, 6, 12]


def wait_for_port(log_path):
    for _ in range(200):
        with open(log_path) as log:
            match = re.search(r"Proxy server started on port (\d+)", log.read())
        if match:
            return int(match.group(1))
        time.sleep(0.1)
    sys.exit("lag: the broadcast did not start")


def open_sound(port):
    """The sound stream after its headers; asks again while there is no sound yet."""
    for _ in range(200):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /audio.wav HTTP/1.1\r\nsound: 1\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data or len(data) < data.index(b"\r\n\r\n") + 4 + 44:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        if b"\r\n\r\n" in data and len(data) >= data.index(b"\r\n\r\n") + 4 + 44:
            return s
        s.close()
        time.sleep(0.1)
    sys.exit("lag: no sound stream")


def read_for(s, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if select.select([s], [], [], 2)[0] and not s.recv(65536):
            sys.exit("lag: the sound stream ended")


def backlog(s):
    total = 0
    while select.select([s], [], [], 0.015)[0]:
        chunk = s.recv(1 << 20)
        if not chunk:
            sys.exit("lag: the sound stream ended")
        total += len(chunk)
    return total


with tempfile.TemporaryDirectory() as home:
    os.makedirs(os.path.join(home, "settings"))
    db = sqlite3.connect(os.path.join(home, "settings", "group.pavonar.sqlite"))
    db.execute("CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY, value TEXT NOT NULL)")
    db.execute("INSERT OR REPLACE INTO defaults VALUES ('roku.audio','true')")
    db.commit()
    db.close()
    log_path = os.path.join(home, "broadcast.log")
    with open(log_path, "w") as log:
        broadcast = subprocess.Popen(
            [os.path.join(build, "bin", "pavonar-broadcast"), "--video", "synthetic:320x180@30", "--audio", "synthetic"],
            env=dict(os.environ, PAVONAR_HOME=home), stderr=log)
    try:
        port = wait_for_port(log_path)
        pictures = socket.create_connection(("127.0.0.1", port))  # the first connection starts the capture
        pictures.sendall(b"GET / HTTP/1.1\r\n\r\n")
        pictures.recv(65536)
        sound = open_sound(port)
        read_for(sound, 1)
        for stall in stalls:
            time.sleep(stall)
            behind = backlog(sound) / BYTES_PER_SECOND
            print("stall %4.1f s: %.3f s of sound behind live" % (stall, behind), flush=True)
            read_for(sound, 2)
    finally:
        broadcast.terminate()
        broadcast.wait(20)
