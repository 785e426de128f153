"""With a Minecraft folder and archives in the download folders, the real installer shows what
it found in its panels and its action log."""
import os
import sys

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
        left, top, _, _ = session.client_geometry(window)
        regions = {"Minecraft panel": (97, 59, 267, 55), "Forge panel": (97, 226, 267, 54),
                   "Hearthvale archive line": (97, 454, 267, 44), "action log": (411, 507, 539, 139)}
        phrases = [
            ("Minecraft panel", "Minecraft folder located at"),
            ("Minecraft panel", ".minecraft"),
            ("Forge panel", "Forge zip archive found at"),
            ("Forge panel", "forge-universal.zip"),
            ("Hearthvale archive line", "Hearthvale archive located at"),
            ("action log", "Found valid Forge archive:"),
            ("action log", "Found valid Hearthvale archive:"),
            ("action log", "Hearthvale4.3.2.zip"),
        ]

        def read_regions():
            shot = session.screenshot(os.path.join(artifacts, "detection.png"))
            return {where: ocr.read_region(shot, left + x, top + y, w, h) for where, (x, y, w, h) in regions.items()}

        def missing(texts):
            return [f"{where}: {phrase!r} not in {texts[where]!r}" for where, phrase in phrases
                    if not ocr.shows(texts[where], phrase)]

        failed = missing(session.until(read_regions, lambda texts: not missing(texts)))
        session.close_window(window)
        code = session.wait_exit()
        if code != 0:
            failed.append(f"exit code {code}")
        for f in failed:
            print("FAIL:", f)
        print(f"detection: {len(phrases) + 1 - len(failed)} passed, {len(failed)} failed")
        return 1 if failed else 0
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
