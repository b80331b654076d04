"""Every way the program ends: while it listens to speech, each ends the run
and the process cleanly, round after round; with keys typed just before it
into a long script, each keeps every one of them."""

import signal
import subprocess
import unittest

import test_voice
from harness import DEADLINE, Desktop, DesktopTestCase, Program, install_test_model, wait_until
from test_menu import open_menu_items

ROUNDS = 3


def press(keys):
    def quit_by(session):
        session.desktop.xdotool("windowactivate", "--sync", session.app.window)
        session.desktop.xdotool("key", keys)
    return quit_by


def send(signal_number):
    return lambda session: session.app.process.send_signal(signal_number)


def choose(label):
    def quit_by(session):
        # Opened by its key, which waits behind the typed keys: WebKit hands a click
        # to the page before the keys it still holds, which would then land where it put the caret.
        session.desktop.xdotool("key", "Menu")
        items = {i["label"]: i for i in wait_until(lambda: open_menu_items(session.app),
                                                   what="the menu after the Menu key")}
        bx, by, bw, bh = items[label]["box"]
        session.desktop.xdotool("mousemove", bx + bw // 2, by + bh // 2, "click", 1)
    return quit_by


# (how the user or the system ends the program, what does it)
WAYS = [
    ("Ctrl+Q", press("ctrl+q")),
    ("Ctrl+W", press("ctrl+w")),
    # openbox closes the active window on Alt+F4 through WM_DELETE_WINDOW.
    ("window manager's close", press("alt+F4")),
    ("SIGTERM", send(signal.SIGTERM)),
    ("SIGINT", send(signal.SIGINT)),
]
ALL_WAYS = WAYS + [
    ("menu's Close window", choose("Close window")),
    ("menu's Quit", choose("Quit")),
    ("SIGHUP", send(signal.SIGHUP)),
]

SCRIPT_KEY = "lectaro.script"
# A talk of half an hour: keys typed quickly into it wait in the webview, behind
# the page's work on the keys before them.
LONG_SCRIPT = "\n\n".join(" ".join(f"chữ{p}x{w}" for w in range(100)) for p in range(50))


class QuitWhileListening(DesktopTestCase):
    @classmethod
    def prepare(cls):
        cls.desktop.start_pulse()
        paragraphs = test_voice.sample_paragraphs()
        install_test_model(cls.desktop.home,
                           [w for p in paragraphs for w in test_voice.spoken_words(p)])
        cls.speech = test_voice.speak(cls.desktop.dir, " ".join(paragraphs[:2]))

    def listen_to_speech(self):
        self.app = Program(self.desktop)
        self.addCleanup(self.app.close)
        wait_until(lambda: self.app.text("#status") == "Sẵn sàng", what="the model found")
        self.app.page("document.getElementById('mic').click()")
        wait_until(lambda: self.desktop.recording_streams() == 1, what="one capture stream")
        player = subprocess.Popen(["paplay", "--device=feed", str(self.speech)],
                                  env=self.desktop.env, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (player.kill(), player.wait()))
        # Quit while the worker decodes: the speech has moved the reading on.
        wait_until(lambda: self.app.now_index() > 0, timeout=10,
                   what="the reading moved by the speech")

    def quit_while_listening(self, way, quit_by):
        self.listen_to_speech()
        quit_by(self)
        try:
            status = self.app.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {DEADLINE} s after {way}; stderr: {self.app.stderr()}")
        self.assertEqual(status, 0, f"after {way}; stderr: {self.app.stderr()}")
        self.assertEqual(self.app.stderr(), "")
        wait_until(lambda: self.desktop.recording_streams() == 0,
                   what="the capture stream gone with the program")

    def test_each_way_of_ending_while_listening_exits_0(self):
        for way, quit_by in WAYS:
            for round_number in range(ROUNDS):
                with self.subTest(way=way, round=round_number):
                    try:
                        self.quit_while_listening(way, quit_by)
                    finally:
                        self.doCleanups()

class QuitRightAfterTyping(unittest.TestCase):
    """Each way of ending, right after keys were typed into the editor of a long
    script, keeps all of them: the next start shows them."""

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def start(self):
        self.app = Program(self.desktop)
        self.addCleanup(self.app.close)
        return self.app

    def saved(self):
        return self.app.page(f"return localStorage.getItem('{SCRIPT_KEY}')")

    def type_at_end(self, text):
        self.app.page("document.getElementById('toggle-editor').click();"
                      "const e = document.getElementById('editor'); e.focus();"
                      "e.setSelectionRange(e.value.length, e.value.length);")
        self.app.focus()
        self.desktop.xdotool("type", "--delay", "30", text)

    def test_keys_typed_just_before_each_way_of_ending_are_kept(self):
        self.start().page("const e = document.getElementById('editor');"
                          f"e.value = {LONG_SCRIPT!r}; e.dispatchEvent(new Event('input'));")
        self.assertEqual(len(self.saved().split()), 5000)
        for number, (way, quit_by) in enumerate(ALL_WAYS):
            with self.subTest(way=way):
                if not self.app.alive():
                    self.start()
                before = self.saved()
                typed = f" them{number}x"
                self.type_at_end(typed)
                quit_by(self)
                try:
                    status = self.app.process.wait(DEADLINE)
                except subprocess.TimeoutExpired:
                    self.fail(f"still running {DEADLINE} s after {way}; stderr: {self.app.stderr()}")
                self.assertEqual(status, 0, f"after {way}; stderr: {self.app.stderr()}")
                self.assertEqual(self.app.stderr(), "")
                self.start()
                saved = self.saved()
                self.assertEqual(saved[len(LONG_SCRIPT):], (before + typed)[len(LONG_SCRIPT):])
                self.assertEqual(self.app.page("return document.getElementById('editor').value"), saved)


if __name__ == "__main__":
    unittest.main()
