#!/usr/bin/env python3
"""Meetings outlive a crash of `talko bridge`, with a real sound server and the local service:
the computer plays a click a second while a meeting records; the bridge is killed (SIGKILL 20 s
in, or SIGSEGV), and the next launch offers the meeting as saved after the crash, to its own
account only, as long as it had got (at most a second lost), and sends it whole: every click of
the stored file a second apart, none missing. Two meetings waiting unsent when the bridge dies
both come back. A process that is not ours gets nothing from the keeper; a clean end leaves no
keeper and nothing to recover.

Run under tests/capture/with_pulse.sh or with_pipewire.sh: talko, the service script and the
development CA directory are the arguments."""
import os
import signal
import socket
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import unsent_bridge_test  # noqa: E402
from proc_stat import all_processes, proc_stat  # noqa: E402
from testkit import wait_for  # noqa: E402
from unsent_bridge_test import Failure, ServiceTest, start_bridge, start_service  # noqa: E402

SAVED = "Встреча сохранена после сбоя приложения"
PERIOD = 1.0  # seconds from one click to the next


def keepers():
    return {s.pid: s for s in all_processes() if s.name == "talko-keeper"}


def keeper_of(pid):
    return wait_for(lambda: [k for k, s in keepers().items() if s.ppid == pid], "the bridge's keeper", 10, 0.05)[0]


def listening_name(pid):
    """The abstract name a process listens on, without its leading NUL."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        target = os.readlink(f"/proc/{pid}/fd/{fd}")
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open("/proc/net/unix") as f:
        table = f.read().splitlines()[1:]
    for line in table:
        fields = line.split()
        if len(fields) == 8 and fields[6] in inodes and fields[7].startswith("@"):
            return fields[7][1:]
    return None


def click_onsets(path):
    """Where the clicks start in the WAV (s), and its length (s): |x| over a tenth of full scale,
    20 ms apart at least."""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    x = memoryview(frames).cast("h")
    onsets, last = [], -1.0
    for i, v in enumerate(x):
        if abs(v) > 3277 and (not onsets or i / rate - last > 0.3):
            onsets.append(i / rate)
        if abs(v) > 3277:
            last = i / rate
    return onsets, len(x) / rate


class CrashKeeperTest(ServiceTest):
    def setUp(self):
        super().setUp()
        self.bridges = []
        self.player = None

    def tearDown(self):
        if self.player and self.player.poll() is None:
            self.player.kill()
            self.player.wait()
        for b in self.bridges:
            b.close()
        # A keeper this test left holding meetings would wait for the session's end.
        for pid in keepers():
            if proc_stat(pid) and pid in self.keepers_seen:
                os.kill(pid, signal.SIGKILL)
        super().tearDown()

    keepers_seen = set()

    def launch(self):
        b = start_bridge(self.env, self.service.api_base)
        self.bridges.append(b)
        self.keepers_seen.add(keeper_of(b.proc.pid))
        return b

    def log_in(self, b):
        self.assertIsNone(b.call("login", email=self.service.email, password=self.service.password))

    def play_clicks(self):
        path = os.path.join(self.work, "clicks.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "0.005", "sine", "2000",
                        "pad", "0", str(PERIOD - 0.005), "repeat", "59", "vol", "0.5"], check=True)
        self.player = subprocess.Popen(["paplay", "--latency-msec=30", "-d", "speaker", path])
        time.sleep(1.0)  # the sink settles

    def crash(self, b, sig):
        keeper = keeper_of(b.proc.pid)
        os.kill(b.proc.pid, sig)
        b.proc.wait()
        self.assertNotEqual(b.proc.returncode, 0)
        # The keeper outlives it.
        time.sleep(0.3)
        self.assertIsNotNone(proc_stat(keeper), "the keeper died with the app")
        return keeper

    def recovered(self, b):
        """The meetings a new launch offers once logged in, having shown none before."""
        self.assertEqual(b.call("unsent_meetings"), [], "a meeting shown before its account logged in")
        self.log_in(b)
        return b.call("unsent_meetings")

    def stored_wav(self, meeting):
        path = os.path.join(self.work, f"{meeting['id']}.wav")
        with open(path, "wb") as f:
            f.write(self.service.stored(meeting["id"]))
        return path

    def check_recorded_until_the_crash(self, sig, seconds):
        b = self.launch()
        self.log_in(b)
        self.play_clicks()
        self.assertIsNone(b.call("start_record"))
        time.sleep(seconds)
        recorded = b.call("recording_status")["seconds"]
        keeper = self.crash(b, sig)

        again = self.launch()
        offered = self.recovered(again)
        self.assertEqual(len(offered), 1, offered)
        self.assertEqual(offered[0]["error"], SAVED)
        # Up to the last block mixed: at most a second lost.
        self.assertGreaterEqual(offered[0]["seconds"], recorded - 1.0, offered)
        self.assertLessEqual(offered[0]["seconds"], recorded + 0.2, offered)
        # Taken over: the old keeper let go and ended.
        wait_for(lambda: proc_stat(keeper) is None, "the old keeper to end", 10, 0.05)

        meeting = again.call("send_unsent", id=offered[0]["id"])
        self.assertNotIsInstance(meeting, Failure)
        self.assertEqual(again.call("unsent_meetings"), [])
        onsets, length = click_onsets(self.stored_wav(meeting))
        self.assertAlmostEqual(length, offered[0]["seconds"], delta=0.01)
        # Every click from the first the stream delivered (a new record stream may miss its first
        # second or two) to the file's end, each a second after the one before.
        self.assertTrue(onsets and onsets[0] < 3.0, onsets)
        gaps = [round(b - a, 2) for a, b in zip(onsets, onsets[1:])]
        self.assertTrue(all(abs(g - PERIOD) < 0.05 for g in gaps), f"a click missing or doubled: {gaps}")
        self.assertGreater(onsets[-1], length - PERIOD - 0.05, (onsets, length))

    def test_a_meeting_killed_20_s_in_is_offered_by_the_next_launch_and_sent_whole(self):
        self.check_recorded_until_the_crash(signal.SIGKILL, 20)

    def test_a_meeting_survives_a_fault_inside_the_app(self):
        self.check_recorded_until_the_crash(signal.SIGSEGV, 6)

    def test_two_unsent_meetings_survive_a_crash_and_a_stranger_gets_neither(self):
        b = self.launch()
        self.log_in(b)
        self.service.stop()  # both uploads fail: the meetings wait unsent
        waiting = []
        for _ in range(2):
            self.assertIsNone(b.call("start_record"))
            time.sleep(1.5)
            self.assertIsInstance(b.call("stop_record"), Failure)
        waiting = b.call("unsent_meetings")
        self.assertEqual(len(waiting), 2, waiting)
        keeper = self.crash(b, signal.SIGKILL)

        # Another program of the same user connects to the keeper's socket: it is not ours, so
        # the keeper says nothing and keeps the meetings.
        stranger = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        stranger.settimeout(15)
        stranger.connect("\0" + wait_for(lambda: listening_name(keeper), "the keeper's socket", 10, 0.05))
        self.assertEqual(stranger.recv(4096), b"", "the keeper spoke to a stranger")
        stranger.close()
        self.assertIsNotNone(proc_stat(keeper))

        self.service = start_service(os.path.join(self.work, "meetings"), port=self.service.port)
        again = self.launch()
        offered = self.recovered(again)
        self.assertEqual([round(m["seconds"], 3) for m in offered], [round(m["seconds"], 3) for m in waiting])
        self.assertEqual({m["error"] for m in offered}, {SAVED})
        for m in offered:
            self.assertNotIsInstance(again.call("send_unsent", id=m["id"]), Failure)
        self.assertEqual(len(self.service.meetings()), 2)

    def test_a_clean_end_lets_the_keeper_go_with_the_meetings(self):
        b = self.launch()
        self.log_in(b)
        self.service.stop()
        self.assertIsNone(b.call("start_record"))
        time.sleep(1.5)
        self.assertIsInstance(b.call("stop_record"), Failure)
        keeper = keeper_of(b.proc.pid)
        b.close()
        self.assertEqual(b.proc.returncode, 0)
        wait_for(lambda: proc_stat(keeper) is None, "the keeper to end", 10, 0.05)
        self.service = start_service(os.path.join(self.work, "meetings"), port=self.service.port)
        again = self.launch()
        self.log_in(again)
        self.assertEqual(again.call("unsent_meetings"), [])


if __name__ == "__main__":
    unsent_bridge_test.run_bridge_tests()
