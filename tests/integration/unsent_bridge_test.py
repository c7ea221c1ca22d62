#!/usr/bin/env python3
"""Unsent meetings through `talko bridge` against the local service and a real sound server: a
failed stop keeps the meeting, send_unsent sends the very file the first attempt sent, discard
frees its memory, a second send of it is refused while one is in flight; and the sleep
inhibitor, taken from a stand-in logind on a private system bus, is held from the recording's
start until its upload ends, and a system bus that never answers costs one recording its
inhibitor, not the next.

Run under tests/capture/with_pulse.sh: talko, the service script, the development CA directory
and the stand-in logind are the arguments."""
import argparse
import base64
import contextlib
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from bridge_client import Bridge, Failure  # noqa: E402
from local_service import LocalService  # noqa: E402
from testkit import wait_for  # noqa: E402

ARGS = None


def start_service(data_dir, port=0):
    """The local service with its control endpoints, on a free port unless one is given."""
    return LocalService(ARGS.service, data_dir, ARGS.cert_dir, port, control=True)


def start_bridge(env, api_base):
    return Bridge(ARGS.talko, api_base, env)


class ServiceTest(unittest.TestCase):
    """A private work folder, the local service with its control endpoints keeping its meetings
    there, and the environment a bridge runs in (no system bus)."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-bridge-")
        self.service = start_service(os.path.join(self.work, "meetings"))
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.work}/no-system-bus")

    def tearDown(self):
        self.service.stop()
        shutil.rmtree(self.work, ignore_errors=True)


def run_bridge_tests(extra=()):
    """Runs the tests of the script that calls it, which takes --talko, --service, --cert-dir and
    the `extra` options."""
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--talko", "--service", "--cert-dir", *extra):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


def wav_part(body):
    """The file part's bytes of a multipart/form-data body."""
    boundary = body.split(b"\r\n", 1)[0]
    for part in body.split(boundary):
        head, _, content = part.partition(b"\r\n\r\n")
        if b'name="file"' in head:
            return content[:-2]  # the line break before the next boundary
    raise AssertionError("no file part")


class UnsentBridgeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-unsent-")
        self.service = start_service(os.path.join(self.work, "meetings"))
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.work}/no-system-bus")
        self.bridge = None

    def tearDown(self):
        if self.bridge:
            self.bridge.close()
        self.service.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def start_bridge(self):
        self.bridge = start_bridge(self.env, self.service.api_base)
        return self.bridge

    def log_in(self):
        self.assertIsNone(self.bridge.call("login", email=self.service.email, password=self.service.password))

    def record(self, seconds):
        self.assertIsNone(self.bridge.call("start_record"))
        time.sleep(seconds)

    def test_service_down_keeps_the_meeting_and_the_resend_stores_the_same_file(self):
        b = self.start_bridge()
        self.log_in()
        self.record(3)
        # The service takes the whole request and hangs up without an answer.
        self.service.control("/_control/script", {"match": "/api/meetings", "drop": "before_answer"})
        stopped = b.call("stop_record")
        self.assertIsInstance(stopped, Failure)
        self.assertTrue(stopped.startswith("Ошибка загрузки: "), stopped)
        [kept] = b.call("unsent_meetings")
        self.assertEqual(kept["error"], stopped)
        self.assertGreater(kept["seconds"], 0.5)  # a sound server may hold back the first second
        first = wav_part(base64.b64decode(self.service.uploads()[0]["body_b64"]))
        self.assertEqual(first[:4], b"RIFF")

        # Down altogether: nothing listens on the port.
        port = self.service.port
        self.service.stop()
        down = b.call("send_unsent", id=kept["id"])
        self.assertTrue(isinstance(down, Failure) and down.startswith("Ошибка загрузки: "), down)
        self.assertEqual(b.call("unsent_meetings"), [dict(kept, error=down)])

        # Back (its sessions did not survive the restart): log in again and send.
        self.service = start_service(self.service.data, port)
        self.log_in()
        meeting = b.call("send_unsent", id=kept["id"])
        self.assertNotIsInstance(meeting, Failure)
        self.assertEqual(self.service.stored(meeting["id"]), first)
        self.assertEqual(b.call("unsent_meetings"), [])
        self.assertEqual(b.call("send_unsent", id=kept["id"]), "Неотправленная встреча не найдена")

    def test_logout_during_the_recording_then_login_and_send(self):
        b = self.start_bridge()
        self.log_in()
        self.record(3)
        self.assertIsNone(b.call("logout"))
        self.assertEqual(b.call("stop_record"), "Сначала войдите в аккаунт")
        # Kept for the account that recorded it: out of sight while nobody is logged in.
        self.assertEqual(b.call("unsent_meetings"), [])
        self.assertEqual(self.service.uploads(), [])
        self.log_in()
        [kept] = b.call("unsent_meetings")
        self.assertEqual(kept["error"], "Сначала войдите в аккаунт")
        meeting = b.call("send_unsent", id=kept["id"])
        self.assertNotIsInstance(meeting, Failure)
        self.assertEqual(len(self.service.uploads()), 1)
        self.assertEqual(self.service.stored(meeting["id"])[:4], b"RIFF")
        self.assertEqual(b.call("unsent_meetings"), [])

    def test_expired_session_keeps_the_meeting_for_the_next_login_which_sends_it(self):
        b = self.start_bridge()
        self.log_in()
        self.record(6)
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 401})
        self.assertEqual(b.call("stop_record"), "Сессия истекла — войдите заново")
        self.assertEqual(self.service.meetings(), [])
        self.log_in()  # the refused session ended; the account's next login sends what it left
        wait_for(lambda: len(self.service.meetings()) == 1, "the kept meeting to go by itself after the login", 10)
        wait_for(lambda: b.call("unsent_meetings") == [], "the sent meeting to be let go", 5)
        self.assertEqual(self.service.stored(self.service.meetings()[0]["id"])[:4], b"RIFF")

    def test_discard_frees_the_meetings_memory(self):
        b = self.start_bridge()
        self.log_in()
        self.record(6)
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 403})
        self.assertIsInstance(b.call("stop_record"), Failure)
        [kept] = b.call("unsent_meetings")
        wav_kb = (44 + 2 * 48000 * kept["seconds"]) / 1024
        time.sleep(0.5)  # the capture threads' last buffers are gone
        before = b.rss_own_kb()
        self.assertIsNone(b.call("discard_unsent", id=kept["id"]))
        freed = before - b.rss_own_kb()
        self.assertGreater(freed, 0.8 * wav_kb, f"{freed} KiB freed of a {wav_kb:.0f} KiB file")
        self.assertEqual(b.call("unsent_meetings"), [])
        self.assertEqual(b.call("discard_unsent", id=kept["id"]), "Неотправленная встреча не найдена")

    def test_a_meeting_never_reaches_another_account(self):
        bob = ("bob@talko.local", "bob-password")
        self.service.control("/_control/account", {"email": bob[0], "password": bob[1]})
        alice = self.service.email
        b = self.start_bridge()

        def switch_to(email, password):
            self.assertIsNone(b.call("logout"))
            self.assertIsNone(b.call("login", email=email, password=password))

        # Alice's upload fails; Bob, logged in after her, neither sees nor sends her meeting. (Refused
        # for good: one that failed for the network would go again by itself once Alice is back.)
        self.log_in()
        self.record(3)
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 403})
        self.assertIsInstance(b.call("stop_record"), Failure)
        [kept] = b.call("unsent_meetings")
        switch_to(*bob)
        self.assertEqual(b.call("unsent_meetings"), [])
        self.assertEqual(b.call("send_unsent", id=kept["id"]), "Неотправленная встреча не найдена")
        self.assertEqual(b.call("discard_unsent", id=kept["id"]), "Неотправленная встреча не найдена")

        # A recording Alice started and Bob stops is kept for her, not uploaded into his account.
        switch_to(alice, self.service.password)
        self.record(3)
        switch_to(*bob)
        self.assertEqual(b.call("stop_record"), "Встреча записана в другом аккаунте — войдите в него, чтобы отправить")
        self.assertEqual(b.call("unsent_meetings"), [])
        self.assertEqual(len(self.service.uploads()), 1)  # Alice's failed one only

        # Bob's own meeting goes into his account.
        self.record(3)
        own = b.call("stop_record")
        self.assertEqual(self.service.account_of(own["id"]), bob[0])

        # Alice, back (her address in capitals), sends both of hers into hers.
        switch_to(alice.upper(), self.service.password)
        held = b.call("unsent_meetings")
        self.assertEqual([m["id"] for m in held], [kept["id"], kept["id"] + 1])
        for m in held:
            meeting = b.call("send_unsent", id=m["id"])
            self.assertNotIsInstance(meeting, Failure)
            self.assertEqual(self.service.account_of(meeting["id"]), alice)
        self.assertEqual(b.call("unsent_meetings"), [])

    def test_a_second_send_of_the_same_meeting_is_refused_while_one_is_in_flight(self):
        b = self.start_bridge()
        self.log_in()
        self.record(3)
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 500})
        self.assertEqual(b.call("stop_record"), "Talko вернула ошибку (500 Internal Server Error)")
        [kept] = b.call("unsent_meetings")
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 201, "delay": 3,
                                                  "json": {"id": "slow"}})
        first = b.send("send_unsent", {"id": kept["id"]})
        # The whole body is out while the service keeps its answer back.
        progress = wait_for(lambda: (p := b.call("upload_progress")) and p["sent"] == p["total"] and p, "progress",
                            step=0.05)
        self.assertGreater(progress["total"], 2 * 48000 * kept["seconds"])
        self.assertEqual(b.call("send_unsent", id=kept["id"]), "Отправка уже идёт")
        self.assertEqual(b.call("discard_unsent", id=kept["id"]), "Отправка уже идёт")
        self.assertFalse(b.answered(first))
        self.assertEqual(b.answer(first), {"id": "slow"})
        self.assertIsNone(b.call("upload_progress"))
        self.assertEqual(len(self.service.uploads()), 2)
        self.assertEqual(b.call("unsent_meetings"), [])

    @contextlib.contextmanager
    def system_bus_with_logind(self):
        """A private system bus with the stand-in logind on it, which the bridge will use; yields
        the bus's socket path and the queue of lines logind prints (what it was asked)."""
        path = f"{self.work}/system_bus"
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address",
                                f"--address=unix:path={path}"], stdout=subprocess.PIPE, text=True)
        logind = None
        try:
            address = bus.stdout.readline().strip()
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
            logind = subprocess.Popen([ARGS.logind], stdout=subprocess.PIPE, text=True,
                                      env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address))
            events = queue.Queue()
            threading.Thread(target=lambda: [events.put(l.strip()) for l in logind.stdout], daemon=True).start()
            self.assertEqual(events.get(timeout=10), "ready")
            yield path, events
        finally:
            for p in (logind, bus):
                if p and p.poll() is None:
                    p.terminate()
                    p.wait(timeout=10)

    def test_sleep_is_held_off_from_the_start_until_the_upload_ends(self):
        with self.system_bus_with_logind() as (_, events):
            b = self.start_bridge()
            self.log_in()
            self.assertRaises(queue.Empty, events.get, timeout=0.5)  # nothing held while idle
            self.record(3)
            self.assertEqual(events.get(timeout=10),
                             "inhibit sleep:idle|Talko|Идёт запись или отправка встречи|block")
            self.service.control("/_control/script", {"match": "/api/meetings", "status": 201, "delay": 2,
                                                      "json": {"id": "m"}})
            stop = b.send("stop_record")
            self.assertRaises(queue.Empty, events.get, timeout=1.0)  # still held while the upload waits
            self.assertFalse(b.answered(stop))
            self.assertEqual(b.answer(stop), {"id": "m"})
            self.assertEqual(events.get(timeout=10), "released")

    def test_a_system_bus_that_never_answers_costs_one_recording_its_inhibitor_not_the_next(self):
        with self.system_bus_with_logind() as (bus_path, events):
            # The first connection is accepted and never answered; later ones reach the bus.
            proxy = StuckFirstConnection(f"{self.work}/stuck_bus", bus_path)
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={proxy.path}"
            try:
                b = self.start_bridge()
                self.log_in()
                self.record(1)
                self.assertIsInstance(b.call("stop_record"), dict)
                wait_for(lambda: proxy.connections == 1, "the inhibitor's first request")
                # Nothing came of it, and the request is given up within its few seconds...
                self.assertRaises(queue.Empty, events.get, timeout=6)
                # ...so the next recording asks again, and is held off from sleeping.
                self.record(1)
                self.assertEqual(events.get(timeout=10),
                                 "inhibit sleep:idle|Talko|Идёт запись или отправка встречи|block")
                self.assertIsInstance(b.call("stop_record"), dict)
                self.assertEqual(events.get(timeout=10), "released")
                self.assertEqual(proxy.connections, 2)
            finally:
                proxy.close()


class StuckFirstConnection:
    """A unix socket at `path` whose first client is accepted and then never answered (a stuck
    system bus); every later client is relayed to the socket `target`."""

    def __init__(self, path, target):
        self.path, self.target = path, target
        self.connections = 0
        self.held = []
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.connections += 1
            if self.connections == 1:
                self.held.append(client)
                continue
            upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            upstream.connect(self.target)
            self.held += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._relay, args=(a, b), daemon=True).start()

    @staticmethod
    def _relay(src, dst):
        # D-Bus passes descriptors (logind's inhibitor) as SCM_RIGHTS: relay them with the bytes.
        while True:
            try:
                data, fds, _, _ = socket.recv_fds(src, 65536, 16)
            except OSError:
                return
            if not data:
                return
            try:
                socket.send_fds(dst, [data], fds) if fds else dst.sendall(data)
            except OSError:
                return
            finally:
                for fd in fds:
                    os.close(fd)

    def close(self):
        self.server.close()
        for s in self.held:
            s.close()


if __name__ == "__main__":
    run_bridge_tests(extra=("--logind",))
