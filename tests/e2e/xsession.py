"""A real X session for end-to-end tests: Xvfb, a window manager, and the installer binary.

Everything here drives the program the way a player would: through windows, clicks, keys
and what is drawn on the screen.
"""
import os
import shutil
import subprocess
import tempfile
import time


class XSession:
    def __init__(self, width=1280, height=900):
        self.tmp = tempfile.mkdtemp(prefix="hv-e2e-")
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.app = None

    # ---- the player's machine -------------------------------------------------------------
    def make_home(self):
        """A fresh home folder with the XDG folders of a desktop session."""
        home = os.path.join(self.tmp, "home")
        for sub in ["Desktop", "Downloads", "Documents", ".local/share", ".config", "tmp"]:
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        os.chmod(os.path.join(home, "tmp"), 0o700)
        return home

    @staticmethod
    def can_place_home():
        """Whether start() can show the home folder at another path (root, and mount namespaces)."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            return False
        return subprocess.run(["unshare", "--mount", "true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def start(self, binary, home, extra_env=None, home_as=None):
        """Starts the installer with `home` as its home folder. With home_as (such as
        "/home/playername"), the program sees that folder at that path: it runs in a private
        mount namespace with a fresh /home; nothing changes outside it."""
        seen = home_as or home
        env = dict(self.env, HOME=seen, XDG_DATA_HOME=os.path.join(seen, ".local/share"),
                   XDG_CONFIG_HOME=os.path.join(seen, ".config"), XDG_DATA_DIRS="/usr/local/share:/usr/share",
                   TMPDIR=os.path.join(seen, "tmp"), LANG="C.UTF-8")
        env.update(extra_env or {})
        command = [binary]
        if home_as:
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount -t tmpfs hv-e2e-home "$(dirname "$1")" && mkdir "$1" && '
                       'mount --bind "$0" "$1" && exec "$2"', home, home_as, binary]
        self.app_log = open(os.path.join(self.tmp, "app.log"), "w")
        self.app = subprocess.Popen(command, env=env, stdout=self.app_log, stderr=subprocess.STDOUT)
        return self.app

    # ---- looking at windows ---------------------------------------------------------------
    def x(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, check=check).stdout

    def wait_window(self, title, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = self.x("xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", check=False).split()
            if out:
                return out[0]
            if self.app is not None and self.app.poll() is not None:
                raise RuntimeError(f"the installer ended early with {self.app.returncode}")
            time.sleep(0.2)
        raise TimeoutError(f"no window titled {title!r}")

    @staticmethod
    def until(look, ok, timeout=30, pause=0.3):
        """Calls look() (a screenshot read by OCR, say) again and again until ok() holds for
        what it returned or `timeout` seconds have passed; returns what it returned last. The
        program draws in its own time: a test looks until the picture is there rather than
        after a fixed pause."""
        deadline = time.time() + timeout
        while True:
            seen = look()
            if ok(seen) or time.time() >= deadline:
                return seen
            time.sleep(pause)

    def window_title(self, window):
        return self.x("xdotool", "getwindowname", window).strip()

    def client_geometry(self, window):
        """(left, top, width, height) of the window's content area on the screen."""
        info = self.x("xwininfo", "-id", window)
        g = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            if key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                g[key] = int(value.split()[0])
        return g["Absolute upper-left X"], g["Absolute upper-left Y"], g["Width"], g["Height"]

    def client_size(self, window):
        return self.client_geometry(window)[2:]

    def screenshot(self, path, window=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.x("import", "-window", window or "root", path)
        return path

    def click(self, window, x, y):
        """Clicks at (x, y) of the window's content area."""
        self.x("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")

    def key(self, window, *keys):
        self.x("xdotool", "windowactivate", "--sync", window, check=False)
        self.x("xdotool", "key", "--window", window, *keys)

    def close_window(self, window):
        """The window manager's close request, as the close button of the frame sends it."""
        self.x("wmctrl", "-i", "-c", window)

    def wait_exit(self, timeout=20):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.app is not None and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)
