#!/usr/bin/env python3
"""Screenshots of the page for the software centre: the login and the record screen at the
window's 380 × 520, taken by headless Chromium from the page's own files. A stand-in for the
shell's bridge answers the startup check, so the page shows the screen it would show in the
window. Usage: page_screenshots.py PAGE_DIR OUT_DIR"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 380, 520
# screen -> what the startup check answers
SCREENS = {"login": "false", "record": "true"}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    return struct.unpack(">II", head[16:24])


def main():
    page_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        raise SystemExit("page_screenshots: chromium is needed to draw the page")
    for screen, logged_in in SCREENS.items():
        with tempfile.TemporaryDirectory() as work:
            for name in ("index.html", "styles.css", "main.js"):
                shutil.copy(os.path.join(page_dir, name), work)
            # The bridge is a file of its own, loaded before the page's script: the page's
            # content security policy allows no inline script.
            with open(os.path.join(work, "bridge.js"), "w") as f:
                f.write("window.__TALKO__ = { invoke: (cmd) => Promise.resolve(cmd === 'is_logged_in' ? "
                        f"{logged_in} : []) }};\n")
            index = os.path.join(work, "index.html")
            with open(index, encoding="utf-8") as f:
                html = f.read()
            tag = '<script src="main.js" defer></script>'
            if tag not in html:
                raise SystemExit("page_screenshots: index.html no longer loads main.js as expected")
            with open(index, "w", encoding="utf-8") as f:
                f.write(html.replace(tag, '<script src="bridge.js"></script>\n  ' + tag))
            out = os.path.join(out_dir, f"{screen}.png")
            # Reduced motion: the record dot rests at full size, as a still picture should show it.
            subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                            "--force-prefers-reduced-motion", "--force-device-scale-factor=1",
                            f"--user-data-dir={work}/profile", f"--window-size={WIDTH},{HEIGHT}",
                            "--virtual-time-budget=2000", f"--screenshot={out}", "file://" + index],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            if png_size(out) != (WIDTH, HEIGHT):
                raise SystemExit(f"page_screenshots: {out} is {png_size(out)}, not {WIDTH}x{HEIGHT}")


if __name__ == "__main__":
    main()
