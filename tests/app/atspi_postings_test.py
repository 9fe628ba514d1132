#!/usr/bin/python3
"""The window of postings as a screen reader reaches it: `karuvo --list` over a library that karuvo-cli filled from
the demo board; the table is found by its accessible name and a cell read through AT-SPI, the search field filled
in through its editable text, and the table narrowed down to the one posting searched for.

    atspi_postings_test.py KARUVO KARUVO_CLI OUT_DIR

Runs on an X server of its own with an accessibility bus (tests/support/with_xvfb.sh tests/support/with_atspi.sh).
Needs /usr/bin/python3 with python3-pyatspi (scripts/setup.sh installs it).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BOARD_DIR = os.path.join(ROOT, "tools", "demo-board")
LINE_ID_COLUMN, COMMENT_COLUMN = 3, 8


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, probe, timeout=30.0):
    """probe() until it returns something true; fails the test after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pump()
        try:
            found = probe()
        except (LookupError, RuntimeError):  # an object gone while looked at
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail(f"{what} not found within {timeout:.0f} s")


def find(root, predicate):
    return pyatspi.findDescendant(root, predicate) if not predicate(root) else root


def app_of(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def cell(table, row, column):
    return table.queryTable().getAccessibleAt(row, column).name


def main():
    karuvo, karuvo_cli, out_dir = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="karuvo-atspi-list-")
    procs = []
    try:
        board = subprocess.Popen([sys.executable, "-B", os.path.join(BOARD_DIR, "demo_board.py"), "--port", "0",
                                  "--print-port"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(board)
        port = int(board.stdout.readline())
        library = os.path.join(work, "library.sqlite3")
        # A copy of the program in its own folder, with its settings beside it: this library.
        os.makedirs(os.path.join(work, "bin"))
        os.makedirs(os.path.join(work, "run"), mode=0o700)
        shutil.copy(karuvo, os.path.join(work, "bin", "karuvo"))
        karuvo = os.path.join(work, "bin", "karuvo")
        with open(os.path.join(work, "bin", "line_csv.ini"), "w", encoding="utf-8") as f:
            f.write(f"[Library]\nPath={library}\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, "run"), QT_QPA_PLATFORM="xcb")
        subprocess.run([karuvo_cli, "--site", "1", "--ken", "13", "--out", os.path.join(work, "tokyo.csv"),
                        "--exchange-url", f"http://127.0.0.1:{port}/exchange/", "--library", library],
                       env=env, check=True, stderr=subprocess.DEVNULL)
        listed = subprocess.run([karuvo_cli, "--list", "--library", library], env=env, check=True,
                                capture_output=True).stdout.decode().splitlines()
        first = listed[1].split("\t")  # board, No., LINEID, ...
        first_line_id, first_comment = first[2], first[7]

        app_proc = subprocess.Popen([karuvo, "--list"], env=env)
        procs.append(app_proc)
        app = wait_for("karuvo on the accessibility bus", lambda: app_of(app_proc.pid))
        table = wait_for("the table named 投稿一覧",
                         lambda: find(app, lambda a: a is not None and a.getRoleName() == "table" and
                                      a.name == "投稿一覧"))
        print(f"ok: the table 投稿一覧 with {table.queryTable().nRows} rows", flush=True)
        if cell(table, 0, LINE_ID_COLUMN) != first_line_id:
            fail(f"first row's LINEID read as {cell(table, 0, LINE_ID_COLUMN)!r}, the library says {first_line_id!r}")
        if cell(table, 0, COMMENT_COLUMN) != first_comment.replace("\\n", "\n"):
            fail(f"first row's comment read as {cell(table, 0, COMMENT_COLUMN)!r}, expected {first_comment!r}")
        print(f"ok: read the first row's cells: {first_line_id} / {first_comment}", flush=True)

        search = wait_for("the text field named 検索",
                          lambda: find(app, lambda a: a is not None and a.getRoleName() == "text" and
                                       a.name == "検索"))
        search.queryEditableText().setTextContents(first_line_id)
        wait_for("the table narrowed to the posting searched for",
                 lambda: table.queryTable().nRows == 1 and cell(table, 0, LINE_ID_COLUMN) == first_line_id,
                 timeout=10)
        count = wait_for("the count of what is shown",
                         lambda: find(app, lambda a: a is not None and a.getRoleName() == "label" and
                                      a.name.endswith("中 1 件を表示")), timeout=10)
        print(f"ok: typed the LINE ID into 検索 through AT-SPI; the count reads '{count.name}'", flush=True)
        subprocess.run(["import", "-window", "root", os.path.join(out_dir, "karuvo_postings_atspi_screen.png")],
                       check=False)
        print("PASS", flush=True)
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: atspi_postings_test.py KARUVO KARUVO_CLI OUT_DIR")
    main()
