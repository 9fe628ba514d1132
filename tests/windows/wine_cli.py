"""What the tests of karuvo-cli.exe under Wine share: the demo board on a free port, Wine's view of a path, and the
Windows and the Linux edition run alike."""
import os
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOARD = os.path.join(ROOT, "tools", "demo-board", "demo_board.py")


def windows_path(path):
    """The path as Wine's Z: drive shows it."""
    return "Z:" + path.replace("/", "\\")


def test_env(home):
    # Wine reads its arguments in the locale's character set: Japanese names need a UTF-8 one.
    return dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=home, XDG_CONFIG_HOME=home)


class Board:
    """The demo board in a process of its own (options as on its command line), on a free loopback port."""

    def __init__(self, *extra, scheme="http"):
        self.process = subprocess.Popen([sys.executable, BOARD, "--port", "0", "--print-port", *extra],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        port = self.process.stdout.readline().decode().strip()
        if not port.isdigit():
            self.stop()
            raise RuntimeError("the demo board did not start")
        self.urls = ["--friends-url", f"{scheme}://127.0.0.1:{port}/friends/",
                     "--exchange-url", f"{scheme}://127.0.0.1:{port}/exchange/"]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


class Edition:
    """One edition of karuvo-cli: the Windows one under Wine, or the Linux one. path() gives a path as that
    edition's command line takes it."""

    def __init__(self, name, command, env):
        self.name = name
        self.command = command
        self.env = env

    @staticmethod
    def windows(wine, prefix, cli, env):
        return Edition("windows", ["bash", wine, prefix, cli], env)

    @staticmethod
    def linux(cli, env):
        return Edition("linux", [cli], env)

    def path(self, path):
        return windows_path(path) if self.name == "windows" else path

    def start(self, *args, **kwargs):
        return subprocess.Popen([*self.command, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                **kwargs)

    def run(self, *args, timeout=240):
        """The exit status, stdout and stderr (as text) of a run."""
        result = subprocess.run([*self.command, *args], env=self.env, capture_output=True, timeout=timeout)
        return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def lines_in(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


def files_of(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found
