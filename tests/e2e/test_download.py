"""The real installer shows the latest release from the project server, downloads it with the
progress window, and then offers the downloaded archive in its Hearthvale panel."""
import os
import sys
import time

import fixtures
from checks import Checks
import ocr
from siteserver import SiteServer
from xsession import XSession

VERSION_FILE = b"4.3.2\r\n2026-12-01\r\n\r\n\r\nNew villages\r\nFaster \\\"roads\\\"\r\n"


def main(artifacts, binary):
    session = XSession()
    home = session.make_home()
    archive = fixtures.hearthvale_zip(os.path.join(session.tmp, "served/Hearthvale4.3.2.zip"))
    body = open(archive, "rb").read()
    server = SiteServer({"/lastversion/en.txt": (200, VERSION_FILE, 0),
                          "/dl/Hearthvale4.3.2.zip": (200, body, 4.0),
                          "/php/installeraction.php": (200, b"ok", 0)})
    check = Checks("download")

    try:
        fixtures.minecraft_jar(os.path.join(home, ".minecraft/bin/minecraft.jar"), forge=True)
        session.start(binary, home, {"HEARTHVALE_E2E_SITEURL": server.url})
        window = session.wait_window("Hearthvale Installer 1.2")
        left, top, _, _ = session.client_geometry(window)
        phrases = ["Latest version: 4.3.2", "Released on: 2026-12-01", "New villages", 'Faster "roads"']
        info = session.until(
            lambda: ocr.read_region(session.screenshot(os.path.join(artifacts, "download-info.png")),
                                    left + 523, top + 59, 427, 120),
            lambda text: all(ocr.shows(text, phrase) for phrase in phrases))
        for phrase in phrases:
            check(ocr.shows(info, phrase), f"release information lacks {phrase!r}: {info!r}")

        # The Direct Download button of the Hearthvale panel; the server spreads the archive
        # over four seconds, so the progress window can be seen.
        session.click(window, 36 + 63, 601 + 10)
        session.wait_window("Download")
        shot = session.screenshot(os.path.join(artifacts, "download-progress.png"))
        whole = ocr.read_region(shot, left, top, 970, 698, scale=2)
        check(ocr.shows(whole, "Downloading"), "no progress window while downloading")

        target = os.path.join(home, "Downloads/Hearthvale4.3.2.zip")
        deadline = time.time() + 30
        while time.time() < deadline and not os.path.exists(target):
            time.sleep(0.2)
        check(os.path.exists(target) and open(target, "rb").read() == body, "the archive did not arrive whole")
        check(not os.path.exists(target + ".dl"), "the .zip.dl file stayed")
        check(server.wait_for(lambda: any("action=hearthvaledirect" in q and "result=success" in q
                                          for q in server.queries("/php/installeraction.php"))),
              "no download report reached the server")
        # The next tick of the detection timer (every ten seconds) shows the downloaded archive.
        line = session.until(
            lambda: ocr.read_region(session.screenshot(os.path.join(artifacts, "download-done.png")),
                                    left + 97, top + 454, 267, 44),
            lambda text: ocr.shows(text, "Hearthvale archive located at"))
        check(ocr.shows(line, "Hearthvale archive located at"), f"archive line reads {line!r}")
        check(any(r[0].startswith("GET /dl/Hearthvale4.3.2.zip HTTP/1.0") for r in server.requests),
              "download request line")

        check.close_and_check_exit(session, window)
    finally:
        session.stop()
        server.stop()
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[2], sys.argv[3]))
