#!/usr/bin/env python3
"""Hung logins never hold up a meeting or each other: with four logins waiting on a service that
never answers (every network worker busy), a fifth login still goes out, and `talko bridge`
starts a recording, ends it the moment stop is asked for, and answers the stop. Run as: starved_workers_test.py TALKO"""
import json
import os
import queue
import socket
import subprocess
import sys
import threading
import time
import unittest

TALKO = None


class Bridge:
    def __init__(self, api_base):
        env = dict(os.environ, PULSE_SERVER="unix:/nonexistent/talko-test")
        self.proc = subprocess.Popen([TALKO, "bridge", "--api-base", api_base], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.answers = {}
        # Lines are read on a thread of their own: several answers can arrive in one read, and a
        # wait on the pipe would not see the ones already buffered.
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l) for l in self.proc.stdout], daemon=True).start()

    def send(self, id, cmd, args=None):
        self.proc.stdin.write(json.dumps({"id": id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()

    def answer(self, id, timeout):
        deadline = time.time() + timeout
        while id not in self.answers:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.time()))
            except queue.Empty:
                raise AssertionError(f"no answer to request {id} within {timeout} s") from None
            a = json.loads(line)
            self.answers[a["id"]] = a
        return self.answers[id]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class StarvedWorkersTest(unittest.TestCase):
    def test_four_hung_logins_never_hold_up_a_fifth_or_a_meeting(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(16)
        silent.settimeout(10)
        bridge = Bridge(f"https://127.0.0.1:{silent.getsockname()[1]}/api")
        held = []
        try:
            for i in range(4):
                bridge.send(f"login{i}", "login", {"email": "a@b.c", "password": "pw"})
            for _ in range(4):
                held.append(silent.accept()[0])  # every network worker now waits on a silent peer
            # A fifth login is not queued behind the four: it reaches the peer too.
            bridge.send("login4", "login", {"email": "a@b.c", "password": "pw"})
            held.append(silent.accept()[0])
            bridge.send("start", "start_record")
            self.assertEqual(bridge.answer("start", 10), {"id": "start", "ok": True, "value": None})
            sent = time.time()
            bridge.send("stop", "stop_record")
            bridge.send("rec", "is_recording")
            self.assertEqual(bridge.answer("rec", 2)["value"], False, "the stop did not end the recording at once")
            stop = bridge.answer("stop", 10)
            self.assertLess(time.time() - sent, 10)
            # Nobody logged in: the stop answers, and its meeting waits for a login to be sent.
            self.assertEqual(stop, {"id": "stop", "ok": False, "error": "Сначала войдите в аккаунт"})
            self.assertNotIn("login0", bridge.answers, "the logins were answered, so nothing was starved")
        finally:
            bridge.stop()
            for c in held:
                c.close()
            silent.close()


if __name__ == "__main__":
    TALKO = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
