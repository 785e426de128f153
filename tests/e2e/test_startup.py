"""The real installer starts in a real X server, shows its window and quits when closed."""
import os
import sys

from xsession import XSession


def main(binary, artifacts):
    session = XSession()
    try:
        home = session.make_home()
        session.start(binary, home)
        window = session.wait_window("Hearthvale Installer 1.2")
        w, h = session.client_size(window)
        assert (w, h) == (970, 698), f"content area is {w}x{h}, expected 970x698"
        session.screenshot(os.path.join(artifacts, "startup.png"))
        session.close_window(window)
        code = session.wait_exit()
        assert code == 0, f"exit code {code}"
        print("startup: 2 passed, 0 failed")
    finally:
        session.stop()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
