#!/usr/bin/env python3
"""Ctrl-C while karuvo-cli waits on an icon server that never answers. The first SIGINT gives the download up as it
gives up a page: exit status 130 long before the idle limit, the rows written so far, nothing on stderr and no
temporary file beside the icons.

usage: icon_stall_test.py KARUVO_CLI HOSTILE_BOARD_SERVER TEST_DATA_DIR"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLI = SERVER = DATA = None
APPEAR_S = 60  # for the download to start
# For the program to end after the SIGINT: well under the 60 s idle limit, which would also end a download that
# ignored the stop.
END_S = 30


class SilentIconServer:
    """hostile_board_server silent-icon; it stops when its stdin closes."""

    def __enter__(self):
        self.proc = subprocess.Popen([SERVER, "silent-icon", "300"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.base = f"http://127.0.0.1:{int(self.proc.stdout.readline())}/exchange/"
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.stdout.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class CtrlCDuringAnIcon(unittest.TestCase):
    def test_first_ctrl_c_gives_the_icon_up(self):
        with tempfile.TemporaryDirectory(prefix="karuvo-icon-stall-") as tmp, SilentIconServer() as server:
            out = pathlib.Path(tmp, "a.csv")
            icons = pathlib.Path(tmp, "icons")
            icons.mkdir()
            cli = subprocess.Popen([CLI, "--site", "1", "--out", str(out), "--image-dir", str(icons),
                                    "--exchange-url", server.base],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                downloading = wait_for(lambda: any(icons.glob(".5001.jpg.part-*")), APPEAR_S)
                self.assertTrue(downloading, "the first icon's download never started")
                cli.send_signal(signal.SIGINT)
                stdout, stderr = cli.communicate(timeout=END_S)
            finally:
                if cli.poll() is None:
                    cli.kill()
                    cli.wait()
            self.assertEqual(cli.returncode, 130, stderr.decode(errors="replace"))
            self.assertEqual(stderr, b"")
            expected = pathlib.Path(DATA, "boards", "exchange_all.csv").read_bytes().split(b"\r\n")
            self.assertEqual(out.read_bytes(), b"\r\n".join(expected[:2]) + b"\r\n",
                             "the header and the first posting's row")
            self.assertEqual(sorted(p.name for p in icons.iterdir()), [])


if __name__ == "__main__":
    CLI, SERVER, DATA = (os.path.abspath(a) for a in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main(verbosity=2)
