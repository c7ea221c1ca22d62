"""What a test can see of the app's window from outside, on either display server.

page_area() measures the page in a screenshot; the Weston helpers read what the app told the
compositor (Weston's protocol log, written by tests/support/wayland_session.sh) and capture the
compositor's output with weston-screenshooter."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import time


def pixels(png):
    """(width, height, packed 8-bit RGB rows) of a screenshot."""
    size = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True)
    width, height = (int(v) for v in size.stdout.split())
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return width, height, raw


def _is_page_background(r, g, b):
    # The page's background is a pale lavender everywhere along its margins; the title bar GTK
    # draws is a neutral grey, shadows and the compositor's background are dark.
    return min(r, g, b) >= 235 and b >= r + 3 and b >= g + 3


def page_area(png):
    """(x, y, width, height) of the page in the screenshot, or None where no page shows. The
    area's four edges must each be page background along most of their length, so a few stray
    pixels of that colour elsewhere cannot pass for a page."""
    width, height, raw = pixels(png)
    rows, cols = [0] * height, [0] * width
    for y in range(height):
        line = raw[y * width * 3:(y + 1) * width * 3]
        for x in range(width):
            if _is_page_background(line[3 * x], line[3 * x + 1], line[3 * x + 2]):
                rows[y] += 1
                cols[x] += 1
    ys = [y for y, n in enumerate(rows) if n]
    xs = [x for x, n in enumerate(cols) if n]
    if not xs:
        return None
    x0, x1, y0, y1 = xs[0], xs[-1], ys[0], ys[-1]

    def share(points):
        points = list(points)
        hits = sum(_is_page_background(*raw[3 * (y * width + x):3 * (y * width + x) + 3]) for x, y in points)
        return hits / len(points)

    edges = [((x, y0) for x in range(x0, x1 + 1)), ((x, y1) for x in range(x0, x1 + 1)),
             ((x0, y) for y in range(y0, y1 + 1)), ((x1, y) for y in range(y0, y1 + 1))]
    if min(share(edge) for edge in edges) < 0.9:
        return None
    return x0, y0, x1 - x0 + 1, y1 - y0 + 1



def weston_screenshot(dest):
    """Captures Weston's whole output into the PNG file dest."""
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["weston-screenshooter"], cwd=work, capture_output=True, timeout=30, check=True)
        shots = glob.glob(os.path.join(work, "*.png"))
        assert len(shots) == 1, shots
        shutil.move(shots[0], dest)
    return dest


class Toplevel:
    """One xdg_toplevel as Weston saw it: what its client last asked for."""

    def __init__(self, client, object_id):
        self.client, self.object_id = client, object_id
        self.title = self.app_id = None
        self.min_size = self.max_size = self.geometry = None
        self.destroyed = False

    def __repr__(self):
        return (f"Toplevel({self.client} @{self.object_id} title={self.title!r} app_id={self.app_id!r} "
                f"min={self.min_size} max={self.max_size} geometry={self.geometry} destroyed={self.destroyed})")


_REQUEST = re.compile(r"\]\[proto\] client (\S+) rq (\w+)@(\d+)\.(\w+)\((.*)\)$")


def weston_toplevels():
    """Every xdg_toplevel in the protocol log so far, in the order they were created."""
    toplevels, by_surface, live = [], {}, {}
    with open(os.environ["TALKO_WESTON_LOG"], encoding="utf-8", errors="replace") as log:
        for line in log:
            m = _REQUEST.search(line.rstrip("\n"))
            if not m:
                continue
            client, interface, oid, request, args = m.groups()
            if interface == "xdg_surface" and request == "get_toplevel":
                toplevel = Toplevel(client, int(re.search(r"xdg_toplevel@(\d+)", args).group(1)))
                toplevels.append(toplevel)
                live[(client, toplevel.object_id)] = toplevel
                by_surface[(client, int(oid))] = toplevel
            elif interface == "xdg_surface" and request == "set_window_geometry":
                toplevel = by_surface.get((client, int(oid)))
                if toplevel:
                    toplevel.geometry = tuple(int(v) for v in args.split(", "))
            elif interface == "xdg_surface" and request == "destroy":
                by_surface.pop((client, int(oid)), None)
            elif interface == "xdg_toplevel" and (client, int(oid)) in live:
                toplevel = live[(client, int(oid))]
                if request == "set_title":
                    toplevel.title = _string(args)
                elif request == "set_app_id":
                    toplevel.app_id = _string(args)
                elif request in ("set_min_size", "set_max_size"):
                    setattr(toplevel, request[4:], tuple(int(v) for v in args.split(", ")))
                elif request == "destroy":
                    toplevel.destroyed = True
                    del live[(client, int(oid))]
    return toplevels


def _string(args):
    # Weston writes string arguments in double quotes, bytes as they are (UTF-8).
    return args[1:-1] if args.startswith('"') and args.endswith('"') else args
