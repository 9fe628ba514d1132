"""The window of postings of karuvo.exe under Wine, driven by PostingsDriver.exe over a library recorded from the demo
board by karuvo-cli.exe; one screenshot whose QR code must read as the current row's address.

The programs run from a folder of their own with line_csv.ini beside them naming the board, so that they read and
write nothing else. Runs on the X server with_xvfb.sh gives it, or on Windows itself natively; there, without
zbarimg, every check but the QR code's runs and the test exits 77 (skipped).
"""
import argparse
import configparser
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "windows"))
from wine_cli import Board, NATIVE, screenshot, wait_for_driver, windows_command, windows_path  # noqa: E402


def address_of(line_id):
    """The add-friend address of the default pattern: every byte but RFC 3986's unreserved ones percent-encoded."""
    return "https://line.me/ti/p/~" + urllib.parse.quote(line_id, safe="-._~")


def prepare_library(path):
    """Gives every 女性 posting of the region with most of them an ID that must be percent-encoded.

    Returns the region, its IDs, the postings in all and those the filter selects."""
    with sqlite3.connect(path) as db:
        region, = db.execute("SELECT region FROM postings WHERE sex = '女性' AND region <> '' "
                             "GROUP BY region ORDER BY count(*) DESC, region LIMIT 1").fetchone()
        ids = [row[0] for row in db.execute(
            "SELECT id FROM postings WHERE sex = '女性' AND instr(region, ?) > 0", (region,))]
        line_ids = {}
        for posting in ids:
            line_ids[posting] = f"karuvo/{posting} é&?=#"
            db.execute("UPDATE postings SET line_id = ? WHERE id = ?", (line_ids[posting], posting))
        total, = db.execute("SELECT count(*) FROM postings").fetchone()
    db.close()
    return region, set(line_ids.values()), total, len(ids)


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "prefix", "karuvo", "cli", "driver", "shot"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="karuvo-postings-") as work:
        # Wine reads its arguments in the locale's character set: Japanese ones need a UTF-8 one.
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=work, XDG_CONFIG_HOME=work)
        with Board() as board:
            port = board.port
            program = os.path.join(work, "program")
            out = os.path.join(work, "出力")
            os.makedirs(program)
            os.makedirs(out)
            for source, name in ((args.karuvo, "karuvo.exe"), (args.cli, "karuvo-cli.exe")):
                shutil.copy(source, os.path.join(program, name))
            ini_path = os.path.join(program, "line_csv.ini")
            with open(ini_path, "w", encoding="utf-8", newline="\r\n") as ini:
                ini.write("[Boards]\n"
                          f"FriendsBoardBaseUrl=http://127.0.0.1:{port}/friends/\n"
                          f"ExchangeBoardBaseUrl=http://127.0.0.1:{port}/exchange/\n")
            icons = os.path.join(work, "アイコン")
            os.makedirs(icons)
            for site, extra in (("0", []), ("1", ["--image-dir", windows_path(icons)])):
                cli = subprocess.run([*windows_command(args.wine, args.prefix, os.path.join(program, "karuvo-cli.exe")),
                                      "--site", site, "--out", windows_path(os.path.join(out, f"一覧{site}.csv")),
                                      *extra], env=env, capture_output=True, timeout=240)
                if cli.returncode != 0:
                    print(f"karuvo-cli.exe --site {site} ended with {cli.returncode}: {cli.stderr!r}")
                    return 1
            library = os.path.join(program, "library.sqlite3")
            region, line_ids, total, matching = prepare_library(library)
            if matching < 2:
                print(f"the demo board has too few 女性 postings in {region}")
                return 1
            print(f"{region}: {matching} of {total}")

            exported = os.path.join(out, "書き出し.csv")
            driver = subprocess.Popen(
                [*windows_command(args.wine, args.prefix, args.driver),
                 windows_path(os.path.join(program, "karuvo.exe")), region, f"{total} 件中 {matching} 件を表示",
                 f"{total} 件中 {matching - 1} 件を表示", f"{total} 件中 {matching - 2} 件を表示", windows_path(exported)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8", env=env)
            lines = []
            problems = []
            unread = []
            seen = {}

            def read():
                for line in driver.stdout:
                    line = line.strip()
                    lines.append(line)
                    print(line, flush=True)
                    word, _, rest = line.partition(" ")
                    seen[word] = rest
                    if word == "SHOT":
                        screenshot(args.shot)
                        if NATIVE and not shutil.which("zbarimg"):
                            unread.append("zbarimg is missing: the QR code of the screenshot was not read")
                        else:
                            decoded = subprocess.run(["zbarimg", "--raw", "-q", args.shot], capture_output=True,
                                                     text=True, encoding="utf-8", timeout=60)
                            found = decoded.stdout.strip()
                            print("QR " + found, flush=True)
                            if found != address_of(seen.get("CELL", "")):
                                problems.append(f"the QR code reads {found!r}")
                        driver.stdin.write("go\n")
                        driver.stdin.flush()
                    elif word == "HIDDEN":
                        # Another program marks one more of the rows shown, as a second window would.
                        with sqlite3.connect(library) as db:
                            db.execute("UPDATE postings SET added = 1 WHERE id = (SELECT min(id) FROM postings "
                                       "WHERE line_id IN (%s) AND added = 0)" % ",".join("?" * len(line_ids)),
                                       sorted(line_ids))
                        db.close()
                        driver.stdin.write("go\n")
                        driver.stdin.flush()

            status = wait_for_driver(driver, read)
            if status != 0 or "CLOSED" not in lines:
                print(f"the driver ended with {status}")
                return 1
            cell = seen.get("CELL", "")
            if cell not in line_ids:
                problems.append(f"the first row's LINE ID {cell!r} is not one of the filter's")
            if seen.get("ADDRESS") != address_of(cell):
                problems.append(f"the address under the QR code is {seen.get('ADDRESS')!r}")
            with sqlite3.connect(library) as db:
                marked = [row[0] for row in db.execute("SELECT line_id FROM postings WHERE added <> 0")]
            db.close()
            if len(marked) != 2 or cell not in marked:
                problems.append(f"the library marks {marked!r}")
            # The rows shown, and only those: the filter's less the two marked.
            rows = open(exported, "rb").read().count(b"karuvo/") if os.path.isfile(exported) else -1
            if rows != matching - 2:
                problems.append(f"the export holds {rows} of the rows shown")
            # The filters are kept for the next opening.
            settings = configparser.ConfigParser(interpolation=None)
            settings.optionxform = str
            settings.read(ini_path, encoding="utf-8")
            kept = settings["Postings"] if settings.has_section("Postings") else {}
            if kept.get("HideAdded") != "1" or kept.get("Sex") != "1" or kept.get("Region") != region:
                problems.append(f"the settings keep {dict(kept)!r}")
            for problem in problems:
                print(problem)
            if problems:
                return 1
            for reason in unread:
                print("skipped: " + reason)
            return 77 if unread else 0


if __name__ == "__main__":
    sys.exit(main())
