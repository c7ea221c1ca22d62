"""Drives the private GNOME Shell of gnome_session.sh as a user would: windows are found by the
process that owns them and activated, minimized and brought back through org.gnome.Shell.Eval
(the session runs the shell in unsafe mode for that)."""
import subprocess

from testkit import sh, wait_for


def shell_eval(js):
    """The value of a JavaScript expression run inside GNOME Shell, as the text Eval returns."""
    out = sh("gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
             "--method", "org.gnome.Shell.Eval", js)
    if not out.startswith("(true,"):
        raise RuntimeError(f"GNOME Shell refused {js}: {out}")
    return out[len("(true, '"):-len("')\n")]


def _window_of(pid):
    return f"global.get_window_actors().map((a) => a.meta_window).find((w) => w.get_pid() === {pid})"


def has_window(pid):
    """Whether the process (the one that talks to the compositor) has a window on the desktop."""
    return shell_eval(f"!!{_window_of(pid)}") == "true"


def activate(pid):
    shell_eval(f"Main.activateWindow({_window_of(pid)})")


def minimize(pid):
    shell_eval(f"{_window_of(pid)}.minimize()")


def restore(pid):
    shell_eval(f"{_window_of(pid)}.unminimize(); Main.activateWindow({_window_of(pid)})")


def is_focused(pid):
    return shell_eval(f"{_window_of(pid)}.has_focus()") == "true"


def other_window():
    """A small window of another program, beside ours rather than over it (GNOME places new
    windows in the middle of the monitor); returns its process, which the caller ends."""
    script = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
              "w = Gtk.Window(title='another window'); w.set_default_size(200, 120); "
              "w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()")
    proc = subprocess.Popen(["/usr/bin/python3", "-c", script])
    wait_for(lambda: has_window(proc.pid), "another window")
    shell_eval(f"{_window_of(proc.pid)}.move_frame(true, 1000, 60)")
    return proc


def cover_screen(pid):
    """Grows the process's window over the whole monitor, in front."""
    shell_eval(f"{_window_of(pid)}.maximize(3); Main.activateWindow({_window_of(pid)})")
