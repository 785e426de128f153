"""With a Minecraft folder and archives in the download folders, the real installer shows what
it found in its panels and its action log."""
import os
import sys
import time

import fixtures
import ocr
from xsession import XSession


def main(binary, artifacts):
    session = XSession()
    try:
        home = session.make_home()
        fixtures.minecraft_jar(os.path.join(home, ".minecraft/bin/minecraft.jar"))
        os.makedirs(os.path.join(home, ".minecraft/mods"))
        fixtures.forge_zip(os.path.join(home, "Desktop/forge-universal.zip"))
        fixtures.hearthvale_zip(os.path.join(home, "Downloads/Hearthvale4.3.2.zip"))
        session.start(binary, home)
        window = session.wait_window("Hearthvale Installer 1.2")
        time.sleep(1.5)
        left, top, _, _ = session.client_geometry(window)
        shot = session.screenshot(os.path.join(artifacts, "detection.png"))

        def region(x, y, w, h):
            return ocr.read_region(shot, left + x, top + y, w, h)

        minecraft = region(97, 59, 267, 55)
        forge = region(97, 226, 267, 54)
        archive = region(97, 454, 267, 44)
        log = region(411, 507, 539, 139)
        checks = [
            ("Minecraft panel", minecraft, "Minecraft folder located at"),
            ("Minecraft panel", minecraft, ".minecraft"),
            ("Forge panel", forge, "Forge zip archive found at"),
            ("Forge panel", forge, "forge-universal.zip"),
            ("Hearthvale archive line", archive, "Hearthvale archive located at"),
            ("action log", log, "Found valid Forge archive:"),
            ("action log", log, "Found valid Hearthvale archive:"),
            ("action log", log, "Hearthvale4.3.2.zip"),
        ]
        failed = [f"{where}: {phrase!r} not in {text!r}" for where, text, phrase in checks
                  if not ocr.shows(text, phrase)]
        session.close_window(window)
        code = session.wait_exit()
        if code != 0:
            failed.append(f"exit code {code}")
        for f in failed:
            print("FAIL:", f)
        print(f"detection: {len(checks) + 1 - len(failed)} passed, {len(failed)} failed")
        return 1 if failed else 0
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
