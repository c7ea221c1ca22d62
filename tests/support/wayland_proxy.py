"""A pass-through between a Wayland client and the compositor that can add an event of the
compositor's own: xdg_toplevel.close, which a compositor sends when the user closes a window
through it (a keyboard shortcut, a window list). Weston's headless backend has no seat, so no
user can do that there; this sends the very same bytes. Everything else, file descriptors
included, passes unchanged in both directions, for every connection the client's processes
open (the web view's helper processes connect too)."""
import os
import socket
import struct
import threading

XDG_TOPLEVEL_CLOSE = 1  # event opcode in xdg-shell


class _Link:
    def __init__(self, client, upstream):
        self.client = client
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.connect(upstream)
        self.lock = threading.Lock()  # one writer at a time towards the client
        threading.Thread(target=self._requests, daemon=True).start()
        threading.Thread(target=self._events, daemon=True).start()

    def _requests(self):
        try:
            while True:
                data, fds, _, _ = socket.recv_fds(self.client, 65536, 28)
                if not data:
                    break
                socket.send_fds(self.server, [data], fds)
                for fd in fds:
                    os.close(fd)
        except OSError:
            pass
        self.shut()

    def _events(self):
        # Events pass on whole messages only, so an added one never lands inside another.
        pending, pending_fds = b"", []
        try:
            while True:
                data, fds, _, _ = socket.recv_fds(self.server, 65536, 28)
                if not data:
                    break
                pending += data
                pending_fds += fds
                whole = 0
                while len(pending) - whole >= 8:
                    size = struct.unpack_from("<I", pending, whole + 4)[0] >> 16
                    if size < 8 or len(pending) - whole < size:
                        break
                    whole += size
                if not whole:
                    continue
                with self.lock:
                    socket.send_fds(self.client, [pending[:whole]], pending_fds)
                pending = pending[whole:]
                for fd in pending_fds:
                    os.close(fd)
                pending_fds = []
        except OSError:
            pass
        self.shut()

    def send(self, message):
        with self.lock:
            self.client.sendall(message)

    def shut(self):
        for s in (self.client, self.server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class WaylandProxy:
    def __init__(self, name):
        """Listens on $XDG_RUNTIME_DIR/name; clients started with WAYLAND_DISPLAY=name go
        through it to the compositor at $WAYLAND_DISPLAY."""
        runtime = os.environ["XDG_RUNTIME_DIR"]
        self.name = name
        self.path = os.path.join(runtime, name)
        self.upstream = os.path.join(runtime, os.environ["WAYLAND_DISPLAY"])
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(8)
        self.links = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            while True:
                client, _ = self.listener.accept()
                self.links.append(_Link(client, self.upstream))
        except OSError:
            pass

    def send_close(self, toplevel_id):
        """Sends xdg_toplevel.close for toplevel_id on the first connection, the one of the
        process that started first (the app itself, before any helper it spawns)."""
        self.links[0].send(struct.pack("<II", toplevel_id, (8 << 16) | XDG_TOPLEVEL_CLOSE))

    def close(self):
        self.listener.close()
        os.unlink(self.path)
        for link in self.links:
            link.shut()
