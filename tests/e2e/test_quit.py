"""Every way the program ends while it listens to speech: each ends the run
and the process cleanly, round after round."""

import signal
import subprocess
import unittest

import test_voice
from harness import Desktop, Program, install_test_model, wait_until

ROUNDS = 3


def press(keys):
    def quit_by(session):
        session.desktop.xdotool("windowactivate", "--sync", session.app.window)
        session.desktop.xdotool("key", keys)
    return quit_by


def send(signal_number):
    return lambda session: session.app.process.send_signal(signal_number)


# (how the user or the system ends the program, what does it)
WAYS = [
    ("Ctrl+Q", press("ctrl+q")),
    ("Ctrl+W", press("ctrl+w")),
    # openbox closes the active window on Alt+F4 through WM_DELETE_WINDOW.
    ("window manager's close", press("alt+F4")),
    ("SIGTERM", send(signal.SIGTERM)),
    ("SIGINT", send(signal.SIGINT)),
]


class QuitWhileListening(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        try:
            cls.desktop.start_pulse()
            paragraphs = test_voice.sample_paragraphs()
            install_test_model(cls.desktop.home,
                               [w for p in paragraphs for w in test_voice.spoken_words(p)])
            cls.speech = test_voice.speak(cls.desktop.dir, " ".join(paragraphs[:2]))
        except Exception:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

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
            status = self.app.process.wait(15)
        except subprocess.TimeoutExpired:
            self.fail(f"still running 15 s after {way}; stderr: {self.app.stderr()}")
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

if __name__ == "__main__":
    unittest.main()
