#!/usr/bin/env python3
"""karuvo-cli writing a workbook from the demo board, read back with openpyxl and compared with the CSV.

    cli_xlsx_test.py KARUVO_CLI

Needs a python3 with openpyxl (Debian python3-openpyxl).
"""

import copy
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BOARD_DIR = os.path.join(ROOT, "tools", "demo-board")
sys.path[:0] = [BOARD_DIR, os.path.join(ROOT, "tests", "export"), HERE]
import check_workbook  # noqa: E402
import expected as E  # noqa: E402
import openpyxl  # noqa: E402
import postings as P  # noqa: E402
import cli_e2e_test as E2E  # noqa: E402
from cli_e2e_test import DemoBoard  # noqa: E402

CLI = None
# LINE IDs that a spreadsheet reading a CSV would turn into numbers, dates, formulas or truth values.
TRICKY_IDS = ["09012345678", "1e5", "=1+1", "@abc", "-1", "2024-01-02", "TRUE", "+819012345678", "0x1F", "1/2",
              "00123", "12:30", "1,000"]
TRICKY_NAMES = ["=HYPERLINK(\"x\")", "カンマ,あり", "引用\"符\"", "-2+3"]


def tricky_postings():
    data = P.load_postings(os.path.join(BOARD_DIR, "postings.json"))
    data = copy.deepcopy(data)
    for board in ("friends", "exchange"):
        for i, line_id in enumerate(TRICKY_IDS):
            data[board][i]["line_id"] = line_id
        for i, name in enumerate(TRICKY_NAMES):
            data[board][len(TRICKY_IDS) + i]["name"] = name
    return P.check_postings(data)


def run_cli(args, cwd, timeout=120):
    return subprocess.run([CLI, *args], cwd=cwd, capture_output=True, timeout=timeout)


def sheet_rows(path):
    with open(path, "rb") as f:
        sheet = openpyxl.load_workbook(io.BytesIO(f.read())).worksheets[0]
    return [[c.value for c in row] for row in sheet.iter_rows()]


class WorkbookRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="karuvo-xlsx-")
        cls.data = tricky_postings()
        cls.postings = os.path.join(cls.tmp.name, "postings.json")
        with open(cls.postings, "w", encoding="utf-8") as f:
            json.dump(cls.data, f, ensure_ascii=False)
        cls.board = DemoBoard("--postings", cls.postings).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.board.__exit__(None, None, None)
        cls.tmp.cleanup()

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.tmp.name)

    def urls(self):
        return ["--friends-url", self.board.url("friends"), "--exchange-url", self.board.url("exchange")]

    def assert_workbook_matches(self, book, csv):
        problems = list(check_workbook.problems(book, csv))
        self.assertEqual(problems, [])

    def test_every_id_stays_the_text_the_board_shows(self):
        for site in (0, 1):
            with self.subTest(site=site):
                book = os.path.join(self.dir, f"ids{site}.xlsx")
                result = run_cli(["--site", str(site), "--out", book, *self.urls()], self.dir)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                csv = os.path.join(self.dir, f"ids{site}.csv")
                with open(csv, "rb") as f:
                    self.assertEqual(f.read(), E.expected_csv(self.data, site, 0))
                self.assert_workbook_matches(book, csv)
                # The board's own words, straight from the postings: with the library the sheet shows them whole,
                # emoji included, where the CSV has "?".
                want = [E.HEADER] + E.expected_rows(self.data, site, 0)
                got = [[v if v is not None else "" for v in row] for row in sheet_rows(book)]
                self.assertEqual(got, want)
                ids = [row[1] for row in got[1:]]
                for line_id in TRICKY_IDS:
                    self.assertIn(line_id, ids)

    def test_format_option_wins_over_the_extension(self):
        out = os.path.join(self.dir, "list.csv")
        result = run_cli(["--site", "0", "--out", out, "--format", "xlsx", *self.urls()], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        side = [n for n in os.listdir(self.dir) if n != "list.csv"]
        self.assertEqual(len(side), 1)
        self.assertRegex(side[0], r"^list-[a-z0-9]{6}\.csv$")
        self.assert_workbook_matches(out, os.path.join(self.dir, side[0]))

        out = os.path.join(self.dir, "plain.xlsx")
        result = run_cli(["--site", "0", "--out", out, "--format", "csv", *self.urls()], self.dir)
        self.assertEqual(result.returncode, 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), E.expected_csv(self.data, 0, 0))

    def test_progress_line_names_the_csv(self):
        book = os.path.join(self.dir, "ids.xlsx")
        master, slave = os.openpty()  # a terminal on stderr, so that the progress and the last line are drawn
        try:
            proc = subprocess.Popen([CLI, "--site", "0", "--out", book, *self.urls()], cwd=self.dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            said = b""
            while True:  # read as it comes, so that a full terminal never stops the program
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: the program has closed its side
                    break
                if not chunk:
                    break
                said += chunk
            proc.wait(timeout=120)
        finally:
            os.close(master)
        self.assertEqual(proc.returncode, 0)
        rows = len(E.expected_rows(self.data, 0, 0))
        csv = os.path.join(self.dir, "ids.csv")
        self.assertIn(f"{rows} 件を {book} に保存しました (記録の CSV: {csv})。".encode(), said)

    def test_bad_format_is_a_usage_error(self):
        result = run_cli(["--site", "0", "--out", "a.xlsx", "--format", "excel", *self.urls()], self.dir)
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.decode().startswith("karuvo-cli: --format は csv か xlsx です: excel\n"))
        self.assertEqual(os.listdir(self.dir), [])

    def test_unreachable_board_still_writes_the_workbook(self):
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        book = os.path.join(self.dir, "a.xlsx")
        result = run_cli(["--site", "0", "--out", book, "--friends-url", f"http://127.0.0.1:{port}/"], self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Socket エラー # ", result.stderr.decode())
        self.assert_workbook_matches(book, os.path.join(self.dir, "a.csv"))
        self.assertEqual(sheet_rows(book), [E.HEADER])


class WorkbookAfterCtrlC(unittest.TestCase):
    def test_ctrl_c_keeps_the_rows_in_both_files(self):
        data = P.load_postings(os.path.join(BOARD_DIR, "postings.json"))
        with tempfile.TemporaryDirectory(prefix="karuvo-xlsx-") as tmp, DemoBoard("--delay-ms", "150") as board:
            book = os.path.join(tmp, "a.xlsx")
            csv = os.path.join(tmp, "a.csv")
            status = E2E.ctrl_c_on_second_page(
                CLI, ["--site", "0", "--out", book, "--friends-url", board.url("friends")], tmp, csv)
            self.assertEqual(status, 130)
            with open(csv, "rb") as f:
                got = f.read()
            self.assertTrue(E.expected_csv(data, 0, 0).startswith(got))
            self.assertEqual(list(check_workbook.problems(book, csv)), [])
            self.assertEqual(len(sheet_rows(book)), got.count(b"\r\n"))


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
