"""karuvo-cli.exe under Wine against the demo board.

Both boards (the exchange board with its icons) into a Japanese file name in a folder with a Japanese name, compared
byte for byte with what the Linux karuvo-cli writes from the same board; a second run on a list that a first run
still writes is refused; Ctrl+C ends that first run with exit 130 and its rows kept; a message on a console reads
right. The program runs from a folder of its own, so that its settings file is a fresh one there.
Exits 77 (skipped) after the Windows checks when the Linux karuvo-cli has not been built. On Windows itself the
program runs natively, Ctrl+Break is the cancel sent, and the console's text is read back from its buffer.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_cli import NATIVE, Board, files_of, lines_in, test_env, windows_command, windows_path  # noqa: E402

BUSY = "には別の実行が書き込み中です。"


def on_terminal(command, env):
    """The exit status and the text the command showed on a terminal of its own."""
    import pty
    import select
    main_end, program_end = pty.openpty()
    process = subprocess.Popen(command, stdin=program_end, stdout=program_end, stderr=program_end, env=env)
    os.close(program_end)
    shown = b""
    try:
        while select.select([main_end], [], [], 60)[0]:
            chunk = os.read(main_end, 4096)
            if not chunk:
                break
            shown += chunk
    except OSError:  # the terminal is gone with the program
        pass
    finally:
        os.close(main_end)
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    return process.returncode, shown.decode("utf-8", "replace")


# Runs on Windows in a console of its own whose output code page is 437, neither UTF-8 nor the Japanese one: starts
# the command there, then writes its exit status and the console's text, as the console holds it, to the file named.
CONSOLE_READER = r"""
import ctypes, subprocess, sys
from ctypes import wintypes as w

class Coord(ctypes.Structure):
    _fields_ = [("X", w.SHORT), ("Y", w.SHORT)]

class Info(ctypes.Structure):
    _fields_ = [("size", Coord), ("cursor", Coord), ("attributes", w.WORD), ("window", w.SHORT * 4),
                ("largest", Coord)]

kernel = ctypes.WinDLL("kernel32", use_last_error=True)
kernel.GetStdHandle.restype = w.HANDLE
kernel.GetStdHandle.argtypes = [w.DWORD]
kernel.GetConsoleScreenBufferInfo.argtypes = [w.HANDLE, ctypes.POINTER(Info)]
kernel.ReadConsoleOutputCharacterW.argtypes = [w.HANDLE, w.LPWSTR, w.DWORD, Coord, ctypes.POINTER(w.DWORD)]
kernel.SetConsoleOutputCP(437)
status = subprocess.call(sys.argv[2:])
console = kernel.GetStdHandle(w.DWORD(-11).value)
info = Info()
text = None
if kernel.GetConsoleScreenBufferInfo(console, ctypes.byref(info)):
    cells = info.size.X * (info.cursor.Y + 1)
    buffer = ctypes.create_unicode_buffer(cells + 1)
    read = w.DWORD()
    if kernel.ReadConsoleOutputCharacterW(console, buffer, cells, Coord(0, 0), ctypes.byref(read)):
        text = buffer[:read.value]
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(f"{status}\n{text}" if text is not None else "")
"""


def on_console(command, env):
    """On Windows: the exit status and the text the command showed on a console of its own, or None when the
    console's text could not be read back."""
    with tempfile.TemporaryDirectory(prefix="karuvo-console-") as folder:
        result = os.path.join(folder, "console.txt")
        hidden = subprocess.STARTUPINFO(dwFlags=subprocess.STARTF_USESHOWWINDOW, wShowWindow=0)
        try:
            subprocess.run([sys.executable, "-c", CONSOLE_READER, result, *command], env=env, timeout=120,
                           creationflags=subprocess.CREATE_NEW_CONSOLE, startupinfo=hidden)
            with open(result, encoding="utf-8") as f:
                status, _, text = f.read().partition("\n")
        except (OSError, subprocess.SubprocessError) as error:
            print(f"the console could not be read: {error}")
            return None
    if not status.lstrip("-").isdigit():
        return None
    # A wide character fills two cells; a console may give it back once for each.
    return int(status), "".join(c for i, c in enumerate(text) if i == 0 or c != text[i - 1] or c.isascii())


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "prefix", "cli", "linux-cli"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    failures = []

    with tempfile.TemporaryDirectory(prefix="karuvo-cli-") as work:
        env = test_env(work)
        program = os.path.join(work, "program")
        os.makedirs(program)
        cli = os.path.join(program, "karuvo-cli.exe")
        shutil.copy(args.cli, cli)

        def windows_cli(*cli_args, **kwargs):
            return subprocess.Popen([*windows_command(args.wine, args.prefix, cli), *cli_args], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)

        def run(command):
            process = command()
            out, err = process.communicate(timeout=240)
            return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

        board = Board()
        try:
            runs = {}
            for site in ("0", "1"):
                for edition in ("windows", "linux"):
                    folder = os.path.join(work, edition, "保存先")
                    icons = os.path.join(work, edition, "アイコン")
                    os.makedirs(folder, exist_ok=True)
                    os.makedirs(icons, exist_ok=True)
                    out = os.path.join(folder, f"一覧{site}.csv")
                    extra = ["--image-dir", windows_path(icons) if edition == "windows" else icons] if site == "1" else []
                    common = ["--site", site, "--no-library", *board.urls, *extra]
                    if edition == "windows":
                        status, _, err = run(lambda: windows_cli(*common, "--out", windows_path(out)))
                    elif os.access(args.linux_cli, os.X_OK):
                        status, _, err = run(lambda: subprocess.Popen(
                            [args.linux_cli, *common, "--out", out], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE))
                    else:
                        continue
                    if status != 0 or not os.path.isfile(out) or os.path.getsize(out) == 0:
                        failures.append(f"{edition} site {site}: exit {status}, {err!r}")
                        continue
                    runs[(edition, site)] = open(out, "rb").read()
                    lines = runs[(edition, site)].count(b"\n")
                    print(f"{edition} site {site}: {lines} lines")
            linux_built = ("linux", "0") in runs or ("linux", "1") in runs
            for site in ("0", "1"):
                if linux_built and runs.get(("windows", site)) != runs.get(("linux", site)):
                    failures.append(f"site {site}: the two editions wrote different CSV files")
            icons = files_of(os.path.join(work, "windows", "アイコン"))
            print(f"windows icons: {len(icons)}")
            if not icons:
                failures.append("the exchange board's icons were not saved")
            if linux_built and icons != files_of(os.path.join(work, "linux", "アイコン")):
                failures.append("the two editions saved different icons")
        finally:
            board.stop()

        # A slow board keeps the first run on its list while the second one tries it.
        board = Board("--large-pages", "200", "--delay-ms", "150")
        try:
            busy = os.path.join(work, "busy", "一覧.csv")
            os.makedirs(os.path.dirname(busy))
            # A group of its own: the signal reaches it and not the test.
            group = {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP} if NATIVE else {"start_new_session": True}
            first = windows_cli("--site", "0", "--no-library", *board.urls, "--out", windows_path(busy), **group)
            try:
                deadline = time.monotonic() + 120
                # The heading and a row: the run is under way.
                while lines_in(busy) < 2 and time.monotonic() < deadline:
                    if first.poll() is not None:
                        break
                    time.sleep(0.2)
                if first.poll() is not None or lines_in(busy) < 2:
                    failures.append(f"the first run ended early ({first.poll()}) or wrote nothing")
                else:
                    status, _, err = run(lambda: windows_cli("--site", "0", "--no-library", *board.urls, "--out",
                                                             windows_path(busy)))
                    if status != 1 or BUSY not in err:
                        failures.append(f"a second run on a busy list: exit {status}, {err!r}")
                    else:
                        print("a second run on a busy list was refused")
                    # Ctrl+C: Wine hands SIGINT to the console's control handlers as CTRL_C_EVENT. Windows sends
                    # a group of its own only Ctrl+Break, the other cancel.
                    if NATIVE:
                        os.kill(first.pid, signal.CTRL_BREAK_EVENT)
                    else:
                        os.killpg(first.pid, signal.SIGINT)
                    try:
                        first.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        pass
                    err = first.stderr.read().decode("utf-8", "replace") if first.returncode is not None else ""
                    if first.returncode != 130 or lines_in(busy) < 2:
                        failures.append(f"Ctrl+C: exit {first.returncode}, {err!r}")
                    else:
                        print(f"{'Ctrl+Break' if NATIVE else 'Ctrl+C'}: exit 130, {lines_in(busy)} lines kept")
            finally:
                # The whole group: the program under Wine is a child of the wrapper.
                if first.poll() is None and NATIVE:
                    first.kill()
                elif first.poll() is None:
                    try:
                        os.killpg(first.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                first.communicate()
        finally:
            board.stop()

        # A console: Wine gives a program on a terminal its own console, whose code page is not UTF-8; on Windows
        # the program gets a console of its own with code page 437, whose text is read back.
        skipped = None
        if NATIVE:
            shown = on_console([cli, "--site", "5"], env)
        else:
            shown = on_terminal(windows_command(args.wine, args.prefix, cli) + ["--site", "5"], env)
        if shown is None:
            skipped = "the console's text could not be read back: the console was not checked"
        elif shown[0] != 2 or "--site は 0 か 1 です: 5" not in shown[1]:
            failures.append(f"the console showed {shown[1]!r} (exit {shown[0]})")
        else:
            print("the console shows Japanese")

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    if NATIVE:
        skipped = "; ".join(filter(None, ("the Linux karuvo-cli does not run on Windows: the editions are compared "
                                          "under Wine only", skipped)))
    elif not os.access(args.linux_cli, os.X_OK):
        skipped = f"{args.linux_cli} is not built (cmake --build --preset test): the editions were not compared"
    if skipped:
        print("skipped: " + skipped)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
