"""The texts of the real installer's window keep to their places: with a Forge and a Hearthvale
archive in the download folder of an ordinary home folder, both panels show the whole path and
the heading shows whole. Message boxes carry the installer's name as their title."""
import os
import shutil
import subprocess
import sys
import time

import fixtures
import ocr
from checks import Checks
from xsession import XSession

FORGE = "minecraftforge-universal-1.2.5-3.4.9.171.zip"
HEARTHVALE = "Hearthvale4.3.2.zip"

# Label places in the window (left, top, width, height).
STFORGE = (97, 226, 267, 54)
STHEARTHVALEFILE = (97, 454, 267, 44)
HEADING = (411, 14, 539, 33)


def main(binary, artifacts):
    session = XSession()
    check = Checks("layout")
    try:
        home = session.make_home()
        fixtures.minecraft_jar(os.path.join(home, ".minecraft/bin/minecraft.jar"))
        os.makedirs(os.path.join(home, ".minecraft/mods"))
        fixtures.forge_zip(os.path.join(home, "Downloads", FORGE))
        fixtures.hearthvale_zip(os.path.join(home, "Downloads", HEARTHVALE))
        home_as = "/home/playername" if session.can_place_home() else None
        if not home_as:
            print("note: cannot show the home folder as /home/playername here; using", home)
        session.start(binary, home, home_as=home_as)
        window = session.wait_window("Hearthvale Installer 1.2")
        left, top, width, height = session.client_geometry(window)
        shot = os.path.join(artifacts, "layout-screen.png")

        def region(place, scale=3):
            x, y, w, h = place
            return ocr.read_region(shot, left + x, top + y, w, h, scale)

        def panels():
            session.screenshot(shot)
            return region(STFORGE), region(STHEARTHVALEFILE)

        # Looked at once both panels show their archives.
        forge, archive = session.until(panels, lambda texts: ocr.shows(texts[0], "3.4.9.171.zip")
                                       and ocr.shows(texts[1], HEARTHVALE))
        subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                        os.path.join(artifacts, "layout.png")], check=True)
        for phrase in ["Forge zip archive found at", "/Downloads/", "3.4.9.171.zip"]:
            check(ocr.shows(forge, phrase), f"Forge panel lacks {phrase!r}: {forge!r}")
        for phrase in ["Hearthvale archive located at", "/Downloads/", HEARTHVALE]:
            check(ocr.shows(archive, phrase), f"Hearthvale archive line lacks {phrase!r}: {archive!r}")
        if home_as:
            user = os.path.basename(home_as) + "/"
            check(ocr.shows(forge, user) and ocr.shows(archive, user), "the paths are not under " + home_as)
        heading = region(HEADING, scale=2)
        check(ocr.shows(heading, "Hearthvale"), f"heading reads {heading!r}")
        # A text cut by its label's lower edge leaves ink on the label's last pixel rows.
        for name, (x, y, w, h) in [("STForge", STFORGE), ("STHearthvaleFile", STHEARTHVALEFILE), ("heading", HEADING)]:
            ink = ocr.dark_pixels(shot, left + x, top + y + h - 2, w, 2)
            check(ink == 0, f"{name}: text reaches its lower edge ({ink} dark pixels)")

        # The log's spell checking: the installer's own lines (names, paths) are not marked;
        # a misspelt word the player types is underlined in red.
        log = (411, 507, 539, 139)
        red = ocr.red_pixels(shot, left + log[0], top + log[1], log[2], log[3])
        check(red == 0, f"the installer's log lines are marked as misspelt ({red} red pixels)")
        session.click(window, 411 + 300, 507 + 100)
        session.x("xdotool", "type", "--delay", "30", "Thsi is wrnog")
        red = session.until(
            lambda: ocr.red_pixels(session.screenshot(os.path.join(artifacts, "layout-log.png")),
                                   left + log[0], top + log[1], log[2], log[3]),
            lambda count: count > 10, timeout=15)
        check(red > 10, f"no misspelt word underlined in the log ({red} red pixels)")

        # A message box (the version is not known, so Direct Download says so) is titled with
        # the installer's name; the main window keeps its own title.
        session.click(window, 36 + 63, 601 + 10)
        box = session.wait_window("Hearthvale Installer", timeout=15)
        check(box != window, "the message box has a window of its own")
        check(session.window_title(window) == "Hearthvale Installer 1.2",
              f"main window title is {session.window_title(window)!r}")
        session.close_window(box)
        time.sleep(0.5)

        check.close_and_check_exit(session, window)
    finally:
        session.stop()
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
