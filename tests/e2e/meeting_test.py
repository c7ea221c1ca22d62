#!/usr/bin/env python3
"""One meeting end to end, with every part real: the application in an X session, the page in
WebKitGTK, a PulseAudio daemon with a speaker and a microphone fed with tones, and the local
Talko service on https://localhost:8443 (the dev build's address). The test drives and reads the
real page through its own elements (the application built with a console into its page), plays a
tone on each source, and checks what the service stored and what the page says; one check reads
the window by OCR, as a person sees it. Also: the texts with the service down and with an expired
session, quitting during a recording (the tray's "Выход", the close button, Ctrl+Q), which asks
first, and what shows that both sources are heard: the page's live meters and warning, the tray's
recording icon and tooltip (seen by a stand-in tray host), and a desktop notification (received by
a stand-in notification server) when the microphone falls silent while the window is not in front. Run as: isolated_network.sh desktop_session.sh python3 meeting_test.py ..."""
import argparse
import json
import math
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import png_decode  # noqa: E402
import window_probe  # noqa: E402
from local_service import LocalService  # noqa: E402
from testkit import SoundServer, sh, wait_for  # noqa: E402

ARGS = None
SPEAKER_TONE, MIC_TONE = 440.0, 1000.0





def start_service(workdir):
    """The local service on the dev build's address, with its control endpoints."""
    return LocalService(ARGS.service, os.path.join(workdir, "meetings"), os.path.dirname(ARGS.ca), port=8443,
                        control=True)


class App:
    def __init__(self, artifacts, sound):
        self.artifacts = artifacts
        self.proc = subprocess.Popen([ARGS.app], env=sound.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.window = wait_for(lambda: sh("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                          "--name", "Talko", check=False).split()[:1], "the window")[0]
        wait_for(lambda: self.js("return document.readyState === 'complete' && !!window.__TALKO__"), "the page")

    def js(self, body, timeout=30):
        """Runs body as an async function in the page and returns its JSON value."""
        self.proc.stdin.write(" ".join(body.split("\n")) + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise AssertionError(f"the page did not answer: {body}")
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise AssertionError(f"the page's script failed: {answer['error']} in {body}")
        return answer["value"]

    def shown(self, element_id):
        return self.js(f"const e = document.getElementById('{element_id}'); "
                       "return !!e && !e.closest('.hidden') && e.getClientRects().length > 0")

    def text(self, element_id):
        return self.js(f"return document.getElementById('{element_id}').textContent")

    def status_if(self, words):
        """The status line when it holds words, else None."""
        text = self.text("status")
        return text if words in text else None

    def click(self, element_id):
        self.js(f"document.getElementById('{element_id}').click(); return true")

    def log_in(self, email, password):
        self.js(f"document.getElementById('email').value = {json.dumps(email)}; "
                f"document.getElementById('pass').value = {json.dumps(password)}; "
                "document.getElementById('loginBtn').click(); return true")

    def shot(self, name):
        path = os.path.join(self.artifacts, f"{name}.png")
        sh("import", "-window", self.window, path)
        return path

    def read(self, name):
        """What a person sees in the window, read off a screenshot by OCR (twice: grey, and
        thresholded so the red error text reads as well), white space collapsed and lower-cased."""
        path = self.shot(name)
        texts = []
        for extra in ([], ["-threshold", "75%"]):
            big = path + ".ocr.png"
            sh("convert", path, "-resize", "300%", "-colorspace", "gray", *extra, big)
            texts.append(sh("tesseract", big, "-", "-l", "rus+eng", check=False))
            os.remove(big)
        return " ".join(" ".join(texts).split()).lower()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def tone_power(samples, freq, rate=48000):
    """Goertzel power of one frequency over the samples, normalised by their count."""
    k = 2.0 * math.cos(2.0 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(1, len(samples)) ** 2


class BusHelper:
    """A stand-in desktop service on the session bus (the tray host, the notification server):
    runs the program given and collects the lines it prints."""

    def __init__(self, program, ready_word, *args):
        self.out = tempfile.NamedTemporaryFile("r", delete=False)
        self.sink = open(self.out.name, "w")
        self.proc = subprocess.Popen([program, *args], stdout=self.sink)
        wait_for(lambda: ready_word in self.text(), program)

    def text(self):
        with open(self.out.name) as f:
            return f.read()

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.sink.close()
        os.unlink(self.out.name)


ACCENT = (0x4F, 0x46, 0xE5)


def meter_bars(png):
    """The level bars drawn in a screenshot, top to bottom, as (row, left, length): runs of the
    accent colour a few pixels tall in the lower half of the window, each as long as its level,
    that start where the lowest one starts (the meters' tracks share their left edge; the
    timer's digits, also in the accent colour, do not)."""
    width, height, raw = window_probe.pixels(png)
    runs = {}
    for y in range(height // 2, height):
        best = (0, 0)
        x = 0
        while x < width:
            start = x
            while x < width and all(abs(raw[3 * (y * width + x) + i] - ACCENT[i]) <= 24 for i in range(3)):
                x += 1
            if x - start > best[1]:
                best = (start, x - start)
            x += 1
        if best[1] >= 3:
            runs[y] = best
    bars, y = [], 0
    while y < height:
        if y in runs:
            top = y
            while y in runs and abs(runs[y][0] - runs[top][0]) <= 2:
                y += 1
            if 3 <= y - top <= 7:  # the track is 5 px tall; its rounded ends may take a row
                row = top + (y - top) // 2
                bars.append((row, runs[row][0], runs[row][1]))
        y += 1
    return [b for b in bars if abs(b[1] - bars[-1][1]) <= 1] if bars else []


class MeetingTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-e2e-")
        self.artifacts = os.path.join(ARGS.artifacts, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.sound = SoundServer(self.work)
        self.service = start_service(self.work)
        # A key log setting in the environment must not make the app write its TLS secrets.
        self.key_log = os.path.join(self.work, "tls-keys.log")
        self.sound.env["SSLKEYLOGFILE"] = self.key_log
        self.app = App(self.artifacts, self.sound)

    def tearDown(self):
        self.app.stop()
        self.service.stop()
        self.sound.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def log_in_and_record(self, seconds):
        self.app.log_in(self.service.email, self.service.password)
        wait_for(lambda: self.app.shown("startBtn"), "the record screen", 30)
        self.app.shot("1-logged-in")
        self.app.click("startBtn")
        wait_for(lambda: self.app.status_if("Идёт запись"), "the recording indicator")
        self.app.shot("2-recording")
        time.sleep(seconds)

    def test_a_meeting_reaches_the_service_with_both_sources(self):
        # WebKit keeps to the page's content security policy: an inline script and one from the
        # service's origin are refused before they run or are fetched.
        refused = self.app.js("""
            const blocked = [];
            document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));
            const inline = document.createElement('script');
            inline.textContent = 'window.__ran = true;';
            document.head.append(inline);
            const outside = document.createElement('script');
            outside.src = 'https://localhost:8443/app/evil.js';
            const outcome = await new Promise((r) => { outside.onload = () => r('ran'); outside.onerror = () => r('refused');
                                                       document.head.append(outside); });
            await new Promise((r) => setTimeout(r, 100));
            return [outcome, window.__ran === true, blocked];""")
        self.assertEqual(refused, ["refused", False, ["inline", "https://localhost:8443/app/evil.js"]])
        self.log_in_and_record(4)
        self.app.click("stopBtn")
        text = wait_for(lambda: self.app.status_if("Готово"), "the done text", 60)
        self.assertEqual(text, "✓ Готово — встреча у вас в аккаунте.")
        # What a person sees: the same words on the screen, once the window has painted them.
        wait_for(lambda: "готово — встреча у вас в аккаунте" in self.app.read("3-sent"), "the done text on screen", 20)

        meetings = self.service.meetings()
        self.assertEqual(len(meetings), 1, meetings)
        m = meetings[0]
        self.assertEqual((m["file_name"], m["content_type"], m["source"], m["title"]),
                         ("meeting.wav", "audio/wav", "device", "Запись с компьютера"))
        with open(os.path.join(self.service.data, m["id"] + ".wav"), "rb") as f:
            wav = f.read()
        self.assertEqual(wav[:4] + wav[8:16], b"RIFFWAVEfmt ")
        self.assertEqual(struct.unpack("<HHIIHH", wav[20:36]), (1, 1, 48000, 96000, 2, 16))
        n = struct.unpack("<I", wav[40:44])[0] // 2
        self.assertEqual(len(wav), 44 + 2 * n)
        self.assertGreater(n, 48000 * 2, "at least two seconds of audio")
        samples = [s / 32768.0 for s in struct.unpack(f"<{n}h", wav[44:44 + 2 * n])]
        middle = samples[n // 4: 3 * n // 4]
        floor = tone_power(middle, 700.0)
        for freq in (SPEAKER_TONE, MIC_TONE):
            self.assertGreater(tone_power(middle, freq), 100 * floor, f"the {freq:.0f} Hz tone is in the mix")
        self.assertFalse(os.path.exists(self.key_log), "the app wrote a TLS key log")

    def test_service_down_and_expired_session_texts(self):
        self.log_in_and_record(1)
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 401})
        self.app.click("stopBtn")
        # The session is gone: the login screen, with the e-mail kept and why, not a dead end.
        wait_for(lambda: self.app.text("loginStatus") == "Сессия истекла — войдите заново, встреча сохранена"
                 and self.app.shown("loginBtn"), "the login screen after the expired session", 60)
        self.assertEqual(self.app.js("return document.getElementById('email').value"), self.service.email)
        self.app.shot("3-expired")
        self.app.log_in(self.service.email, self.service.password)
        # The account's next login sends what its refused session left, without being asked.
        wait_for(lambda: len(self.service.meetings()) == 1, "the kept meeting sent after the login", 30)
        wait_for(lambda: not self.app.shown("unsent"), "the unsent line to go", 10)

        self.app.click("startBtn")
        wait_for(lambda: self.app.status_if("Идёт запись"), "a second recording")
        time.sleep(1)
        self.service.stop()
        self.app.click("stopBtn")
        text = wait_for(lambda: self.app.status_if("Ошибка загрузки"), "the upload error", 60)
        self.app.shot("5-service-down")
        self.assertTrue(text.startswith("Ошибка загрузки: error sending request for url (https://localhost:8443/"),
                        text)
        self.assertEqual(len(self.service.meetings()), 1, "only the meeting sent after the login")

    def other_windows(self):
        """The app's visible windows other than the main one: the question, when it shows."""
        ids = sh("xdotool", "search", "--onlyvisible", "--pid", str(self.app.proc.pid), check=False).split()
        return [w for w in ids if w != self.app.window]

    def answer_the_question(self, keys, name):
        question = wait_for(self.other_windows, "the question")[0]
        sh("import", "-window", question, os.path.join(self.artifacts, f"{name}.png"))
        sh("xdotool", "windowfocus", "--sync", question)
        sh("xdotool", "key", "--clearmodifiers", *keys)
        wait_for(lambda: self.app.proc.poll() is not None or not self.other_windows(), "the question to go", 15)

    def test_quit_during_a_recording_asks_first(self):
        self.log_in_and_record(1)
        # The tray's "Выход": the question; Enter answers with its default, "Не выходить".
        name = f"org.kde.StatusNotifierItem-{self.app.proc.pid}-1"
        layout = sh("gdbus", "call", "--session", "--dest", name, "--object-path", "/MenuBar",
                    "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        item = layout.split("'label': <'Выход'>")[0].rsplit("<(", 1)[1].split(",")[0]
        sh("gdbus", "call", "--session", "--dest", name, "--object-path", "/MenuBar",
           "--method", "com.canonical.dbusmenu.Event", "--", item, "clicked", "<0>", "0")
        self.answer_the_question(["Return"], "3-tray-question")
        self.assertIsNone(self.app.proc.poll())

        # The window's close button, as a window manager sends it: the same question, same answer.
        sh(ARGS.close_tool, self.app.window)
        self.answer_the_question(["Return"], "4-close-question")
        self.assertIsNone(self.app.proc.poll())
        wait_for(lambda: self.app.status_if("Идёт запись"), "the recording going on")
        self.app.shot("5-still-recording")

        # Ctrl+Q, and "Выйти" (one step right of the default): the app ends with 0, nothing sent.
        sh("xdotool", "windowfocus", "--sync", self.app.window)
        sh("xdotool", "key", "--clearmodifiers", "ctrl+q")
        self.answer_the_question(["Tab", "Return"], "6-quit-question")
        self.assertEqual(self.app.proc.wait(timeout=15), 0)
        time.sleep(1)
        self.assertEqual(self.service.meetings(), [])

    def test_meters_tray_and_notification_show_whether_both_sources_are_heard(self):
        tray = BusHelper(ARGS.watcher, "watching")
        notes = BusHelper(ARGS.notifier, "serving")
        item = f"org.kde.StatusNotifierItem-{self.app.proc.pid}-1"

        def prop(name):
            return sh("gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                      "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)

        def tray_icon():
            m = re.match(r"\(<\[\(32, 32, \[byte (.*)\]\)\]>,\)", prop("IconPixmap").strip())
            return bytes(int(b, 16) for b in m.group(1).split(", ")) if m else None

        def drawn(png):
            """The tray's ARGB bytes for an icon file, decoded by the test itself."""
            with open(png, "rb") as f:
                _, _, rgba = png_decode.decode(f.read())
            return b"".join(bytes([rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]]) for i in range(0, len(rgba), 4))

        def tooltip_seconds():
            m = re.search(r"'Talko — идёт запись (\d\d):(\d\d)'", prop("ToolTip"))
            return int(m.group(1)) * 60 + int(m.group(2)) if m else None

        def two_long_bars(name):
            bars = meter_bars(self.app.shot(name))
            return bars if len(bars) == 2 and all(length >= 90 for _, _, length in bars) else None

        def notified():
            return [line for line in notes.text().splitlines() if line.startswith("notify ")]

        try:
            self.assertEqual(tray_icon(), drawn(ARGS.icon))
            self.log_in_and_record(1)

            # The tray: the recording icon, and a tooltip that counts the recording's time.
            wait_for(lambda: tray_icon() == drawn(ARGS.recording_icon), "the recording icon in the tray")
            self.assertNotEqual(drawn(ARGS.recording_icon), drawn(ARGS.icon))
            first = wait_for(tooltip_seconds, "the recording tooltip")
            time.sleep(2.2)
            self.assertGreaterEqual(tooltip_seconds() - first, 2)
            signals = re.findall(r"^signal \S+ (\w+)$", tray.text(), re.M)
            self.assertIn("NewIcon", signals)
            # The item's title names the state too, for hosts and screen readers that read it.
            self.assertIn("NewTitle", signals)
            self.assertEqual(prop("Title").strip(), "(<'Talko — идёт запись'>,)")
            self.assertGreaterEqual(signals.count("NewToolTip"), 3)

            # Both tones heard: two bars, each most of its 150 px track (the tones peak near -10 dBFS).
            sh("xdotool", "windowfocus", "--sync", self.app.window)
            mic_bar, system_bar = wait_for(lambda: two_long_bars("6-meters-both-heard"), "two full meters", 20)

            # The microphone goes quiet while the window is in front: its meter empties, the page
            # warns, and the desktop is not bothered.
            self.sound.hush("micfeed")
            wait_for(lambda: self.app.shown("micWarn"), "the microphone warning", 15)
            self.assertEqual(self.app.text("micWarn"), "Микрофон не слышно — проверьте, что он включён")
            bars = meter_bars(self.app.shot("7-mic-silent"))
            self.assertEqual([b[0] for b in bars], [system_bar[0]], "only the system meter shows a level")
            self.assertEqual(notified(), [])

            # Heard again: the warning goes and the meter fills.
            self.sound.play("micfeed")
            wait_for(lambda: two_long_bars("8-mic-back"), "the microphone meter back", 20)
            wait_for(lambda: not self.app.shown("micWarn"), "the warning to clear", 15)

            # The window out of sight: the next silence is told once, in Russian, naming the source.
            sh("xdotool", "windowunmap", "--sync", self.app.window)
            self.sound.hush("micfeed")
            wait_for(notified, "a desktop notification", 15)
            time.sleep(2)
            self.assertEqual(notified(), ["notify Talko|Микрофон не слышно|"
                                          "Talko записывает встречу, но микрофон молчит. Проверьте, что он включён."])

            # The recording ends: the tray is as before.
            sh("xdotool", "windowmap", "--sync", self.app.window)
            self.app.click("stopBtn")
            wait_for(lambda: tray_icon() == drawn(ARGS.icon), "the app icon back in the tray", 30)
            self.assertIn("'Talko — запись встреч'", prop("ToolTip"))
            self.assertEqual(prop("Title").strip(), "(<'Talko'>,)")
        finally:
            tray.stop()
            notes.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--app", "--service", "--ca", "--artifacts", "--close-tool", "--watcher", "--notifier", "--icon",
                 "--recording-icon"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
