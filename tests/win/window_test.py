"""karuvo.exe under Wine, driven by WindowDriver.exe against the demo board; one screenshot during a run.

The program runs from a folder of its own with line_csv.ini beside it naming the board, so that it reads and
writes nothing else. Runs on the X server with_xvfb.sh gives it, or on Windows itself natively.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "windows"))
from wine_cli import Board, screenshot, wait_for_driver, windows_command, windows_path  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "prefix", "karuvo", "driver", "shot"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="karuvo-window-") as work:
        # Many pages served slowly: the run lasts until it is cancelled.
        with Board("--large-pages", "200", "--delay-ms", "150") as board:
            port = board.port
            program = os.path.join(work, "program")
            out = os.path.join(work, "出力")
            os.makedirs(program)
            os.makedirs(out)
            shutil.copy(args.karuvo, os.path.join(program, "karuvo.exe"))
            with open(os.path.join(program, "line_csv.ini"), "w", encoding="utf-8", newline="\r\n") as ini:
                ini.write("[Boards]\n"
                          f"FriendsBoardBaseUrl=http://127.0.0.1:{port}/friends/\n"
                          f"ExchangeBoardBaseUrl=http://127.0.0.1:{port}/exchange/\n"
                          "[Library]\nEnabled=0\n")
            driver = subprocess.Popen(
                [*windows_command(args.wine, args.prefix, args.driver),
                 windows_path(os.path.join(program, "karuvo.exe")), windows_path(out), "--pause"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")
            lines = []

            def read():
                for line in driver.stdout:
                    line = line.strip()
                    lines.append(line)
                    print(line, flush=True)
                    if line == "RUNNING":
                        screenshot(args.shot)
                        driver.stdin.write("go\n")
                        driver.stdin.flush()

            status = wait_for_driver(driver, read)
            if status != 0 or "CLOSED" not in lines:
                print(f"the driver ended with {status}")
                return 1
            # The cancelled run kept its rows; the file name and folder are Japanese.
            first = os.path.join(out, "一覧.csv")
            if not os.path.isfile(first) or os.path.getsize(first) == 0:
                print("the cancelled run left no rows in " + first)
                return 1
            print("rows kept: " + str(sum(1 for _ in open(first, "rb"))))
            return 0


if __name__ == "__main__":
    sys.exit(main())
