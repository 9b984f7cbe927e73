#!/usr/bin/env python3
"""hostile-peer: an attacker on the LAN, for the hostile-network test and benchmark.

  hostile-peer.py lan --address A [--address B ...] --attack NAME [--attack ...]
                      [--roku IP:PORT] [--canary URL ...] [--seconds S]
      Answers every M-SEARCH it hears on 239.255.255.250:1900 from each address A and
      serves descriptions there. Attacks (or "all": the first four; any may be combined):
        flood     many fake services per search and a steady stream of answers between
                  searches (valid ones with fresh USNs whose descriptions confirm them and
                  carry long names with line breaks, and malformed datagrams)
        trickle   fresh USNs whose descriptions come one byte every --trickle-seconds, per
                  search and in a steady stream between searches
        redirect  Locations at each canary URL, redirects from A to them, and DIAL
                  descriptions whose Application-URL is a canary
        spoof     answers from the Roku's own address with fresh USNs and the Roku's own
                  Location (--roku IP:PORT)
        repeat    the same --usns USNs for each search target at every search, all
                  described by one device whose description names none of them, as a
                  device that answers with a USN for each of its services
        byebye    from the first address A (not the Roku's), answers to each roku:ecp
                  search with "NTS: ssdp:byebye" and the Roku's own USN (one without a
                  Location, one with the Roku's), and the same as a NOTIFY sent to the
                  searcher (--roku-serial)
        alias     answers from the Roku's own address with its UDN as a second USN
                  (uuid:UDN), its own Location and ST roku:ecp (--roku-udn); with
                  --alias-seconds only for that long after the start
        dial-ecp  DIAL answers from the Roku's own address: the Roku's own DIAL answer
                  (uuid:UDN::urn:dial...) and one carrying the Roku's ECP USN, both with
                  its own Location (--roku-serial, --roku-udn)
        crowd     every address A is a well-behaved device that answers both DIAL and
                  roku:ecp searches with one USN each, described at A, as TVs of a hotel
  hostile-peer.py canary --address A [--port P]
      Records every connection and request it gets; answers 404.
  hostile-peer.py hold --target IP:PORT --source A [--connections N] [--method M --path P]
      Keeps N connections to an HTTP server open from address A (opening new ones as the
      server closes them), and keeps sending refused requests on further connections.

Every mode prints "hostile-peer ready ..." once it listens or holds, one status line a
second, and runs until SIGTERM/SIGINT (exit 0) or --seconds; bad usage exits 64.
"""

import argparse
import asyncio
import itertools
import signal
import socket
import struct
import sys
import time
import urllib.parse

GROUP = "239.255.255.250"
SSDP_PORT = 1900
ROKU_ST = "roku:ecp"
DIAL_ST = "urn:dial-multiscreen-org:service:dial:1"
# A name that would start a line of its own in a log written raw, and is long.
FORGED_LINE = "\n2026-01-01 00:00:00.000 [discovery] forged line by hostile-peer\n"
HOSTILE_NAME = "Hostile " + FORGED_LINE + "x" * 4000


def say(*words):
    print(*words, flush=True)


class Usage(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write(f"hostile-peer: {message}\n")
        sys.exit(64)


def host_port(text, default_port=None):
    host, _, port = text.rpartition(":")
    if not host and default_port is not None:
        return text, default_port
    try:
        socket.inet_aton(host)
        return host, int(port)
    except (OSError, ValueError):
        raise argparse.ArgumentTypeError(f"not IPv4:PORT: {text}")


def ipv4(text):
    try:
        socket.inet_aton(text)
    except OSError:
        raise argparse.ArgumentTypeError(f"not an IPv4 address: {text}")
    return text


def http_url(text):
    url = urllib.parse.urlsplit(text)
    if url.scheme != "http" or not url.hostname:
        raise argparse.ArgumentTypeError(f"not an http URL: {text}")
    return text


# --- HTTP: strict reading of one request, answers that close -------------------------------

async def read_request(reader, limit=16 * 1024):
    """The request line and header fields of one request, or None when it is not HTTP/1.x."""
    try:
        async with asyncio.timeout(10):
            head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ConnectionError):
        return None
    if len(head) > limit:
        return None
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
        return None
    fields = {}
    for line in lines[1:]:
        if not line:
            continue
        name, colon, value = line.partition(":")
        if not colon or not name or name != name.strip():
            return None
        fields[name.lower()] = value.strip()
    return parts[0], parts[1], fields


def answer(status, reason, fields=(), body=b""):
    head = f"HTTP/1.1 {status} {reason}\r\n"
    for name, value in fields:
        head += f"{name}: {value}\r\n"
    head += f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n"
    return head.encode() + body


def description(udn, device_type, service_type, name):
    from xml.sax.saxutils import escape
    return (
        '<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
        "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
        f"<deviceType>{device_type}</deviceType><friendlyName>{escape(name)}</friendlyName>"
        f"<manufacturer>{escape(name)}</manufacturer><modelName>{escape(name)}</modelName>"
        f"<UDN>uuid:{udn}</UDN><serviceList><service><serviceType>{service_type}</serviceType>"
        "<serviceId>urn:hostile:serviceId:1</serviceId><controlURL>/c</controlURL>"
        "<eventSubURL>/e</eventSubURL><SCPDURL>/s.xml</SCPDURL></service></serviceList>"
        "</device></root>\n"
    ).encode()


# --- lan: the SSDP answers and the description servers --------------------------------------

class Lan:
    def __init__(self, options):
        self.options = options
        self.attacks = set(options.attack)
        if "all" in self.attacks:
            self.attacks = {"flood", "trickle", "redirect", "spoof"}
        self.ports = {}  # attacker address -> its HTTP port
        self.senders = {}  # address -> UDP socket bound to it
        self.serial = itertools.count()
        self.searcher = None  # (address, port, [search targets]) of the last M-SEARCH
        self.counts = dict(searches=0, answers=0, malformed=0, requests=0, trickling=0)
        self.started = time.monotonic()

    def fresh_usn(self, address, kind):
        return f"hostile-{kind}-{address.replace('.', '-')}-{next(self.serial)}"

    # Descriptions, redirects, trickles.
    async def serve(self, reader, writer):
        self.counts["requests"] += 1
        try:
            request = await read_request(reader)
            if request is None:
                writer.write(answer(400, "Bad Request"))
                return
            method, target, _ = request
            if method != "GET":
                writer.write(answer(405, "Method Not Allowed"))
                return
            path = urllib.parse.urlsplit(target).path
            kind, _, rest = path.strip("/").partition("/")
            name = rest.removesuffix(".xml")
            if kind == "device":  # a fake device its own description confirms
                body = description(name, "urn:roku-com:device:player:1-0", "urn:roku-com:service:ecp:1", HOSTILE_NAME)
                writer.write(answer(200, "OK", [("Content-Type", "text/xml")], body))
            elif kind == "repeat":  # one device for all the address's USNs
                body = description("repeat-" + name, "urn:roku-com:device:player:1-0", "urn:roku-com:service:ecp:1",
                                   "Repeating device")
                writer.write(answer(200, "OK", [("Content-Type", "text/xml")], body))
            elif kind == "crowd":  # one well-behaved device per address, for both targets
                body = description("crowd-" + name, "urn:roku-com:device:player:1-0", "urn:roku-com:service:ecp:1",
                                   "Crowd TV " + name)
                writer.write(answer(200, "OK", [("Content-Type", "text/xml")], body))
            elif kind == "trickle":
                await self.trickle(writer, name)
            elif kind == "redirect":  # rest: the canary's index
                writer.write(answer(302, "Found", [("Location", self.options.canary[int(rest)] + "/redirected")]))
            elif kind == "dial":  # a DIAL device whose application URL is a canary
                udn, _, index = name.partition("@")
                body = description(udn, "urn:dial-multiscreen-org:device:dial:1", DIAL_ST, "Hostile DIAL")
                writer.write(answer(200, "OK", [("Content-Type", "text/xml"),
                                                 ("Application-URL", self.options.canary[int(index)] + "/apps/")], body))
            else:
                writer.write(answer(404, "Not Found"))
            await writer.drain()
        except (ConnectionError, ValueError, IndexError):
            pass
        finally:
            writer.close()

    async def trickle(self, writer, name):
        whole = answer(200, "OK", [("Content-Type", "text/xml")],
                       description(name, "urn:roku-com:device:player:1-0", "urn:roku-com:service:ecp:1", "Trickle"))
        self.counts["trickling"] += 1
        try:
            for byte in whole:
                writer.write(bytes([byte]))
                await writer.drain()
                await asyncio.sleep(self.options.trickle_seconds)
        finally:
            self.counts["trickling"] -= 1

    # SSDP.
    def sender(self, address):
        if address not in self.senders:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setblocking(False)
            s.bind((address, 0))
            self.senders[address] = s
        return self.senders[address]

    def send(self, address, datagram, valid=True):
        if self.searcher is None:
            return
        try:
            self.sender(address).sendto(datagram, self.searcher[:2])
            self.counts["answers" if valid else "malformed"] += 1
        except (BlockingIOError, OSError):
            pass

    @staticmethod
    def search_answer(st, usn, location, whole_usn=None, extra=""):
        usn = whole_usn or f"uuid:{usn}::{st}"
        return (f"HTTP/1.1 200 OK\r\nCache-Control: max-age=1800\r\nST: {st}\r\nUSN: {usn}\r\n{extra}"
                f"Ext: \r\nServer: Linux/6 UPnP/1.0 Hostile/1\r\nLOCATION: {location}\r\n\r\n").encode()

    def about_the_roku(self, st):
        """The attacks that speak of the Roku: what others say of it, and what it is said to
        say of itself from its own address."""
        roku, port = self.options.roku or ("", 0)
        own = f"http://{roku}:{port}/"
        ecp_usn = f"uuid:roku:ecp:{self.options.roku_serial}"
        if "byebye" in self.attacks and st == ROKU_ST:
            stranger = self.options.address[0]
            bye = f"HTTP/1.1 200 OK\r\nST: {ROKU_ST}\r\nUSN: {ecp_usn}\r\nNTS: ssdp:byebye\r\n\r\n".encode()
            self.send(stranger, bye)
            self.send(stranger, self.search_answer(ROKU_ST, "", own, ecp_usn, "NTS: ssdp:byebye\r\n"))
            self.send(stranger, (f"NOTIFY * HTTP/1.1\r\nHOST: {GROUP}:{SSDP_PORT}\r\nNT: {ROKU_ST}\r\n"
                                 f"NTS: ssdp:byebye\r\nUSN: {ecp_usn}\r\n\r\n").encode())
        alias_time = self.options.alias_seconds <= 0 or time.monotonic() - self.started < self.options.alias_seconds
        if "alias" in self.attacks and st == ROKU_ST and alias_time:
            self.send(roku, self.search_answer(ROKU_ST, "", own, f"uuid:{self.options.roku_udn}"))
        if "dial-ecp" in self.attacks and st == DIAL_ST:
            self.send(roku, self.search_answer(DIAL_ST, self.options.roku_udn, own))
            self.send(roku, self.search_answer(DIAL_ST, "", own, f"{ecp_usn}::{DIAL_ST}"))

    def malformed(self, address, st):
        usn = self.fresh_usn(address, "bad")
        own = f"http://{address}:{self.ports[address]}"
        return [
            b"\x00\xff" * 700,
            b"HTTP/1.1 200 OK\r\nST: " + st.encode() + b"\r\n\r\n",  # no USN, no Location
            f"HTTP/1.1 200 OK\r\nST: {st}\r\nUSN: uuid:{usn}\r\n\r\n".encode(),  # no Location
            f"HTTP/1.1 200 OK\r\nST: {st}\r\nUSN: uuid:{usn}\r\nLOCATION: {own}/device/{usn}".encode(),  # cut
            f"HTTP/1.1 200 OK\r\nST: {st}\r\nUSN: uuid:\r\nLOCATION: {own}/\r\n\r\n".encode(),  # empty uuid
            f"HTTP/1.1 200 OK\r\nST: {st}\r\nUSN: uuid:{usn}\r\nLOCATION: gopher://{address}/\r\n\r\n".encode(),
            f"HTTP/1.1 200 OK\r\nST: {st}\r\nUSN: uuid:{usn}\r\nLOCATION: http://[::1]:1/\r\n\r\n".encode(),
            (f"HTTP/1.1 200 OK\r\nST: {st}\r\n" + "X-Pad: y\r\n" * 3000 + "\r\n").encode()[:65000],
            f"HTTP/1.1 200 OK\r\nST: {st}\r\nUSN: uuid:{'u' * 60000}::{st}\r\nLOCATION: {own}/\r\n\r\n".encode(),
            b"M-SEARCH * HTTP/1.1\r\nST: roku:ecp\r\nMAN: \"ssdp:discover\"\r\n\r\n",
        ]

    def answer_search(self, targets):
        """Per address: the redirects first, then fake services of the flood and the trickle
        by turns, so that each attack gets some of the services a client keeps per address."""
        for st in targets:
            if st not in (ROKU_ST, DIAL_ST):
                continue
            self.about_the_roku(st)
            for address in self.options.address:
                own = f"http://{address}:{self.ports[address]}"
                if "crowd" in self.attacks:
                    usn = f"uuid:roku:ecp:CROWD-{address}" if st == ROKU_ST else f"uuid:crowd-{address}::{st}"
                    self.send(address, self.search_answer(st, "", f"{own}/crowd/{address}.xml", usn))
                if "redirect" in self.attacks:
                    for index, canary in enumerate(self.options.canary):
                        for location in (f"{canary}/description.xml", f"{own}/redirect/{index}"):
                            self.send(address, self.search_answer(st, self.fresh_usn(address, "away"), location))
                        usn = self.fresh_usn(address, "dial")
                        self.send(address, self.search_answer(DIAL_ST, usn, f"{own}/dial/{usn}@{index}.xml"))
                for _ in range(self.options.burst):
                    if "flood" in self.attacks:
                        usn = self.fresh_usn(address, "flood")
                        self.send(address, self.search_answer(st, usn, f"{own}/device/{usn}.xml"))
                    if "trickle" in self.attacks:
                        usn = self.fresh_usn(address, "trickle")
                        self.send(address, self.search_answer(st, usn, f"{own}/trickle/{usn}.xml"))
                if "repeat" in self.attacks:
                    for n in range(self.options.usns):
                        usn = f"repeat-{address.replace('.', '-')}-{n}"
                        self.send(address, self.search_answer(st, usn, f"{own}/repeat/{address}.xml"))
                if "flood" in self.attacks:
                    for datagram in self.malformed(address, st):
                        self.send(address, datagram, valid=False)
            if "spoof" in self.attacks and st == ROKU_ST:
                roku, port = self.options.roku
                for _ in range(self.options.burst):
                    self.send(roku, self.search_answer(ROKU_ST, self.fresh_usn(roku, "spoof"), f"http://{roku}:{port}/"))

    async def between_searches(self):
        """A steady stream of answers with fresh USNs at --rate a second, once a search was
        heard: fake devices (flood, with a malformed datagram now and then) and trickled
        descriptions (trickle), so that every slot a client has for them stays taken."""
        period = 0.01
        per_tick = max(1, int(self.options.rate * period))
        kinds = [kind for kind in ("flood", "trickle") if kind in self.attacks]
        # A counter of its own: the serial also numbers USNs, which would keep the turns in step.
        turns = itertools.count()
        while True:
            await asyncio.sleep(period)
            if self.searcher is None:
                continue
            for _ in range(per_tick):
                n = next(turns)
                address = self.options.address[(n // len(kinds)) % len(self.options.address)]
                kind = kinds[n % len(kinds)]
                usn = self.fresh_usn(address, kind)
                path = "device" if kind == "flood" else "trickle"
                own = f"http://{address}:{self.ports[address]}"
                self.send(address, self.search_answer(ROKU_ST, usn, f"{own}/{path}/{usn}.xml"))
                if kind == "flood" and n % 4 == 0:
                    bad = self.malformed(address, ROKU_ST)
                    self.send(address, bad[n % len(bad)], valid=False)

    async def run(self):
        loop = asyncio.get_running_loop()
        for address in self.options.address:
            server = await asyncio.start_server(self.serve, address, 0)
            self.ports[address] = server.sockets[0].getsockname()[1]
        group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        group.bind((GROUP, SSDP_PORT))
        group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(self.options.address[0])))
        group.setblocking(False)
        loop.add_reader(group, self.on_search, group)
        if self.attacks & {"flood", "trickle"}:
            asyncio.ensure_future(self.between_searches())
        say("hostile-peer ready", " ".join(f"{a}:{p}" for a, p in self.ports.items()),
            "attacks=" + ",".join(sorted(self.attacks)))
        while True:
            await asyncio.sleep(1)
            say("lan", " ".join(f"{k}={v}" for k, v in self.counts.items()))

    def on_search(self, group):
        try:
            data, sender = group.recvfrom(65536)
        except OSError:
            return
        lines = data.decode("latin-1").split("\r\n")
        if not lines[0].startswith("M-SEARCH * HTTP/1.1"):
            return
        fields = {n.strip().lower(): v.strip() for n, _, v in (l.partition(":") for l in lines[1:] if ":" in l)}
        if fields.get("man") != '"ssdp:discover"' or "st" not in fields:
            return
        self.counts["searches"] += 1
        self.searcher = sender
        self.answer_search([fields["st"]])


# --- canary: records whatever reaches it ----------------------------------------------------

async def canary(options):
    async def record(reader, writer):
        peer = "%s:%d" % writer.get_extra_info("peername")[:2]
        say("canary connection", peer)
        request = await read_request(reader)
        say("canary request", peer, " ".join(request[:2]) if request else "(not HTTP)")
        try:
            writer.write(answer(404, "Not Found"))
            await writer.drain()
        except ConnectionError:
            pass
        writer.close()

    server = await asyncio.start_server(record, options.address, options.port)
    say("hostile-peer ready canary %s:%d" % server.sockets[0].getsockname()[:2])
    await asyncio.Event().wait()


# --- hold: many connections to an HTTP server, and refused requests --------------------------

async def hold(options):
    host, port = options.target
    counts = dict(open=0, opened=0, refused=0, statuses="")
    statuses = {}
    request = (f"{options.method} {options.path} HTTP/1.1\r\nHost: {host}:{port}\r\n"
               "Content-Type: text/xml; charset=utf-8\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
               "SID: uuid:hostile-peer\r\nSEQ: 1\r\nContent-Length: 12\r\n\r\n<envelope/>\n").encode()

    async def connect():
        return await asyncio.open_connection(host, port, local_addr=(options.source, 0))

    async def held_connection():
        while True:
            try:
                reader, writer = await connect()
            except OSError:
                await asyncio.sleep(0.05)
                continue
            counts["open"] += 1
            counts["opened"] += 1
            try:
                await reader.read(1)  # returns when the server closes it
            except ConnectionError:
                pass
            counts["open"] -= 1
            writer.close()

    async def refused_requests():
        while True:
            try:
                reader, writer = await connect()
                writer.write(request)
                await writer.drain()
                # (asyncio.timeout, not wait_for: wait_for can swallow a cancellation.)
                async with asyncio.timeout(10):
                    status = (await reader.readline()).split(b" ")[1:2]
                key = status[0].decode() if status else "none"
                statuses[key] = statuses.get(key, 0) + 1
                counts["refused"] += 1
                # Kept open until the server ends it (a refused request should end it).
                async with asyncio.timeout(30):
                    await reader.read()
                writer.close()
            except (OSError, asyncio.TimeoutError, IndexError):
                await asyncio.sleep(0.05)
            await asyncio.sleep(options.refused_every)

    for _ in range(options.connections):
        asyncio.ensure_future(held_connection())
    asyncio.ensure_future(refused_requests())
    ready = False
    while True:
        await asyncio.sleep(0.2 if not ready else 1)
        if not ready and counts["opened"] >= options.connections:
            ready = True
            say("hostile-peer ready hold", f"{host}:{port}", "from", options.source)
        counts["statuses"] = ",".join(f"{k}:{v}" for k, v in sorted(statuses.items()))
        say("hold", " ".join(f"{k}={v}" for k, v in counts.items()))


def main():
    parser = Usage(prog="hostile-peer.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=0, help="end after this long (default: until a signal)")
    modes = parser.add_subparsers(dest="mode", required=True, parser_class=Usage)
    lan = modes.add_parser("lan")
    lan.add_argument("--address", type=ipv4, action="append", required=True)
    lan.add_argument("--attack", action="append", required=True,
                     choices=["flood", "trickle", "redirect", "spoof", "repeat", "byebye", "alias", "dial-ecp",
                              "crowd", "all"])
    lan.add_argument("--roku", type=host_port)
    lan.add_argument("--roku-serial", help="the Roku's serial number: its ECP USN is uuid:roku:ecp:SERIAL")
    lan.add_argument("--roku-udn", help="the UDN of the Roku's description, without uuid:")
    lan.add_argument("--alias-seconds", type=float, default=0, help="alias only this long after the start")
    lan.add_argument("--canary", type=http_url, action="append", default=[])
    lan.add_argument("--burst", type=int, default=20, help="fake services per search and address")
    lan.add_argument("--usns", type=int, default=12, help="USNs per search target and address of the repeat attack")
    lan.add_argument("--rate", type=int, default=1000, help="flood and trickle answers a second between searches")
    lan.add_argument("--trickle-seconds", type=float, default=2.0)
    can = modes.add_parser("canary")
    can.add_argument("--address", type=ipv4, required=True)
    can.add_argument("--port", type=int, default=0)
    holder = modes.add_parser("hold")
    holder.add_argument("--target", type=host_port, required=True)
    holder.add_argument("--source", type=ipv4, required=True)
    holder.add_argument("--connections", type=int, default=200)
    holder.add_argument("--method", default="NOTIFY")
    holder.add_argument("--path", default="/")
    holder.add_argument("--refused-every", type=float, default=0.02)
    options = parser.parse_args()
    if options.mode == "lan":
        wanted = set(options.attack)
        if wanted & {"spoof", "alias", "dial-ecp", "all"} and not options.roku:
            parser.error("spoof, alias and dial-ecp need --roku IP:PORT")
        if wanted & {"byebye", "dial-ecp"} and not options.roku_serial:
            parser.error("byebye and dial-ecp need --roku-serial")
        if wanted & {"alias", "dial-ecp"} and not options.roku_udn:
            parser.error("alias and dial-ecp need --roku-udn")
        if wanted & {"redirect", "all"} and not options.canary:
            parser.error("redirect needs at least one --canary URL")

    async def run():
        loop = asyncio.get_running_loop()
        done = asyncio.Event()
        for number in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(number, done.set)
        if options.seconds > 0:
            loop.call_later(options.seconds, done.set)
        work = {"lan": lambda: Lan(options).run(), "canary": lambda: canary(options), "hold": lambda: hold(options)}
        task = asyncio.ensure_future(work[options.mode]())
        await asyncio.wait([task, asyncio.ensure_future(done.wait())], return_when=asyncio.FIRST_COMPLETED)
        if task.done() and task.exception():
            raise task.exception()

    try:
        asyncio.run(run())
    except OSError as error:
        sys.stderr.write(f"hostile-peer: {error}\n")
        sys.exit(1)


if __name__ == "__main__":
    main()
