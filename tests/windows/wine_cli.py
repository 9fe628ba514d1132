"""What the tests of the Windows programs share: the demo board on a free port, a path as the programs take it, a
program started under Wine or, on Windows itself, as it is, a screenshot, and the Windows and the Linux edition run
alike."""
import os
import signal
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOARD = os.path.join(ROOT, "tools", "demo-board", "demo_board.py")
# On Windows itself the programs run natively: the same checks, without Wine.
NATIVE = os.name == "nt"


def windows_path(path, native=NATIVE):
    """The path as the Windows programs take it: on Windows as it is, under Wine as its Z: drive shows it."""
    return path if native else "Z:" + path.replace("/", "\\")


def windows_command(wine, prefix, program, native=NATIVE):
    """The start of a command line that runs a Windows program: the program itself on Windows, else wine.sh in the
    tests' prefix."""
    return [program] if native else ["bash", wine, prefix, program]


def screenshot(path, native=NATIVE):
    """The whole screen into a PNG: ImageMagick on the X server under Wine, the desktop's own copy on Windows."""
    if not native:
        subprocess.run(["import", "-window", "root", path], check=False, timeout=60)
        return
    script = ("Add-Type -AssemblyName System.Windows.Forms, System.Drawing; "
              "$b = [System.Windows.Forms.SystemInformation]::VirtualScreen; "
              "$shot = New-Object System.Drawing.Bitmap $b.Width, $b.Height; "
              "[System.Drawing.Graphics]::FromImage($shot).CopyFromScreen($b.Left, $b.Top, 0, 0, $shot.Size); "
              "$shot.Save($env:KARUVO_SHOT, [System.Drawing.Imaging.ImageFormat]::Png)")
    subprocess.run(["powershell", "-NoProfile", "-NonInteractive", "-Command", script], check=False, timeout=60,
                   env=dict(os.environ, KARUVO_SHOT=path))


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
        self.port = port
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
        return Edition("windows", windows_command(wine, prefix, cli), env)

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


def wait_for_driver(driver, read, timeout=240):
    """Reads a Win32 test driver's output with read on a thread of its own and waits for the driver's end, which
    decides, not its output: a crashed program's debugger may hold the pipe open. A driver that hangs is killed
    (status -1)."""
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        status = driver.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        print("the driver hangs")
        status = -1
    finally:
        if driver.poll() is None:
            driver.kill()
            driver.wait()
    reader.join(timeout=5)
    return status
