"""karuvo-cli.exe under Wine beside the Linux karuvo-cli, both on the same demo boards, every file in a folder with a
Japanese name: a workbook (リスト.xlsx in 一覧) from the board on day one, then add mode a day later, which adds just
the new postings, and add mode onto a list edited by hand that holds a NUL; the runs record into the postings
library, which --list reads with filters and exports; HTTPS is refused without the board's CA and works with it
(--cacert). The Windows edition's files and lines must equal the Linux edition's: CSV bytes, workbook cells, --list
rows over one library file.
Exits 77 (skipped) after the Windows checks when the Linux karuvo-cli has not been built.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from wine_cli import ROOT, Board, Edition, test_env  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "demo-board"))
import postings as P  # noqa: E402

try:
    import openpyxl
except ImportError:
    sys.exit("python3-openpyxl is missing: the workbooks cannot be read")

ADDED = "{} 件の新しい投稿を追加しました。"
NO_NEW = "新しい投稿はありませんでした。"
UNKNOWN_ISSUER = "証明書の発行者が不明です"
HEADER = '"No.","LINEID","地域","名前","性別","年代","コメント","更新日"\r\n'.encode("cp932")


def key(row):
    """What tells a posting apart in add mode: No. and LINEID, or LINEID and 更新日 when No. is empty."""
    fields = row[1:-1].split(b'","')
    return (fields[0], fields[1]) if fields[0] else (b"", fields[1], fields[7])


def rows_of(csv):
    return csv.split(b"\r\n")[:-1]


def cells_of(book):
    sheet = openpyxl.load_workbook(book, read_only=True).worksheets[0]
    return [[c.value for c in row] for row in sheet.iter_rows()]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_ca(folder):
    """A throwaway CA (ca.pem) and a certificate it signed for 127.0.0.1 (board.pem, board.key)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=60)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Karuvo test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    with open(os.path.join(folder, "board.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", *ec, "-keyout", "board.key", "-out", "board.csr", "-subj", "/CN=board")
    openssl("x509", "-req", "-in", "board.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "board.pem", "-days", "2", "-extfile", "board.ext")


class Check:
    def __init__(self):
        self.failures = []

    def that(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


def add_mode_and_workbook(edition, folder, boards, check):
    """Day one into a new workbook, then day two and day two again in add mode; what each step left, by step."""
    book = os.path.join(folder, "一覧", "リスト.xlsx")
    library = os.path.join(folder, "ライブラリ", "library.sqlite3")
    os.makedirs(os.path.dirname(book))
    steps = {}
    for step, board, extra in (("day 1", boards[1], []), ("day 2", boards[2], ["--append"]),
                               ("day 2 again", boards[2], ["--append"])):
        status, _, err = edition.run("--site", "1", *board.urls, "--out",
                                     edition.path(book), "--library", edition.path(library), *extra)
        if not check.that(status == 0, f"{edition.name} {step}: exit {status}, {err!r}"):
            return steps, library
        steps[step] = (read(os.path.join(folder, "一覧", "リスト.csv")), cells_of(book), err)
    return steps, library


def hand_edited_list(edition, folder, board, check):
    """The cells of a workbook made in add mode onto a list edited by hand, with a NUL in a field: such a cell goes
    into the workbook after the library has written it, through our own unzip and zip of it."""
    book = os.path.join(folder, "手直し", "リスト.xlsx")
    os.makedirs(os.path.dirname(book))
    with open(os.path.join(folder, "手直し", "リスト.csv"), "wb") as f:
        f.write(HEADER + b'"1","a\0b","","","","","c","2024/06/30"\r\n')
    status, _, err = edition.run("--site", "0", "--no-library", *board.urls, "--out", edition.path(book), "--append")
    if check.that(status == 0, f"{edition.name} a list edited by hand: exit {status}, {err!r}"):
        return cells_of(book)
    return None


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "prefix", "cli", "linux-cli"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    check = Check()

    with tempfile.TemporaryDirectory(prefix="karuvo-cli-data-") as work:
        env = test_env(work)
        # A folder of the program's own, so that its settings file is a fresh one there; named in Japanese, as the
        # settings, and the library and a CA file named in them, live beside the program.
        program = os.path.join(work, "プログラム")
        os.makedirs(program)
        shutil.copy(args.cli, program)
        editions = [Edition.windows(args.wine, args.prefix, os.path.join(program, os.path.basename(args.cli)), env)]
        if os.access(args.linux_cli, os.X_OK):
            editions.append(Edition.linux(args.linux_cli, env))

        boards = {1: Board(), 2: Board("--day", "2")}
        try:
            steps, libraries, edited = {}, {}, {}
            for edition in editions:
                folder = os.path.join(work, edition.name)
                steps[edition.name], libraries[edition.name] = add_mode_and_workbook(edition, folder, boards, check)
                edited[edition.name] = hand_edited_list(edition, folder, boards[1], check)
        finally:
            for board in boards.values():
                board.stop()

        windows = steps["windows"]
        if len(windows) == 3:
            day1, day2, again = windows["day 1"], windows["day 2"], windows["day 2 again"]
            known = {key(r) for r in rows_of(day1[0])[1:]}
            added = rows_of(day2[0])[len(rows_of(day1[0])):]
            check.that(day2[0].startswith(day1[0]) and len(added) == P.DAY_NEW["exchange"] and
                       not known & {key(r) for r in added} and ADDED.format(len(added)) in day2[2],
                       f"add mode kept the list and added {len(added)} new postings: {day2[2]!r}")
            check.that(again[0] == day2[0] and NO_NEW in again[2], f"add mode with nothing new: {again[2]!r}")
            check.that(day2[1][0][:2] == ["No.", "LINEID"] and len(day2[1]) == len(rows_of(day2[0])),
                       "the workbook holds every row of the list")
            print(f"windows: {len(rows_of(day1[0])) - 1} rows on day 1, {len(added)} added on day 2")
        if "linux" in steps:
            for step in windows:
                linux = steps["linux"].get(step)
                check.that(linux is not None and windows[step][0] == linux[0],
                           f"{step}: the two editions wrote different CSV files")
                check.that(linux is not None and windows[step][1] == linux[1],
                           f"{step}: the two editions' workbooks hold different cells")
            check.that(edited["windows"] == edited["linux"], "a list edited by hand: the workbooks differ")

        # --list over one library file: the one the Windows edition made, in a folder of its own.
        library = os.path.join(work, "共有", "library.sqlite3")
        os.makedirs(os.path.dirname(library))
        if check.that(os.path.isfile(libraries["windows"]), "the Windows edition made no library"):
            shutil.copy(libraries["windows"], library)
        total = None
        for filters in ([], ["--site", "1", "--sex", "女性", "--region", "大阪"], ["--search", "ゲーム"],
                        ["--site", "1", "--age", "20代", "--limit", "5"]):
            listed = {}
            for edition in editions:
                status, out, err = edition.run("--list", "--library", edition.path(library), *filters)
                check.that(status == 0, f"{edition.name} --list {filters}: exit {status}, {err!r}")
                listed[edition.name] = out
            rows = listed["windows"].count("\n") - 1
            total = total or rows
            check.that(0 < rows and (not filters or rows < total), f"--list {filters}: {rows} of {total} rows")
            if "linux" in listed:
                check.that(listed["windows"] == listed["linux"], f"--list {filters}: the two editions differ")
            print(f"--list {' '.join(filters)}: {rows} rows")
        for name, filters in (("選択/女性.csv", ["--sex", "女性"]), ("選択/ゲーム.xlsx", ["--search", "ゲーム"])):
            exported = {}
            for edition in editions:
                out = os.path.join(work, edition.name, name)
                os.makedirs(os.path.dirname(out), exist_ok=True)
                status, _, err = edition.run("--list", "--library", edition.path(library), *filters, "--out",
                                             edition.path(out))
                if check.that(status == 0 and os.path.isfile(out), f"{edition.name} --list --out {name}: {err!r}"):
                    exported[edition.name] = read(out) if name.endswith(".csv") else cells_of(out)
            check.that(len(exported.get("windows", "")) > 1, f"--list --out {name}: nothing exported")
            if len(exported) == 2:
                check.that(exported["windows"] == exported["linux"], f"--list --out {name}: the two editions differ")

        # HTTPS: the board's certificate is refused until its CA (in a folder with a Japanese name) is given.
        ca_folder = os.path.join(work, "証明書")
        os.makedirs(ca_folder)
        make_ca(ca_folder)
        with Board("--tls-cert", os.path.join(ca_folder, "board.pem"), "--tls-key",
                   os.path.join(ca_folder, "board.key"), scheme="https") as board:
            for edition in editions:
                out = os.path.join(work, edition.name, "https", "一覧.csv")
                os.makedirs(os.path.dirname(out))
                common = ["--site", "1", "--no-library", *board.urls, "--out", edition.path(out)]
                status, _, err = edition.run(*common)
                check.that(status == 1 and UNKNOWN_ISSUER in err,
                           f"{edition.name} without the CA: exit {status}, {err!r}")
                status, _, err = edition.run(*common, "--cacert", edition.path(os.path.join(ca_folder, "ca.pem")))
                day1 = steps[edition.name].get("day 1")
                check.that(status == 0 and day1 is not None and read(out) == day1[0],
                           f"{edition.name} with the CA: exit {status}, {err!r}")
            # The settings' CA file, named relative to them, and the library beside them when none is named.
            windows = editions[0]
            with open(os.path.join(program, "line_csv.ini"), "w", newline="") as f:
                f.write("[Boards]\r\nCaCertFile=ca.pem\r\n")
            shutil.copy(os.path.join(ca_folder, "ca.pem"), program)
            out = os.path.join(work, "windows", "https", "設定.csv")
            status, _, err = windows.run("--site", "1", *board.urls, "--out", windows.path(out))
            day1 = steps["windows"].get("day 1")
            check.that(status == 0 and day1 is not None and read(out) == day1[0],
                       f"windows with the settings' CA file: exit {status}, {err!r}")
            check.that(os.path.isfile(os.path.join(program, "library.sqlite3")),
                       f"the library is not beside the program: {sorted(os.listdir(work))}")
            print("https: refused without the CA, the same list with it")

    for failure in check.failures:
        print("FAIL: " + failure)
    if check.failures:
        return 1
    if len(editions) == 1:
        print(f"{args.linux_cli} is not built (cmake --build --preset test): the editions were not compared")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
