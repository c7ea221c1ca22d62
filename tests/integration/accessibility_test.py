#!/usr/bin/python3
"""The built app as a screen reader meets it: through the accessibility bus (AT-SPI) only. The
test finds the login fields by their labels and the "Войти" button, types with AT-SPI's keyboard
and presses buttons with their AT-SPI actions, reaches the record screen, records a meeting
from a PulseAudio daemon playing tones on both sources, reads both meters' names, values and
value texts and the status line, answers the quit question with Escape, and stops and sends the
meeting to the local Talko service. Run as: isolated_network.sh desktop_session.sh
accessibility_test.py ... (Debian's Python: pyatspi is a Debian package)."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from local_service import LocalService  # noqa: E402
from testkit import SoundServer, wait_for  # noqa: E402

import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

ARGS = None
LEVEL_WORDS = ("тишина", "тихо", "нормально", "громко")


def walk(node):
    """The node and everything under it. The page's tree changes while it is read (a screen is
    replaced): a node that went away ends its branch."""
    yield node
    try:
        children = list(node)
    except (GLib.GError, ValueError):  # the object is gone ("no longer exists", a count of -1)
        return
    for child in children:
        if child is not None:
            yield from walk(child)


def find(root, role, name=None):
    """Every showing node of the role under root (with that name, if given)."""
    found = []
    for n in walk(root):
        try:
            if n.getRole() != role or (name is not None and n.name != name):
                continue
            if n.getState().contains(pyatspi.STATE_SHOWING):
                found.append(n)
        except GLib.GError:  # a node that went away while the tree was read
            continue
    return found


def one(root, role, name, timeout=30):
    return wait_for(lambda: (find(root, role, name) or [None])[0], f"a {role} named {name!r}",
                    timeout=timeout)


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def press(node):
    """The node's first action (a button's "press", a link's "jump")."""
    action = node.queryAction()
    assert action.nActions > 0, f"{node.name!r} has no action"
    assert action.doAction(0), f"{node.name!r}: its action failed"


def type_into(node, text):
    node.queryComponent().grabFocus()
    wait_for(lambda: node.getState().contains(pyatspi.STATE_FOCUSED), f"focus in {node.name!r}", timeout=10)
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


# X keysyms of the keys the test presses.
KEYSYMS = {"Escape": 0xFF1B, "Return": 0xFF0D, "q": 0x71}
CONTROL_MASK = 1 << 2


class AccessibilityTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="talko-a11y-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # The accessibility bus of this desktop session; the app and pyatspi find it through the
        # session bus.
        # The launcher starts the bus's daemon and the registry in its own process group, all
        # ended together.
        self.bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.stop_group, self.bus)
        self.service = LocalService(ARGS.service, os.path.join(self.work, "meetings"), port=8443)
        self.addCleanup(self.service.stop)
        self.sound = SoundServer(self.work)
        self.addCleanup(self.sound.stop)
        env = dict(self.sound.env, GTK_MODULES="gail:atk-bridge")
        env.pop("NO_AT_BRIDGE", None)
        self.app = subprocess.Popen([ARGS.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.app)

    @staticmethod
    def stop_group(proc):
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    def application(self):
        def look():
            for a in pyatspi.Registry.getDesktop(0):
                if a is not None and a.name == "ru.talko.desktop":
                    return a
            return None

        return wait_for(look, "the app on the accessibility bus")

    def meter(self, root, name):
        """(value, value text) of the meter named name: WebKit shows a meter as a level bar."""
        node = one(root, pyatspi.ROLE_LEVEL_BAR, name)
        value = node.queryValue()
        return value.currentValue, value.minimumValue, value.maximumValue, value_text(node)

    def test_log_in_record_and_send_through_the_accessibility_bus(self):
        app = self.application()
        frame = one(app, pyatspi.ROLE_FRAME, "Talko — запись встреч")

        # Xvfb runs no window manager, so X gives the keyboard to the window under the pointer:
        # AT-SPI's pointer is moved onto the header, where a click does nothing.
        x, y, _, _ = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(x + 200, y + 30, pyatspi.MOUSE_ABS)
        pyatspi.Registry.generateMouseEvent(x + 200, y + 30, pyatspi.MOUSE_B1C)

        email = one(frame, pyatspi.ROLE_ENTRY, "Email")
        password = one(frame, pyatspi.ROLE_PASSWORD_TEXT, "Пароль")
        one(frame, pyatspi.ROLE_PUSH_BUTTON, "Войти")
        type_into(email, self.service.email)
        wait_for(lambda: text_of(email) == self.service.email, f"the e-mail typed (now {text_of(email)!r})", timeout=10)
        type_into(password, self.service.password)
        # The field shows bullets, one for each character typed.
        wait_for(lambda: password.queryText().characterCount == len(self.service.password), "the password typed",
                 timeout=10)
        # Enter in the password field logs in, as the button does.
        pyatspi.Registry.generateKeyboardEvent(KEYSYMS["Return"], None, pyatspi.KEY_SYM)

        start = one(frame, pyatspi.ROLE_PUSH_BUTTON, "Записать встречу")
        status = one(frame, pyatspi.ROLE_STATUS_BAR, None)
        self.assertEqual(text_of(status), "Готовы записывать встречу")
        self.assertEqual(find(frame, pyatspi.ROLE_PASSWORD_TEXT), [], "the login screen is gone")

        press(start)
        stop = one(frame, pyatspi.ROLE_PUSH_BUTTON, "Остановить и отправить")
        wait_for(lambda: text_of(status) == "Идёт запись… звук с микрофона", "the recording status")
        wait_for(lambda: frame.name == "Talko — идёт запись", "the recording title", timeout=10)

        # Both sources play a tone at -10 dBFS: each meter shows a level and says so in words.
        for source in ("Микрофон", "Звук компьютера"):
            reading = wait_for(lambda: (lambda r: r if r[0] > 0 else None)(self.meter(frame, source)),
                               f"the {source} meter moving")
            value, low, high, text = reading
            self.assertEqual((low, high), (0, 100), source)
            words = re.fullmatch(f"{source}: (.+)", text or "")
            self.assertTrue(words and words.group(1) in LEVEL_WORDS[1:], f"{source}: {reading}")

        # Ctrl+Q asks first while a meeting records; Escape means "Не выходить".
        pyatspi.Registry.generateKeyboardEvent(CONTROL_MASK, None, pyatspi.KEY_LOCKMODIFIERS)
        pyatspi.Registry.generateKeyboardEvent(KEYSYMS["q"], None, pyatspi.KEY_SYM)
        pyatspi.Registry.generateKeyboardEvent(CONTROL_MASK, None, pyatspi.KEY_UNLOCKMODIFIERS)
        question = one(app, pyatspi.ROLE_ALERT, "Выйти из Talko?")
        one(question, pyatspi.ROLE_PUSH_BUTTON, "Не выходить")
        pyatspi.Registry.generateKeyboardEvent(KEYSYMS["Escape"], None, pyatspi.KEY_SYM)
        wait_for(lambda: not find(app, pyatspi.ROLE_ALERT, "Выйти из Talko?"), "the question to close", timeout=10)
        time.sleep(0.5)
        self.assertIsNone(self.app.poll(), "Escape in the quit question ended the app")

        press(stop)
        wait_for(lambda: text_of(status) == "✓ Готово — встреча у вас в аккаунте.", "the meeting sent", timeout=60)
        self.assertEqual(len(self.service.meetings()), 1)
        one(frame, pyatspi.ROLE_PUSH_BUTTON, "Записать встречу")
        wait_for(lambda: frame.name == "Talko — запись встреч", "the idle title")


def value_text(node):
    """A meter's aria-valuetext: AT-SPI's Value.Text where the library has it, else the object
    attribute WebKit also sets."""
    try:
        return node.queryValue().text
    except (AttributeError, NotImplementedError):
        return dict(a.split(":", 1) for a in node.getAttributes() if ":" in a).get("valuetext")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
