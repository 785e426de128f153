"""The installer built for these tests takes its project server from HEARTHVALE_E2E_SITEURL,
and only a loopback address with a port: anything else ends it at once with code 2 and one
line on stderr, before it opens a window. The installer itself never reads the variable."""
import os
import subprocess
import sys

from checks import Checks
from siteserver import SiteServer
from xsession import XSession

REJECTED = [
    None, "",
    "http://example.com:80", "http://127.0.0.1:80/x", "https://127.0.0.1:1",
    "http://127.0.0.1", "http://127.0.0.1:", "http://127.0.0.1:0", "http://127.0.0.1:65536",
    "http://127.0.0.1:080", "http://127.0.0.1:123456", "http://127.0.0.1:+80", "http://127.0.0.1:8o",
    "http://127.0.0.1:80/", "http://127.0.0.1:80?x", "http://127.0.0.1:80#x", "http://127.0.0.1:80 ",
    " http://127.0.0.1:80", "http://127.0.0.1:80\n", "HTTP://127.0.0.1:80", "http:/127.0.0.1:80",
    "http://128.0.0.1:80", "http://10.0.0.1:80", "http://localhost:80", "http://[::1]:80",
    "http://127.0.0.256:80", "http://127.0.0.01:80", "http://127.0.0:80", "http://127.0.0.1.5:80",
    "http://127..0.1:80", "http://0x7f.0.0.1:80", "http://2130706433:80",
    "http://user@127.0.0.1:80", "http://127.0.0.1:80@example.com", "http://127.0.0.1:\u0668\u0660",
]


def run_rejected(binary, value):
    """Runs the test build with `value` (None: no such variable) and no display to show a
    window on; returns (exit code, stdout, stderr)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("HEARTHVALE_E2E_SITEURL", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    if value is not None:
        env["HEARTHVALE_E2E_SITEURL"] = value
    try:
        done = subprocess.run([binary], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return done.returncode, done.stdout, done.stderr


def main(installer, artifacts, binary):
    check = Checks("siteurl")
    for value in REJECTED:
        code, out, err = run_rejected(binary, value)
        check(code == 2, f"{value!r}: exit code {code}, stderr {err!r}")
        check(out == b"", f"{value!r}: stdout {out!r}")
        check(err.count(b"\n") == 1 and err.endswith(b"\n") and b"HEARTHVALE_E2E_SITEURL" in err,
              f"{value!r}: stderr is not one line naming the variable: {err!r}")

    # The name of the variable is in the test build and nowhere in the installer.
    check(b"HEARTHVALE_E2E_SITEURL" in open(binary, "rb").read(), "the test build lacks the variable's name")
    check(b"HEARTHVALE_E2E_SITEURL" not in open(installer, "rb").read(), "the installer names the variable")

    session = XSession()
    # Any loopback address serves, not only 127.0.0.1.
    server = SiteServer({"/lastversion/en.txt": (200, b"4.3.2\n2026-12-01\n\n\nNew villages\n", 0)},
                        host="127.42.0.7")
    try:
        home = session.make_home()
        # The installer starts as ever with a value the test build refuses.
        session.start(installer, home, {"HEARTHVALE_E2E_SITEURL": "http://example.com:80"})
        window = session.wait_window("Hearthvale Installer 1.2")
        check.close_and_check_exit(session, window)

        session.start(binary, home, {"HEARTHVALE_E2E_SITEURL": server.url})
        window = session.wait_window("Hearthvale Installer 1.2")
        check(server.wait_for(lambda: any(line.startswith("GET /lastversion/en.txt") for line, _ in server.requests)),
              f"the test build asked {server.url} for nothing: {server.requests}")
        session.screenshot(os.path.join(artifacts, "siteurl.png"))
        check.close_and_check_exit(session, window)
    finally:
        session.stop()
        server.stop()
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
