#!/usr/bin/env python3
"""cmake --install into a temporary prefix: every file in place, the desktop entry and the software-centre metadata
valid, the installed programs run from there and the installed karuvo-cli reads the installed demo boards.

    install_test.py CMAKE BUILD_DIR VERSION WITH_WINDOW(0|1)

The expected CSV files and icons come from tools/demo-board/postings.json through expected.py, never from our
readers.
"""

import email.utils
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BOARD_DIR = os.path.join(ROOT, "tools", "demo-board")
sys.path.insert(0, BOARD_DIR)
import expected as E  # noqa: E402
import postings as P  # noqa: E402

CMAKE = BUILD = VERSION = None
WITH_WINDOW = True
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
APP_ID = "org.example.karuvo"


def installed_files(with_window):
    files = [
        "bin/karuvo-cli",
        "bin/karuvo-demo-board",
        "share/karuvo/demo-board/demo_board.py",
        "share/karuvo/demo-board/postings.py",
        "share/karuvo/demo-board/postings.json",
        "share/man/man1/karuvo-cli.1.gz",
        "share/man/man1/karuvo-demo-board.1.gz",
        "share/doc/karuvo/README.md",
        "share/doc/karuvo/copyright",
        "share/doc/karuvo/changelog.gz",
    ]
    if with_window:
        files += ["bin/karuvo", "share/man/man1/karuvo.1.gz", f"share/applications/{APP_ID}.desktop",
                  f"share/metainfo/{APP_ID}.metainfo.xml", "share/icons/hicolor/scalable/apps/karuvo.svg"]
        files += [f"share/icons/hicolor/{n}x{n}/apps/karuvo.png" for n in ICON_SIZES]
    return files


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


class InstalledDemoBoard:
    """The installed karuvo-demo-board on a free loopback port, stopped when the block ends."""

    def __init__(self, prefix):
        self.prefix = prefix

    def __enter__(self):
        self.proc = subprocess.Popen([os.path.join(self.prefix, "bin", "karuvo-demo-board"), "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().strip()
        if not line.isdigit():
            self.proc.kill()
            _, err = self.proc.communicate()
            raise RuntimeError("the installed demo board did not start: " + err.decode(errors="replace"))
        self.port = int(line)
        return self

    def url(self, board):
        return f"http://127.0.0.1:{self.port}/{board}/"

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
        self.status = self.proc.returncode


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="karuvo-install-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix with space")
        result = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix], capture_output=True,
                                timeout=300)
        if result.returncode != 0:
            raise RuntimeError("cmake --install failed:\n" + result.stdout.decode(errors="replace") +
                               result.stderr.decode(errors="replace"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def run_installed(self, program, *args, timeout=120, cwd=None):
        return subprocess.run([self.path("bin/" + program), *args], capture_output=True, timeout=timeout, cwd=cwd)

    def test_every_file_is_in_place(self):
        for relative in installed_files(WITH_WINDOW):
            with self.subTest(file=relative):
                self.assertTrue(os.path.isfile(self.path(relative)), relative)
        for program in ["karuvo-cli", "karuvo-demo-board"] + (["karuvo"] if WITH_WINDOW else []):
            with self.subTest(program=program):
                self.assertTrue(os.access(self.path("bin/" + program), os.X_OK), program)

    def test_icons_have_their_sizes(self):
        if not WITH_WINDOW:
            self.skipTest("built without the window")
        for n in ICON_SIZES:
            with self.subTest(size=n):
                self.assertEqual(png_size(self.path(f"share/icons/hicolor/{n}x{n}/apps/karuvo.png")), (n, n))

    def test_desktop_entry_is_valid(self):
        if not WITH_WINDOW:
            self.skipTest("built without the window")
        entry = self.path(f"share/applications/{APP_ID}.desktop")
        validate = shutil.which("desktop-file-validate")
        self.assertIsNotNone(validate, "desktop-file-validate not found (run scripts/setup.sh)")
        result = subprocess.run([validate, entry], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
        self.assertEqual(result.stdout + result.stderr, b"")
        groups = {}
        with open(entry, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("["):
                    keys = groups.setdefault(line.strip("[]"), {})
                elif "=" in line:
                    name, value = line.split("=", 1)
                    keys[name] = value
        keys = groups["Desktop Entry"]
        self.assertEqual(keys["Name"], "Karuvo")
        self.assertEqual(keys["Exec"], "karuvo")
        self.assertEqual(keys["Icon"], "karuvo")
        # The menu's second entry opens the window of postings.
        self.assertEqual(keys["Actions"], "list;")
        self.assertEqual(groups["Desktop Action list"], {"Name": "投稿一覧", "Exec": "karuvo --list"})

    def test_metainfo_is_valid_and_names_this_release(self):
        if not WITH_WINDOW:
            self.skipTest("built without the window")
        metainfo = self.path(f"share/metainfo/{APP_ID}.metainfo.xml")
        validate = shutil.which("appstreamcli")
        self.assertIsNotNone(validate, "appstreamcli not found (run scripts/setup.sh)")
        result = subprocess.run([validate, "validate", "--no-net", "--pedantic", "--no-color", metainfo],
                                capture_output=True, timeout=120)
        output = (result.stdout + result.stderr).decode(errors="replace")
        print(output, file=sys.stderr)
        self.assertEqual(result.returncode, 0, output)
        # Clean means no hint of any level, pedantic ones included: only the verdict line.
        self.assertEqual(output.strip().splitlines(), ["✔ Validation was successful."], output)

        root = ET.parse(metainfo).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.find("launchable").text, f"{APP_ID}.desktop")
        self.assertEqual(root.findtext("project_license"), "MIT")
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        for tag in ["name", "summary"]:
            with self.subTest(tag=tag):
                self.assertEqual(sorted(e.get(lang, "en") for e in root.findall(tag)), ["en", "ja"])
        with gzip.open(self.path("share/doc/karuvo/changelog.gz"), "rt", encoding="utf-8") as f:
            changelog = f.read()
        trailer = re.search(r"^ -- .*>  (.+)$", changelog, re.M).group(1)
        date = email.utils.parsedate_to_datetime(trailer).date().isoformat()
        releases = root.findall("releases/release")
        self.assertEqual([(r.get("version"), r.get("date")) for r in releases[:1]], [(VERSION, date)])

    def test_licence_is_stated_alike_everywhere(self):
        with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as f:
            licence = f.read()
        self.assertTrue(licence.startswith("MIT License\n\nCopyright (c) 2026 Karuvo developers\n"), licence[:80])
        with open(self.path("share/doc/karuvo/copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        # Debian's machine-readable form: the licence text there is LICENSE's, word for word.
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Files: *\nCopyright: 2026 Karuvo developers\nLicense: Expat\n", copyright_text)
        body = copyright_text.split("\nLicense: Expat\n")[-1]
        words = lambda text: " ".join(text.replace(" .\n", "\n").split())
        self.assertEqual(words(body), words(licence.split("Karuvo developers\n", 1)[1]))
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            last_section = f.read().rsplit("\n## ", 1)[1]
        self.assertTrue(last_section.startswith("Licence\n"), last_section[:40])
        self.assertIn("MIT", last_section)

    def test_manual_pages_and_changelog_name_this_version(self):
        pages = ["karuvo-cli", "karuvo-demo-board"] + (["karuvo"] if WITH_WINDOW else [])
        for page in pages:
            with self.subTest(page=page):
                with gzip.open(self.path(f"share/man/man1/{page}.1.gz"), "rt", encoding="utf-8") as f:
                    text = f.read()
                self.assertIn(f'"Karuvo {VERSION}"', text.splitlines()[0])
                self.assertNotIn("@PROJECT_VERSION@", text)
        for page in ["karuvo-cli"] + (["karuvo"] if WITH_WINDOW else []):
            with self.subTest(settings_in=page):
                with gzip.open(self.path(f"share/man/man1/{page}.1.gz"), "rt", encoding="utf-8") as f:
                    text = f.read()
                for key in ["line_csv.ini", "XDG_CONFIG_HOME", "FriendsBoardBaseUrl", "ExchangeBoardBaseUrl",
                            "RequestIntervalMs", "CaCertFile"]:
                    self.assertIn(key, text)
        with gzip.open(self.path("share/doc/karuvo/changelog.gz"), "rt", encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith(f"karuvo ({VERSION}) "),
                            "dist/changelog needs an entry for this version")

    def test_version(self):
        programs = ["karuvo-cli"] + (["karuvo"] if WITH_WINDOW else [])
        for program in programs:
            with self.subTest(program=program):
                # No display: --version must not need one.
                env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
                result = subprocess.run([self.path("bin/" + program), "--version"], capture_output=True, timeout=60,
                                        env=env)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertEqual(result.stdout, f"{program} {VERSION}\n".encode())

    def test_installed_cli_reads_the_installed_demo_boards(self):
        data = P.load_postings(os.path.join(BOARD_DIR, "postings.json"))
        work = os.path.join(self.tmp.name, "run")
        os.mkdir(work)
        with InstalledDemoBoard(self.prefix) as board:
            urls = ["--friends-url", board.url("friends"), "--exchange-url", board.url("exchange")]
            for site, ken, icons in [(0, 0, False), (1, 13, True)]:
                with self.subTest(site=site, ken=ken):
                    out = os.path.join(work, f"s{site}k{ken}.csv")
                    args = ["--site", str(site), "--ken", str(ken), "--out", out, *urls]
                    icon_dir = os.path.join(work, f"icons{site}")
                    if icons:
                        os.mkdir(icon_dir)
                        args += ["--image-dir", icon_dir]
                    result = self.run_installed("karuvo-cli", *args, cwd=work)
                    self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), E.expected_csv(data, site, ken))
                    if icons:
                        want = E.expected_icons(data, site, ken)
                        self.assertGreater(len(want), 0)
                        self.assertEqual(sorted(os.listdir(icon_dir)), sorted(want))
        self.assertEqual(board.status, 0)
        # The installed modules stay as installed: no bytecode beside them (a package removal would leave it).
        leftovers = [os.path.join(d, n) for d, dirs, names in os.walk(self.path("share/karuvo"))
                     for n in dirs + names if n == "__pycache__" or n.endswith(".pyc")]
        self.assertEqual(leftovers, [])

    def test_demo_board_defaults_to_the_programs_default_port(self):
        result = self.run_installed("karuvo-demo-board", "--help", timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertIn(b"default 8930", result.stdout)
        with open(os.path.join(ROOT, "src", "platform", "BoardSettings.h"), encoding="utf-8") as f:
            header = f.read()
        self.assertIn('"http://127.0.0.1:8930/friends/"', header)
        self.assertIn('"http://127.0.0.1:8930/exchange/"', header)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: install_test.py CMAKE BUILD_DIR VERSION WITH_WINDOW")
    CMAKE, BUILD, VERSION = sys.argv[1:4]
    WITH_WINDOW = sys.argv[4] == "1"
    unittest.main(argv=sys.argv[:1], verbosity=2)
