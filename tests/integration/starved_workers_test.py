#!/usr/bin/env python3
"""Hung logins never hold up a meeting or each other: with four logins waiting on a service that
never answers (every network worker busy), a fifth login still goes out, and `talko bridge`
starts a recording, ends it the moment stop is asked for, and answers the stop. Run as: starved_workers_test.py TALKO"""
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from bridge_client import Bridge  # noqa: E402

TALKO = None


def start_bridge(api_base):
    env = dict(os.environ, PULSE_SERVER="unix:/nonexistent/talko-test")
    return Bridge(TALKO, api_base, env, stderr=subprocess.DEVNULL)


class StarvedWorkersTest(unittest.TestCase):
    def test_four_hung_logins_never_hold_up_a_fifth_or_a_meeting(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(16)
        silent.settimeout(10)
        bridge = start_bridge(f"https://127.0.0.1:{silent.getsockname()[1]}/api")
        held = []
        try:
            for i in range(4):
                bridge.send("login", {"email": "a@b.c", "password": "pw"}, f"login{i}")
            for _ in range(4):
                held.append(silent.accept()[0])  # every network worker now waits on a silent peer
            # A fifth login is not queued behind the four: it reaches the peer too.
            bridge.send("login", {"email": "a@b.c", "password": "pw"}, "login4")
            held.append(silent.accept()[0])
            bridge.send("start_record", request_id="start")
            self.assertEqual(bridge.reply("start", 10), {"id": "start", "ok": True, "value": None})
            sent = time.time()
            bridge.send("stop_record", request_id="stop")
            bridge.send("is_recording", request_id="rec")
            self.assertEqual(bridge.reply("rec", 2)["value"], False, "the stop did not end the recording at once")
            stop = bridge.reply("stop", 10)
            self.assertLess(time.time() - sent, 10)
            # Nobody logged in: the stop answers, and its meeting waits for a login to be sent.
            self.assertEqual(stop, {"id": "stop", "ok": False, "error": "Сначала войдите в аккаунт"})
            self.assertNotIn("login0", bridge.answers, "the logins were answered, so nothing was starved")
        finally:
            bridge.kill()
            for c in held:
                c.close()
            silent.close()


if __name__ == "__main__":
    TALKO = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
