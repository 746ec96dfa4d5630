#!/usr/bin/env python3
"""bsbchart serve as clients on a shared machine and behind a browser meet it:
slow, idle and many clients, oversized request heads, byte ranges, foreign
Host names, a second server on the same port. Raw sockets on 127.0.0.1 only;
every wait is bounded by a socket timeout and every loop by a count.

    serve_http_test.py BSBCHART BSBCHART_SAMPLES
"""
import http.client
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import serve_process

COMMAND, GENERATOR = sys.argv[1:3]
del sys.argv[1:3]

# Long enough for a loaded two-core machine to answer a small request; only
# a server that keeps the request waiting for other clients misses it.
ANSWER_SECONDS = 5.0
# The server's own limits, as the tests lean on them.
HEAD_BYTES = 16 << 10
IDLE_SECONDS = 5
HEAD_SECONDS = 10
CONNECTIONS = 512
# A zoom 13 tile on harbour-4.
TILE = (4001, 2765)

work = charts = server = port = None


def chart(name):
    return os.path.join(charts, name + ".kap")


def start_server(*args):
    """Starts bsbchart serve and returns (process, port) once it listens."""
    process, base = serve_process.start_server(COMMAND, *args)
    return process, int(base.rsplit(":", 1)[1])


def setUpModule():
    global work, charts, server, port
    work = tempfile.mkdtemp(prefix="bsbchart-serve-http-")
    charts = os.path.join(work, "charts")
    subprocess.run([GENERATOR, "--harbour-sheets", charts], check=True, capture_output=True)
    server, port = start_server(chart("harbour-4"), "--host", "Chart.Example")


def tearDownModule():
    if server:
        serve_process.stop_server(server)
    shutil.rmtree(work, ignore_errors=True)


def connect(timeout=ANSWER_SECONDS):
    return socket.create_connection(("127.0.0.1", port), timeout=timeout)


def read_answers(sock, count):
    """Up to `count` answers, each (status, headers, body), read in turn from
    `sock`; fewer when the connection closes first."""
    data, answers = b"", []
    while len(answers) < count:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return answers
            data += chunk
        head, data = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(data) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        answers.append((int(lines[0].split()[1]), headers, data[:length]))
        data = data[length:]
    return answers


def read_answer(sock):
    """One answer read from `sock`, or None when the connection closed before it came."""
    answers = read_answers(sock, 1)
    return answers[0] if answers else None


def request(path, headers=None, host=True):
    """One GET sent as it is, on a connection of its own."""
    lines = ["GET %s HTTP/1.1" % path]
    if host:
        lines.append("Host: 127.0.0.1:%d" % port)
    lines += headers or []
    lines.append("Connection: close")
    with connect() as sock:
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        return read_answer(sock)


def tile_answers(count):
    """A tile asked for on `count` fresh connections, one after another:
    each must be answered whole within ANSWER_SECONDS."""
    for _ in range(count):
        status, _, body = request("/charts/harbour-4/tiles/13/%d/%d.png" % TILE)
        assert status == 200 and body[:8] == b"\x89PNG\r\n\x1a\n", status


class RequestHeadTest(unittest.TestCase):
    """What a request may ask, and how much of it is read."""

    def test_byte_ranges_are_ignored(self):
        _, _, whole = request("/api/charts")
        self.assertGreater(len(whole), 100)
        many = "bytes=" + ",".join(["0-", "1-%d" % (len(whole) - 1), "0-0"] * 300)
        for value in ("bytes=0-9", "bytes=10-", "bytes=-5", "bytes=0-0,1-1", many):
            status, headers, body = request("/api/charts", ["Range: " + value])
            self.assertEqual((status, body), (200, whole), value[:40])
            self.assertNotIn("content-range", headers)

    def test_request_heads_are_capped(self):
        filler = "X-Filler-%04d: " + "a" * 40
        for lines, status in ((1, 200), (250, 200), (400, 431), (4000, 431)):
            headers = [filler % i for i in range(lines)]
            self.assertEqual(request("/api/charts", headers)[0], status, lines)
        # One long line, too.
        self.assertEqual(request("/api/charts", ["X-Long: " + "b" * HEAD_BYTES])[0], 431)

    def test_an_endless_head_is_refused_early(self):
        # Header lines sent until an answer comes, at most 8 MB.
        with connect() as sock:
            sock.sendall(b"GET /api/charts HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port)
            chunk = b"".join(b"X-Filler-%05d: %s\r\n" % (i, b"c" * 40) for i in range(1000))
            sent = 0
            while sent < 8 << 20 and not select.select([sock], [], [], 0)[0]:
                try:
                    sock.sendall(chunk)
                except OSError:
                    break
                sent += len(chunk)
            sock.settimeout(ANSWER_SECONDS)
            answer = read_answer(sock)
        # Answered while the head still comes (a server that read it all would
        # wait past 8 MB for its end).
        self.assertIsNotNone(answer)
        self.assertEqual(answer[0], 431)
        tile_answers(1)

    def test_only_this_servers_host_names(self):
        for host, status in (("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200),
                             ("LocalHost:%d" % port, 200), ("[::1]:%d" % port, 200),
                             ("chart.example:%d" % port, 200),
                             ("evil.example:%d" % port, 403), ("localhost.evil.example:%d" % port, 403),
                             ("localhost", 403), ("localhost:%d" % (port + 1), 403), ("127.0.0.1", 403),
                             ("", 403), ("127.0.0.1:%d, evil.example" % port, 403)):
            status_got, _, body = request("/api/charts", ["Host: " + host], host=False)
            self.assertEqual(status_got, status, host)
            if status == 403:
                self.assertEqual(body, b"unknown host name\n", host)
        # None, or one of ours and another.
        self.assertEqual(request("/api/charts", host=False)[0], 403)
        self.assertEqual(request("/api/charts", ["Host: evil.example:%d" % port])[0], 403)

    def test_every_answer_forbids_sniffing_and_outside_content(self):
        for path, headers, host, status in (
                ("/", [], True, 200),
                ("/api/charts", [], True, 200),
                ("/tiles/13/4001/2765.png", [], True, 200),
                ("/charts/harbour-4/tiles/13/4001/2765.png", [], True, 200),
                ("/charts/nine/tiles/13/4001/2765.png", [], True, 404),
                ("/tiles.json", [], True, 200),
                ("/nothing.html", [], True, 404),
                ("/api/at?lon=a&lat=50", [], True, 400),
                ("/tiles/13/4001/2765.png?palette=blue", [], True, 400),
                ("/", ["Host: evil.example"], False, 403),
                ("/", ["Range: bytes=x"], True, 416),
                ("/", ["X-Long: " + "d" * HEAD_BYTES], True, 431)):
            got, answer, _ = request(path, headers, host)
            self.assertEqual(got, status, path)
            self.assertEqual(answer.get("x-content-type-options"), "nosniff", (path, status))
            self.assertIn("default-src 'self'", answer.get("content-security-policy", ""), (path, status))


class CachingTest(unittest.TestCase):
    """Validators and 304 answers as browsers and caches use them, per kind of answer."""

    def test_each_kind_revalidates_with_its_validators(self):
        tile = "/charts/harbour-4/tiles/13/%d/%d.png" % TILE
        for path, cache_control in (("/", "no-cache"), ("/viewer.js", "no-cache"), ("/tiles.json", "no-cache"),
                                    ("/api/charts", "no-cache"), (tile, "public, max-age=3600"),
                                    ("/tiles/13/%d/%d.png?palette=ngt" % TILE, "public, max-age=3600")):
            status, headers, body = request(path)
            self.assertEqual((status, headers.get("cache-control")), (200, cache_control), path)
            tag, modified = headers["etag"], headers["last-modified"]
            self.assertRegex(tag, r'^"[^"]+"$')
            self.assertEqual(request(path, ["If-None-Match: " + tag])[:2][0], 304, path)
            self.assertEqual(request(path, ['If-None-Match: "other", ' + tag])[0], 304, path)
            self.assertEqual(request(path, ['If-None-Match: "other"'])[0], 200, path)
            self.assertEqual(request(path, ["If-Modified-Since: " + modified])[0], 304, path)
            self.assertEqual(request(path, ["If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT"])[0], 200, path)
            # If-None-Match decides when both are given.
            self.assertEqual(request(path, ['If-None-Match: "other"', "If-Modified-Since: " + modified])[0], 200)
            answer = request(path, ["If-None-Match: " + tag])
            self.assertEqual((answer[0], answer[2]), (304, b""), path)
        # Tiles of different palettes or places are told apart.
        tags = {request(path)[1]["etag"] for path in (tile, tile + "?palette=ngt", "/tiles/13/%d/%d.png" % TILE)}
        self.assertEqual(len(tags), 3)

    def test_answers_made_per_request_are_not_stored(self):
        for path in ("/api/ship", "/api/status", "/api/at?lon=-4.155&lat=50.358"):
            status, headers, _ = request(path)
            self.assertEqual((status, headers.get("cache-control")), (200, "no-store"), path)
            self.assertNotIn("etag", headers, path)

    def test_other_methods_are_refused_with_allow(self):
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            with connect() as sock:
                sock.sendall(("%s /tiles.json HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n" % (method, port)).encode())
                status, headers, _ = read_answer(sock)
            self.assertEqual((status, headers.get("allow")), (405, "GET, HEAD"), method)
        with connect() as sock:
            sock.sendall(b"HEAD /tiles.json HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
            head = sock.recv(65536)
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head[:40])
        self.assertTrue(head.endswith(b"\r\n\r\n"), head[-40:])


class ManyClientsTest(unittest.TestCase):
    """Clients that are slow, idle or many do not keep the others waiting."""

    def test_slow_heads_wait_apart_and_are_cut_off(self):
        # 40 clients send a request head a byte every 3 s; each is answered
        # 408 once its head has taken longer than the server allows.
        head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: %s\r\n\r\n" % (port, b"s" * 40)
        outcomes = [None] * 40
        socks = [connect() for _ in outcomes]

        def dribble(index):
            sock = socks[index]
            for byte in head[:HEAD_SECONDS // 3 + 3]:
                try:
                    sock.sendall(bytes([byte]))
                except OSError:
                    break
                if select.select([sock], [], [], 3.0)[0]:
                    break
            sock.settimeout(ANSWER_SECONDS)
            try:
                answer = read_answer(sock)
                outcomes[index] = answer[0] if answer else "closed"
            except OSError as error:
                outcomes[index] = repr(error)

        threads = [threading.Thread(target=dribble, args=(i,)) for i in range(len(socks))]
        try:
            for thread in threads:
                thread.start()
            time.sleep(1)
            tile_answers(5)
        finally:
            for thread in threads:
                thread.join(timeout=HEAD_SECONDS * 3)
            for sock in socks:
                sock.close()
        self.assertEqual(outcomes, [408] * len(socks))

    def test_clients_that_do_not_read_hold_no_worker(self):
        # 40 clients ask for Leaflet (400 KB) eight times over with a small
        # receive window and take nothing for a while; the answers wait for
        # them apart.
        _, _, whole = request("/leaflet/leaflet.js")
        self.assertGreater(len(whole), 100000)
        socks = []
        try:
            for _ in range(40):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.settimeout(ANSWER_SECONDS)
                sock.connect(("127.0.0.1", port))
                sock.sendall(b"GET /leaflet/leaflet.js HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port * 8)
                socks.append(sock)
            time.sleep(1)
            tile_answers(5)
            # Each still gets its answers whole once it reads.
            for sock in socks[:2]:
                answers = read_answers(sock, 8)
                self.assertEqual([(status, body) for status, _, body in answers], [(200, whole)] * 8)
        finally:
            for sock in socks:
                sock.close()

    def test_connections_that_say_nothing_hold_no_worker(self):
        socks = []
        try:
            for _ in range(300):
                socks.append(connect())
            tile_answers(5)
            # The server closes them in time; they hold nothing meanwhile.
            socks[0].settimeout(HEAD_SECONDS)
            self.assertEqual(socks[0].recv(1), b"")
        finally:
            for sock in socks:
                sock.close()
        tile_answers(1)

    def test_beyond_the_bound_the_longest_waiting_are_closed(self):
        def open_connections():
            # The server's sockets of connections to its port: what else it
            # holds open (charts, pipes, the listener) does not count.
            local = ":%04X" % port
            inodes = set()
            with open("/proc/net/tcp") as table:
                for line in table.readlines()[1:]:
                    fields = line.split()
                    if fields[1].endswith(local) and fields[3] != "0A":
                        inodes.add(fields[9])
            count = 0
            for fd in os.listdir("/proc/%d/fd" % server.pid):
                try:
                    target = os.readlink("/proc/%d/fd/%s" % (server.pid, fd))
                except OSError:
                    continue
                count += target.startswith("socket:[") and target[8:-1] in inodes
            return count

        # None of these can be closed for saying nothing before IDLE_SECONDS
        # from here, so what is closed before then went for the bound.
        start = time.monotonic()
        socks = []
        try:
            for _ in range(2 * CONNECTIONS + 100):
                socks.append(connect())
            # Closed at once; a loaded machine may take seconds to accept a
            # thousand.
            while time.monotonic() < start + IDLE_SECONDS - 0.5:
                if open_connections() <= CONNECTIONS:
                    break
                time.sleep(0.1)
            self.assertLessEqual(open_connections(), CONNECTIONS)
            socks[0].settimeout(0.1)
            self.assertEqual(socks[0].recv(1), b"")
            tile_answers(2)
        finally:
            for sock in socks:
                sock.close()

    def test_sixty_four_keep_alive_clients_are_each_served(self):
        # Each client asks four times on its own connection, 2 s apart,
        # keeping it open meanwhile; none may wait for the others to go.
        clients = 64
        failures = []

        def client(index):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=ANSWER_SECONDS)
            try:
                for round_ in range(4):
                    connection.request("GET", "/tiles/14/%d/%d.png" % (8001 + index % 3, 5530 + round_ % 3))
                    response = connection.getresponse()
                    body = response.read()
                    if response.status != 200 or body[:4] != b"\x89PNG":
                        failures.append((index, round_, response.status))
                    time.sleep(2)
            except OSError as error:
                failures.append((index, repr(error)))
            finally:
                connection.close()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=ANSWER_SECONDS * 6)
        self.assertFalse(any(thread.is_alive() for thread in threads))
        self.assertEqual(failures, [])


def sentence(body):
    checksum = 0
    for c in body:
        checksum ^= ord(c)
    return "$%s*%02X\r\n" % (body, checksum)


def ship_when(base_port, condition, what, timeout=20):
    """/api/ship of the server on `base_port` once `condition` holds of it."""
    end = time.time() + timeout
    while time.time() < end:
        connection = http.client.HTTPConnection("127.0.0.1", base_port, timeout=ANSWER_SECONDS)
        try:
            connection.request("GET", "/api/ship")
            state = json.loads(connection.getresponse().read())
        finally:
            connection.close()
        if condition(state):
            return state
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class ShipFeedTest(unittest.TestCase):
    """Own ship from a file replayed at its pace and from UDP datagrams."""

    def test_file_replay(self):
        path = os.path.join(work, "track.nmea")
        with open(path, "w") as f:
            f.write(sentence("GPRMC,120000.00,A,5021.000,N,00409.000,W,4.0,090.0,131226,,,A"))
            f.write("$GPRMC,broken*00\r\n" + "x" * 300 + "\r\n")
            f.write(sentence("GPRMC,120001.00,A,5021.500,N,00409.200,W,4.0,091.0,131226,,,A"))
            f.write(sentence("HEHDT,95.5,T"))
        process, other = start_server(chart("harbour-4"), "--nmea", path)
        try:
            state = ship_when(other, lambda s: s["heading"] == 95.5, "the file's last sentence")
            self.assertAlmostEqual(state["latitude"], 50 + 21.5 / 60, places=9)
            self.assertAlmostEqual(state["longitude"], -(4 + 9.2 / 60), places=9)
            self.assertEqual((state["fix"], state["course"], state["speed"]), (True, 91.0, 4.0))
            # The bad checksum is counted; the overlong line never reaches the reader.
            self.assertEqual((state["used"], state["dropped"]), (3, 1))
        finally:
            serve_process.stop_server(process)

    def test_udp_datagrams(self):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        udp_port = probe.getsockname()[1]
        probe.close()
        process, other = start_server(chart("harbour-4"), "--nmea", "udp://127.0.0.1:%d" % udp_port)
        try:
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            # The listener may not be up at once: send until heard.
            end = time.time() + 20
            datagram = (sentence("GPGGA,120000,5021.000,N,00409.000,W,1,08,0.9,5.0,M,50.0,M,,") +
                        sentence("GPVTG,045.0,T,,M,3.5,N,6.5,K,A").rstrip()).encode()
            while time.time() < end:
                sender.sendto(datagram, ("127.0.0.1", udp_port))
                state = ship_when(other, lambda s: True, "the state")
                if state["speed"] == 3.5:
                    break
                time.sleep(0.2)
            sender.close()
            self.assertEqual((state["fix"], state["course"], state["speed"]), (True, 45.0, 3.5))
            self.assertAlmostEqual(state["latitude"], 50 + 21 / 60, places=9)
            # A flood is cut to the feed's rate, and the server still answers.
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            flood = sentence("HEHDT,10.0,T").encode() * 50
            for _ in range(40):
                sender.sendto(flood, ("127.0.0.1", udp_port))
            sender.close()
            state = ship_when(other, lambda s: s["dropped"] > 0, "the flood to be cut")
            self.assertLess(state["used"], 40 * 50)
        finally:
            serve_process.stop_server(process)


    def test_stops_while_a_tcp_source_does_not_answer(self):
        # 192.0.2.1 (TEST-NET-1) drops the connection attempt: Ctrl-C must not
        # wait for the system's connect timeout of minutes (stop_server waits 20 s).
        process, _ = start_server(chart("harbour-4"), "--nmea", "tcp://192.0.2.1:10110")
        time.sleep(0.5)
        status, _, err = serve_process.stop_server(process)
        self.assertEqual((status, err), (0, ""))


class ListenTest(unittest.TestCase):
    """A port is this server's alone."""

    def test_second_server_on_the_same_port_cannot_listen(self):
        for args in ((), ("--bind", "127.0.0.1")):
            result = subprocess.run([COMMAND, "serve", chart("harbour-7"), "--port", str(port), *args],
                                    capture_output=True, encoding="utf-8", timeout=20)
            self.assertEqual((result.returncode, result.stdout), (1, ""), args)
            self.assertEqual(result.stderr, "bsbchart: cannot listen on 127.0.0.1 port %d\n" % port, args)
        tile_answers(3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
