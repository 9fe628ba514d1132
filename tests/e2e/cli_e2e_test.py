#!/usr/bin/env python3
"""karuvo-cli against the demo board: exact CSV bytes, icons and every exit status.

    cli_e2e_test.py KARUVO_CLI

The expected files come from tools/demo-board/postings.json through expected.py, never from our readers.
"""

import http.server
import os
import resource
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BOARD_DIR = os.path.join(ROOT, "tools", "demo-board")
sys.path.insert(0, BOARD_DIR)
import expected as E  # noqa: E402
import postings as P  # noqa: E402

CLI = None
NOTHING_FOUND = "該当する商品情報は見つかりませんでした。\n".encode()


class DemoBoard:
    """The demo board on a free loopback port, stopped when the block ends."""

    def __init__(self, *extra, scheme="http", log=None):
        self.extra = list(extra)
        self.scheme = scheme
        self.log = log  # a file for the board's stderr (its request log with --verbose)

    def __enter__(self):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(BOARD_DIR, "demo_board.py"), "--port", "0", "--print-port", *self.extra],
            stdout=subprocess.PIPE, stderr=self.log if self.log is not None else subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        if not line.isdigit():
            self.proc.kill()
            raise RuntimeError("the demo board did not start")
        self.port = int(line)
        return self

    def url(self, board):
        return f"{self.scheme}://127.0.0.1:{self.port}/{board}/"

    def __exit__(self, *exc):
        self.proc.stdout.close()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_cli(args, cwd, timeout=120, env=None):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, timeout=timeout, env=env)


def without_threads():
    """An environment in which every new thread fails with EAGAIN, as under a process limit."""
    shim = os.environ.get("KARUVO_NO_THREADS", "")
    if not os.path.exists(shim):
        raise RuntimeError(f"KARUVO_NO_THREADS names no library: {shim!r}")
    env = dict(os.environ, LD_PRELOAD=shim)
    # A sanitizer's runtime wants to come first; the shim needs none.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    return env


class CliAgainstDemoBoard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = DemoBoard().__enter__()
        cls.data = P.load_postings(os.path.join(BOARD_DIR, "postings.json"))

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="karuvo-e2e-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def urls(self):
        return ["--friends-url", self.board.url("friends"), "--exchange-url", self.board.url("exchange")]

    def check_run(self, site, ken, icons):
        out = os.path.join(self.dir, f"s{site}k{ken}.csv")
        args = ["--site", str(site), "--ken", str(ken), "--out", out, *self.urls()]
        icon_dir = os.path.join(self.dir, f"icons-s{site}k{ken}")
        if icons:
            os.mkdir(icon_dir)
            args += ["--image-dir", icon_dir]  # without its "/": the program appends it
        result = run_cli(args, self.dir)
        want = E.expected_csv(self.data, site, ken)
        rows = want.count(b"\r\n") - 1
        self.assertEqual(result.returncode, 0 if rows else 3, result.stderr.decode(errors="replace"))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), want)
        if icons:
            want_icons = E.expected_icons(self.data, site, ken)
            self.assertGreater(len(want_icons), 0)
            self.assertEqual(sorted(os.listdir(icon_dir)), sorted(want_icons))
            for name, body in want_icons.items():
                with open(os.path.join(icon_dir, name), "rb") as f:
                    self.assertEqual(f.read(), body, name)
        return rows

    def test_whole_boards_and_one_prefecture(self):
        for site, ken, icons in [(0, 0, False), (0, 13, False), (1, 0, False), (1, 13, False), (1, 13, True),
                                 (1, 0, True)]:
            with self.subTest(site=site, ken=ken, icons=icons):
                self.assertGreater(self.check_run(site, ken, icons), 0)

    def test_without_a_thread_pages_are_fetched_in_turn(self):
        env = without_threads()
        probe = subprocess.run([sys.executable, "-c", "import threading; threading.Thread(target=id).start()"],
                               env=env, capture_output=True)
        self.assertNotEqual(probe.returncode, 0, "the shim lets threads start")
        for site in (0, 1):
            with self.subTest(site=site):
                out = os.path.join(self.dir, f"s{site}.csv")
                result = run_cli(["--site", str(site), "--out", out, *self.urls()], self.dir, env=env)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), E.expected_csv(self.data, site, 0))

    def test_prefecture_without_postings_is_nothing_found(self):
        empty = [k for k in range(1, 48) if E.expected_csv(self.data, 1, k).count(b"\r\n") == 1]
        if not empty:
            self.skipTest("every prefecture has postings")
        out = os.path.join(self.dir, "empty.csv")
        result = run_cli(["--site", "1", "--ken", str(empty[0]), "--out", out, *self.urls()], self.dir)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr, NOTHING_FOUND)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), E.expected_csv(self.data, 1, empty[0]))

    def test_unreachable_board_is_an_error(self):
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # closed again before the run: connection refused
        out = os.path.join(self.dir, "a.csv")
        result = run_cli(["--site", "0", "--out", out, "--friends-url", f"http://127.0.0.1:{port}/"], self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Socket エラー # ", result.stderr.decode())
        with open(out, "rb") as f:
            self.assertEqual(f.read(), E.expected_csv(self.data, 0, 0).split(b"\r\n")[0] + b"\r\n")

    def test_a_full_disk_ends_the_run_as_an_error(self):
        """A file-size limit stands for the full disk: exit 1, the file and the reason on stderr, whole rows only."""
        want = E.expected_csv(self.data, 0, 0)
        ends = [i + 2 for i in range(len(want)) if want.startswith(b"\r\n", i)]  # after each line's "\r\n"
        self.assertGreater(len(ends), 5)
        for what, limit, kept in (("inside the header", 10, 0),
                                  ("inside the fifth row", ends[4] + 7, ends[4]),
                                  ("one byte short of the whole file", len(want) - 1, ends[-2])):
            with self.subTest(what):
                out = os.path.join(self.dir, f"limit{limit}.csv")

                def limited(limit=limit):
                    # Ignored, the signal turns into EFBIG from write(); an ignored signal stays so across exec.
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                # The library, under the same limit, would fail first; its own full disk is tested with it.
                result = subprocess.run([CLI, "--site", "0", "--out", out, "--no-library", *self.urls()],
                                        cwd=self.dir, capture_output=True, timeout=120, preexec_fn=limited)
                self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
                self.assertEqual(result.stderr.decode(), f"{out} に書き込めません (ファイルが大きすぎます)\n")
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), want[:kept])

    def test_bad_arguments(self):
        for args in (["--site", "3", "--out", "a.csv"], ["--out", "a.csv"], ["--site", "0"],
                     ["--site", "1", "--out", "a.csv", "--exchange-url", "https://127.0.0.1"]):
            with self.subTest(args=args):
                result = run_cli(args, self.dir)
                self.assertEqual(result.returncode, 2)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "a.csv")))

    def test_help(self):
        result = run_cli(["--help"], self.dir)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"--image-dir", result.stdout)


def ctrl_c_on_second_page(cli, args, cwd, csv):
    """Runs cli with args, presses Ctrl-C once csv holds a row of the second page, returns its exit status."""
    proc = subprocess.Popen([cli, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:  # the header and the five rows of page 1 come first
        if os.path.exists(csv):
            with open(csv, "rb") as f:
                if f.read().count(b"\r\n") > 6:
                    break
        time.sleep(0.02)
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=60)
    return proc.returncode


class CliAgainstAMisbehavingBoard(unittest.TestCase):
    """A board that answers 503 or 429 with Retry-After, resets connections and answers late, now and then: with
    its retries karuvo-cli writes the same CSV, byte for byte, and the same icons as against a well-behaved one."""

    MISBEHAVE = ["--misbehave", "0.12", "--misbehave-seed", "5", "--slow-ms", "300", "--verbose"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="karuvo-e2e-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_site(self, board, site, name, *extra):
        out = os.path.join(self.dir, name + ".csv")
        args = ["--site", str(site), "--out", out, "--friends-url", board.url("friends"),
                "--exchange-url", board.url("exchange"), "--summary", *extra]
        if site == 1:
            icons = os.path.join(self.dir, name + "-icons")
            os.mkdir(icons)
            args += ["--image-dir", icons]
        result = run_cli(args, self.dir, timeout=300)
        with open(out, "rb") as f:
            csv = f.read()
        got_icons = {}
        if site == 1:
            for entry in os.listdir(icons):
                with open(os.path.join(icons, entry), "rb") as f:
                    got_icons[entry] = f.read()
        return result, csv, got_icons

    def test_the_same_csv_and_icons_as_from_a_well_behaved_board(self):
        with DemoBoard() as good:
            well = {site: self.run_site(good, site, f"good{site}") for site in (0, 1)}
        for form in ([], ["--retry-after-date"]):
            log_path = os.path.join(self.dir, "board.log")
            with open(log_path, "wb") as log, DemoBoard(*self.MISBEHAVE, *form, log=log) as bad:
                for site in (0, 1):
                    with self.subTest(site=site, form=form):
                        result, csv, icons = self.run_site(bad, site, f"bad{site}{len(form)}")
                        said = result.stderr.decode(errors="replace")
                        self.assertEqual(result.returncode, 0, said)
                        self.assertEqual(csv, well[site][1])
                        self.assertEqual(icons, well[site][2])
                        self.assertRegex(said, r"再試行まで [0-9]+ 秒 \(1/2\): HTTP/1\.1 (503 Service Unavailable|"
                                               r"429 Too Many Requests)\n")
                        rows = csv.count(b"\r\n") - 1
                        self.assertTrue(said.endswith(f"件。\n"), said)
                        self.assertIn(f"{rows} 件を ", said.splitlines()[-1])
            with open(log_path, encoding="utf-8", errors="replace") as log:
                faults = [line.split("misbehaving: ")[1].split()[0] for line in log if "misbehaving: " in line]
            self.assertEqual(set(faults), {"503", "429", "reset", "slow"})

    def test_without_retries_the_first_fault_ends_the_run(self):
        with DemoBoard("--misbehave", "0.5", "--misbehave-kinds", "503") as bad:
            result, csv, _ = self.run_site(bad, 0, "once", "--retries", "0")
        self.assertEqual(result.returncode, 1)
        self.assertIn("HTTP/1.1 503 Service Unavailable\n", result.stderr.decode())
        self.assertNotIn("再試行", result.stderr.decode())

    def test_a_wait_over_300_seconds_ends_the_run_saying_until_when(self):
        with DemoBoard("--misbehave", "1", "--misbehave-kinds", "429", "--retry-after", "3600") as bad:
            started = time.monotonic()
            result, csv, _ = self.run_site(bad, 0, "refused")
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.decode(), r"^掲示板から [0-9/]+ [0-9:]+ まで待つよう求められました \(300 秒を超える"
                                                 r"ため再試行しません\): HTTP/1\.1 429 Too Many Requests\n$")
        self.assertEqual(csv.count(b"\r\n"), 1, "the header alone")


class CliCancel(unittest.TestCase):
    def test_ctrl_c_keeps_the_rows_and_exits_130(self):
        with tempfile.TemporaryDirectory(prefix="karuvo-e2e-") as tmp, DemoBoard("--delay-ms", "150") as board:
            out = os.path.join(tmp, "a.csv")
            status = ctrl_c_on_second_page(CLI, ["--site", "0", "--out", out, "--friends-url", board.url("friends")],
                                           tmp, out)
            self.assertEqual(status, 130)
            with open(out, "rb") as f:
                got = f.read()
            want = E.expected_csv(P.load_postings(os.path.join(BOARD_DIR, "postings.json")), 0, 0)
            self.assertTrue(got.endswith(b"\r\n"))
            self.assertTrue(want.startswith(got), "the rows written are the board's first rows, whole")
            self.assertLess(len(got), len(want), "the run stopped before the end of the board")

    def test_ctrl_c_during_a_retry_wait_ends_it_at_once(self):
        with tempfile.TemporaryDirectory(prefix="karuvo-e2e-") as tmp, \
                DemoBoard("--misbehave", "1", "--misbehave-kinds", "503", "--retry-after", "120") as board:
            out = os.path.join(tmp, "a.csv")
            proc = subprocess.Popen([CLI, "--site", "0", "--out", out, "--friends-url", board.url("friends")],
                                    cwd=tmp, stderr=subprocess.PIPE)
            line = proc.stderr.readline().decode()
            self.assertEqual(line, "再試行まで 120 秒 (1/2): HTTP/1.1 503 Service Unavailable\n")
            started = time.monotonic()
            proc.send_signal(signal.SIGINT)
            status = proc.wait(timeout=60)
            proc.stderr.close()
            self.assertEqual(status, 130)
            self.assertLess(time.monotonic() - started, 10)
            with open(out, "rb") as f:
                self.assertEqual(f.read().count(b"\r\n"), 1, "the header alone")


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_certificates(folder):
    """A throwaway CA (ca.pem) and the server certificates it signed: good.pem for 127.0.0.1 and localhost,
    wrong.pem for another name only, expired.pem for 127.0.0.1 but out of date a day ago; keys beside them as
    .key."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Karuvo test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign", cwd=folder)
    for name, alt, days in (("good", "IP:127.0.0.1,DNS:localhost", "2"), ("wrong", "DNS:board.invalid", "2"),
                            ("expired", "IP:127.0.0.1", "-1")):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name, cwd=folder)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".pem", "-days", days, "-extfile", name + ".ext", cwd=folder)


def server_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key"))
    return context


class Background:
    """A loopback server run in a thread until stop()."""

    def start(self):
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        return self


class RecordingRelay(Background):
    """Takes TLS connections and passes the bytes on to a plain port, keeping what each client connection sent."""

    def __init__(self, context, target_port):
        self.context = context
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connections = []  # one bytearray per client connection
        self.protocols = []  # the ALPN protocol each connection agreed on
        self.lock = threading.Lock()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            sent = bytearray()
            with self.lock:
                self.connections.append(sent)
            threading.Thread(target=self.relay, args=(client, sent), daemon=True).start()

    def relay(self, client, sent):
        try:
            tls = self.context.wrap_socket(client, server_side=True)
            with self.lock:
                self.protocols.append(tls.selected_alpn_protocol())
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
        except (OSError, ssl.SSLError):
            client.close()
            return

        def back():
            try:
                while data := upstream.recv(65536):
                    tls.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    tls.close()
                except OSError:
                    pass

        threading.Thread(target=back, daemon=True).start()
        try:
            while data := tls.recv(65536):
                with self.lock:
                    sent.extend(data)
                upstream.sendall(data)
        except (OSError, ssl.SSLError):
            pass
        finally:
            upstream.close()

    def stop(self):
        self.listener.close()


class Redirector(Background):
    """Answers every GET with a redirect that route(path) chooses, plus its Set-Cookie lines; keeps the Cookie line
    of each request."""

    def __init__(self, route, context=None, set_cookies=()):
        owner = self
        self.cookies = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.cookies.append((self.path, self.headers.get("Cookie", "")))
                self.send_response(302)
                self.send_header("Location", route(self.path))
                for cookie in set_cookies:
                    self.send_header("Set-Cookie", cookie)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if context is not None:
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]

    def serve(self):
        self.server.serve_forever(poll_interval=0.1)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


HEAD_TAIL = b"Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"


class CliOverTls(unittest.TestCase):
    """The boards over HTTPS: the throwaway CA is trusted through --cacert only."""

    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.TemporaryDirectory(prefix="karuvo-pki-")
        cls.certs = cls.pki.name
        make_certificates(cls.certs)
        cls.ca = os.path.join(cls.certs, "ca.pem")
        cls.data = P.load_postings(os.path.join(BOARD_DIR, "postings.json"))
        cls.plain = DemoBoard().__enter__()
        cls.board = DemoBoard("--tls-cert", os.path.join(cls.certs, "good.pem"),
                              "--tls-key", os.path.join(cls.certs, "good.key"), scheme="https").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)
        cls.plain.__exit__(None, None, None)
        cls.pki.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="karuvo-e2e-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def urls(self):
        return ["--friends-url", self.board.url("friends"), "--exchange-url", self.board.url("exchange"),
                "--cacert", self.ca]

    def run_board(self, args, site=0):
        out = os.path.join(self.dir, "a.csv")
        result = run_cli(["--site", str(site), "--out", out, *args], self.dir)
        with open(out, "rb") as f:
            return result, f.read()

    def test_both_boards_over_https_byte_for_byte(self):
        for site, ken, icons in [(0, 0, False), (1, 0, True), (1, 13, True)]:
            with self.subTest(site=site, ken=ken, icons=icons):
                self.assertGreater(CliAgainstDemoBoard.check_run(self, site, ken, icons), 0)

    def test_http_redirected_to_https(self):
        redirector = Redirector(lambda path: f"https://127.0.0.1:{self.board.port}{path}").start()
        try:
            result, got = self.run_board(["--friends-url", f"http://127.0.0.1:{redirector.port}/friends/",
                                          "--cacert", self.ca])
        finally:
            redirector.stop()
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(got, E.expected_csv(self.data, 0, 0))

    def test_a_certificate_that_fails_ends_the_run_with_the_rows_so_far(self):
        """The first page comes from the plain board, the rest from an HTTPS board the run cannot trust."""
        def tls_board(name):
            return DemoBoard("--tls-cert", os.path.join(self.certs, name + ".pem"),
                             "--tls-key", os.path.join(self.certs, name + ".key"), scheme="https").__enter__()

        wrong = tls_board("wrong")
        expired = tls_board("expired")
        want = E.expected_csv(self.data, 0, 0)
        first_page = b"".join(line + b"\r\n" for line in want.split(b"\r\n")[:6])
        cases = [("unknown issuer", self.board, [], "証明書の発行者が不明です"),
                 ("name mismatch", wrong, ["--cacert", self.ca], "証明書のホスト名が一致しません"),
                 ("expired", expired, ["--cacert", self.ca], "証明書の有効期限が切れています")]
        try:
            for what, board, extra, reason in cases:
                with self.subTest(what):
                    asked = []

                    def route(path, board=board, asked=asked):
                        target = board if asked else self.plain
                        asked.append(path)
                        return f"{target.scheme}://127.0.0.1:{target.port}{path}"

                    redirector = Redirector(route).start()
                    try:
                        result, got = self.run_board(
                            ["--friends-url", f"http://127.0.0.1:{redirector.port}/friends/", *extra])
                    finally:
                        redirector.stop()
                    self.assertEqual(result.returncode, 1)
                    message = result.stderr.decode()
                    self.assertTrue(message.startswith(f"TLS 接続に失敗しました ({reason}): "), message)
                    self.assertGreater(len(message.strip()), len(f"TLS 接続に失敗しました ({reason}): "))
                    self.assertEqual(got, first_page)
        finally:
            wrong.__exit__(None, None, None)
            expired.__exit__(None, None, None)

    def test_request_heads_inside_tls(self):
        context = server_context(self.certs, "good")
        context.set_alpn_protocols(["h2", "http/1.1"])  # h2 first: taken whenever the client offers it
        relay = RecordingRelay(context, self.plain.port).start()
        try:
            base = f"https://127.0.0.1:{relay.port}/exchange/"
            icon_dir = os.path.join(self.dir, "icons")
            os.mkdir(icon_dir)
            result, got = self.run_board(["--ken", "13", "--exchange-url", base, "--cacert", self.ca,
                                          "--image-dir", icon_dir], site=1)
        finally:
            relay.stop()
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(got, E.expected_csv(self.data, 1, 13))
        host = f"Host: 127.0.0.1:{relay.port}\r\n".encode()
        page_connections = []
        for sent in relay.connections:
            heads = bytes(sent).split(b"\r\n\r\n")
            self.assertEqual(heads[-1], b"", "every request ends with its empty line, and GET has no body")
            for head in heads[:-1]:
                request_line, rest = head.split(b"\r\n", 1)
                self.assertRegex(request_line, rb"^GET /exchange/\S+ HTTP/1\.1$")
                self.assertTrue((rest + b"\r\n").startswith(host + HEAD_TAIL), head)
                cookie = (rest + b"\r\n")[len(host + HEAD_TAIL):]
                self.assertRegex(cookie, rb"^(Cookie: bbs_session=[0-9a-f]{32}\r\n)?$", head)
            if b"/img_bbs/" not in bytes(sent):
                page_connections.append(heads[:-1])
        self.assertEqual(relay.protocols, ["http/1.1"] * len(relay.connections))
        self.assertEqual(len(page_connections), 1, "the list pages share one kept-alive connection")
        self.assertGreater(len(page_connections[0]), 1)
        self.assertNotIn(b"Cookie", page_connections[0][0])
        for head in page_connections[0][1:]:
            self.assertIn(b"\r\nCookie: bbs_session=", head)

    def test_secure_cookies_stay_off_plain_http(self):
        """An HTTPS front sets a Secure and a plain cookie and sends every page down to plain HTTP."""
        recorder = Redirector(lambda path: f"http://127.0.0.1:{self.plain.port}{path}").start()
        front = Redirector(lambda path: f"http://127.0.0.1:{recorder.port}{path}",
                           context=server_context(self.certs, "good"),
                           set_cookies=("sec=1; Secure; Path=/", "open=1; Path=/")).start()
        try:
            result, got = self.run_board(["--friends-url", f"https://127.0.0.1:{front.port}/friends/",
                                          "--cacert", self.ca])
        finally:
            front.stop()
            recorder.stop()
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(got, E.expected_csv(self.data, 0, 0))
        self.assertGreater(len(front.cookies), 1)
        self.assertEqual(front.cookies[0][1], "")
        for path, cookie in front.cookies[1:]:
            self.assertIn("sec=1", cookie.split("; "), path)
        self.assertEqual(len(recorder.cookies), len(front.cookies))
        for path, cookie in recorder.cookies:
            self.assertIn("open=1", cookie.split("; "), path)
            self.assertNotIn("sec=1", cookie.split("; "), path)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
