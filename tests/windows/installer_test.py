"""The Windows packages under Wine, as a user meets them.

The zip: unpacked into a folder of its own, its karuvo-cli.exe reads the settings beside itself and keeps the
postings library there, leaving nothing in the user's profile. The installer: /S installs into Program Files with a
Start menu entry and an uninstall key; the installed karuvo-cli.exe reads its settings from %APPDATA%\\Karuvo and
keeps its library in %LOCALAPPDATA%\\Karuvo, writing a list and its icons into a folder of the user's; the
uninstaller (/S, its QuietUninstallString) removes the program, the entry and the key, and leaves the list, the icons,
the settings, the library and a file the user put into the program's folder.
The prefix is shared with the other Windows tests: everything this test puts into it is removed at its end.
On Windows itself the same checks run natively, on the machine's own Program Files, profile and registry; it fails
without touching them when Karuvo is installed there already.
"""
import argparse
import filecmp
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_cli import NATIVE, Board, test_env, windows_command, windows_path  # noqa: E402

INSTALLED = {"karuvo.exe", "karuvo-cli.exe", "README.txt", "LICENSE.txt", "uninstall.exe"}
PACKED = INSTALLED - {"uninstall.exe"}
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Karuvo"


class Wine:
    def __init__(self, script, prefix, env):
        self.script, self.prefix, self.env = script, prefix, env

    def run(self, *command, timeout=240):
        """The exit status and the output of a Windows program (a Linux path or a Windows one)."""
        done = subprocess.run([*windows_command(self.script, self.prefix, command[0]), *command[1:]], env=self.env,
                              capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace") + done.stderr.decode("utf-8", "replace")

    def unix_path(self, path):
        """Where a C:\\ path of the prefix is on Linux; on Windows the path itself."""
        if NATIVE:
            return path
        if not path[:3].upper() == "C:\\":
            raise ValueError(f"not on C: {path}")
        return os.path.join(self.prefix, "drive_c", *path[3:].split("\\"))

    def folders(self):
        status, shown = self.run("cmd", "/c", "set")
        found = dict(line.split("=", 1) for line in shown.splitlines() if "=" in line)
        names = ("APPDATA", "LOCALAPPDATA", "ProgramData", "ProgramFiles", "USERPROFILE")
        if status != 0 or any(name not in found for name in names):
            raise RuntimeError(f"the prefix's folders are not known: {shown!r}")
        return {name: found[name].strip() for name in names}

    def uninstall_values(self):
        """The uninstall key's values by name, or None when the key is missing."""
        status, shown = self.run("reg", "query", UNINSTALL_KEY)
        if status != 0:
            return None
        values = {}
        for line in shown.splitlines():
            parts = line.strip().split("    ")
            if len(parts) == 3:
                values[parts[0]] = parts[2]
        return values


def settings_text(board):
    friends, exchange = board.urls[1], board.urls[3]
    return f"[Boards]\r\nFriendsBoardBaseUrl={friends}\r\nExchangeBoardBaseUrl={exchange}\r\n"


def posting_count(library):
    with sqlite3.connect(f"file:{library}?mode=ro", uri=True) as db:
        return db.execute("SELECT count(*) FROM postings").fetchone()[0]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def rows_in(path):
    return read_bytes(path).count(b"\n") - 1


def check_zip(args, wine, folders, work, board, failures):
    with zipfile.ZipFile(args.zip) as packed:
        names = {name.rstrip("/") for name in packed.namelist()}
        top = f"karuvo-{args.version}-win64"
        if names != {top} | {f"{top}/{name}" for name in PACKED}:
            failures.append(f"the zip holds {sorted(names)}")
            return
        packed.extractall(os.path.join(work, "zip"))
    program = os.path.join(work, "zip", top)
    with open(os.path.join(program, "line_csv.ini"), "w", newline="") as f:
        f.write(settings_text(board))
    out = os.path.join(work, "zip", "一覧.csv")
    # No board address on the command line: only the settings beside the program lead to the demo board.
    status, shown = wine.run(os.path.join(program, "karuvo-cli.exe"), "--site", "0", "--out", windows_path(out))
    library = os.path.join(program, "library.sqlite3")
    if status != 0 or not os.path.isfile(out):
        failures.append(f"the unpacked karuvo-cli.exe: exit {status}, {shown!r}")
    elif not os.path.isfile(library) or posting_count(library) != rows_in(out):
        failures.append("the unpacked karuvo-cli.exe kept no library beside itself")
    else:
        print(f"zip: {rows_in(out)} rows, settings and library beside the program")
    for name in ("APPDATA", "LOCALAPPDATA"):
        if os.path.exists(wine.unix_path(folders[name] + "\\Karuvo")):
            failures.append(f"the unpacked program wrote into %{name}%")


def uninstall(wine, quiet, install_dir, work):
    """Runs the uninstaller's quiet command and waits for it to end.

    The uninstaller copies itself elsewhere and returns at once, unless told where the installation is (_?=, the
    last argument, unquoted: Wine would quote a plain argument with a space): then it runs in place, and cmd waits
    for a program that a batch file starts. It cannot remove itself then, as its copy would.
    """
    batch = os.path.join(work, "uninstall.bat")
    with open(batch, "w", newline="") as f:
        # Not "@" before the quoted program: Wine's cmd then takes the whole line for the program's name.
        f.write(f"@echo off\r\n{quiet} _?={install_dir}\r\nexit /b %ERRORLEVEL%\r\n")
    return wine.run("cmd", "/c", windows_path(batch))


def check_installed(args, wine, folders, board, user, work, failures):
    status, shown = wine.run(args.setup, "/S")
    if status != 0:
        failures.append(f"setup.exe /S: exit {status}, {shown!r}")
        return
    install_dir = folders["ProgramFiles"] + "\\Karuvo"
    program_files = wine.unix_path(install_dir)
    found = set(os.listdir(program_files)) if os.path.isdir(program_files) else set()
    if found != INSTALLED:
        failures.append(f"Program Files\\Karuvo holds {sorted(found)}")
        return
    unpacked = os.path.join(work, "zip", f"karuvo-{args.version}-win64")
    for name in PACKED:
        if os.path.isdir(unpacked) and not filecmp.cmp(os.path.join(program_files, name),
                                                       os.path.join(unpacked, name), shallow=False):
            failures.append(f"the installer and the zip hold different {name}")
    menu = folders["ProgramData"] + r"\Microsoft\Windows\Start Menu\Programs"
    links = {name: wine.unix_path(menu + "\\" + name) for name in ("Karuvo.lnk", "Karuvo 投稿一覧.lnk")}
    for name, link in links.items():
        shown = read_bytes(link) if os.path.isfile(link) else b""
        arguments = "--list".encode("utf-16-le") in shown
        if "karuvo.exe".encode("utf-16-le") not in shown or arguments != ("投稿一覧" in name):
            failures.append(f"no Start menu entry {name} for karuvo.exe{' --list' if '投稿一覧' in name else ''}")

    values = wine.uninstall_values() or {}
    uninstaller = f'"{install_dir}\\uninstall.exe"'
    size_kib = sum(os.path.getsize(os.path.join(program_files, name)) for name in PACKED) // 1024
    expected = {"DisplayName": "Karuvo", "DisplayVersion": args.version, "Publisher": "Karuvo developers",
                "DisplayIcon": f"{install_dir}\\karuvo.exe,0", "InstallLocation": install_dir,
                "UninstallString": uninstaller, "QuietUninstallString": uninstaller + " /S", "NoModify": "0x1",
                "NoRepair": "0x1"}
    for name, value in expected.items():
        if values.get(name) != value:
            failures.append(f"uninstall key: {name} is {values.get(name)!r}, not {value!r}")
    if abs(int(values.get("EstimatedSize", "0"), 16) - size_kib) > 16:
        failures.append(f"uninstall key: EstimatedSize {values.get('EstimatedSize')} for {size_kib} KiB")

    cli = install_dir + "\\karuvo-cli.exe"
    status, shown = wine.run(cli, "--version")
    if status != 0 or shown.strip() != f"karuvo-cli {args.version}":
        failures.append(f"the installed karuvo-cli.exe --version: {shown!r}")

    # The settings where an installed program looks for them; the list and its icons in a folder of the user's.
    settings = wine.unix_path(folders["APPDATA"] + r"\Karuvo\line_csv.ini")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w", newline="") as f:
        f.write(settings_text(board))
    icons = os.path.join(user, "アイコン")
    os.makedirs(icons)
    out = os.path.join(user, "一覧.csv")
    status, shown = wine.run(cli, "--site", "1", "--out", windows_path(out), "--image-dir", windows_path(icons))
    library = wine.unix_path(folders["LOCALAPPDATA"] + r"\Karuvo\library.sqlite3")
    if status != 0 or not os.path.isfile(out) or not os.listdir(icons):
        failures.append(f"the installed karuvo-cli.exe: exit {status}, {shown!r}")
    elif not os.path.isfile(library) or posting_count(library) != rows_in(out):
        failures.append("the installed karuvo-cli.exe kept no library in %LOCALAPPDATA%\\Karuvo")
    else:
        print(f"installed: {rows_in(out)} rows, {len(os.listdir(icons))} icons, settings in %APPDATA%, "
              "library in %LOCALAPPDATA%")
    if set(os.listdir(program_files)) != INSTALLED:
        failures.append(f"the installed program wrote beside itself: {sorted(os.listdir(program_files))}")

    # A list the user saved into the program's folder is not the installer's to remove.
    own = os.path.join(program_files, "自分のリスト.csv")
    with open(own, "wb") as f:
        f.write(b"No.,LINEID\r\n")
    keep = {"the list": out, "the icons": icons, "the settings": settings, "the library": library,
            "a file of the user's in the program's folder": own}
    keep = {what: path for what, path in keep.items() if os.path.exists(path)}

    before = len(failures)
    status, shown = uninstall(wine, values.get("QuietUninstallString", uninstaller + " /S"), install_dir, work)
    left = set(os.listdir(program_files)) if os.path.isdir(program_files) else set()
    if status != 0 or left != {"uninstall.exe", os.path.basename(own)}:
        failures.append(f"uninstall.exe /S: exit {status}, {shown!r}, left {sorted(left)}")
    for name, link in links.items():
        if os.path.exists(link):
            failures.append(f"the Start menu entry {name} is still there")
    if wine.uninstall_values() is not None:
        failures.append("the uninstall key is still there")
    for what, path in keep.items():
        if not os.path.exists(path):
            failures.append(f"the uninstaller removed {what}")
    if len(failures) == before:
        print("uninstalled: the program, its entry and its key gone; " + ", ".join(keep) + " kept")


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "prefix", "setup", "zip", "version"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    failures = []

    with tempfile.TemporaryDirectory(prefix="karuvo-packages-") as work:
        wine = Wine(args.wine, args.prefix, test_env(work))
        folders = wine.folders()
        ours = [wine.unix_path(folders[name] + "\\Karuvo") for name in ("APPDATA", "LOCALAPPDATA")]
        ours.append(wine.unix_path(folders["ProgramFiles"] + "\\Karuvo"))
        user = wine.unix_path(folders["USERPROFILE"] + r"\Documents\Karuvo パッケージ")
        ours.append(user)
        already = [path for path in ours if os.path.exists(path)]
        if already:
            print(f"FAIL: the prefix already holds {already}")
            return 1
        os.makedirs(user)
        board = Board()
        try:
            check_zip(args, wine, folders, work, board, failures)
            check_installed(args, wine, folders, board, user, work, failures)
        finally:
            board.stop()
            # Whatever went wrong, the other tests get the prefix back without Karuvo installed.
            install_dir = folders["ProgramFiles"] + "\\Karuvo"
            if wine.uninstall_values() is not None:
                uninstall(wine, f'"{install_dir}\\uninstall.exe" /S', install_dir, work)
            for path in ours:
                shutil.rmtree(path, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
