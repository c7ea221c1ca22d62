#!/usr/bin/env python3
"""`talko record` and the signals a person sends it: Ctrl+C while it logs in ends it at once
(nothing has been recorded yet), Ctrl+C while it records stops the recording and goes on to the
upload. Run as: cli_record_test.py TALKO DEV_SERVICE CA_FILE"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from local_service import LocalService  # noqa: E402

TALKO = SERVICE = CA = None
# No sound server: the recording is silent and ends too short, which is enough to see the stop.
ENV = dict(os.environ, PULSE_SERVER="unix:/nonexistent/talko-test", LANG="C.UTF-8")


def record(api_base, **kw):
    return subprocess.Popen([TALKO, "record", "--api-base", api_base, "--ca-file", CA, "--email", "demo@talko.local",
                             "--password-stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=ENV, **kw)


class SignalsTest(unittest.TestCase):
    def test_ctrl_c_while_the_login_hangs_ends_at_once(self):
        # A server that accepts the connection and never says a word: the TLS handshake waits.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        silent.settimeout(10)
        port = silent.getsockname()[1]
        try:
            p = record(f"https://127.0.0.1:{port}/api")
            p.stdin.write("pw\n")
            p.stdin.flush()
            connection, _ = silent.accept()
            time.sleep(0.3)
            sent = time.time()
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=5)
            self.assertLess(time.time() - sent, 2.0)
            self.assertEqual(p.returncode, 128 + signal.SIGINT, err)
            self.assertIn("talko record: прервано во время входа; ничего не записано", err)
            connection.close()
        finally:
            silent.close()

    def test_ctrl_c_while_recording_stops_and_goes_on_to_the_upload(self):
        work = tempfile.mkdtemp(prefix="talko-cli-")
        service = LocalService(SERVICE, os.path.join(work, "data"), os.path.dirname(CA))
        try:
            p = record(service.api_base)
            p.stdin.write(service.password + "\n")
            p.stdin.flush()
            # Recording starts once the login is through; the stop signal comes after that.
            lines = []
            while not any(l.startswith("Идёт запись.") for l in lines):
                line = p.stderr.readline()
                self.assertTrue(line, "talko record ended before recording: " + "".join(lines))
                lines.append(line)
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=30)
            err = "".join(lines) + err
            self.assertIn("Вход…\n", err)
            self.assertIn("Останавливаю, свожу и отправляю…", err)
            self.assertIn("Запись слишком короткая", err)
            self.assertEqual(p.returncode, 1, err)
        finally:
            service.stop()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    TALKO, SERVICE, CA = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
