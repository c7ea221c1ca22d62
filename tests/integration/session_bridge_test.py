#!/usr/bin/env python3
"""No dead ends at the login, through `talko bridge` against the local service and a real sound
server: a session the service refuses (401 to an upload) ends on the app's side with the login
screen's words for it and the meeting kept for the account's next login; a login to a service
that does not answer gives up after 30 s with the time-out text, and one the user gives up ends
at once. Run under tests/capture/with_pulse.sh: talko, the service script and the development
CA directory are the arguments."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from bridge_client import Bridge, Failure  # noqa: E402
from local_service import LocalService  # noqa: E402
from testkit import test_args, wait_for  # noqa: E402

ARGS = None
EXPIRED = "Сессия истекла — войдите заново"
NOTICE = "Сессия истекла — войдите заново, встреча сохранена"


class SessionBridgeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-session-")
        self.service = LocalService(ARGS.service, os.path.join(self.work, "meetings"), ARGS.cert_dir, control=True)
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.work}/no-system-bus")
        self.bridge = Bridge(ARGS.talko, self.service.api_base, env)
        self.login_url = self.service.api_base + "/auth/login"

    def tearDown(self):
        self.bridge.close()
        self.service.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def log_in(self):
        self.assertIsNone(self.bridge.call("login", email=self.service.email, password=self.service.password))

    def logins_seen(self):
        return [r for r in self.service.control("/_control/requests")["requests"] if r["target"] == "/api/auth/login"]

    def test_a_refused_session_ends_and_its_meeting_waits_for_the_next_login(self):
        # A login the service never answers, beside everything else: given up after 30 s.
        self.service.control("/_control/script", {"match": "/api/auth/login", "delay": 120, "body": "{}"})
        hung = self.bridge.send("login", {"email": self.service.email, "password": self.service.password})
        hung_at = time.monotonic()
        wait_for(self.logins_seen, "the hung login to reach the service", 10)

        self.log_in()
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 401, "json": {"error": "expired"}})
        self.assertIsNone(self.bridge.call("start_record"))
        time.sleep(1.5)
        self.assertEqual(self.bridge.call("stop_record"), Failure(EXPIRED))
        self.assertFalse(self.bridge.call("is_logged_in"))
        self.assertEqual(self.bridge.call("session_notice"), NOTICE)
        self.assertEqual(self.bridge.call("unsent_meetings"), [], "logged out, the meeting is out of sight")

        self.log_in()
        self.assertIsNone(self.bridge.call("session_notice"))
        # The account's next login sends what its refused session left, without being asked.
        wait_for(self.service.meetings, "the kept meeting to go by itself after the login", 10)
        [stored] = self.service.meetings()
        self.assertAlmostEqual(stored["duration_seconds"], 1.5, delta=0.5)
        wait_for(lambda: self.bridge.call("unsent_meetings") == [], "the sent meeting to be let go", 5)

        outcome = self.bridge.answer(hung, timeout=45)
        took = time.monotonic() - hung_at
        print(f"figure: the hung login gave up after {took:.1f} s", flush=True)
        self.assertEqual(outcome, Failure(f"Нет связи с Talko: operation timed out for url ({self.login_url})"))
        self.assertGreaterEqual(took, 29)
        self.assertLess(took, 35)
        self.assertTrue(self.bridge.call("is_logged_in"), "the failed login ended the session that was held")

    def test_a_login_given_up_ends_at_once(self):
        self.service.control("/_control/script", {"match": "/api/auth/login", "delay": 120, "body": "{}"})
        hung = self.bridge.send("login", {"email": self.service.email, "password": self.service.password})
        wait_for(self.logins_seen, "the login to reach the service", 10)
        cancelled_at = time.monotonic()
        self.assertIsNone(self.bridge.call("cancel_login"))
        self.assertEqual(self.bridge.answer(hung, timeout=10),
                         Failure(f"Нет связи с Talko: operation cancelled for url ({self.login_url})"))
        self.assertLess(time.monotonic() - cancelled_at, 3)
        self.assertFalse(self.bridge.call("is_logged_in"))
        # The next login is not touched by the cancel.
        self.log_in()


if __name__ == "__main__":
    ARGS, argv = test_args("--talko", "--service", "--cert-dir")
    unittest.main(argv=argv, verbosity=2)
