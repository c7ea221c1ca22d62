#!/usr/bin/env python3
"""One meeting end to end, with every part real: the built app in an X session, the page in
WebKitGTK, a PulseAudio daemon with a speaker and a microphone fed with tones, and the local
Talko service on https://localhost:8443 (the dev build's address). The test types into the real
page, plays a tone on each source, and checks what the service stored and what the page says.
Also: the texts with the service down and with an expired session, "Выход" in the tray during a
recording, and what shows that both sources are heard: the page's live meters and warning, the
tray's recording icon and tooltip (seen by a stand-in tray host), and a desktop notification
(received by a stand-in notification server) when the microphone falls silent while the window
is not in front. Run as: isolated_network.sh desktop_session.sh python3 meeting_test.py ..."""
import argparse
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import ssl

ARGS = None
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import png_decode  # noqa: E402
import window_probe  # noqa: E402
EMAIL_FIELD, PASSWORD_FIELD, LOGIN_BUTTON = (190, 181), (190, 255), (190, 312)
RECORD_BUTTON = (190, 450)  # the start button, and the stop button in its place
SPEAKER_TONE, MIC_TONE = 440.0, 1000.0


def sh(*cmd, check=True, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)
    if check and r.returncode != 0:
        raise AssertionError(f"{cmd} failed ({r.returncode}): {r.stderr}")
    return r.stdout


def wait_for(predicate, what, timeout=30, step=0.2):
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class SoundServer:
    """A private PulseAudio daemon: "speaker" is what the computer plays (default sink), and
    "virtmic" the microphone (default source), fed through the "micfeed" sink."""

    def __init__(self, workdir):
        self.env = dict(os.environ, XDG_RUNTIME_DIR=os.environ["XDG_RUNTIME_DIR"])
        script = os.path.join(workdir, "pa.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1\n"
                    "load-module module-null-sink sink_name=speaker\n"
                    "load-module module-null-sink sink_name=micfeed\n"
                    "load-module module-remap-source master=micfeed.monitor source_name=virtmic\n"
                    "set-default-sink speaker\nset-default-source virtmic\n")
        sh("pulseaudio", "-D", "--exit-idle-time=-1", "--disallow-exit", "-n", "-F", script,
           f"--log-target=file:{workdir}/pa.log", env=self.env)
        wait_for(lambda: subprocess.run(["pactl", "info"], capture_output=True, env=self.env).returncode == 0,
                 "PulseAudio")
        self.workdir = workdir
        self.players = {}
        for sink, freq in (("speaker", SPEAKER_TONE), ("micfeed", MIC_TONE)):
            sh("sox", "-n", "-r", "48000", "-c", "2", "-b", "16", os.path.join(workdir, f"{sink}.wav"), "synth", "120",
               "sine", str(freq), "vol", "0.3")
            self.play(sink)
        time.sleep(1.0)  # let the sinks settle before anything records

    def play(self, sink):
        """Starts the tone of one sink ("speaker", or "micfeed": what the microphone hears)."""
        self.players[sink] = subprocess.Popen(["paplay", "--latency-msec=20", "-d", sink,
                                               os.path.join(self.workdir, f"{sink}.wav")], env=self.env)

    def hush(self, sink):
        """Stops the tone of one sink: from here it plays digital silence."""
        p = self.players.pop(sink)
        p.kill()
        p.wait()

    def stop(self):
        for sink in list(self.players):
            self.hush(sink)
        subprocess.run(["pulseaudio", "-k"], env=self.env, capture_output=True)


class Service:
    def __init__(self, workdir):
        self.data = os.path.join(workdir, "meetings")
        self.log = open(os.path.join(workdir, "service.log"), "w+")
        self.proc = subprocess.Popen([sys.executable, ARGS.service, "--port", "8443", "--data-dir", self.data,
                                      "--control", "--quiet"], stdout=self.log, stderr=subprocess.STDOUT, text=True)
        text = wait_for(lambda: open(self.log.name).read() if "listening" in open(self.log.name).read() else None,
                        "the local service")
        account = next(l for l in text.splitlines() if l.startswith("demo account:"))
        self.email, self.password = account.split(":", 1)[1].strip().split(" / ")

    def control(self, path, body):
        ctx = ssl.create_default_context(cafile=ARGS.ca)
        req = urllib.request.Request(f"https://localhost:8443{path}", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        urllib.request.urlopen(req, context=ctx, timeout=10).read()

    def meetings(self):
        if not os.path.isdir(self.data):
            return []
        return [json.load(open(os.path.join(self.data, n))) for n in sorted(os.listdir(self.data)) if n.endswith(".json")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class App:
    def __init__(self, artifacts, sound):
        self.artifacts = artifacts
        self.proc = subprocess.Popen([ARGS.app], env=sound.env, stderr=subprocess.DEVNULL)
        self.window = wait_for(lambda: sh("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                          "--name", "Talko", check=False).split()[:1], "the window")[0]
        wait_for(lambda: "войти" in self.read() or "записать" in self.read(), "the page")

    def shot(self, name):
        path = os.path.join(self.artifacts, f"{name}.png")
        sh("import", "-window", self.window, path)
        return path

    def read(self, name="current"):
        """What the page shows, read off a screenshot by OCR (twice: grey, and thresholded so the
        red error text reads as well), white space collapsed and lower-cased."""
        path = self.shot(name)
        texts = []
        for extra in ([], ["-threshold", "75%"]):
            big = path + ".ocr.png"
            sh("convert", path, "-resize", "300%", "-colorspace", "gray", *extra, big)
            texts.append(sh("tesseract", big, "-", "-l", "rus+eng", check=False))
            os.remove(big)
        return " ".join(" ".join(texts).split()).lower()

    def read_if(self, name, word):
        """The page's text when it shows word, else None."""
        text = self.read(name)
        return text if word.lower() in text else None

    def click(self, xy):
        sh("xdotool", "mousemove", "--window", self.window, str(xy[0]), str(xy[1]), "click", "1")

    def type_into(self, xy, text):
        # Pasted rather than typed key by key: synthetic typing drops characters on a busy machine.
        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        clip.stdin.write(text)
        clip.stdin.close()
        try:
            time.sleep(0.3)
            self.click(xy)
            sh("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+v")
            time.sleep(0.5)
        finally:
            clip.kill()
            clip.wait()

    def log_in(self, email, password):
        self.type_into(EMAIL_FIELD, email)
        self.type_into(PASSWORD_FIELD, password)
        self.click(LOGIN_BUTTON)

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

    def __init__(self, program, ready_word):
        self.out = tempfile.NamedTemporaryFile("r", delete=False)
        self.sink = open(self.out.name, "w")
        self.proc = subprocess.Popen([program], stdout=self.sink)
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
        self.service = Service(self.work)
        self.app = App(self.artifacts, self.sound)

    def tearDown(self):
        self.app.stop()
        self.service.stop()
        self.sound.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def log_in_and_record(self, seconds):
        # Input synthesised into a busy X server is sometimes lost; a login that did not take is
        # tried again (the service's account and the app's answer are what is under test).
        for attempt in range(3):
            self.app.log_in(self.service.email, self.service.password)
            try:
                wait_for(lambda: self.app.read_if("1-logged-in", "Записать встречу"), "the record screen", 20)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        self.app.click(RECORD_BUTTON)
        wait_for(lambda: self.app.read_if("2-recording", "Идёт запись"), "the recording indicator")
        time.sleep(seconds)

    def test_a_meeting_reaches_the_service_with_both_sources(self):
        self.log_in_and_record(4)
        self.app.click(RECORD_BUTTON)
        text = wait_for(lambda: self.app.read_if("3-sent", "Готово"), "the done text", 60)
        self.assertIn("готово — встреча у вас в аккаунте", text)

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

    def test_service_down_and_expired_session_texts(self):
        self.log_in_and_record(1)
        self.service.control("/_control/script", {"match": "/api/meetings", "status": 401})
        self.app.click(RECORD_BUTTON)
        wait_for(lambda: self.app.read_if("3-expired", "Сессия истекла"), "the expired-session text", 60)

        self.app.click(RECORD_BUTTON)
        wait_for(lambda: self.app.read_if("4-recording-again", "Идёт запись"), "a second recording")
        time.sleep(1)
        self.service.stop()
        self.app.click(RECORD_BUTTON)
        text = wait_for(lambda: self.app.read_if("5-service-down", "Ошибка загрузки"), "the upload error", 60)
        self.assertIn("error sending request", text)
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
            self.assertGreaterEqual(signals.count("NewToolTip"), 3)

            # Both tones heard: two bars, each most of its 150 px track (the tones peak near -10 dBFS).
            sh("xdotool", "windowfocus", "--sync", self.app.window)
            mic_bar, system_bar = wait_for(lambda: two_long_bars("6-meters-both-heard"), "two full meters", 20)

            # The microphone goes quiet while the window is in front: its meter empties, the page
            # warns, and the desktop is not bothered.
            self.sound.hush("micfeed")
            wait_for(lambda: self.app.read_if("7-mic-silent", "микрофон не слышно"), "the microphone warning", 15)
            bars = meter_bars(os.path.join(self.artifacts, "7-mic-silent.png"))
            self.assertEqual([b[0] for b in bars], [system_bar[0]], "only the system meter shows a level")
            self.assertEqual(notified(), [])

            # Heard again: the warning goes and the meter fills.
            self.sound.play("micfeed")
            wait_for(lambda: two_long_bars("8-mic-back"), "the microphone meter back", 20)
            wait_for(lambda: "не слышно" not in self.app.read("8-mic-back"), "the warning to clear", 15)

            # The window out of sight: the next silence is told once, in Russian, naming the source.
            sh("xdotool", "windowunmap", "--sync", self.app.window)
            self.sound.hush("micfeed")
            wait_for(notified, "a desktop notification", 15)
            time.sleep(2)
            self.assertEqual(notified(), ["notify Talko|Микрофон не слышно|"
                                          "Talko записывает встречу, но микрофон молчит. Проверьте, что он включён."])

            # The recording ends: the tray is as before.
            sh("xdotool", "windowmap", "--sync", self.app.window)
            self.app.click(RECORD_BUTTON)
            wait_for(lambda: tray_icon() == drawn(ARGS.icon), "the app icon back in the tray", 30)
            self.assertIn("'Talko — запись встреч'", prop("ToolTip"))
        finally:
            tray.stop()
            notes.stop()

    def test_quit_from_the_tray_during_a_recording_ends_at_once_and_sends_nothing(self):
        self.log_in_and_record(1)
        name = f"org.kde.StatusNotifierItem-{self.app.proc.pid}-1"
        layout = sh("gdbus", "call", "--session", "--dest", name, "--object-path", "/MenuBar",
                    "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        item = layout.split("'label': <'Выход'>")[0].rsplit("<(", 1)[1].split(",")[0]
        # The app may be gone before the menu's reply reaches the caller: its exit is the answer.
        sh("gdbus", "call", "--session", "--dest", name, "--object-path", "/MenuBar",
           "--method", "com.canonical.dbusmenu.Event", "--", item, "clicked", "<0>", "0", check=False)
        self.assertEqual(self.app.proc.wait(timeout=15), 0)
        time.sleep(1)
        self.assertEqual(self.service.meetings(), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--app", "--service", "--ca", "--artifacts", "--watcher", "--notifier", "--icon", "--recording-icon"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
