"""Archives and folders a player might have, made at test time with the standard zipfile module."""
import os
import zipfile


def write_zip(path, members):
    """members: list of (name, bytes) in archive order; a name ending in "/" is a folder."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data)
    return path


def minecraft_jar(path, forge=False):
    members = [("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\n"),
               ("net/minecraft/client/Minecraft.class", b"\xca\xfe\xba\xbe" + b"m" * 300),
               ("a.class", b"\xca\xfe\xba\xbe" + b"a" * 100),
               ("b.class", b"\xca\xfe\xba\xbe" + b"b" * 100)]
    if forge:
        members.append(("mod_MinecraftForge.class", b"\xca\xfe\xba\xbe" + b"f" * 50))
    return write_zip(path, members)


def forge_zip(path):
    return write_zip(path, [("mod_MinecraftForge.class", b"\xca\xfe\xba\xbe" + b"f" * 50),
                            ("a.class", b"\xca\xfe\xba\xbe" + b"A" * 120),
                            ("forge/ForgeHooks.class", b"\xca\xfe\xba\xbe" + b"h" * 80)])


def hearthvale_zip(path, languages=("German", "Spanish")):
    top = "Hearthvale/"
    mods = top + "Put in mods folder/"
    members = [(top, b""), (mods, b""),
               (mods + "hearthvale/", b""),
               (mods + "hearthvale/village.txt", b"village data\n"),
               (mods + "hearthvale/languages/", b"")]
    for lang in languages:
        members.append((mods + f"hearthvale/languages/{lang}/", b""))
        members.append((mods + f"hearthvale/languages/{lang}/names.txt", lang.encode() + b"\n"))
    members += [(mods + "hearthvale-custom/", b""),
                (mods + "hearthvale-custom/config-custom.txt",
                 b"// Hearthvale custom configuration\nfallback_language=\nvillage_block_id=510\n"),
                (mods + "hearthvale4.3.2.zip", b"PK\x05\x06" + b"\0" * 18)]
    return write_zip(path, members)
