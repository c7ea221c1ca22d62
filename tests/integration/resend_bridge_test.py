#!/usr/bin/env python3
"""Unsent meetings go again by themselves, through `talko bridge` with a real sound server and the
local service: a meeting stopped while the service is down waits ("ждёт сети") and reaches the
service within 35 s of its stop once the service is back, without a request from the front end;
meetings the service refused (400, 403, 413) are never sent again by themselves.

Run under tests/capture/with_pulse.sh: talko, the service script and the development CA directory
are the arguments."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import unsent_bridge_test  # noqa: E402
from testkit import wait_for  # noqa: E402
from unsent_bridge_test import Failure, ServiceTest, start_bridge, start_service  # noqa: E402



class ResendBridgeTest(ServiceTest):
    def setUp(self):
        super().setUp()
        self.bridge = start_bridge(self.env, self.service.api_base)

    def tearDown(self):
        self.bridge.close()
        super().tearDown()

    def record_and_stop(self):
        self.assertIsNone(self.bridge.call("start_record"))
        time.sleep(1.2)
        return self.bridge.call("stop_record")

    def test_a_meeting_stopped_while_the_service_is_down_arrives_by_itself_and_refusals_stay(self):
        b = self.bridge
        self.assertIsNone(b.call("login", email=self.service.email, password=self.service.password))
        for status in (400, 403, 413):
            self.service.control("/_control/script", {"match": "/api/meetings", "status": status})
            refused = self.record_and_stop()
            self.assertIsInstance(refused, Failure)
            self.assertIn(f"({status} ", refused)

        sessions = self.service.control("/_control/sessions")
        port = self.service.port
        self.service.stop()
        down = self.record_and_stop()
        stopped_at = time.monotonic()
        self.assertTrue(isinstance(down, Failure) and down.startswith("Ошибка загрузки: "), down)
        unsent = b.call("unsent_meetings")
        self.assertEqual([m["state"] for m in unsent], ["failed", "failed", "failed", "waiting"], unsent)
        self.assertEqual(unsent[3]["line"], "ждёт сети")
        self.assertEqual([m["line"] for m in unsent[:3]], [m["error"] for m in unsent[:3]])

        # Back a few seconds later as the same service: its sessions still hold.
        time.sleep(3)
        self.service = start_service(self.service.data, port)
        self.service.control("/_control/sessions", sessions)
        wait_for(lambda: self.service.meetings(), "the waiting meeting to arrive", timeout=35 - (time.monotonic() - stopped_at),
                 step=0.1)
        arrived = time.monotonic() - stopped_at
        self.assertLess(arrived, 35)
        [meeting] = self.service.meetings()
        # Freed once the service's answer is in.
        left = wait_for(lambda: (lambda ms: len(ms) == 3 and ms)(b.call("unsent_meetings")), "the sent one to go", 10,
                        0.05)
        self.assertEqual([m["id"] for m in left], [m["id"] for m in unsent[:3]])
        self.assertEqual({m["state"] for m in left}, {"failed"})
        # Only that one upload reached the restarted service: the refused ones were not tried.
        self.assertEqual(len(self.service.uploads()), 1)
        print(f"arrived {arrived:.1f} s after its stop", file=sys.stderr)


if __name__ == "__main__":
    unsent_bridge_test.run_bridge_tests()
