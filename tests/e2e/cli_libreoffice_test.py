#!/usr/bin/env python3
"""Workbooks karuvo-cli made from the demo boards with the postings library, read by LibreOffice: every cell it
reads is the board's own text, the emoji of the names and comments included, and so are the LINE IDs and names
that a spreadsheet would take for numbers, dates or formulas (cli_xlsx_test's postings).

    cli_libreoffice_test.py KARUVO_CLI

LibreOffice (Debian libreoffice-calc-nogui, scripts/setup.sh) converts each workbook to a UTF-8 CSV with a profile
of its own; that CSV is compared with the postings the board served, never with what our readers made. Needs a
python3 with openpyxl, which the helpers shared with cli_library_test import.
"""

import csv
import itertools
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BOARD_DIR = os.path.join(ROOT, "tools", "demo-board")
sys.path[:0] = [BOARD_DIR, HERE]
import expected as E  # noqa: E402
from cli_library_test import Board, lost  # noqa: E402
from cli_xlsx_test import tricky_postings  # noqa: E402

CLI = None
# Calc's CSV export: comma, double quote, character set 76 (UTF-8).
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76"
# A first start on a fresh profile takes a few seconds, longer on a loaded machine; a hung office must not hang us.
SOFFICE_TIMEOUT_S = 240


def read_by_libreoffice(books, folder):
    """{book: rows} of each workbook as LibreOffice reads it, from the UTF-8 CSV it converts the book to."""
    soffice = shutil.which("soffice")
    if soffice is None:
        raise AssertionError("soffice is missing: install libreoffice-calc-nogui (scripts/setup.sh)")
    profile = pathlib.Path(folder, "profile").as_uri()
    out = os.path.join(folder, "read")
    # A session of its own, so that a hang takes the office's child processes down with it.
    proc = subprocess.Popen([soffice, f"-env:UserInstallation={profile}", "--headless", "--norestore",
                             "--convert-to", CSV_FILTER, "--outdir", out, *books],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    try:
        said, _ = proc.communicate(timeout=SOFFICE_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise AssertionError(f"soffice did not finish within {SOFFICE_TIMEOUT_S} s")
    said = said.decode(errors="replace")
    rows = {}
    for book in books:
        path = os.path.join(out, os.path.splitext(os.path.basename(book))[0] + ".csv")
        if not os.path.exists(path):  # soffice exits 0 when a conversion fails
            raise AssertionError(f"soffice wrote no {path} (status {proc.returncode}): {said}")
        with open(path, encoding="utf-8-sig", newline="") as f:
            rows[book] = list(csv.reader(f, strict=True))
    return rows


def differences(got, want):
    """(row, column, what LibreOffice read, what the board wrote) for each cell that differs, 1-based."""
    found = []
    for number, (got_row, want_row) in enumerate(itertools.zip_longest(got, want, fillvalue=[]), start=1):
        for column, (g, w) in enumerate(itertools.zip_longest(got_row, want_row), start=1):
            if g != w:
                found.append((number, column, g, w))
    return found


class LibreOfficeReadsTheWorkbook(unittest.TestCase):
    maxDiff = None

    def test_every_cell_is_the_boards_text(self):
        data = tricky_postings()
        board = Board(data)
        try:
            with tempfile.TemporaryDirectory(prefix="karuvo-libreoffice-") as tmp:
                library = os.path.join(tmp, "library", "library.sqlite3")
                books, want = [], {}
                for site in (0, 1):
                    book = os.path.join(tmp, f"ids{site}.xlsx")
                    result = subprocess.run([CLI, "--site", str(site), "--out", book, "--format", "xlsx",
                                             "--library", library, *board.urls()],
                                            cwd=tmp, capture_output=True, timeout=300)
                    self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                    books.append(book)
                    want[book] = [E.HEADER] + E.expected_rows(data, site, 0)
                    # Only a comment the code page cannot hold tells a "?" from the board's own character.
                    self.assertTrue(any(lost(row[6]) for row in want[book]))
                read = read_by_libreoffice(books, tmp)
                for book in books:
                    with self.subTest(book=os.path.basename(book)):
                        found = differences(read[book], want[book])
                        self.assertEqual(found[:10], [], f"{len(found)} cells differ")
        finally:
            board.close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: cli_libreoffice_test.py KARUVO_CLI")
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
