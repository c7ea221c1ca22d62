#!/usr/bin/env python3
"""The `talko` command line: options, exit statuses, and the JSON-lines bridge fed with good,
malformed and oversized requests."""
import json
import subprocess
import sys
import unittest

TALKO = None


def run(args, stdin="", timeout=60):
    return subprocess.run([TALKO] + args, input=stdin, capture_output=True, text=True, timeout=timeout)


class CommandLineTest(unittest.TestCase):
    def test_help_and_version(self):
        r = run(["--help"])
        self.assertEqual(r.returncode, 0)
        for word in ("record", "bridge", "mix", "--api-base", "--ca-file"):
            self.assertIn(word, r.stdout)
        r = run(["--version"])
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "talko 0.1.0"))

    def test_unknown_commands_and_flags_exit_2(self):
        for args in (["--frobnicate"], ["nope"], ["bridge", "--frobnicate"], ["bridge", "--api-base"],
                     ["bridge", "--ca-file", "/nonexistent/ca.pem"], []):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertTrue(r.stderr.strip())


class BridgeTest(unittest.TestCase):
    def bridge(self, lines):
        r = run(["bridge", "--api-base", "https://127.0.0.1:9/api"], stdin="".join(l + "\n" for l in lines))
        self.assertEqual(r.returncode, 0, r.stderr)
        answers = [json.loads(line) for line in r.stdout.splitlines()]
        return answers

    def test_every_request_gets_one_answer_and_bad_ones_get_errors(self):
        huge = '{"id":"huge","cmd":"open_url","args":{"url":"' + "a" * (2 << 20) + '"}}'
        deep = '{"id":"deep","cmd":"is_logged_in","args":' + "[" * 10000 + "]" * 10000 + "}"
        answers = self.bridge([
            '{"id":1,"cmd":"is_logged_in"}',
            "",
            "garbage",
            '{"id":2,"cmd":"Login"}',
            '{"id":3,"cmd":"login","args":{"email":"a@b"}}',
            huge,
            deep,
            '{"id":4,"cmd":"stop_record"}',
            '{"id":5,"cmd":"is_recording","args":{}}',
            '{"id":6,"cmd":"recording_status","args":{}}',
            '{"id":7,"cmd":"recording_status","args":[]}',
        ])
        by_id = {json.dumps(a["id"]): a for a in answers}
        self.assertEqual(len(answers), 10)
        self.assertEqual(by_id["1"], {"id": 1, "ok": True, "value": False})
        self.assertEqual(by_id["2"], {"id": 2, "ok": False, "error": "command Login not found"})
        self.assertFalse(by_id["3"]["ok"])
        self.assertIn("password", by_id["3"]["error"])
        self.assertEqual(by_id["4"], {"id": 4, "ok": False, "error": "Запись не идёт"})
        self.assertEqual(by_id["5"], {"id": 5, "ok": True, "value": False})
        self.assertEqual(by_id["6"], {"id": 6, "ok": True, "value": None})
        self.assertFalse(by_id["7"]["ok"])
        self.assertIn("recording_status", by_id["7"]["error"])
        errors = [a for a in answers if a["id"] is None]
        self.assertEqual(len(errors), 3)  # garbage, huge, deep
        self.assertTrue(all(not a["ok"] and a["error"] for a in errors))

    def test_answer_keys_come_in_the_documented_order(self):
        r = run(["bridge"], stdin='{"id":"x","cmd":"logout"}\n')
        self.assertEqual(r.stdout, '{"id":"x","ok":true,"value":null}\n')


if __name__ == "__main__":
    TALKO = sys.argv.pop(1)
    unittest.main(verbosity=2)
