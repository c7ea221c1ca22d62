"""What the Python tests share: running a command, waiting for a condition, and a private
PulseAudio daemon with a speaker and a microphone fed with tones."""
import argparse
import os
import subprocess
import sys
import time


def sh(*cmd, check=True, timeout=60, **kw):
    """Runs cmd and returns its standard output; a failure raises unless check is False."""
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kw)
    if check and r.returncode != 0:
        raise AssertionError(f"{cmd} failed ({r.returncode}): {r.stderr}")
    return r.stdout


def test_args(*required):
    """A test script's required options (its ARGS) and the rest of its command line, as
    unittest.main takes it."""
    parser = argparse.ArgumentParser()
    for name in required:
        parser.add_argument(name, required=True)
    args, rest = parser.parse_known_args()
    return args, [sys.argv[0]] + rest


def wait_for(predicate, what, timeout=60, step=0.2):
    """Calls predicate until it returns something true and returns that; raises after timeout."""
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class SoundServer:
    """A private PulseAudio daemon in $XDG_RUNTIME_DIR: "speaker" is what the computer plays
    (default sink), and "virtmic" the microphone (default source), fed through the "micfeed"
    sink. Each tone (frequency in Hz, or None for silence) plays for `seconds`."""

    def __init__(self, workdir, speaker_hz=440.0, mic_hz=1000.0, seconds=120):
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
        for sink, freq in (("speaker", speaker_hz), ("micfeed", mic_hz)):
            if freq is None:
                continue
            sh("sox", "-n", "-r", "48000", "-c", "2", "-b", "16", os.path.join(workdir, f"{sink}.wav"), "synth",
               str(seconds), "sine", str(freq), "vol", "0.3")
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
