#!/usr/bin/env python3
"""The unattended part of `tools/run_app.sh --smoke`: what a new user does first, done to the
real app in the private X session run_app.sh made, with the keyboard and the second launch a
desktop shortcut runs. It starts the app, waits for its window, logs in with the demo account,
starts a recording, stops it after 3 s (both with `talko-desktop --toggle-recording`), waits
until the local service has stored the meeting, and quits with Ctrl+Q. Progress shows in the
service's request log and on the sound server (the recording's capture streams); screenshots
are kept. Exit status 0 only when the meeting arrived and the app ended with 0."""
import argparse
import glob
import json
import os
import subprocess
import sys
import time

RECORD_SECONDS = 3


def sh(*cmd, check=True):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    if check and r.returncode != 0:
        raise SystemExit(f"run_app smoke: {' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit(f"run_app smoke: no {what} within {timeout} s")


class Smoke:
    def __init__(self, args):
        self.args = args
        self.log = open(os.path.join(args.shots, "app.log"), "w")
        self.app = subprocess.Popen([args.app], stdout=self.log, stderr=subprocess.STDOUT)

    def step(self, text):
        print(f"run_app smoke: {text}", flush=True)

    def served(self, request, status):
        """Whether the service's log has answered `request` ("POST /api/...") with `status`."""
        with open(self.args.service_log, encoding="utf-8", errors="replace") as f:
            return any(f'"{request} HTTP/1.1" {status}' in line for line in f)

    def capturing(self):
        return "Микрофон" in sh("pactl", "list", "source-outputs", check=False) or \
            "Системный звук" in sh("pactl", "list", "source-outputs", check=False)

    def shot(self, name):
        sh("import", "-window", self.window, os.path.join(self.args.shots, f"{name}.png"), check=False)

    def alive(self):
        if self.app.poll() is not None:
            raise SystemExit(f"run_app smoke: the app ended early with {self.app.returncode}; see {self.log.name}")
        return True

    def toggle(self):
        second = subprocess.run([self.args.app, "--toggle-recording"], capture_output=True, text=True, timeout=30)
        if second.returncode != 0:
            raise SystemExit(f"run_app smoke: the second launch failed ({second.returncode}): {second.stderr}")

    def run(self):
        self.window = wait_for("window", lambda: self.alive() and sh(
            "xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid), "--name", "Talko",
            check=False).split()[:1], 30)[0]
        geometry = sh("xdotool", "getwindowgeometry", self.window)
        self.step(f"the window is up ({' '.join(geometry.split()[-1:])})")

        # The page may still be loading when the window maps: the keys go in again until the
        # service has seen the login. A click on the header gives the window the keyboard (there
        # is no window manager); Tab then reaches the e-mail field, Enter in a field logs in.
        for attempt in range(5):
            self.alive()
            time.sleep(1.0 + attempt)
            sh("xdotool", "mousemove", "--window", self.window, "190", "30", "click", "1")
            sh("xdotool", "key", "--clearmodifiers", "Tab", "ctrl+a")
            sh("xdotool", "type", "--delay", "20", self.args.email)
            sh("xdotool", "key", "--clearmodifiers", "Tab", "ctrl+a")
            sh("xdotool", "type", "--delay", "20", self.args.password)
            sh("xdotool", "key", "--clearmodifiers", "Return")
            try:
                wait_for("login", lambda: self.served("POST /api/auth/login", 200), 10)
                break
            except SystemExit:
                if attempt == 4:
                    raise
        self.step(f"logged in as {self.args.email}")
        time.sleep(1)  # the login's answer reaches the app a moment after the service logs it
        self.shot("1-logged-in")

        self.toggle()
        wait_for("recording (the capture streams on the sound server)", lambda: self.alive() and self.capturing(), 20)
        self.step("recording")
        time.sleep(RECORD_SECONDS)
        self.shot("2-recording")
        self.toggle()
        wait_for("upload", lambda: self.alive() and self.served("POST /api/meetings", 201), 60)
        meetings = wait_for("stored meeting", lambda: glob.glob(os.path.join(self.args.meetings, "*.json")), 10)
        with open(meetings[0], encoding="utf-8") as f:
            meeting = json.load(f)
        self.step(f"the service stored the meeting: {meeting['duration_seconds']} s into {meeting['account']}")
        if len(meetings) != 1 or meeting["account"] != self.args.email or \
                not RECORD_SECONDS - 0.5 <= (meeting["duration_seconds"] or 0) <= RECORD_SECONDS + 5:
            raise SystemExit(f"run_app smoke: not the meeting recorded: {meetings}, {meeting}")
        time.sleep(0.5)
        self.shot("3-sent")

        sh("xdotool", "windowfocus", "--sync", self.window, check=False)
        sh("xdotool", "key", "--clearmodifiers", "ctrl+q")
        status = self.app.wait(timeout=20)
        if status != 0:
            raise SystemExit(f"run_app smoke: the app quit with {status}; see {self.log.name}")
        self.step("quit with status 0: all done")

    def stop(self):
        if self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        self.log.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--app", "--service-log", "--meetings", "--shots", "--email", "--password"):
        p.add_argument(name, required=True)
    smoke = Smoke(p.parse_args())
    try:
        smoke.run()
    finally:
        smoke.stop()


if __name__ == "__main__":
    sys.exit(main())
