#!/usr/bin/env python3
"""One meeting end to end, with every part real: the built app in an X session, the page in
WebKitGTK, a PulseAudio daemon with a speaker and a microphone fed with tones, and the local
Talko service on https://localhost:8443 (the dev build's address). The test types into the real
page, plays a tone on each source, and checks what the service stored and what the page says.
Also: the texts with the service down and with an expired session, and "Выход" in the tray
during a recording. Run as: isolated_network.sh desktop_session.sh python3 meeting_test.py ..."""
import argparse
import json
import math
import os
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
        self.players = []
        for name, freq, sink in (("speaker", SPEAKER_TONE, "speaker"), ("mic", MIC_TONE, "micfeed")):
            wav = os.path.join(workdir, f"{name}.wav")
            sh("sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "120", "sine", str(freq), "vol", "0.3")
            self.players.append(subprocess.Popen(["paplay", "--latency-msec=20", "-d", sink, wav], env=self.env))
        time.sleep(1.0)  # let the sinks settle before anything records

    def stop(self):
        for p in self.players:
            p.kill()
            p.wait()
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


class MeetingTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-e2e-")
        self.artifacts = os.path.join(ARGS.artifacts, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.sound = SoundServer(self.work)
        self.service = Service(self.work)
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
        self.assertFalse(os.path.exists(self.key_log), "the app wrote a TLS key log")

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
    for name in ("--app", "--service", "--ca", "--artifacts"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
