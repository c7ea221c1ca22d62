#!/usr/bin/env python3
"""Startup time to the page's first paint, and idle memory (PSS summed over the process and all
its children), of talko-desktop against `chromium --app=` showing the same page, measured side
by side in one run, alternating runs. Prints min/median/max per figure and the ratios.

    tests/support/desktop_session.sh python3 tests/bench/shell/startup_vs_chromium.py \
        --app build/dev/app/talko-desktop --page src [--runs 5] [--idle 5]
"""
import argparse
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from proc_stat import descendants  # noqa: E402


def sh(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30).stdout


def kill_tree(proc):
    """Kills the program and every process under it (web, network, renderer, GPU processes)."""
    for pid in reversed(descendants(proc.pid)):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    proc.wait()


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def painted(window):
    # The logo tile's indigo near the left edge means the page has been laid out and drawn.
    out = sh("import", "-window", window, "-depth", "8", "-crop", "1x200+26+0", "txt:-")
    for line in out.splitlines()[1:]:
        try:
            r, g, b = (int(float(v)) for v in line.split("(")[1].split(")")[0].split(",")[:3])
        except (IndexError, ValueError):
            continue
        if b > r + 40 and b > g + 40:
            return True
    return False


def chromium_profile():
    """A fresh profile folder for one chromium run; the caller removes it."""
    profile = tempfile.mkdtemp(prefix="talko-bench-chromium-")
    # A Russian page in an English browser would get a translation bar above it.
    os.makedirs(os.path.join(profile, "Default"))
    with open(os.path.join(profile, "Default", "Preferences"), "w") as f:
        f.write('{"translate": {"enabled": false}}')
    return profile


def chromium_command(url, profile):
    """`chromium --app=url` in a window of the app's size, software rendering like the app's;
    --test-type keeps the sandbox warning bar off the page."""
    return ["chromium", f"--app={url}", f"--user-data-dir={profile}", "--window-size=380,520",
            "--window-position=0,0", "--no-first-run", "--no-default-browser-check", "--no-sandbox", "--test-type",
            "--disable-gpu", "--password-store=basic", "--disable-features=Translate,TranslateUI", "--lang=ru"]


def measure(cmd, find_window, idle):
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window, deadline = None, t0 + 60
        while time.monotonic() < deadline:
            window = window or find_window(proc.pid)
            if window and painted(window):
                break
            time.sleep(0.01)
        else:
            raise RuntimeError(f"{cmd[0]} never painted")
        first_paint = time.monotonic() - t0
        time.sleep(idle)
        return first_paint, pss_kib(proc.pid) / 1024.0
    finally:
        kill_tree(proc)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--page", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=5.0)
    a = ap.parse_args()

    handler = lambda *h: http.server.SimpleHTTPRequestHandler(*h, directory=a.page)  # noqa: E731
    http.server.SimpleHTTPRequestHandler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"

    def talko_window(pid):
        ids = sh("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "Talko").split()
        return ids[0] if ids else None

    def chromium_window(_pid):
        ids = sh("xdotool", "search", "--onlyvisible", "--class", "Chromium").split()
        return ids[-1] if ids else None

    results = {"talko-desktop": [], "chromium --app": []}
    for _ in range(a.runs):
        results["talko-desktop"].append(measure([a.app], talko_window, a.idle))
        profile = chromium_profile()
        try:
            results["chromium --app"].append(measure(chromium_command(url, profile), chromium_window, a.idle))
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    def row(name, values, unit):
        return f"  {name:16s} min {min(values):8.2f}  median {statistics.median(values):8.2f}  max {max(values):8.2f} {unit}"

    for i, (label, unit) in enumerate((("first paint", "s"), ("idle PSS", "MiB"))):
        print(f"{label} ({a.runs} runs each, alternating):")
        med = {}
        for name, runs in results.items():
            values = [r[i] for r in runs]
            med[name] = statistics.median(values)
            print(row(name, values, unit))
        print(f"  ratio talko-desktop / chromium (medians): {med['talko-desktop'] / med['chromium --app']:.2f}")
    server.shutdown()


if __name__ == "__main__":
    main()
