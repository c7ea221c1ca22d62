#!/usr/bin/env python3
"""A meeting left running under the command line, with the limits built short, against a real
sound server and the local service: `talko bridge` stops and sends a meeting at the quiet stop
and at its longest as the window does, tells why on stderr, and a send that fails keeps the
meeting; `talko record` stops at its longest without Enter. --quiet-talko asks after 2 s of
quiet and stops 2 s later; --length-talko warns at 3 s and stops at 5 s. The sound server's
speaker and microphone play nothing, so a meeting is quiet from its start.

Run under tests/capture/with_pulse.sh: the two builds, the service script and the development
CA directory are the arguments."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from bridge_client import Bridge  # noqa: E402
from local_service import LocalService  # noqa: E402
from testkit import wait_for  # noqa: E402

ARGS = None


class MeetingLimitsBridgeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-limits-")
        self.service = LocalService(ARGS.service, os.path.join(self.work, "meetings"), ARGS.cert_dir, control=True)
        # No logind to ask for a sleep inhibitor: nothing waits on a system bus.
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.work}/no-system-bus")
        self.stderr_path = os.path.join(self.work, "stderr.txt")
        self.stderr = open(self.stderr_path, "w")
        self.bridge = None

    def tearDown(self):
        if self.bridge:
            self.bridge.close()
        self.stderr.close()
        subprocess.run(["pactl", "set-default-source", "virtmic"], check=True)
        self.service.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def told(self):
        """What the program said on stderr, line by line."""
        with open(self.stderr_path, encoding="utf-8") as f:
            return self.without_reports(f.read())

    def without_reports(self, err):
        """The lines of stderr, after checking that no sanitizer reported anything there: the
        program ends with _Exit, which leaves ThreadSanitizer no exit status to fail with."""
        self.assertNotIn("Sanitizer", err)
        return err.splitlines()

    def record_with_bridge(self, talko):
        """Logs in and starts a meeting; answers when it started (monotonic seconds)."""
        self.bridge = Bridge(talko, self.service.api_base, self.env, stderr=self.stderr)
        self.assertIsNone(self.bridge.call("login", email=self.service.email, password=self.service.password))
        self.assertIsNone(self.bridge.call("start_record"))
        return time.monotonic()

    def watch_until_stopped(self, limit):
        """recording_status, looked at ten times a second until the meeting is over: every status
        seen, with the seconds since the first look."""
        seen, first = [], time.monotonic()
        while time.monotonic() - first < limit:
            status = self.bridge.call("recording_status")
            if status is None:
                return seen
            seen.append((time.monotonic() - first, status))
            time.sleep(0.1)
        self.fail(f"still recording after {limit} s")

    def test_quiet_asks_then_stops_and_sends_the_meeting(self):
        # No microphone at all (the default source is an output's monitor): told as none found.
        subprocess.run(["pactl", "set-default-source", "speaker.monitor"], check=True)
        self.record_with_bridge(ARGS.quiet_talko)
        seen = self.watch_until_stopped(30)
        asked = [t for t, s in seen if s["quiet_prompt"]]
        self.assertTrue(asked, "never asked whether the meeting is over")
        self.assertGreater(seen[[t for t, _ in seen].index(asked[0])][1]["seconds"], 1.9)
        self.assertEqual({s["quiet_question"] for t, s in seen if s["quiet_prompt"]},
                         {"Похоже, встреча закончилась: 2 секунды тишины"})
        self.assertGreater(seen[-1][1]["seconds"], 3.5, "stopped before 2 s more of quiet")
        self.assertEqual(seen[-1][1]["mic"]["warning"], "Микрофон не найден — запись идёт без него")

        meeting = wait_for(lambda: self.service.meetings(), "the meeting at the service", 30)[0]
        self.assertAlmostEqual(meeting["duration_seconds"], 4.0, delta=0.6)
        self.assertEqual(self.bridge.call("unsent_meetings"), [])
        self.bridge.close()
        told = self.told()
        self.assertIn("talko bridge: Микрофон не найден", told)
        self.assertIn("talko bridge: Похоже, встреча закончилась: 2 секунды тишины", told)
        self.assertEqual(told[-1],
                         "talko bridge: Запись остановлена после 4 секунд тишины и отправлена — "
                         "Встреча у вас в аккаунте Talko.")

    def test_at_its_longest_a_meeting_is_stopped_whole_and_a_failed_send_keeps_it(self):
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 503})
        self.record_with_bridge(ARGS.length_talko)
        seen = self.watch_until_stopped(30)
        self.assertGreater(seen[-1][1]["seconds"], 4.5, "stopped before its longest")
        self.assertFalse(any(s["quiet_prompt"] for _, s in seen))

        # The service refused it: the meeting is kept, whole, and goes once sent again.
        [kept] = wait_for(lambda: self.bridge.call("unsent_meetings"), "the kept meeting", 30)
        self.assertEqual(kept["error"], "Talko вернула ошибку (503 Service Unavailable)")
        self.assertAlmostEqual(kept["seconds"], 5.0, delta=0.5)
        sent = self.bridge.call("send_unsent", id=kept["id"])
        [meeting] = self.service.meetings()
        self.assertEqual(sent["id"], meeting["id"])
        self.assertAlmostEqual(meeting["duration_seconds"], 5.0, delta=0.5)
        self.bridge.close()
        told = self.told()
        self.assertIn("talko bridge: Запись идёт уже 3 секунды", told)
        self.assertEqual(told[-1],
                         "talko bridge: Запись остановлена: достигнута максимальная длина 5 с — "
                         "Talko вернула ошибку (503 Service Unavailable) — встреча осталась неотправленной")

    def test_talko_record_stops_at_its_longest_without_enter(self):
        longest = "talko record: Запись остановлена: достигнута максимальная длина 5 с — "
        # What the service answers → exit status, and the last line: nothing outlives talko
        # record, so a meeting it could not send is not told as kept.
        cases = [(None, 0, longest + "Встреча отправлена в Talko."),
                 (503, 1, longest + "Talko вернула ошибку (503 Service Unavailable)")]
        for refused, status, last in cases:
            with self.subTest(refused=refused):
                if refused:
                    self.service.control("/_control/script", {"match": "/api/meetings", "status": refused})
                before = len(self.service.meetings())
                record = subprocess.Popen(
                    [ARGS.length_talko, "record", "--api-base", self.service.api_base, "--email", self.service.email,
                     "--password-stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    text=True, env=self.env)
                # The password, and then the input stays open: only the longest length can end it.
                record.stdin.write(self.service.password + "\n")
                record.stdin.flush()
                try:
                    record.wait(timeout=40)
                finally:
                    record.stdin.close()
                out, err = record.stdout.read(), record.stderr.read()
                record.stdout.close()
                record.stderr.close()
                self.assertEqual(record.returncode, status, err)
                told = self.without_reports(err)
                self.assertIn("talko record: Запись идёт уже 3 секунды", told)
                self.assertEqual(told[-1], last)
                self.assertNotIn("Готово", err, "the stop is told once, as the watch words it")
                meetings = self.service.meetings()
                self.assertEqual(len(meetings), before + (0 if refused else 1))
                if not refused:
                    self.assertIn(meetings[-1]["id"], out)
                    self.assertAlmostEqual(meetings[-1]["duration_seconds"], 5.0, delta=0.5)

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--quiet-talko", "--length-talko", "--service", "--cert-dir"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
