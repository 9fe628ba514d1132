#!/usr/bin/env python3
"""karuvo-cli with the postings library against the demo boards: every comment comes out of the library and the
workbook as the board wrote it (emoji included) while the CSV stays byte for byte as without it; first and last
seen over a day-one and a day-two run; a run killed with SIGKILL leaves a library that opens and holds whole pages;
a file that is not our library is refused untouched; --list and its filters.

    cli_library_test.py KARUVO_CLI
"""

import io
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BOARD_DIR = os.path.join(ROOT, "tools", "demo-board")
sys.path.insert(0, BOARD_DIR)
sys.path.insert(0, os.path.dirname(__file__))
import demo_board  # noqa: E402
import expected as E  # noqa: E402
import postings as P  # noqa: E402

import openpyxl  # noqa: E402

CLI = None
DEMO = P.load_postings(os.path.join(BOARD_DIR, "postings.json"))


class Board:
    """The demo boards with data, in this process, on a free port."""

    def __init__(self, data, delay_ms=0):
        self.server = demo_board.start(data, delay_ms=delay_ms)

    def urls(self):
        base = f"http://127.0.0.1:{self.server.port}/"
        return ["--friends-url", base + "friends/", "--exchange-url", base + "exchange/"]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def run_cli(args, cwd, timeout=300):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, timeout=timeout)


def listed(library, *args):
    """The rows of --list as dicts of the header's names."""
    result = run_cli(["--list", "--library", library, *args], os.path.dirname(library))
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    lines = result.stdout.decode("utf-8").split("\n")
    assert lines[-1] == ""
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:-1]]


def lost(text):
    """Whether a text lost characters to the code page."""
    return text.encode("cp932", errors="replace").decode("cp932") != text


class LibraryRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = Board(DEMO)

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="karuvo-library-")
        self.dir = self.tmp.name
        self.library = os.path.join(self.dir, "lib", "library.sqlite3")

    def tearDown(self):
        self.tmp.cleanup()

    def run_site(self, site, out, *extra, board=None):
        result = run_cli(["--site", str(site), "--out", out, "--library", self.library,
                          *(board or self.board).urls(), *extra], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result

    def test_every_comment_comes_out_whole_and_the_csv_is_unchanged(self):
        lost_in_csv = 0
        for site, name in ((0, "友達"), (1, "交換")):
            with self.subTest(site=site):
                out = os.path.join(self.dir, f"{site}.csv")
                self.run_site(site, out)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), E.expected_csv(DEMO, site, 0))
                want = sorted((r[1], r[6]) for r in E.expected_rows(DEMO, site, 0))
                got = sorted((r["LINEID"], r["コメント"]) for r in listed(self.library, "--site", str(site)))
                self.assertEqual(got, want)
                lost_in_csv += sum(lost(c) for _, c in want)
        # the demo boards' comments the code page cannot hold; none of them is lost in the library
        self.assertEqual(lost_in_csv, 46 + 70)
        self.assertEqual(len(listed(self.library)), 160 + 240)

    def test_the_workbook_takes_the_library_text(self):
        for site in (0, 1):
            with self.subTest(site=site):
                book = os.path.join(self.dir, f"ids{site}.xlsx")
                self.run_site(site, book)
                sheet = openpyxl.load_workbook(book).worksheets[0]
                rows = [[c.value or "" for c in row] for row in sheet.iter_rows()]
                self.assertEqual(rows, [E.HEADER] + E.expected_rows(DEMO, site, 0))
                with open(os.path.join(self.dir, f"ids{site}.csv"), "rb") as f:
                    self.assertEqual(f.read(), E.expected_csv(DEMO, site, 0))
        # without a library the workbook is made from the CSV's characters alone, as it always was
        book = os.path.join(self.dir, "plain.xlsx")
        result = run_cli(["--site", "1", "--out", book, "--no-library", *self.board.urls()], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        comments = [row[6].value or "" for row in openpyxl.load_workbook(book).worksheets[0].iter_rows(min_row=2)]
        self.assertEqual(sum("?" in c for c in comments), sum(lost(r[6]) for r in E.expected_rows(DEMO, 1, 0)))

    def test_first_and_last_seen_over_two_days(self):
        day2 = Board(P.on_day(DEMO, 2))
        try:
            self.run_site(1, os.path.join(self.dir, "day1.csv"))
            self.run_site(1, os.path.join(self.dir, "day2.csv"), board=day2)
        finally:
            day2.close()
        day1_keys = {(r[0], r[1]) for r in E.expected_rows(DEMO, 1, 0)}
        day2_keys = {(r[0], r[1]) for r in E.expected_rows(P.on_day(DEMO, 2), 1, 0)}
        new = listed(self.library, "--new")
        self.assertEqual({(r["No."], r["LINEID"]) for r in new}, day2_keys - day1_keys)
        self.assertEqual(len(new), P.DAY_NEW["exchange"])
        db = sqlite3.connect(self.library)
        try:
            runs = db.execute("SELECT id, outcome, postings_read, postings_new FROM runs ORDER BY id").fetchall()
            self.assertEqual(runs, [(1, "completed", len(day1_keys), len(day1_keys)),
                                    (2, "completed", len(day2_keys), len(day2_keys - day1_keys))])
            seen = {(no, line_id): (first, last) for no, line_id, first, last in
                    db.execute("SELECT no, line_id, first_run, last_run FROM postings")}
        finally:
            db.close()
        for key in day1_keys & day2_keys:
            self.assertEqual(seen[key], (1, 2))
        for key in day1_keys - day2_keys:
            self.assertEqual(seen[key], (1, 1))
        for key in day2_keys - day1_keys:
            self.assertEqual(seen[key], (2, 2))

    def test_a_killed_run_leaves_whole_pages(self):
        slow = Board(P.generate_large(60, seed=3), delay_ms=40)
        try:
            out = os.path.join(self.dir, "killed.csv")
            proc = subprocess.Popen([CLI, "--site", "1", "--out", out, "--library", self.library, *slow.urls()],
                                    cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60
            recorded = 0
            while recorded < 30 and time.monotonic() < deadline:
                time.sleep(0.05)
                try:
                    db = sqlite3.connect(f"file:{self.library}?mode=ro", uri=True, timeout=5)
                    recorded = db.execute("SELECT count(*) FROM postings").fetchone()[0]
                    db.close()
                except sqlite3.OperationalError:
                    pass
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            self.assertGreaterEqual(recorded, 30)
        finally:
            slow.close()
        db = sqlite3.connect(self.library)
        try:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
            count = db.execute("SELECT count(*) FROM postings").fetchone()[0]
        finally:
            db.close()
        self.assertEqual(count % 10, 0)
        self.assertGreaterEqual(count, 30)
        # and the next run records into it
        self.run_site(0, os.path.join(self.dir, "after.csv"))
        self.assertEqual(len(listed(self.library, "--site", "0")), 160)

    def test_a_file_that_is_not_our_library_is_refused_untouched(self):
        os.makedirs(os.path.dirname(self.library))
        with open(self.library, "wb") as f:
            f.write(b"not a library\n")
        out = os.path.join(self.dir, "kept.csv")
        with open(out, "wb") as f:
            f.write(b"yesterday's list")
        result = run_cli(["--site", "0", "--out", out, "--library", self.library, *self.board.urls()], self.dir)
        self.assertEqual(result.returncode, 1)
        message = result.stderr.decode()
        self.assertIn(self.library, message)
        self.assertIn("--no-library", message)
        with open(self.library, "rb") as f:
            self.assertEqual(f.read(), b"not a library\n")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"yesterday's list")
        result = run_cli(["--site", "0", "--out", out, "--no-library", *self.board.urls()], self.dir)
        self.assertEqual(result.returncode, 0)

    def test_list_filters_and_out(self):
        self.run_site(1, os.path.join(self.dir, "all.csv"))
        rows = E.expected_rows(DEMO, 1, 0)
        women = [r for r in rows if r[4] == "女性" and r[5] == "20代" and "大阪" in r[2]]
        got = listed(self.library, "--sex", "女性", "--age", "20代", "--region", "大阪")
        self.assertEqual(sorted(r["LINEID"] for r in got), sorted(r[1] for r in women))
        word = "ゲーム"
        self.assertEqual(sorted(r["LINEID"] for r in listed(self.library, "--search", word)),
                         sorted(r[1] for r in rows if word in r[6] or word in r[3]))
        self.assertEqual(len(listed(self.library, "--limit", "7")), 7)
        self.assertEqual(listed(self.library, "--since", "2999-01-01"), [])
        selection = os.path.join(self.dir, "women.csv")
        result = run_cli(["--list", "--library", self.library, "--sex", "女性", "--age", "20代", "--region", "大阪",
                          "--out", selection], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        with open(selection, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(E._row(E.HEADER)))
        self.assertEqual(sorted(data.split(b"\r\n")[1:-1]), sorted(E._row(r)[:-2] for r in women))
        # as a workbook: the library's own text, emoji included
        book = os.path.join(self.dir, "games.xlsx")
        result = run_cli(["--list", "--library", self.library, "--search", word, "--out", book], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        sheet = openpyxl.load_workbook(book).worksheets[0]
        got = sorted(tuple(c.value or "" for c in row) for row in sheet.iter_rows(min_row=2))
        self.assertEqual(got, sorted(tuple(r) for r in rows if word in r[6] or word in r[3]))
        self.assertTrue(any(lost(r[6]) for r in got))
        bad = run_cli(["--list", "--library", self.library, "--since", "yesterday"], self.dir)
        self.assertEqual(bad.returncode, 2)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: cli_library_test.py KARUVO_CLI")
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
