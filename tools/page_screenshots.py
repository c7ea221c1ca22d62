#!/usr/bin/env python3
"""Screenshots of the page for the software centre: the login and the record screen at the
window's 380 × 520, taken by headless Chromium from the page's own files. A stand-in for the
shell's bridge answers the startup check, so the page shows the screen it would show in the
window. The page's scripts are ES modules, which Chromium does not load from file:// addresses,
so the files are served from a loopback port for the while. Usage: page_screenshots.py PAGE_DIR
OUT_DIR"""
import functools
import http.server
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

WIDTH, HEIGHT = 380, 520
# screen -> what the startup check answers
SCREENS = {"login": "false", "record": "true"}


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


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
            site = os.path.join(work, "site")
            shutil.copytree(page_dir, site, ignore=shutil.ignore_patterns("package.json"))
            # The stand-in is a script file of its own, run before the page's modules: the page's
            # content security policy allows no inline script.
            with open(os.path.join(site, "screenshot-bridge.js"), "w") as f:
                f.write("window.__TALKO__ = { invoke: (cmd) => Promise.resolve(cmd === 'is_logged_in' ? "
                        f"{logged_in} : []) }};\n")
            index = os.path.join(site, "index.html")
            with open(index, encoding="utf-8") as f:
                html = f.read()
            tag = '<script type="module" src="main.js"></script>'
            if tag not in html:
                raise SystemExit("page_screenshots: index.html no longer loads main.js as expected")
            with open(index, "w", encoding="utf-8") as f:
                f.write(html.replace(tag, '<script src="screenshot-bridge.js"></script>\n  ' + tag))
            out = os.path.join(out_dir, f"{screen}.png")
            handler = functools.partial(QuietHandler, directory=site)
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
            try:
                # Reduced motion: the record dot rests at full size, as a still picture should show it.
                subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                "--force-prefers-reduced-motion", "--force-device-scale-factor=1",
                                f"--user-data-dir={work}/profile", f"--window-size={WIDTH},{HEIGHT}",
                                "--virtual-time-budget=2000", f"--screenshot={out}", url],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            finally:
                server.shutdown()
                server.server_close()
            if png_size(out) != (WIDTH, HEIGHT):
                raise SystemExit(f"page_screenshots: {out} is {png_size(out)}, not {WIDTH}x{HEIGHT}")


if __name__ == "__main__":
    main()
