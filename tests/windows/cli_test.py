"""karuvo-cli.exe under Wine against the demo board.

Both boards (the exchange board with its icons) into a Japanese file name in a folder with a Japanese name, compared
byte for byte with what the Linux karuvo-cli writes from the same board; a second run on a list that a first run
still writes is refused; Ctrl+C ends that first run with exit 130 and its rows kept; a message on a console reads
right. The program runs from a folder of its own, so that its settings file is a fresh one there.
Exits 77 (skipped) after the Windows checks when the Linux karuvo-cli has not been built.
"""
import argparse
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_cli import Board, files_of, lines_in, test_env, windows_path  # noqa: E402

BUSY = "には別の実行が書き込み中です。"


def on_terminal(command, env):
    """The exit status and the text the command showed on a terminal of its own."""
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
            return subprocess.Popen(["bash", args.wine, args.prefix, cli, *cli_args], env=env,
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
            first = windows_cli("--site", "0", "--no-library", *board.urls, "--out", windows_path(busy),
                                start_new_session=True)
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
                    # Ctrl+C: Wine hands SIGINT to the console's control handlers as CTRL_C_EVENT.
                    os.killpg(first.pid, signal.SIGINT)
                    try:
                        first.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        pass
                    err = first.stderr.read().decode("utf-8", "replace") if first.returncode is not None else ""
                    if first.returncode != 130 or lines_in(busy) < 2:
                        failures.append(f"Ctrl+C: exit {first.returncode}, {err!r}")
                    else:
                        print(f"Ctrl+C: exit 130, {lines_in(busy)} lines kept")
            finally:
                # The whole group: the program under Wine is a child of the wrapper.
                if first.poll() is None:
                    try:
                        os.killpg(first.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                first.communicate()
        finally:
            board.stop()

        # A console: Wine gives a program on a terminal its own console, whose code page is not UTF-8.
        status, shown = on_terminal(["bash", args.wine, args.prefix, cli, "--site", "5"], env)
        if status != 2 or "--site は 0 か 1 です: 5" not in shown:
            failures.append(f"the console showed {shown!r} (exit {status})")
        else:
            print("the console shows Japanese")

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    if not os.access(args.linux_cli, os.X_OK):
        print(f"{args.linux_cli} is not built (cmake --build --preset test): the editions were not compared")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
