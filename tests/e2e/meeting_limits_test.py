#!/usr/bin/env python3
"""A meeting left running, end to end, with the limits built short: the app built with a console
into its page (see meeting_test.py) in an X session, a real PulseAudio with tones on the speaker
and the microphone, the local service on the dev build's port, and a stand-in notification
server on the session bus. Quiet asks on the page and on the desktop, a sound takes the question
away, "Продолжить запись" counts the quiet anew, and more quiet stops the meeting and sends it;
a meeting that reaches its longest is stopped and sent whole. --quiet-app is built with 3 s of
quiet to the question and 4 s more to the stop; --length-app warns at 6 s and stops at 10 s.
Run as: isolated_network.sh desktop_session.sh python3 meeting_limits_test.py ..."""
import argparse
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))
import meeting_test  # noqa: E402
from proc_stat import all_processes  # noqa: E402
from testkit import SoundServer, wait_for  # noqa: E402

ARGS = None
QUESTION = "Похоже, встреча закончилась: 3 секунды тишины"


class MeetingLimitsTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-limits-")
        self.artifacts = os.path.join(ARGS.artifacts, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.sound = SoundServer(self.work)
        self.service = meeting_test.start_service(self.work)
        # A server that reads bodies as markup, as GNOME Shell's does: every body must come escaped.
        self.notes = meeting_test.BusHelper(ARGS.notifier, "serving", "--markup")
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.stop()
        self.notes.stop()
        self.service.stop()
        self.sound.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, app):
        meeting_test.ARGS.app = app
        self.app = meeting_test.App(self.artifacts, self.sound)
        self.app.log_in(self.service.email, self.service.password)
        wait_for(lambda: self.app.shown("startBtn"), "the record screen", 30)
        self.app.click("startBtn")
        wait_for(lambda: self.app.status_if("Идёт запись"), "the recording")
        return time.monotonic()

    def notified(self):
        """The notifications about the meeting (a silent microphone is told of apart)."""
        lines = [line.split("|", 1)[1] for line in self.notes.text().splitlines() if line.startswith("notify ")]
        return [line for line in lines if not line.startswith("Микрофон")]

    def asked(self):
        return self.app.shown("quietAsk")

    def hush(self):
        self.sound.hush("speaker")
        self.sound.hush("micfeed")
        return time.monotonic()

    def test_quiet_asks_a_sound_or_go_on_counts_anew_and_more_quiet_stops_and_sends(self):
        self.start(ARGS.quiet_app)
        time.sleep(2)
        self.assertFalse(self.asked(), "asked while both tones play")

        quiet_from = self.hush()
        wait_for(self.asked, "the question on the page", 15)
        self.assertGreater(time.monotonic() - quiet_from, 2.5, "asked before 3 s of quiet")
        self.assertEqual(self.app.text("quietText"), QUESTION)
        wait_for(self.notified, "the question on the desktop", 5)
        self.assertEqual(self.notified(), [QUESTION + "|Запись ещё идёт. Остановите её в окне Talko или продолжите."])
        self.app.shot("1-asked")

        # The microphone heard again: the question goes, and the quiet counts from the sound.
        self.sound.play("micfeed")
        wait_for(lambda: not self.asked(), "the question to go with a sound", 10)
        time.sleep(1)
        self.sound.hush("micfeed")
        wait_for(self.asked, "the question after the sound", 15)
        self.assertEqual(len(self.notified()), 2, "each new question is told once")

        # "Продолжить запись": the quiet counts anew from the click, not from the last sound.
        self.app.click("quietKeepBtn")
        kept_at = time.monotonic()
        wait_for(lambda: not self.asked(), "the question to go with 'Продолжить запись'", 10)
        wait_for(self.asked, "the question after 'Продолжить запись'", 15)
        self.assertGreater(time.monotonic() - kept_at, 2.5)
        asked_at = time.monotonic()

        # 4 s more of quiet: the app stops and sends as the stop button does, and says so.
        done = wait_for(lambda: self.app.status_if("Готово"), "the automatic stop and send", 30)
        self.assertEqual(done, "✓ Готово — встреча у вас в аккаунте.")
        self.assertGreater(time.monotonic() - asked_at, 3.0, "stopped before 4 s more of quiet")
        self.assertTrue(self.app.shown("startBtn"))
        self.app.shot("2-stopped")
        wait_for(lambda: len(self.notified()) == 4, "the stop on the desktop", 10)
        self.assertEqual(self.notified()[3],
                         "Запись остановлена после 7 секунд тишины и отправлена|Встреча у вас в аккаунте Talko.")
        [meeting] = self.service.meetings()
        self.assertGreater(meeting["duration_seconds"], 14)

    def test_at_its_longest_a_meeting_is_warned_of_then_stopped_and_sent_whole(self):
        self.start(ARGS.length_app)
        wait_for(self.notified, "the length warning", 15)
        self.assertEqual(self.notified()[0], "Запись идёт уже 6 секунд|Когда запись дойдёт до 10 с, Talko "
                                             "остановит её и отправит: длиннее файл записи не бывает.")
        done = wait_for(lambda: self.app.status_if("Готово"), "the stop at the longest", 30)
        self.assertEqual(done, "✓ Готово — встреча у вас в аккаунте.")
        wait_for(lambda: len(self.notified()) == 2, "the stop on the desktop", 10)
        self.assertEqual(self.notified()[1], "Запись остановлена: достигнута максимальная длина 10 с|"
                                             "Встреча отправлена в Talko.")
        [meeting] = self.service.meetings()
        self.assertAlmostEqual(meeting["duration_seconds"], 10.0, delta=0.5)
        self.assertFalse(self.asked(), "the tones never let the quiet ask")

    def test_a_hung_page_holds_no_automatic_stop_back(self):
        started = self.start(ARGS.length_app)
        # The upload is sent on to a long path full of markup, where the connection drops: the
        # meeting stays unsent, and its error text names that address.
        path = "/api/<b>bold</b><i>it</i>&amp;x" + "a" * 60_000
        self.service.control("/_control/script", {"answers": [
            {"match": "/api/meetings", "status": 307, "headers": [["Location", path]]},
            {"match": "/api/", "drop": "before_answer"}]})
        time.sleep(2)
        # The page's web process stops dead, as a hung one does; the app stops the meeting at
        # its longest all the same, a deadline after the page should have started the stop.
        pages = [p.pid for p in all_processes() if p.ppid == self.app.proc.pid and p.name.startswith("WebKitWebProces")]
        self.assertTrue(pages, "no web process")
        for pid in pages:
            os.kill(pid, signal.SIGSTOP)
        try:
            wait_for(lambda: len(self.notified()) == 2, "the stop on the desktop while the page hangs", 25)
            self.assertLess(time.monotonic() - started, 10 + 2.5 + 5, "the stop waited for the page")
        finally:
            for pid in pages:
                os.kill(pid, signal.SIGCONT)
        error = ("Ошибка загрузки: error sending request for url (https://localhost:8443/api/"
                 "&lt;b&gt;bold&lt;/b&gt;&lt;i&gt;it&lt;/i&gt;&amp;amp;x" + "a" * 33 + "…)")
        self.assertEqual(self.notified()[1], "Запись остановлена: достигнута максимальная длина 10 с|"
                                             + error + " — встреча осталась неотправленной")
        # Running again, the page shows what became of the meeting, and stops nothing more.
        shown = wait_for(lambda: self.app.status_if("Ошибка загрузки"), "the outcome on the page", 15)
        self.assertTrue(shown.startswith("Ошибка загрузки: error sending request for url (https://localhost:8443/api/"
                                         "<b>bold</b><i>it</i>&amp;x"), shown)
        self.assertTrue(self.app.shown("startBtn"))
        # Lost for the network: it waits to go again by itself.
        wait_for(lambda: self.app.text("unsentText") == "Не отправлено: 1 — ждёт сети", "the meeting kept", 10)
        self.assertEqual(len(self.service.uploads()), 1, "the meeting was stopped and sent twice")
        self.assertEqual(self.service.meetings(), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--quiet-app", "--length-app", "--service", "--ca", "--artifacts", "--notifier"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    meeting_test.ARGS = argparse.Namespace(app=None, service=ARGS.service, ca=ARGS.ca)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
