#!/usr/bin/env python3
"""Uploads over a slow link that may go dead, through `talko bridge` against the local service
and a real sound server: the loopback of a network namespace of the test's own is shaped to
1 Mbit/s (about 120 kB/s), as a poor uplink is, and cut by dropping everything on it, as a link
that dies mid-meeting does. The progress bar must follow the bytes the service has received
(not the bytes handed to the system's buffers), with the time left once the rate is known; a
link cut while the body goes out or after it, while the service is still working on its answer,
must end in the connection-lost text within 90 s with the meeting kept, and the meeting must be
sent whole once the link is back.

The test's own control requests to the service come from 127.0.0.2 and bypass the shaping and
the cut. Run as: isolated_network.sh with_pulse.sh python3 throttled_link_test.py --talko TALKO
--service SERVICE --cert-dir DIR"""
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from bridge_client import Bridge, Failure  # noqa: E402
from local_service import LocalService  # noqa: E402
from testkit import test_args, wait_for  # noqa: E402

ARGS = None
RATE = "1mbit"
CONTROL_FROM = "127.0.0.2"
# Within a minute or so of the last sign of life from the service's side (the app's dead-link
# limit is 45 s); the stall and answer limits (2 and 10 minutes) are far beyond it.
DEAD_LINK_NOTICED_WITHIN = 90


def tc(*args):
    subprocess.run(["tc", *args], check=True, capture_output=True, text=True)


class ShapedLoopback:
    """What the app sends the service over lo goes at RATE in packets of a real link's size; the
    service's answers and acknowledgements, and the control connections (to and from
    CONTROL_FROM), go unhindered, as a slow uplink leaves the downlink alone."""

    def __init__(self, service_port):
        # lo's own 64 KiB packets would move the body in half-second lumps at this rate.
        subprocess.run(["ip", "link", "set", "dev", "lo", "mtu", "1500", "gso_max_size", "1500"], check=True)
        tc("qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "10")
        tc("class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", RATE)
        tc("class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", "1000mbit")
        for match in (["ip", "src", f"{CONTROL_FROM}/32"], ["ip", "dst", f"{CONTROL_FROM}/32"],
                      ["ip", "sport", str(service_port), "0xffff"]):
            tc("filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", *match,
               "flowid", "1:20")

    def cut(self):
        """What the app sends the service is dropped without a word (so nothing comes back)."""
        tc("qdisc", "add", "dev", "lo", "parent", "1:10", "handle", "10:", "blackhole")

    def mend(self):
        tc("qdisc", "del", "dev", "lo", "parent", "1:10", "handle", "10:")

    def remove(self):
        subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], capture_output=True)


class ThrottledLinkTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-throttled-")
        self.service = LocalService(ARGS.service, os.path.join(self.work, "meetings"), ARGS.cert_dir, control=True)
        self.link = ShapedLoopback(self.service.port)
        # No system bus: the sleep inhibitor is not what is tested here.
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.work}/no-system-bus")
        self.bridge = Bridge(ARGS.talko, self.service.api_base, env)
        self.assertIsNone(self.bridge.call("login", email=self.service.email, password=self.service.password))
        self.context = ssl.create_default_context(cafile=os.path.join(ARGS.cert_dir, "ca.pem"))
        with open(os.path.join(ARGS.cert_dir, "control-token")) as f:
            self.control_token = f.read().strip()

    def tearDown(self):
        self.bridge.close()
        self.link.remove()
        self.service.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def control(self, path, body=None):
        """A control request on the fast class, from CONTROL_FROM."""
        conn = http.client.HTTPSConnection("localhost", self.service.port, context=self.context, timeout=10,
                                           source_address=(CONTROL_FROM, 0))
        try:
            conn.request("POST" if body is not None else "GET", path,
                         body=json.dumps(body) if body is not None else None,
                         headers={"X-Talko-Control": self.control_token, "Content-Type": "application/json"})
            return json.loads(conn.getresponse().read() or b"null")
        finally:
            conn.close()

    def receiving(self):
        """The bytes of the upload the service is reading now, or None."""
        bodies = [b for b in self.control("/_control/receiving")["receiving"] if b["target"] == "/api/meetings"]
        return bodies[0]["received"] if bodies else None

    def record_and_stop(self, seconds):
        """Records for `seconds` and presses stop: the id of the stop request, whose answer comes
        once the upload has ended."""
        self.assertIsNone(self.bridge.call("start_record"))
        time.sleep(seconds)
        return self.bridge.send("stop_record")

    def test_the_bar_follows_what_the_service_has_received(self):
        stop = self.record_and_stop(10)  # about 960 kB, eight seconds on the link
        samples, left = [], []
        while not self.bridge.answered(stop):
            bar = self.bridge.call("upload_progress")
            received = self.receiving()
            if bar and received is not None:
                samples.append((bar["sent"], received, bar["total"]))
                if "seconds_left" in bar:
                    left.append((bar["total"] - bar["sent"], bar["seconds_left"]))
            time.sleep(0.25)
        self.assertIsInstance(self.bridge.answer(stop), dict, "the upload failed")
        [meeting] = self.service.meetings()
        total = samples[-1][2] if samples else 0
        print(f"figure: {len(samples)} samples of the bar against the service; largest gap "
              f"{max(abs(s - r) for s, r, _ in samples) / max(total, 1):.1%} of {total} bytes; time left "
              f"shown at {len(left)} of them", flush=True)
        self.assertGreaterEqual(len(samples), 10, "too few samples to judge")
        self.assertLess(samples[0][1] / total, 0.3, "the first sample came late")
        self.assertGreater(samples[-1][1] / total, 0.7, "the last sample came early")
        for sent, received, total in samples:
            self.assertLessEqual(abs(sent - received), 0.1 * total, (sent, received, total))
        # The time left, once shown, is that of the link's rate (give or take its bursts).
        self.assertTrue(left, "the time left was never shown")
        for remaining, seconds in left:
            self.assertLessEqual(abs(seconds - remaining / 125_000), 2 + 0.5 * remaining / 125_000,
                                 (remaining, seconds))
        self.assertGreater(meeting["duration_seconds"], 9)

    def test_a_link_cut_mid_body_or_after_it_fails_in_a_minute_and_the_meeting_is_sent_once_back(self):
        # The first meeting's body goes out whole and the service then works on it for longer
        # than the test: the link dies while its answer is awaited.
        self.control("/_control/script", {"match": "/api/meetings", "delay": 300, "status": 201, "json": {}})
        after_body = self.record_and_stop(2)
        wait_for(lambda: any(r["target"] == "/api/meetings" and r["body_length"] > 0
                             for r in self.control("/_control/requests")["requests"]),
                 "the first body to arrive whole", 30)
        # The second one's body is under way when the link dies.
        mid_body = self.record_and_stop(6)
        wait_for(lambda: (lambda p: p and p["sent"] > 0.25 * p["total"])(self.bridge.call("upload_progress")),
                 "the second body to be a quarter out", 30, 0.1)
        self.link.cut()
        cut_at = time.monotonic()
        upload_url = self.service.api_base + "/meetings"
        for name, stop in (("after the body", after_body), ("mid-body", mid_body)):
            outcome = self.bridge.answer(stop, timeout=DEAD_LINK_NOTICED_WITHIN + 10)
            took = time.monotonic() - cut_at
            print(f"figure: the link cut {name} was told after {took:.1f} s", flush=True)
            self.assertEqual(outcome, Failure(f"Ошибка загрузки: error sending request for url ({upload_url})"), name)
            self.assertLess(took, DEAD_LINK_NOTICED_WITHIN, name)
        kept = sorted(self.bridge.call("unsent_meetings"), key=lambda m: m["seconds"])
        self.assertEqual([round(m["seconds"]) for m in kept], [2, 6])

        self.link.mend()
        # The user sends them; once one has gone the app knows the service is back and sends what
        # still waits by itself, so a click may find its meeting already on its way.
        for m in kept:
            answer = self.bridge.call("send_unsent", id=m["id"])
            if answer != Failure("Отправка уже идёт"):
                self.assertIsInstance(answer, dict)
        wait_for(lambda: self.bridge.call("unsent_meetings") == [], "both meetings to be sent", 30)
        stored = sorted(self.service.meetings(), key=lambda m: m["duration_seconds"])
        self.assertEqual([round(m["duration_seconds"]) for m in stored], [2, 6])
        for m, k in zip(stored, kept):
            self.assertAlmostEqual(m["duration_seconds"], k["seconds"], delta=0.01)


if __name__ == "__main__":
    ARGS, argv = test_args("--talko", "--service", "--cert-dir")
    unittest.main(argv=argv, verbosity=2)
