#!/usr/bin/python3
"""The real karuvo driven from outside through AT-SPI, the way a screen reader user's tools reach it: the window's
controls are found by their accessible names, 取得開始 is pressed through the accessibility interface, the save
dialog is filled in and accepted, the completion question answered, and the run's CSV compared with what the demo
board's postings say it must hold.

    atspi_run_test.py KARUVO OUT_DIR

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
SITE, KEN = 0, 13  # the friends board, 東京都
COMPLETED = "情報の取得処理が完了しました。\n保存したファイルを開きますか？"


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def pump():
    """Delivers the events heard so far to their listeners."""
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
    """The first accessible under root (root included) for which predicate holds, depth first."""
    return pyatspi.findDescendant(root, predicate) if not predicate(root) else root


def named(role, name):
    return lambda a: a is not None and a.getRoleName() == role and a.name == name


def press(accessible):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, n in enumerate(names):
        if n.lower() in ("press", "click"):
            action.doAction(i)
            return
    fail(f"'{accessible.name}' offers no press action, only {names}")


def karuvo_app(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def main():
    karuvo_src, out_dir = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="karuvo-atspi-")
    procs = []
    try:
        board = subprocess.Popen([sys.executable, "-B", os.path.join(BOARD_DIR, "demo_board.py"), "--port", "0",
                                  "--print-port"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(board)
        port = int(board.stdout.readline())

        # A copy of the program in its own folder, with settings beside it: the demo board, 東京都 on the friends
        # board.
        os.makedirs(os.path.join(work, "bin"))
        os.makedirs(os.path.join(work, "run"), mode=0o700)
        karuvo = os.path.join(work, "bin", "karuvo")
        shutil.copy(karuvo_src, karuvo)
        with open(os.path.join(work, "bin", "line_csv.ini"), "w", encoding="utf-8") as f:
            f.write(f"[Config]\nItemSite={SITE}\nItemKen={KEN}\n[Boards]\n"
                    f"FriendsBoardBaseUrl=http://127.0.0.1:{port}/friends/\n"
                    f"ExchangeBoardBaseUrl=http://127.0.0.1:{port}/exchange/\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, "run"), QT_QPA_PLATFORM="xcb")
        app_proc = subprocess.Popen([karuvo], env=env)
        procs.append(app_proc)

        # What a screen reader hears during the run: the status line's new texts, the progress bar's new values.
        heard = []

        def hear(event):
            try:
                source = event.source
                heard.append((event.type, source.getRoleName(), source.description, source.name, event.any_data))
            except Exception:  # noqa: BLE001 - an object gone before it was looked at
                pass

        pyatspi.Registry.registerEventListener(hear, "object:property-change:accessible-name",
                                               "object:property-change:accessible-value")
        app = wait_for("karuvo on the accessibility bus", lambda: karuvo_app(app_proc.pid))
        print(f"ok: karuvo (pid {app_proc.pid}) on the accessibility bus", flush=True)
        # The settings are read once the window is up: the prefecture shows 東京都 under its own name.
        wait_for("the prefecture box named 都道府県 showing 東京都",
                 lambda: find(app, lambda a: named("combo box", "都道府県")(a) and
                              a.queryText().getText(0, -1) == "東京都"), timeout=10)
        start = wait_for("a push button named 取得開始", lambda: find(app, named("push button", "取得開始")))
        print("ok: found the push button 取得開始 by its accessible name", flush=True)
        press(start)

        dialog = wait_for("the save dialog",
                          lambda: find(app, named("dialog", "取得情報の保存先を指定してください")))
        out = os.path.join(work, "tokyo.csv")
        # The file name field: the dialog's editable text that has the focus when it opens.
        field = wait_for("the save dialog's file name field",
                         lambda: find(dialog, lambda a: a.getRoleName() == "text" and
                                      a.getState().contains(pyatspi.STATE_EDITABLE) and
                                      a.getState().contains(pyatspi.STATE_FOCUSED)), timeout=10)
        field.queryEditableText().setTextContents(out)
        save = wait_for("the save dialog's save button",
                        lambda: find(dialog, lambda a: a.getRoleName() == "push button" and
                                     a.name.replace("&", "").startswith(("保存", "Save"))), timeout=10)
        press(save)
        print("ok: the save dialog filled in and accepted through AT-SPI", flush=True)

        question = wait_for("the completion question",
                            lambda: find(app, lambda a: a.getRoleName() in ("dialog", "alert") and
                                         find(a, lambda t: t.getRoleName() == "label" and t.name == COMPLETED)),
                            timeout=120)
        press(wait_for("the いいえ button", lambda: find(question, named("push button", "いいえ")), timeout=10))
        print("ok: the completion question answered いいえ through AT-SPI", flush=True)

        want = os.path.join(work, "want.csv")
        subprocess.run([sys.executable, "-B", os.path.join(BOARD_DIR, "expected.py"), "--site", str(SITE),
                        "--ken", str(KEN), "--out", want], check=True)
        with open(want, "rb") as f:
            expected = f.read()
        with open(out, "rb") as f:
            got = f.read()
        if got != expected:
            fail(f"the CSV differs from the demo board's postings ({len(got)} bytes, expected {len(expected)})")
        rows = expected.count(b"\r\n") - 1
        print(f"ok: the run wrote the demo board's {rows} rows for 東京都", flush=True)

        pump()
        # The line's name as read when the event was handled, which may be a later text already.
        statuses = [name for kind, role, description, name, _ in heard
                    if kind.endswith("accessible-name") and role == "label" and description == "取得処理の状況"]
        values = [data for kind, role, _, _, data in heard
                  if kind.endswith("accessible-value") and role == "progress bar"]
        if not any("取得中" in text for text in statuses):
            fail(f"no status text heard: {statuses[:5]}")
        if not values:
            fail("no progress heard")
        print(f"ok: heard {len(statuses)} changes of the status line (first read as '{statuses[0]}') and "
              f"{len(values)} of the progress bar", flush=True)

        # Idle again: 取得開始 enabled, キャンセル not.
        wait_for("取得開始 enabled again", lambda: start.getState().contains(pyatspi.STATE_ENABLED), timeout=10)
        shot = os.path.join(out_dir, "karuvo_atspi_screen.png")
        subprocess.run(["import", "-window", "root", shot], check=False)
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
    if len(sys.argv) != 3:
        sys.exit("usage: atspi_run_test.py KARUVO OUT_DIR")
    main()
