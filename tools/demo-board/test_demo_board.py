#!/usr/bin/env python3
"""Tests of the demo boards: HTTP behaviour, the process's options and signals, and the page layout.

The layout is checked with a small model of how the program's readers cut pages into rows (line positions, two-byte
markers, tag stripping, the trail-byte rule of the searches); the rows it reads from the served pages must be the
rows expected.py writes straight from the postings.

    python3 tools/demo-board/test_demo_board.py
"""

import email.utils
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)
import demo_board  # noqa: E402
import expected  # noqa: E402
import postings as P  # noqa: E402

SERVER = os.path.join(HERE, "demo_board.py")


# Model of the readers' text operations -------------------------------------------------------------------------

def is_lead(b):
    return 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def split_lines(body):
    body = body.split(b"\0", 1)[0]
    lines = re.split(rb"\r\n|\r|\n", body)
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def trim(t):
    start, end = 0, len(t)
    while start < end and t[start] <= 0x20:
        start += 1
    while end > start and t[end - 1] <= 0x20:
        end -= 1
    return t[start:end]


def substring(t, start, count):
    if start > len(t) or count < 1:
        return b""
    start = max(start, 1)
    return t[start - 1:start - 1 + min(count, len(t) - start + 1)]


def pos(part, text):
    part = part.split(b"\0", 1)[0]
    text = text.split(b"\0", 1)[0]
    if not part or not text:
        return 0
    i = text.find(part)
    while i >= 0:
        run = 0
        while i - run - 1 >= 0 and is_lead(text[i - run - 1]):
            run += 1
        if run % 2 == 0:
            return i + 1
        i = text.find(part, i + 1)
    return 0


def search(text, start, match_at):
    off = start
    while off < len(text):
        n = match_at(text, off)
        if n:
            return off, n
        off += 2 if is_lead(text[off]) and off + 1 < len(text) and text[off + 1] != 0 else 1
    return -1, 0


def tag_at(text, off):
    if text[off:off + 1] != b"<":
        return 0
    close = text.find(b">", off + 1)
    return close - off + 1 if close >= 0 else 0


def digits_at(text, off):
    n = 0
    while off + n < len(text) and 0x30 <= text[off + n] <= 0x39:
        n += 1
    return n


def strip_tags(text):
    out, a = b"", 0
    while True:
        b, n = search(text, a, tag_at)
        if b < 0:
            break
        out += text[a:b]
        a = b + n
    return out + text[a:]


def string_replace(text, old, new):
    out = b""
    while True:
        p = pos(old, text)
        if p == 0:
            return out + text
        out += text[:p - 1] + new
        text = text[p - 1 + len(old):]


def decode_angle_entities(text):
    return string_replace(string_replace(text, b"&lt;", b"<"), b"&gt;", b">")


def split_by_delimiter(text, delimiter):
    pieces, start = [], 1
    while start <= len(text):
        rest = substring(text, start, len(text) - start + 1)
        p = pos(delimiter, rest)
        if p == 0:
            pieces.append(rest)
            break
        if p > 1:
            pieces.append(substring(text, start, p - 1))
        start += p + len(delimiter) - 1
    return pieces


def str_to_int_def(text, default):
    m = re.fullmatch(rb" *([+-]?)(?:([0-9]+)|(?:\$|0x|0X|x|X)([0-9A-Fa-f]+))", text)
    if not m:
        return default
    value = int(m.group(2), 10) if m.group(2) else int(m.group(3), 16)
    value = -value if m.group(1) == b"-" else value
    return value if -2 ** 31 <= value < 2 ** 31 else default


def utf8_to_ansi(raw):
    return raw.decode("utf-8", "replace").encode("cp932", "replace")


def http_encode(raw):
    keep = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*@._-$!'()"
    return "".join(chr(b) if b in keep else "+" if b == 0x20 else "%%%02X" % b for b in raw)


def csv_bytes(rows):
    def field(f):
        return b'"' + f.replace(b'"', b'""') + b'"'

    header = [h.encode("cp932") for h in expected.HEADER]
    return b"".join(b",".join(field(f) for f in r) + b"\r\n" for r in [header] + rows)


# Models of the two readers -------------------------------------------------------------------------------------

class Fetcher:
    """GETs pages over one kept-alive connection, as the program's client does."""

    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.urls = []
        self.sockets = set()

    def get(self, path):
        self.urls.append(path)
        self.conn.request("GET", path, headers={"Accept": "text/html, */*"})
        resp = self.conn.getresponse()
        body = resp.read()
        self.sockets.add(id(self.conn.sock))
        if resp.status != 200:
            raise AssertionError(f"{path}: status {resp.status}")
        return body

    def lines(self, path):
        return split_lines(self.get(path))

    def close(self):
        self.conn.close()


def read_friends(fetcher, base, ken):
    if ken == 0:
        def address(n):
            return f"{base}page/{n}.html"
    else:
        item = P.PREFECTURES[ken - 1].encode("cp932")
        query = item if ken == 1 else item[:-2]
        e = http_encode(query.decode("cp932").encode("utf-8"))

        def address(n):
            return f"{base}search.php?q={e}&shori=3&mod=top" if n == 1 else f"{base}search.php?q={e}&pageID={n}&shori=3"

    lines = fetcher.lines(address(1))
    total = 0
    for i in range(51, len(lines)):
        t = trim(lines[i])
        if substring(t, 2, 2) != b"b>":
            continue
        tail = substring(t, len(t) - 15, 16)
        a, b = pos(b"[", tail), pos(b"]", tail)
        if a == 0 or b == 0:
            continue
        total = str_to_int_def(substring(tail, a + 1, b - a - 1), 0) * 5
        break
    rows = []
    if total <= 0:
        return rows
    for n in range(1, total // 5 + 1):
        if n > 1:
            lines = fetcher.lines(address(n))
        i = 0
        while i < len(lines):
            t = trim(lines[i])
            if i > 50 and substring(t, 2, 2) == b"di" and substring(t, len(t) - 3, 2) == b"ue":
                i = read_friends_posting(lines, i, rows)
            if len(rows) >= total:
                return rows
            i += 1
    return rows


def read_friends_posting(lines, r, rows):
    no = line_id = region = name = age = b""
    sex = "女性" if pos(b"woman", trim(lines[r + 2])) > 0 else "男性"
    pieces = split_by_delimiter(utf8_to_ansi(trim(lines[r + 3])), b"<br />")
    if len(pieces) > 1:
        name = strip_tags(pieces[0])
        p = pos(b"/", pieces[0])
        if p > 0:
            s = substring(pieces[0], p + 1, len(pieces[0]) - p)
            off, n = search(s, 0, digits_at)
            if off >= 0:
                no = s[off:off + n]
        a = strip_tags(pieces[1])
        q = pos(b"/", a)
        if q > 0:
            age = trim(substring(a, 1, q - 1))
            region = trim(substring(a, q + 1, len(a) - q))
    shift = 1 if substring(trim(lines[r + 4]), 1, 2) == b"</" else 0
    line_id = strip_tags(utf8_to_ansi(trim(lines[r + 4 + shift])))
    comment, k = b"", 30
    for j in range(31):
        c = utf8_to_ansi(trim(lines[r + 5 + shift + j]))
        comment += strip_tags(c)
        if c[-2:] == b"v>":
            k = j
            break
    updated = strip_tags(utf8_to_ansi(trim(lines[r + 6 + shift + k])))
    rows.append([no, line_id, region, name, sex.encode("cp932"), age, comment, updated])
    return r + 6 + shift + k


def read_exchange(fetcher, base, ken):
    """Rows and the numbers whose icons would be saved."""
    lines = fetcher.lines(f"{base}p1c0s0a{ken}a0i0.html")
    total = 0
    i = 81
    while i < len(lines):
        if substring(trim(lines[i]), 2, 2) == b"li" and i + 1 < len(lines):
            u = strip_tags(utf8_to_ansi(trim(lines[i + 1])))
            q = pos("件".encode("cp932"), u)
            if q > 0:
                total = str_to_int_def(substring(u, 1, q - 1), 0) * 10
                break
        i += 1
    rows, icons = [], []
    if total <= 0:
        return rows, icons
    e = {k: b"" for k in ("no", "id", "region", "name", "sex", "age", "comment", "date")}
    has_photo = False
    for n in range(1, total // 10 + 1):
        if n > 1:
            lines = fetcher.lines(f"{base}p{n}c0s0a{ken}a0i0.html")
        for j in range(81, len(lines)):
            t = trim(lines[j])
            if substring(t, 15, 2) == b"t0":
                e = dict.fromkeys(e, b"")
                has_photo = False
            elif substring(t, 18, 2) == b"ph":
                has_photo = True
            elif substring(t, 18, 2) == b"se":
                pieces = split_by_delimiter(strip_tags(utf8_to_ansi(t)), b" ")
                m = len(pieces)
                if m > 2:
                    h = b"".join(pieces[:m - 2])
                    p = pos(b"(", h)
                    if p > 0:
                        rest = substring(h, p + 1, len(h) - p)
                        q = pos(b"(", rest)
                        if q > 0:
                            p += q
                        e["name"] = decode_angle_entities(substring(h, 1, p - 1))
                        e["region"] = substring(h, p + 1, len(h) - p)
                    e["age"] = pieces[m - 2]
                    e["sex"] = string_replace(pieces[m - 1], b")", b"")
            elif substring(t, 2, 2) == b"in":
                u = utf8_to_ansi(t)
                u = substring(u, 19, len(u) - 23)
                eq = pos(b"=", u)
                if eq:
                    u = substring(u, eq + 2, len(u) - eq + 2)
                    d = pos(b'"', u)
                    if d:
                        e["id"] = substring(u, 1, d - 1)
            elif substring(t, 19, 2) == b"os":
                e["comment"] = decode_angle_entities(strip_tags(utf8_to_ansi(t)))
            elif substring(t, 10, 2) == b"tu":
                a, g = pos(b"&", t), pos(b">", t)
                if a > 0 and g > 0:
                    e["no"] = substring(t, a + 4, g - a - 6)
            elif substring(t, 18, 2) == b"da":
                e["date"] = strip_tags(utf8_to_ansi(t))
                rows.append([e[k] for k in ("no", "id", "region", "name", "sex", "age", "comment", "date")])
                if has_photo and e["no"]:
                    icons.append(e["no"].decode("ascii"))
                if len(rows) >= total:
                    return rows, icons
    return rows, icons


# Tests ---------------------------------------------------------------------------------------------------------

class BoardTestCase(unittest.TestCase):
    data = None

    @classmethod
    def setUpClass(cls):
        cls.data = cls.data or P.load_postings(os.path.join(HERE, "postings.json"))
        cls.server = demo_board.start(cls.data)
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def request(self, path, headers=None, method="GET"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, headers=headers or {})
            resp = conn.getresponse()
            return resp, resp.read()
        finally:
            conn.close()


class LayoutTest(BoardTestCase):
    def test_friends_board_reads_as_the_postings_say(self):
        for ken in range(48):
            with self.subTest(ken=ken):
                fetcher = Fetcher(self.port)
                rows = read_friends(fetcher, "/friends/", ken)
                fetcher.close()
                self.assertEqual(csv_bytes(rows), expected.expected_csv(self.data, 0, ken))
                pages = (len(P.friends_postings(self.data, ken)) + 4) // 5
                self.assertEqual(len(fetcher.urls), max(pages, 1), "each page once, page 1 only once")
                self.assertEqual(len(fetcher.sockets), 1, "one kept-alive connection")

    def test_exchange_board_reads_as_the_postings_say(self):
        for ken in range(48):
            with self.subTest(ken=ken):
                fetcher = Fetcher(self.port)
                rows, icons = read_exchange(fetcher, "/exchange/", ken)
                self.assertEqual(csv_bytes(rows), expected.expected_csv(self.data, 1, ken))
                want = expected.expected_icons(self.data, 1, ken)
                self.assertEqual(sorted(f"{no}.jpg" for no in icons), sorted(want))
                for no in icons[:5]:
                    self.assertEqual(fetcher.get(f"/exchange/img_bbs/{no}.jpg"), want[f"{no}.jpg"])
                fetcher.close()

    def test_postings_cover_the_awkward_cases(self):
        friends, exchange = self.data["friends"], self.data["exchange"]
        everyone = friends + exchange
        texts = [p["name"] for p in everyone] + [c for p in everyone for c in p["comment"]]
        self.assertTrue(any(ord(c) > 0xFFFF for t in texts for c in t), "an emoji")
        self.assertTrue(any('"' in t for t in texts), "a double quote")
        self.assertTrue(any("," in t for t in texts), "a comma")
        self.assertTrue(any(not p["icon"] for p in exchange), "a posting without icon")
        self.assertTrue(any(p["pickup"] for p in friends), "a profile box closed on its own line")
        self.assertTrue(any(" / " in p["region"] for p in friends), "a region with a slash")
        self.assertTrue(any(len(p["comment"]) > 1 for p in everyone), "a comment of several lines")
        self.assertTrue(any(not P.exchange_postings(self.data, k) for k in range(1, 48)), "a prefecture without")
        self.assertGreater(len(P.exchange_postings(self.data, 13)), 10, "東京都 over several pages")

    def test_postings_convert_alike_in_python_and_glibc(self):
        chars = sorted({c for p in self.data["friends"] + self.data["exchange"] for v in p.values()
                        for t in (v if isinstance(v, list) else [v]) if isinstance(t, str) for c in t})
        out = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", "CP932"], input="\n".join(chars).encode() + b"\n",
                             capture_output=True, check=False).stdout.split(b"\n")
        for c, glibc in zip(chars, out):
            with self.subTest(char=c, code=hex(ord(c))):
                self.assertEqual(c.encode("cp932", errors="ignore"), glibc)


class HttpTest(BoardTestCase):
    def test_session_cookie_is_set_on_the_first_visit_only(self):
        resp, _ = self.request("/friends/page/1.html")
        cookie = resp.getheader("Set-Cookie")
        self.assertRegex(cookie, r"^bbs_session=[0-9a-f]{32}; Path=/; HttpOnly$")
        resp, _ = self.request("/friends/page/1.html", {"Cookie": cookie.split(";")[0]})
        self.assertIsNone(resp.getheader("Set-Cookie"))

    def test_unknown_pages_are_not_found(self):
        no_icon = next(p["no"] for p in self.data["exchange"] if not p["icon"])
        for path in ["/nothing", "/friends/page/0.html", "/friends/page/01.html", "/friends/page/x.html",
                     "/friends/search.php?q=a&pageID=0&shori=3", "/exchange/p1c0s0a48a0i0.html",
                     "/exchange/p1c0s0a013a0i0.html", "/exchange/p0c0s0a0a0i0.html", f"/exchange/img_bbs/{no_icon}.jpg",
                     "/exchange/img_bbs/1.jpg", "/exchange/img_bbs/../postings.json"]:
            with self.subTest(path=path):
                resp, body = self.request(path)
                self.assertEqual(resp.status, 404)
                self.assertEqual(int(resp.getheader("Content-Length")), len(body))

    def test_pages_beyond_the_last_are_empty_lists(self):
        resp, body = self.request("/friends/page/999.html")
        self.assertEqual(resp.status, 200)
        self.assertNotIn(b'<div class="post"', body)
        self.assertIn(b"<b>\xe5\x85\xa8", body, "the page count still stands on the page")

    def test_search_matches_the_region_and_shows_no_count_without_results(self):
        q = http_encode("札幌".encode("utf-8"))
        _, body = self.request(f"/friends/search.php?q={q}&shori=3&mod=top")
        want = [p for p in self.data["friends"] if "札幌" in p["region"]]
        self.assertTrue(want)
        self.assertEqual(body.count(b'<div class="post"'), min(len(want), 5))
        _, body = self.request("/friends/search.php?q=%E7%81%AB%E6%98%9F&shori=3&mod=top")
        self.assertNotIn(b"<b>", body)
        self.assertNotIn(b'<div class="post"', body)
        _, body = self.request("/friends/search.php?q=%3Cscript%3E&shori=3&mod=top")
        self.assertNotIn(b"<script>", body, "the query is shown escaped")

    def test_icons_are_small_jpegs_that_differ_by_number(self):
        numbers = [p["no"] for p in self.data["exchange"] if p["icon"]][:2]
        bodies = []
        for no in numbers:
            resp, body = self.request(f"/exchange/img_bbs/{no}.jpg")
            self.assertEqual(resp.status, 200)
            self.assertEqual(resp.getheader("Content-Type"), "image/jpeg")
            self.assertTrue(body.startswith(b"\xff\xd8\xff") and body.endswith(b"\xff\xd9"))
            self.assertIn(str(no).encode(), body)
            self.assertLess(len(body), 1024)
            bodies.append(body)
        self.assertNotEqual(bodies[0], bodies[1])

    def test_keep_alive_with_content_length_and_head(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        sockets = set()
        for path in ["/friends/page/1.html", "/exchange/p1c0s0a0a0i0.html", "/nothing", "/friends/page/2.html"]:
            conn.request("GET", path)
            resp = conn.getresponse()
            body = resp.read()
            self.assertEqual(resp.version, 11)
            self.assertEqual(int(resp.getheader("Content-Length")), len(body))
            sockets.add(id(conn.sock))
        conn.request("HEAD", "/friends/page/1.html")
        resp = conn.getresponse()
        self.assertEqual(resp.read(), b"")
        self.assertGreater(int(resp.getheader("Content-Length")), 0)
        conn.close()
        self.assertEqual(len(sockets), 1)


class LargeBoardTest(BoardTestCase):
    data = P.generate_large(7, seed=5)

    def test_generated_board_has_the_asked_pages_and_reads_as_expected(self):
        self.assertEqual(P.generate_large(7, seed=5), self.data)
        P.check_postings(P.generate_large(400, seed=5))
        self.assertNotEqual(P.generate_large(7, seed=6), self.data)
        for site, reader in ((0, read_friends), (1, read_exchange)):
            fetcher = Fetcher(self.port)
            rows = reader(fetcher, "/friends/" if site == 0 else "/exchange/", 0)
            rows = rows if site == 0 else rows[0]
            self.assertEqual(len(fetcher.urls), 7)
            self.assertEqual(csv_bytes(rows), expected.expected_csv(self.data, site, 0))
            fetcher.close()


class MisbehaviourTest(unittest.TestCase):
    """A board that misbehaves on purpose: the faults asked for, the same ones for the same seed, never more in a
    row than allowed, and otherwise the well-behaved board's answers."""

    def setUp(self):
        self.data = P.load_postings(os.path.join(HERE, "postings.json"))

    def serve(self, misbehaviour):
        server = demo_board.start(self.data, misbehaviour=misbehaviour)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server.port

    @staticmethod
    def faults(misbehaviour, paths, rounds=1):
        return [misbehaviour.fault_for(p) for _ in range(rounds) for p in paths]

    def test_the_same_seed_gives_the_same_faults_whatever_the_order(self):
        paths = [f"/friends/page/{n}.html" for n in range(1, 41)]
        first = demo_board.Misbehaviour(0.4, seed=3)
        again = demo_board.Misbehaviour(0.4, seed=3)
        other = demo_board.Misbehaviour(0.4, seed=4)
        got = self.faults(first, paths)
        self.assertEqual(dict(zip(paths, got)),
                         dict(zip(reversed(paths), self.faults(again, list(reversed(paths))))))
        self.assertNotEqual(got, self.faults(other, paths))
        self.assertEqual(set(got) - {None}, set(demo_board.FAULT_KINDS))
        share = sum(f is not None for f in got) / len(got)
        self.assertTrue(0.2 < share < 0.6, share)
        self.assertEqual(self.faults(demo_board.Misbehaviour(0.5, kinds=["503"]), paths, 1).count("429"), 0)
        self.assertEqual(self.faults(demo_board.Misbehaviour(0), paths), [None] * len(paths))

    def test_an_address_fails_at_most_so_often_in_a_row(self):
        for limit in (1, 2):
            with self.subTest(limit=limit):
                bad = demo_board.Misbehaviour(1, kinds=["503", "reset"], max_in_a_row=limit)
                got = [bad.fault_for("/p") for _ in range(9)]
                self.assertEqual([f is None for f in got], [i % (limit + 1) == limit for i in range(9)])

    def test_faults_on_the_wire(self):
        cases = [
            ("503", False, lambda r: (r.status, r.getheader("Retry-After")) == (503, "7")),
            ("429", False, lambda r: (r.status, r.getheader("Retry-After")) == (429, "7")),
            ("503", True, lambda r: r.status == 503 and 5 <= email.utils.parsedate_to_datetime(
                r.getheader("Retry-After")).timestamp() - time.time() <= 8),
        ]
        for kind, as_date, check in cases:
            with self.subTest(kind=kind, date=as_date):
                port = self.serve(demo_board.Misbehaviour(1, kinds=[kind], retry_after=7, retry_after_date=as_date))
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                conn.request("GET", "/friends/page/1.html")
                resp = conn.getresponse()
                resp.read()
                self.assertTrue(check(resp), resp.getheaders())
                conn.request("GET", "/friends/page/1.html")  # the next one is answered well
                resp = conn.getresponse()
                self.assertEqual(resp.status, 200)
                self.assertEqual(resp.read().decode(), demo_board.render_friends(
                    P.friends_postings(self.data, 0), 1))
                conn.close()

        port = self.serve(demo_board.Misbehaviour(1, kinds=["reset"]))
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/friends/page/1.html")
        with self.assertRaises(ConnectionResetError):
            conn.getresponse()
        conn.close()

        port = self.serve(demo_board.Misbehaviour(1, kinds=["slow"], slow_ms=300))
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        started = time.monotonic()
        conn.request("GET", "/friends/page/1.html")
        resp = conn.getresponse()
        resp.read()
        self.assertEqual(resp.status, 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        conn.close()


class ProcessTest(unittest.TestCase):
    def start(self, *args):
        proc = subprocess.Popen([sys.executable, SERVER, "--port", "0", *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        line = proc.stdout.readline()
        self.assertRegex(line, rb"^[0-9]+\n$", proc.stderr.read() if not line else "")
        return proc, int(line)

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def test_stops_on_sigterm_and_sigint_even_with_a_request_waiting(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                proc, port = self.start("--delay-ms", "3000")
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                waiting = threading.Thread(target=lambda: self._ignore_errors(conn), daemon=True)
                waiting.start()
                time.sleep(0.3)
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=10), 0)

    @staticmethod
    def _ignore_errors(conn):
        try:
            conn.request("GET", "/friends/page/1.html")
            conn.getresponse().read()
        except OSError:
            pass

    def test_delay_comes_before_each_answer(self):
        _, port = self.start("--delay-ms", "300")
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for _ in range(2):
            began = time.monotonic()
            conn.request("GET", "/exchange/p1c0s0a0a0i0.html")
            conn.getresponse().read()
            self.assertGreaterEqual(time.monotonic() - began, 0.3)
        conn.close()

    def test_large_pages_option(self):
        _, port = self.start("--large-pages", "40", "--seed", "3")
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("GET", "/friends/page/40.html")
        body = conn.getresponse().read()
        self.assertIn(b"</b> [40]", body)
        self.assertEqual(body.count(b'<div class="post"'), 5)
        conn.request("GET", "/exchange/p1c0s0a0a0i0.html")
        lines = split_lines(conn.getresponse().read())
        self.assertEqual(lines[82], "40件".encode())
        conn.close()

    def test_bad_postings_file_is_refused_clearly(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = {
                "missing.json": None,
                "broken.json": "{",
                "markup.json": json.dumps({"friends": [], "exchange": [dict(
                    no=1, name="<b>x</b>", sex="女性", age="20代", line_id="a", comment=[], updated="x",
                    pref="東京都")]}),
                "spaced.json": json.dumps({"friends": [], "exchange": [dict(
                    no=1, name="た ろう", sex="男性", age="20代", line_id="a", comment=[], updated="x",
                    pref="東京都")]}),
            }
            for name, text in cases.items():
                with self.subTest(file=name):
                    path = os.path.join(tmp, name)
                    if text is not None:
                        with open(path, "w", encoding="utf-8") as f:
                            f.write(text)
                    proc = subprocess.run([sys.executable, SERVER, "--port", "0", "--postings", path],
                                          capture_output=True, timeout=30)
                    self.assertEqual(proc.returncode, 2)
                    self.assertIn(b"cannot load postings", proc.stderr)

    def test_expected_script_writes_the_csv_and_icons(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "e.csv")
            icons = os.path.join(tmp, "icons")
            script = os.path.join(HERE, "expected.py")
            subprocess.run([sys.executable, script, "--site", "1", "--ken", "13", "--out", out, "--icons-dir", icons],
                           check=True, timeout=60)
            data = P.load_postings(os.path.join(HERE, "postings.json"))
            with open(out, "rb") as f:
                content = f.read()
            self.assertEqual(content, expected.expected_csv(data, 1, 13))
            self.assertTrue(content.startswith('"No.","LINEID","地域","名前","性別","年代","コメント","更新日"\r\n'
                                               .encode("cp932")))
            self.assertEqual(sorted(os.listdir(icons)), sorted(expected.expected_icons(data, 1, 13)))
            empty = next(k for k in range(1, 48) if not P.exchange_postings(data, k))
            subprocess.run([sys.executable, script, "--site", "1", "--ken", str(empty), "--out", out], check=True,
                           timeout=60)
            with open(out, "rb") as f:
                self.assertEqual(f.read().count(b"\r\n"), 1, "the header alone")


class ExpectedTest(unittest.TestCase):
    def test_fields_are_quoted_doubled_and_converted(self):
        data = {"friends": [dict(no=7, name='あ"い', sex="女性", age="20代", line_id="id_1", region="東京都, 新宿",
                                 comment=["😊ok", "二行目"], updated="2024/01/02 03:04", pickup=False)],
                "exchange": []}
        self.assertEqual(expected.expected_csv(P.check_postings(data), 0, 13).split(b"\r\n")[1],
                         '"7","id_1","東京都, 新宿","あ""い","女性","20代","?ok二行目","2024/01/02 03:04"'
                         .encode("cp932"))


if __name__ == "__main__":
    unittest.main()
