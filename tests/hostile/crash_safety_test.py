#!/usr/bin/env python3
"""SIGKILL of karuvo-cli in the middle of a run: the CSV file must hold complete lines only, at least every row the
progress line had counted, and exactly the first rows of an uninterrupted run; the icon folder must hold no torn
picture under a picture's name. A run writing a workbook keeps its rows the same way in the CSV beside it, and
leaves no workbook, whole or torn, at the workbook's name.

usage: crash_safety_test.py KARUVO_CLI DEMO_BOARD_PY"""
import ctypes
import os
import pathlib
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

PAGES = 30
DELAY_MS = 40
KILL_AFTER_ROWS = (1, 37, 101)  # rows seen in the file before the kill
DEADLINE_S = 60

CLI, DEMO = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def die_with_parent():
    # The demo board must not outlive this test, however the test ends.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start_demo(delay_ms):
    demo = subprocess.Popen([sys.executable, DEMO, "--port", "0", "--print-port", "--large-pages", str(PAGES),
                             "--delay-ms", str(delay_ms)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            preexec_fn=die_with_parent)
    port = int(demo.stdout.readline())
    return demo, f"http://127.0.0.1:{port}/"


def cli_args(site, base, out, image_dir):
    args = [CLI, "--site", str(site), "--out", str(out)]
    args += ["--friends-url", base + "friends/"] if site == 0 else ["--exchange-url", base + "exchange/"]
    if image_dir:
        args += ["--image-dir", str(image_dir)]
    return args


def complete_rows(data):
    """Rows (header excluded) among the "\\r\\n"-terminated lines of data."""
    return max(data.count(b"\r\n") - 1, 0)


def fields_of(line):
    """The fields of a row whose every field is quoted; None when the line is not such a row."""
    m = re.fullmatch(rb'"((?:[^"]|"")*)"(?:,"((?:[^"]|"")*)")*', line)
    if not m:
        return None
    return re.findall(rb'"((?:[^"]|"")*)"', line)


def reference_rows(site, workdir):
    demo, base = start_demo(0)
    try:
        out = workdir / f"reference-{site}.csv"
        subprocess.run(cli_args(site, base, out, None), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=DEADLINE_S)
        return out.read_bytes().split(b"\r\n")
    finally:
        demo.terminate()
        demo.wait()


def killed_run(site, kill_after, reference, workdir, with_icons, workbook=False):
    demo, base = start_demo(DELAY_MS)
    stem = f"killed-{site}-{kill_after}{'-book' if workbook else ''}"
    out = workdir / f"{stem}.csv"  # the rows' file: the one chosen, or the one beside the workbook
    book = workdir / f"{stem}.xlsx"
    icons = workdir / f"icons-{stem}"
    icons.mkdir()
    master, slave = os.openpty()  # a terminal on stderr, so that the progress line is drawn
    try:
        cli = subprocess.Popen(cli_args(site, base, book if workbook else out, icons if with_icons else None),
                               stdout=subprocess.DEVNULL, stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        progress = b""
        reported = 0
        seen = 0
        deadline = time.monotonic() + DEADLINE_S
        while time.monotonic() < deadline and cli.poll() is None:
            if select.select([master], [], [], 0.005)[0]:
                try:
                    progress += os.read(master, 65536)
                except OSError:
                    pass
                counts = re.findall(r"（(\d+)/\d+）".encode(), progress)
                if counts:
                    reported = int(counts[-1])
            seen = complete_rows(out.read_bytes()) if out.exists() else 0
            if seen >= kill_after:
                break
        # The rows counted so far, then the kill: nothing the program could still do may lose them.
        reported_before_kill = reported
        os.kill(cli.pid, signal.SIGKILL)
        cli.wait()
        check(cli.returncode == -signal.SIGKILL, f"site {site}: karuvo-cli ended before the kill ({cli.returncode})")

        data = out.read_bytes()
        rows = data.split(b"\r\n")
        name = f"site {site}, killed after {kill_after} rows{' writing a workbook' if workbook else ''}"
        if workbook:
            check(not book.exists(), f"{name}: a workbook stands at its name")
            check(not list(workdir.glob(f".{book.name}-*")), f"{name}: the workbook's scratch folder is left")
        check(data.endswith(b"\r\n"), f"{name}: the file does not end with a complete line")
        check(rows[-1] == b"", f"{name}: torn last line {rows[-1][:80]!r}")
        body = rows[:-1]
        check(all(fields_of(r) is not None and len(fields_of(r)) == 8 for r in body),
              f"{name}: a line is not eight quoted fields")
        check(len(body) - 1 >= max(seen, reported_before_kill),
              f"{name}: {len(body) - 1} rows kept, {seen} seen and {reported_before_kill} reported before the kill")
        check(body == reference[:len(body)], f"{name}: the rows are not the first rows of a whole run")
        check(len(body) - 1 < len(reference) - 2, f"{name}: the run had ended before the kill")
        if with_icons:
            for picture in icons.glob("*.jpg"):
                with urllib.request.urlopen(f"{base}exchange/img_bbs/{picture.name}", timeout=10) as answer:
                    check(picture.read_bytes() == answer.read(), f"{name}: {picture.name} is torn")
        print(f"{name}: {len(body) - 1} rows kept ({seen} seen, {reported_before_kill} reported)")
    finally:
        os.close(master)
        demo.terminate()
        demo.wait()


def main():
    with tempfile.TemporaryDirectory(prefix="karuvo-crash-") as tmp:
        workdir = pathlib.Path(tmp)
        for site in (0, 1):
            reference = reference_rows(site, workdir)
            check(len(reference) > max(KILL_AFTER_ROWS) + 10, f"site {site}: the reference run is too short")
            for kill_after in KILL_AFTER_ROWS:
                killed_run(site, kill_after, reference, workdir, with_icons=site == 1)
            killed_run(site, KILL_AFTER_ROWS[1], reference, workdir, with_icons=False, workbook=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
