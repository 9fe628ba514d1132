"""The native mode of the Windows tests, checked on Linux: the drivers' path and command helpers as on Windows, and
the scripts as Git Bash runs them there (a uname that names MINGW or MSYS, a cygpath that names a drive): wine.sh
runs the program itself and makes no prefix, with_xvfb.sh starts no X server, and relocate-tests.sh moves a build
folder's CTest files to the checkout they sit in.
"""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_cli import ROOT, windows_command, windows_path  # noqa: E402

WINE_SH = os.path.join(ROOT, "scripts", "wine.sh")
WITH_XVFB = os.path.join(ROOT, "tests", "support", "with_xvfb.sh")
RELOCATE = os.path.join(ROOT, "scripts", "relocate-tests.sh")


def fake_tools(folder, system):
    """A uname -s that says SYSTEM, and a cygpath -m that puts a path on drive D:, first on a PATH."""
    tools = os.path.join(folder, "bin")
    os.makedirs(tools)
    for name, body in (("uname", f'echo "{system}"\n'),
                       ("cygpath", '[ "$1" = -m ] && shift; printf "D:%s\\n" "$1"\n')):
        path = os.path.join(tools, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])


class Helpers(unittest.TestCase):
    def test_paths(self):
        for path, native, expected in (
                ("/tmp/karuvo-cli-1/保存先/一覧.csv", False, "Z:\\tmp\\karuvo-cli-1\\保存先\\一覧.csv"),
                ("/tmp/a b/x.exe", False, "Z:\\tmp\\a b\\x.exe"),
                ("C:\\Users\\RUNNER~1\\AppData\\Local\\Temp\\karuvo-cli-1\\保存先\\一覧.csv", True,
                 "C:\\Users\\RUNNER~1\\AppData\\Local\\Temp\\karuvo-cli-1\\保存先\\一覧.csv"),
                ("D:/a/karuvo/karuvo/build/windows/src/cli/karuvo-cli.exe", True,
                 "D:/a/karuvo/karuvo/build/windows/src/cli/karuvo-cli.exe"),
                ("\\\\?\\C:\\long\\" + "x" * 300, True, "\\\\?\\C:\\long\\" + "x" * 300)):
            with self.subTest(path=path, native=native):
                self.assertEqual(windows_path(path, native=native), expected)

    def test_commands(self):
        for native, expected in ((False, ["bash", "wine.sh", "prefix", "karuvo-cli.exe"]), (True, ["karuvo-cli.exe"])):
            with self.subTest(native=native):
                self.assertEqual(windows_command("wine.sh", "prefix", "karuvo-cli.exe", native=native), expected)


class Scripts(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="karuvo-native-")
        self.addCleanup(self.work.cleanup)

    def run_script(self, env, *command):
        return subprocess.run(["bash", *command], env=env, capture_output=True, text=True, timeout=60)

    def test_wine_sh_runs_the_program_itself(self):
        prefix = os.path.join(self.work.name, "wineprefix")
        for system in ("MINGW64_NT-10.0-20348", "MSYS_NT-10.0-20348", "CYGWIN_NT-10.0"):
            env = fake_tools(os.path.join(self.work.name, system), system)
            with self.subTest(system=system):
                for mode in ("--fresh", "--stop"):
                    done = self.run_script(env, WINE_SH, mode, prefix)
                    self.assertEqual((done.returncode, done.stderr), (0, ""), mode)
                done = self.run_script(env, WINE_SH, prefix, "sh", "-c", 'echo "$1 $2"; exit 7', "sh", "一覧",
                                       "a b")
                self.assertEqual((done.returncode, done.stdout), (7, "一覧 a b\n"))
                self.assertFalse(os.path.exists(prefix) or os.path.exists(prefix + ".lock"))

    def test_with_xvfb_starts_no_server_on_windows(self):
        env = dict(fake_tools(self.work.name, "MINGW64_NT-10.0-20348"), DISPLAY="the desktop's")
        done = self.run_script(env, WITH_XVFB, "sh", "-c", 'echo "$DISPLAY"; exit 3')
        self.assertEqual((done.returncode, done.stdout), (3, "the desktop's\n"))

    def test_relocate_tests(self):
        old, old_build = "/__w/karuvo/karuvo", "/__w/karuvo/karuvo/build/windows"
        test_line = ('add_test([=[windows_cli]=] "bash" "{root}/tests/support/own_home.sh" "{python}" '
                     '"{root}/tests/windows/cli_test.py" "--prefix" "{build}/wineprefix" '
                     '"--cli" "{build}/src/cli/karuvo-cli.exe")\n')
        for system, drive in (("Linux", ""), ("MINGW64_NT-10.0-20348", "D:")):
            folder = os.path.join(os.path.realpath(self.work.name), system)
            build = os.path.join(folder, "build", "windows")
            os.makedirs(os.path.join(build, "tests"))
            with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
                f.write(f"# Source directory: {old}\n# Build directory: {old_build}\nsubdirs(\"tests\")\n")
            with open(os.path.join(build, "tests", "CTestTestfile.cmake"), "w") as f:
                f.write(test_line.format(root=old, build=old_build, python="/usr/bin/python3"))
            env = fake_tools(folder, system)
            with self.subTest(system=system):
                # Twice: the second run finds the folders of the first.
                for _ in range(2):
                    done = self.run_script(env, RELOCATE, build, "/opt/python/python3")
                    self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(build, "tests", "CTestTestfile.cmake")) as f:
                    self.assertEqual(f.read(), test_line.format(root=drive + ROOT, build=drive + build,
                                                                python=drive + "/opt/python/python3"))


if __name__ == "__main__":
    if os.name == "nt":
        print("skipped: on Windows the native mode itself runs, not this imitation of it")
        sys.exit(77)
    unittest.main()
