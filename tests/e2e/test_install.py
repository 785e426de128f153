"""The player installs Forge, then Hearthvale, with the real installer: clicks on the Install
buttons, the confirmation answered by key; then the files on disk and the reports the project
server received."""
import os
import sys
import time
import urllib.parse
import zipfile

import fixtures
from checks import Checks
import ocr
from siteserver import SiteServer
from xsession import XSession

VERSION_FILE = b"4.3.2\n2026-12-01\n\n\nNew villages\n"


def main(artifacts, binary):
    server = SiteServer({"/lastversion/en.txt": (200, VERSION_FILE, 0),
                          "/php/installeraction.php": (200, b"ok", 0)})
    session = XSession()
    check = Checks("install")

    try:
        home = session.make_home()
        mc = os.path.join(home, ".minecraft")
        jar = fixtures.minecraft_jar(os.path.join(mc, "bin/minecraft.jar"))
        old_jar = open(jar, "rb").read()
        os.makedirs(os.path.join(mc, "mods/hearthvale"))
        with open(os.path.join(mc, "mods/hearthvale/old.txt"), "w") as f:
            f.write("old\n")
        fixtures.forge_zip(os.path.join(home, "Desktop/forge-universal.zip"))
        fixtures.hearthvale_zip(os.path.join(home, "Downloads/Hearthvale4.3.2.zip"))

        session.start(binary, home, {"HEARTHVALE_E2E_SITEURL": server.url})
        window = session.wait_window("Hearthvale Installer 1.2")
        left, top, _, _ = session.client_geometry(window)
        # The Forge panel shows the archive found (its Install button is enabled with it).
        forge_panel = session.until(
            lambda: ocr.read_region(session.screenshot(os.path.join(artifacts, "install-start.png")),
                                    left + 97, top + 226, 267, 54),
            lambda text: ocr.shows(text, "Forge zip archive found at"))
        check(ocr.shows(forge_panel, "Forge zip archive found at"), f"Forge panel reads {forge_panel!r}")

        # Forge: the Install button of the Forge panel.
        session.click(window, 287 + 50, 291 + 10)
        check(server.wait_for(lambda: any("action=forgeinstall" in q for q in server.queries("/php/installeraction.php"))),
              "no Forge report reached the server")
        forge_reports = [q for q in server.queries("/php/installeraction.php") if "action=forgeinstall" in q]
        check(forge_reports and "result=success" in forge_reports[0], f"Forge report: {forge_reports}")
        with zipfile.ZipFile(jar) as z:
            names = z.namelist()
        check("mod_MinecraftForge.class" in names, "the new jar lacks Forge")
        check(not any(n.startswith("META-INF") for n in names), "META-INF is still in the jar")
        backup = os.path.join(mc, "bin/minecraft-bck.jar")
        check(os.path.exists(backup) and open(backup, "rb").read() == old_jar, "the backup is not the old jar")
        time.sleep(0.5)

        # Hearthvale: the Install button of the Hearthvale panel; the old "hearthvale" folder
        # makes the installer ask first, and the player confirms with the Return key.
        session.click(window, 287 + 50, 601 + 10)
        box = session.wait_window("Hearthvale Installer")
        session.x("xdotool", "windowactivate", "--sync", box, check=False)
        session.screenshot(os.path.join(artifacts, "install-confirm.png"))
        session.x("xdotool", "key", "Return")
        check(server.wait_for(lambda: any("action=hearthvaleinstall" in q for q in server.queries("/php/installeraction.php"))),
              "no Hearthvale report reached the server")
        hv_reports = [q for q in server.queries("/php/installeraction.php") if "action=hearthvaleinstall" in q]
        check(hv_reports and "result=success" in hv_reports[0], f"Hearthvale report: {hv_reports}")
        if hv_reports:
            query = urllib.parse.parse_qs(hv_reports[0], keep_blank_values=True)
            check(query.get("version") == ["1.2"] and query.get("os") == ["macosx-unknown"]
                  and query.get("hvlversion") == ["Hearthvale4.3.2.zip"], f"report query {query}")
        mods = os.path.join(mc, "mods")
        check(os.path.exists(os.path.join(mods, "hearthvale/village.txt")), "hearthvale was not extracted")
        check(not os.path.exists(os.path.join(mods, "hearthvale/old.txt")), "the old hearthvale folder stayed")
        check(os.path.exists(os.path.join(mods, "hearthvale-custom/config-custom.txt")), "no config-custom.txt")
        for line, headers in server.requests:
            check(line.startswith("GET ") and line.endswith(" HTTP/1.0"), f"request line {line!r}")
            names = sorted(h.split(":")[0].lower() for h in headers if h)
            check(names == ["accept", "accept-language", "host"], f"headers {headers}")
        check(os.path.exists(os.path.join(mods, "hearthvale4.3.2.zip")), "the version file of mods is missing")
        status = session.until(
            lambda: ocr.read_region(session.screenshot(os.path.join(artifacts, "installed.png")),
                                    left + 97, top + 393, 267, 53),
            lambda text: ocr.shows(text, "at latest version: 4.3.2"))
        check(ocr.shows(status, "at latest version: 4.3.2"), f"Hearthvale status reads {status!r}")

        check.close_and_check_exit(session, window)
    finally:
        session.stop()
        server.stop()
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[2], sys.argv[3]))
