#!/usr/bin/env python3
"""karuvo-cli against a friends board whose page 2 is hostile, once per mode of hostile_board_server: the run must
end as expected, and its peak resident memory, as /usr/bin/time -v reports it, stay within LIMIT_KB. With "two-"
before a mode pages 2 and 3 are both hostile, and the page read ahead may add little to the peak of one such page:
at most AHEAD_FACTOR times it. Meaningless under a sanitizer; the build registers it only without one.

usage: peak_memory_test.py KARUVO_CLI HOSTILE_BOARD_SERVER"""
import ctypes
import pathlib
import re
import signal
import subprocess
import sys
import tempfile

LIMIT_KB = 200 * 1000 * 1000 // 1024  # 200 MB
# One page's lines and the next page's body; not two pages' lines (about 1.7 times one page of line breaks).
AHEAD_FACTOR = 1.25
DEADLINE_S = 120
TIME = "/usr/bin/time"
SKIPPED = 77

# mode: (exit status, text on stderr). Every run that completes has the rows of pages 1 and 3. The drip mode is left
# out: it takes the speed floor's minute and holds no memory.
MODES = {
    "line16m": (0, ""),
    "million": (0, ""),
    "cap-lines": (0, ""),
    "two-cap-lines": (0, ""),
    "cap-line": (0, ""),
    "garbage": (0, ""),
    "over-cap": (1, "応答が大きすぎます"),
    "trailer-redirect": (0, ""),
}
COMPLETE_ROWS = 8  # the header, five rows of page 1, two of page 3

CLI, SERVER = sys.argv[1], sys.argv[2]


def die_with_parent():
    # The server must not outlive this test, however the test ends.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def run(mode, folder):
    server = subprocess.Popen([SERVER, mode, str(DEADLINE_S)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
    try:
        port = int(server.stdout.readline())
        out = folder / (mode + ".csv")
        cli = subprocess.run([TIME, "-v", CLI, "--site", "0", "--out", str(out), "--friends-url",
                              f"http://127.0.0.1:{port}/friends/"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=DEADLINE_S)
    finally:
        server.stdin.close()
        server.wait()
    stderr = cli.stderr.decode("utf-8", "replace")
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr)
    rows = out.read_bytes().count(b"\r\n") if out.exists() else 0
    return cli.returncode, int(peak.group(1)) if peak else None, stderr, rows


def main():
    if not pathlib.Path(TIME).exists():
        print(f"{TIME} is missing: not measured")
        return SKIPPED
    failures = []
    peaks = {}
    with tempfile.TemporaryDirectory() as folder:
        for mode, (status, message) in MODES.items():
            code, peak, stderr, rows = run(mode, pathlib.Path(folder))
            peaks[mode] = peak
            print(f"{mode:18} exit {code}  peak {peak} kB  rows {rows}")
            one = peaks.get(mode[len("two-"):]) if mode.startswith("two-") else None
            if one and peak and peak > AHEAD_FACTOR * one:
                failures.append(f"{mode}: peak {peak} kB, over {AHEAD_FACTOR} times one such page's {one} kB")
            if code != status or message not in stderr:
                failures.append(f"{mode}: exit {code}, expected {status} with {message!r}:\n{stderr}")
            if status == 0 and rows != COMPLETE_ROWS:
                failures.append(f"{mode}: {rows} lines in the file, expected {COMPLETE_ROWS}")
            if peak is None or peak > LIMIT_KB:
                failures.append(f"{mode}: peak {peak} kB, limit {LIMIT_KB} kB")
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    return 1 if failures else 0


sys.exit(main())
