"""The released model's interface, in each way its export tools write it, in
the running program: Start passes the model check, the microphone opens, and
speech moves the reading; the tiny weights keep it fast."""

import shutil
import subprocess
import unittest

from harness import ROOT, Seen, wait_until
from test_voice import LISTENING, VoiceSession, spoken_words

# make-test-model's names for them
INTERFACES = ["release", "release-float-encoder", "release-batch-1", "release-crlf-tokens"]


class ReleasedModel(VoiceSession):
    def install(self, interface):
        shutil.rmtree(self.model)
        words = [w for p in self.paragraphs for w in spoken_words(p)]
        subprocess.run([str(ROOT / "tools" / "make-test-model"), "--interface", interface,
                        str(self.model), *words], check=True, capture_output=True, timeout=60)

    def wait_listening(self):
        def listening():
            status = self.status()
            if status.startswith("Lỗi ASR: "):
                raise AssertionError(f"Start failed: {status}")
            return (status == LISTENING and self.mic() == "■ Dừng") or Seen(f"status {status!r}")
        wait_until(listening, what="listening on the page")
        wait_until(lambda: self.desktop.recording_streams() == 1, what="one capture stream")

    def test_each_interface_listens_and_follows_speech(self):
        for interface in INTERFACES:
            with self.subTest(interface):
                self.install(interface)
                self.key("Home")
                wait_until(lambda: self.app.now_index() == 0, what="the first word as the now word")
                self.click("#mic")
                self.wait_listening()
                with subprocess.Popen(["paplay", "--device=feed", str(self.speech)],
                                      env=self.desktop.env) as speech:
                    wait_until(lambda: self.app.now_index() > 3, what="the reading moved by speech")
                    speech.kill()
                self.click("#mic")
                wait_until(lambda: self.status() == "Đã dừng" and self.mic() == "▶ Bắt đầu",
                           what="stopped on the page")
                wait_until(lambda: self.desktop.recording_streams() == 0,
                           what="the capture stream released")
        self.assertTrue(self.app.alive())
        self.assertNotIn("audio stream error", self.app.stderr())


if __name__ == "__main__":
    unittest.main()
