"""Reads what the window shows: a screenshot, cropped and enlarged, read by tesseract."""
import re
import subprocess


def read_region(png, left, top, width, height, scale=3):
    crop = png + f".{left}_{top}.png"
    subprocess.run(["convert", png, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                    "-resize", f"{scale * 100}%", "-colorspace", "Gray", crop], check=True)
    out = subprocess.run(["tesseract", crop, "-", "--psm", "6"], capture_output=True, text=True,
                         env={"OMP_THREAD_LIMIT": "1", "PATH": "/usr/bin:/bin"})
    return out.stdout


def squash(text):
    """Lower case, no blanks: OCR splits and joins words freely."""
    return re.sub(r"\s+", "", text).lower()


def shows(text, phrase):
    return squash(phrase) in squash(text)


def dark_pixels(png, left, top, width, height, level=128):
    """How many pixels of the region are darker than `level` (0-255): text drawn there."""
    out = subprocess.run(["convert", png, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                          "-colorspace", "Gray", "-depth", "8", "gray:-"], capture_output=True, check=True)
    return sum(1 for b in out.stdout if b < level)


def red_pixels(png, left, top, width, height):
    """How many pixels of the region are clearly reddish (a spell-check underline, even antialiased)."""
    out = subprocess.run(["convert", png, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return sum(1 for i in range(0, len(out) - 2, 3) if out[i] - max(out[i + 1], out[i + 2]) > 80)
