#!/usr/bin/env python3
"""karuvo-cli against the demo board: exact CSV bytes, icons and every exit status.

    cli_e2e_test.py KARUVO_CLI

The expected files come from tools/demo-board/postings.json through expected.py, never from our readers.
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile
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

    def __init__(self, *extra):
        self.extra = list(extra)

    def __enter__(self):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(BOARD_DIR, "demo_board.py"), "--port", "0", "--print-port", *self.extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        if not line.isdigit():
            self.proc.kill()
            raise RuntimeError("the demo board did not start")
        self.port = int(line)
        return self

    def url(self, board):
        return f"http://127.0.0.1:{self.port}/{board}/"

    def __exit__(self, *exc):
        self.proc.stdout.close()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_cli(args, cwd, timeout=120):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, timeout=timeout)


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

                result = subprocess.run([CLI, "--site", "0", "--out", out, *self.urls()], cwd=self.dir,
                                        capture_output=True, timeout=120, preexec_fn=limited)
                self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
                self.assertEqual(result.stderr.decode(), f"{out} に書き込めません (ファイルが大きすぎます)\n")
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), want[:kept])

    def test_bad_arguments(self):
        for args in (["--site", "3", "--out", "a.csv"], ["--out", "a.csv"], ["--site", "0"],
                     ["--site", "1", "--out", "a.csv", "--exchange-url", "https://127.0.0.1/"]):
            with self.subTest(args=args):
                result = run_cli(args, self.dir)
                self.assertEqual(result.returncode, 2)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "a.csv")))

    def test_help(self):
        result = run_cli(["--help"], self.dir)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"--image-dir", result.stdout)


class CliCancel(unittest.TestCase):
    def test_ctrl_c_keeps_the_rows_and_exits_130(self):
        with tempfile.TemporaryDirectory(prefix="karuvo-e2e-") as tmp, DemoBoard("--delay-ms", "150") as board:
            out = os.path.join(tmp, "a.csv")
            proc = subprocess.Popen([CLI, "--site", "0", "--out", out, "--friends-url", board.url("friends")],
                                    cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:  # wait for the second page's rows
                if os.path.exists(out):
                    with open(out, "rb") as f:
                        if f.read().count(b"\r\n") > 6:
                            break
                time.sleep(0.02)
            proc.send_signal(signal.SIGINT)
            proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 130)
            with open(out, "rb") as f:
                got = f.read()
            want = E.expected_csv(P.load_postings(os.path.join(BOARD_DIR, "postings.json")), 0, 0)
            self.assertTrue(got.endswith(b"\r\n"))
            self.assertTrue(want.startswith(got), "the rows written are the board's first rows, whole")
            self.assertLess(len(got), len(want), "the run stopped before the end of the board")


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
