"""A damaged model, one kind of damage after another, in the running program:
each Start reports what is wrong with which file, opens no microphone and
leaves the program running; a good model then works without a restart."""

import shutil
import subprocess
import unittest

from harness import DECODER, ENCODER, JOINER, ROOT, TOKENS, wait_until
from test_voice import LISTENING, VoiceSession, spoken_words

# kind of damage, make-test-model's name for it, the start of the status line
DAMAGES = [
    ("random bytes as tokens.txt", "tokens-random", f"{TOKENS}: line 1 is not UTF-8 text"),
    ("an empty tokens.txt", "tokens-empty", f"{TOKENS}: the file is empty"),
    ("token ids with a gap", "tokens-gap", f"{TOKENS}: line "),
    ("another valid model as the encoder", "encoder-is-decoder",
     f"{ENCODER}: its metadata has no model_type"),
    ("a truncated encoder", "encoder-truncated", f"{ENCODER}: not an ONNX model: damaged or cut short"),
    ("a zero-length joiner", "joiner-empty", f"{JOINER}: the file is empty"),
    ("decoder and joiner swapped", "decoder-joiner-swapped",
     f"{DECODER}: its metadata has no vocab_size"),
    ("metadata missing", "encoder-no-chunk-length", f"{ENCODER}: its metadata has no decode_chunk_len"),
    ("metadata wrong", "encoder-dims-mismatch", f"{ENCODER}: input 8 (a cached state) is float"),
    ("a vocabulary size that tokens.txt does not match", "decoder-vocab-size-mismatch",
     f"{DECODER}: its vocab_size is "),
    ("more encoder layers than inputs", "encoder-layers-huge", f"{ENCODER}: has 15 inputs, but its "),
    ("a chunk longer than the encoder's input", "encoder-chunk-huge",
     f"{ENCODER}: its decode_chunk_len 1000000 is more than its T 45"),
    ("a context that the decoder's input does not fix", "decoder-context-huge",
     f"{DECODER}: its context_size 2000000000 is more than 64"),
]


class DamagedModel(VoiceSession):
    def install(self, damage=None):
        shutil.rmtree(self.model)
        words = [w for p in self.paragraphs for w in spoken_words(p)]
        option = ["--damage", damage] if damage else []
        subprocess.run([str(ROOT / "tools" / "make-test-model"), *option, str(self.model), *words],
                       check=True, capture_output=True, timeout=60)

    def wait_status(self, start, timeout=10.0):
        """Waits for a status line that begins with start; a time-out tells the last one seen."""
        seen = []
        try:
            wait_until(lambda: (seen.append(self.status()) or seen[-1].startswith(start)),
                       timeout=timeout, what=f"a status beginning {start!r}")
        except AssertionError as e:
            raise AssertionError(f"{e}; the status read {seen[-1]!r}") from None

    def test_each_damage_is_reported_and_a_good_model_then_works(self):
        for kind, damage, reported in DAMAGES:
            with self.subTest(kind):
                self.install(damage)
                # Speech is playing as the user presses Start.
                with subprocess.Popen(["paplay", "--device=feed", str(self.speech)],
                                      env=self.desktop.env) as speech:
                    self.click("#mic")
                    self.wait_status("Lỗi ASR: " + reported)
                    speech.kill()
                wait_until(lambda: self.mic() == "▶ Bắt đầu", what="the button back to start")
                self.assertEqual(self.desktop.recording_streams(), 0)
                self.assertTrue(self.app.alive())

        self.install()
        self.click("#mic")
        self.wait_status(LISTENING)
        self.play()
        wait_until(lambda: self.app.now_index() > 3, timeout=10, what="the reading moved by speech")
        self.assertTrue(self.app.alive())


if __name__ == "__main__":
    unittest.main()
