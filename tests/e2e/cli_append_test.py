#!/usr/bin/env python3
"""karuvo-cli --append against the demo board a day later: the list grows by exactly the new postings, read from a
few pages; a run killed half-way is resumed with --stop-after-known 0; a file that is not ours is refused untouched;
a torn last row is cut back.

    cli_append_test.py KARUVO_CLI

What a run should add is found from two runs of our own (the whole board on each day), compared by the rule that
tells postings apart; how a single row reads is cli_e2e_test.py's business.
"""

import os
import re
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
import demo_board  # noqa: E402
import postings as P  # noqa: E402

CLI = None
PAGES = 20  # list pages of the exchange board on day one
NO_NEW = "新しい投稿はありませんでした。".encode()
LIST_PAGE = re.compile(r"/exchange/p([0-9]+)c0s0a0a0i0\.html")


def rows_of(data):
    """The rows of an ID list file as bytes, each without its line end; the header first."""
    assert data.endswith(b"\r\n") or not data
    return data[:-2].split(b"\r\n") if data else []


def key(row):
    """What tells a posting apart: No. and LINEID, or LINEID and 更新日 when No. is empty."""
    fields = row[1:-1].split(b'","')
    assert len(fields) == 8, row
    return (b"N", fields[0], fields[1]) if fields[0] else (b"D", fields[1], fields[7])


class Board:
    """The generated exchange board as it stands on one day, in this process, on a free port."""

    def __init__(self, day, delay_ms=0):
        self.server = demo_board.start(P.on_day(P.generate_large(PAGES, seed=7), day), delay_ms=delay_ms)

    def url(self):
        return f"http://127.0.0.1:{self.server.port}/exchange/"

    def list_pages(self):
        with self.server.asked_lock:
            return [int(m.group(1)) for m in map(LIST_PAGE.fullmatch, self.server.asked) if m]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class AppendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.boards = {day: Board(day) for day in (1, 2)}
        with tempfile.TemporaryDirectory() as tmp:
            cls.full = {}
            for day in (1, 2):
                path = os.path.join(tmp, f"{day}.csv")
                cls.full[day] = cls.read(cls.run_cli(day, path), path)

    @classmethod
    def tearDownClass(cls):
        for board in cls.boards.values():
            board.close()

    @classmethod
    def run_cli(cls, day, out, *extra):
        return subprocess.run([CLI, "--site", "1", "--out", out, "--exchange-url", cls.boards[day].url(), *extra],
                              capture_output=True, timeout=300)

    @staticmethod
    def read(result, path):
        assert result.returncode == 0, result.stderr.decode(errors="replace")
        with open(path, "rb") as f:
            return f.read()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="karuvo-append-")
        self.out = os.path.join(self.tmp.name, "list.csv")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, data):
        with open(self.out, "wb") as f:
            f.write(data)

    def new_rows(self):
        """Day two's rows of postings day one does not hold, in board order."""
        known = {key(r) for r in rows_of(self.full[1])[1:]}
        return [r for r in rows_of(self.full[2])[1:] if key(r) not in known]

    def append_day_two(self, *extra):
        before = len(self.boards[2].list_pages())
        result = self.run_cli(2, self.out, "--append", *extra)
        return result, self.boards[2].list_pages()[before:]

    def test_day_two_adds_exactly_the_new_postings_from_a_few_pages(self):
        new = self.new_rows()
        self.assertEqual(len(new), P.DAY_NEW["exchange"])
        self.write(self.full[1])
        result, pages = self.append_day_two()
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertIn(f"{len(new)} 件の新しい投稿を追加しました。".encode(), result.stderr)
        with open(self.out, "rb") as f:
            grown = f.read()
        self.assertEqual(grown, self.full[1] + b"".join(r + b"\r\n" for r in new))
        keys = [key(r) for r in rows_of(grown)[1:]]
        self.assertEqual(len(keys), len(set(keys)), "a posting written twice")
        # 20 new postings fill pages 1 and 2; pages 3 to 5 add nothing, and the run stops there.
        self.assertEqual(pages, [1, 2, 3, 4, 5])

        # Nothing new the same day: the file stays as it is, after the default three pages.
        again, pages = self.append_day_two()
        self.assertEqual(again.returncode, 0, again.stderr.decode(errors="replace"))
        self.assertIn(NO_NEW, again.stderr)
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), grown)
        self.assertEqual(pages, [1, 2, 3])

    def test_only_new_postings_and_icons_missing_from_the_folder_are_fetched(self):
        icons = os.path.join(self.tmp.name, "icons")
        os.mkdir(icons)
        result = self.run_cli(1, self.out, "--image-dir", icons)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        day_one = sorted(os.listdir(icons))
        self.assertTrue(day_one)
        # An icon whose fetch ended the run that wrote its row (a long Retry-After, Ctrl-C in its wait).
        lost = day_one[len(day_one) // 2]
        os.remove(os.path.join(icons, lost))

        asked = len(self.boards[2].server.asked)
        result, pages = self.append_day_two("--image-dir", icons, "--stop-after-known", "0")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        with self.boards[2].server.asked_lock:
            fetched = sorted(os.path.basename(a) for a in self.boards[2].server.asked[asked:] if "/img_bbs/" in a)
        new = {key(r)[1].decode() for r in self.new_rows()}
        board = P.on_day(P.generate_large(PAGES, seed=7), 2)["exchange"]
        want = sorted(f"{p['no']}.jpg" for p in board if str(p["no"]) in new and p.get("icon"))
        self.assertTrue(want)
        self.assertEqual(fetched, sorted(want + [lost]))
        self.assertEqual(sorted(os.listdir(icons)), sorted(set(day_one) | set(want)))

    def test_a_missing_or_empty_file_starts_a_new_list(self):
        for start in (None, b""):
            with self.subTest(start=start):
                if start is not None:
                    self.write(start)
                elif os.path.exists(self.out):
                    os.remove(self.out)
                result, _ = self.append_day_two("--stop-after-known", "0")
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                with open(self.out, "rb") as f:
                    self.assertEqual(f.read(), self.full[2])

    def test_a_workbook_grows_its_csv_and_is_made_again(self):
        book = os.path.join(self.tmp.name, "list.xlsx")
        self.write(self.full[1])
        result = self.run_cli(2, book, "--append")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), self.full[1] + b"".join(r + b"\r\n" for r in self.new_rows()))
        with open(book, "rb") as f:
            self.assertEqual(f.read(2), b"PK")
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["list.csv", "list.xlsx"])

    def test_a_workbook_under_the_name_of_its_list_is_refused(self):
        self.write(self.full[1])
        result = self.run_cli(2, self.out, "--append", "--format", "xlsx")
        self.assertEqual(result.returncode, 2, result.stderr.decode(errors="replace"))
        self.assertIn(f"ブックには {self.out[:-4]}.xlsx を指定してください", result.stderr.decode())
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), self.full[1])
        self.assertEqual(os.listdir(self.tmp.name), ["list.csv"])

    def test_a_workbook_grows_the_list_it_names_even_under_another_name(self):
        book = os.path.join(self.tmp.name, "list.xlsx")
        self.write(b"a list of someone else's\r\n")
        result = self.run_cli(1, book)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        side = [n for n in os.listdir(self.tmp.name) if n not in ("list.csv", "list.xlsx")]
        self.assertEqual(len(side), 1)
        self.assertRegex(side[0], r"^list-[a-z0-9]{6}\.csv$")
        side = os.path.join(self.tmp.name, side[0])

        result = self.run_cli(2, book, "--append")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        with open(side, "rb") as f:
            self.assertEqual(f.read(), self.full[1] + b"".join(r + b"\r\n" for r in self.new_rows()))
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), b"a list of someone else's\r\n")

        os.remove(side)
        result = self.run_cli(2, book, "--append")
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(f"{side} が見つかりません", result.stderr.decode())
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["list.csv", "list.xlsx"])

    def test_a_run_killed_half_way_is_resumed_by_walking_every_page(self):
        slow = Board(2, delay_ms=20)
        try:
            proc = subprocess.Popen([CLI, "--site", "1", "--out", self.out, "--exchange-url", slow.url()],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            half = len(rows_of(self.full[2])) // 2
            deadline = time.monotonic() + 120
            try:
                while time.monotonic() < deadline and proc.poll() is None:
                    if os.path.exists(self.out):
                        with open(self.out, "rb") as f:
                            if f.read().count(b"\r\n") >= half:
                                break
                    time.sleep(0.005)
            finally:
                proc.send_signal(signal.SIGKILL)
                proc.wait()
        finally:
            slow.close()
        with open(self.out, "rb") as f:
            broken = f.read()
        self.assertLess(len(broken), len(self.full[2]), "the run was not killed half-way")

        result, pages = self.append_day_two("--stop-after-known", "0")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        with open(self.out, "rb") as f:
            resumed = f.read()
        self.assertTrue(resumed.startswith(broken))
        self.assertEqual(sorted(rows_of(resumed)), sorted(rows_of(self.full[2])))
        postings = len(rows_of(self.full[2])) - 1
        self.assertEqual(pages, list(range(1, (postings + 9) // 10 + 1)))

    def test_a_file_that_is_not_ours_is_refused_untouched(self):
        utf8_header = '"No.","LINEID","地域","名前","性別","年代","コメント","更新日"\r\n'.encode()
        cases = [
            ("a CSV of another program", b"a,b\r\n1,2\r\n", "1 行目"),
            ("our header in UTF-8", utf8_header + rows_of(self.full[1])[1] + b"\r\n", "1 行目"),
            ("a row of seven fields", self.full[1] + b'"1","a","","","","",""\r\n',
             f"{len(rows_of(self.full[1])) + 1} 行目"),
            ("line feeds only", self.full[1].replace(b"\r\n", b"\n"), "1 行目"),
            ("a note of whole lines after the rows", self.full[1] + b'"note:\r\nline two\r\nline three\r\n',
             f"{len(rows_of(self.full[1])) + 1} 行目"),
        ]
        for what, data, line in cases:
            with self.subTest(what):
                self.write(data)
                before = os.stat(self.out)
                result, pages = self.append_day_two()
                self.assertEqual(result.returncode, 1)
                message = result.stderr.decode()
                self.assertIn(self.out, message)
                self.assertIn("ID リストの形式ではありません", message)
                self.assertIn(f"{self.out} の {line}", message)
                self.assertIn("既存のリストに追加できません", message)
                self.assertEqual(pages, [])
                with open(self.out, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(os.stat(self.out).st_mtime_ns, before.st_mtime_ns)

    def test_a_second_run_on_a_list_in_use_is_refused_and_the_first_loses_nothing(self):
        self.write(self.full[1])
        book = os.path.join(self.tmp.name, "list.xlsx")
        # Pages half a second apart keep the first run writing while the others try.
        first = subprocess.Popen([CLI, "--site", "1", "--out", self.out, "--exchange-url", self.boards[2].url(),
                                  "--append", "--stop-after-known", "0", "--interval", "500"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 60
            while os.path.getsize(self.out) == len(self.full[1]) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertIsNone(first.poll(), "the first run ended before the others tried")
            others = [("add to it", self.out, "--append"), ("replace it", self.out),
                      ("grow it from its workbook", book, "--append"), ("put a workbook there", self.out, "--format", "xlsx")]
            tries = [(what, lambda out=out, extra=extra: self.run_cli(2, out, *extra)) for what, out, *extra in others]
            tries.append(("export the library there as a workbook", lambda: subprocess.run(
                [CLI, "--list", "--format", "xlsx", "--out", self.out], capture_output=True, timeout=300)))
            for what, attempt in tries:
                with self.subTest(what):
                    result = attempt()
                    self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
                    self.assertIn(f"{self.out} には別の実行が書き込み中です。", result.stderr.decode())
            self.assertIsNone(first.poll(), "the others were tried while the first run wrote")
            _, err = first.communicate(timeout=120)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
        self.assertEqual(first.returncode, 0, err.decode(errors="replace"))
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), self.full[1] + b"".join(r + b"\r\n" for r in self.new_rows()))
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["list.csv"])

    def test_a_torn_last_row_is_cut_back_before_anything_is_added(self):
        last = rows_of(self.full[1])[-1]
        for cut in (1, len(last) // 2, len(last), len(last) + 1):
            with self.subTest(cut=cut):
                torn = (last + b"\r\n")[:cut]
                whole = self.full[1][: len(self.full[1]) - len(last) - 2]
                self.write(whole + torn)
                result, _ = self.append_day_two("--stop-after-known", "0")
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertIn(f"{self.out} の最後の行は書きかけだったため、{cut} バイトを切り取りました。",
                              result.stderr.decode())
                with open(self.out, "rb") as f:
                    grown = f.read()
                known = {key(r) for r in rows_of(whole)[1:]}
                added = [r for r in rows_of(self.full[2])[1:] if key(r) not in known]
                self.assertEqual(grown, whole + b"".join(r + b"\r\n" for r in added))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: cli_append_test.py KARUVO_CLI")
    CLI = sys.argv.pop(1)
    unittest.main()
