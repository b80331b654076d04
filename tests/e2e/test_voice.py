"""The road of one utterance through the real program: a virtual microphone,
the tiny test model, and what the user sees on the page; then the faults of
the sound server and a flood of Start/Stop presses."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import MODEL_NAME, ROOT, Desktop, Program, Seen, install_test_model, wait_until

LISTENING = "Đang nghe…"


def sample_paragraphs():
    text = (ROOT / "web" / "src" / "sample-script.js").read_text(encoding="utf-8")
    return re.findall(r"^\s*'([^']+)',?$", text, re.MULTILINE)


def spoken_words(paragraph):
    return [w for w in (re.sub(r"[^\w]", "", w).lower() for w in paragraph.split()) if w]


def speak(folder, text):
    """text spoken by espeak-ng's Vietnamese voice, as 48 kHz mono for the null sink."""
    raw, wav = folder / "speech-raw.wav", folder / "speech.wav"
    subprocess.run(["espeak-ng", "-v", "vi", "-w", str(raw), text], check=True,
                   capture_output=True, timeout=60)
    subprocess.run(["sox", str(raw), "-r", "48000", "-c", "1", str(wav)], check=True,
                   capture_output=True, timeout=60)
    return wav


class VoiceSession(unittest.TestCase):
    """One program with a microphone and a model, per test."""

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.start_pulse()
        self.paragraphs = sample_paragraphs()
        self.model = self.install_model([w for p in self.paragraphs for w in spoken_words(p)])
        self.speech = speak(self.desktop.dir, self.paragraphs[0])
        self.app = Program(self.desktop)
        self.addCleanup(self.app.close)
        wait_until(lambda: self.status() == "Sẵn sàng", what="the model found at start-up")

    def install_model(self, words):
        return install_test_model(self.desktop.home, words)

    def status(self):
        return self.app.text("#status")

    def mic(self):
        return self.app.text("#mic")

    def click(self, selector):
        x, y, w, h = self.app.rect(selector)
        self.desktop.xdotool("mousemove", int(x + w / 2), int(y + h / 2), "click", 1)

    def key(self, name):
        self.app.focus()
        self.desktop.xdotool("key", name)

    def play(self, wav=None):
        subprocess.run(["paplay", "--device=feed", str(wav or self.speech)], env=self.desktop.env,
                       check=True, timeout=60)

    def threads(self):
        return len(os.listdir(f"/proc/{self.app.process.pid}/task"))

    def wait_listening(self):
        wait_until(lambda: self.status() == LISTENING and self.mic() == "■ Dừng",
                   what="listening on the page")
        wait_until(lambda: self.desktop.recording_streams() == 1, what="one capture stream")

    def wait_released(self, baseline_threads):
        # Every worker thread ends and the capture stream goes after Stop.
        wait_until(lambda: self.desktop.recording_streams() == 0, what="the capture stream released")
        wait_until(lambda: self.threads() <= baseline_threads,
                   what=f"threads back to {baseline_threads}")


class RoadOfOneUtterance(VoiceSession):
    def check_following_first_paragraph(self):
        first = len(spoken_words(self.paragraphs[0]))
        self.play()
        # The test model says one word per loud 0.32 s, not per spoken word: leave slack.
        reached = wait_until(lambda: (i := self.app.now_index()) >= first // 2 and i,
                             what="the now word halfway through the first paragraph")
        self.assertLess(reached, first + 3)
        # The follower glides the now word onto the anchor line.
        wait_until(lambda: abs(self.app.page(
            "const now = document.querySelector('#script .w.now').getBoundingClientRect();"
            "const line = document.getElementById('anchor-line').getBoundingClientRect();"
            "return (now.top + now.bottom) / 2 - (line.top + line.bottom) / 2;")) < 20,
            what="the now word on the anchor line")
        return reached

    def test_speech_moves_the_reading_through_the_first_paragraph(self):
        baseline = self.threads()
        wait_until(lambda: self.app.now_index() == 0, what="the first word as the now word")
        self.click("#mic")
        self.wait_listening()
        self.check_following_first_paragraph()

        def now_word_in_white():
            # Read anew each time: while the speech plays on, the now word moves and glides.
            box = self.app.rect("#script .w.now")
            shot = self.desktop.screenshot(self.desktop.shots / "following.png")
            white = shot.count(box, lambda r, g, b: min(r, g, b) > 235)
            return white > 30 or Seen(f"{white} white pixels in the now word's box {box}")
        wait_until(now_word_in_white, what="the now word drawn in white on screen")

        self.click("#mic")
        wait_until(lambda: self.status() == "Đã dừng" and self.mic() == "▶ Bắt đầu",
                   what="stopped on the page")
        self.wait_released(baseline)

        self.key("Home")
        wait_until(lambda: self.app.now_index() == 0, what="back at the first word")

        # A second run hears the script from its first word again: a new recogniser.
        self.key("space")
        self.wait_listening()
        self.check_following_first_paragraph()
        self.key("space")
        wait_until(lambda: self.status() == "Đã dừng", what="stopped again")
        self.wait_released(baseline)
        self.assertNotIn("audio stream error", self.app.stderr())

    def test_a_script_full_of_markup_follows_speech_as_text(self):
        words = self.paragraphs[0].split()
        marked = " ".join(words[:3] + ['<img src=x onerror="window.__ran=1">'] + words[3:6]
                          + ["<b>", "<script>window.__ran=2</script>"] + words[6:])
        script = "\n\n".join([marked, *self.paragraphs[1:]])
        self.app.page("const e = document.getElementById('editor'); e.value = "
                      + json.dumps(script) + "; e.dispatchEvent(new Event('input'));")
        wait_until(lambda: self.app.now_index() == 0, what="the marked-up script loaded")
        self.key("space")
        self.wait_listening()
        self.play()
        # Past every piece of markup, each of which is a word shown as written.
        wait_until(lambda: self.app.now_index() > 10, what="the reading past the markup")
        texts = self.app.page("return [...document.querySelectorAll('#script .w')]"
                              ".map((w) => w.textContent)")
        self.assertEqual(texts[:len(marked.split())], marked.split())
        self.assertEqual(self.app.page("return document.querySelectorAll('#script img, #script b,"
                                       " #script script').length"), 0)
        self.assertIsNone(self.app.page("return window.__ran ?? null"))

    def test_start_without_the_model_reports_it(self):
        shutil.rmtree(self.model)
        self.click("#mic")
        wait_until(lambda: self.status().startswith("Lỗi ASR: model not found at "),
                   what="the missing model on the page")
        self.assertIn(str(self.model), self.status())
        wait_until(lambda: self.mic() == "▶ Bắt đầu", what="the button back to start")
        self.assertEqual(self.desktop.recording_streams(), 0)


class SoundFaults(VoiceSession):
    def check_page_usable_and_next_start_reports_missing_device(self):
        # A failing stream is not reported to the page: the run goes on until Stop.
        self.assertEqual(self.status(), LISTENING)
        self.key("Home")
        wait_until(lambda: self.app.now_index() == 0, what="the page answering Home")
        self.click("#mic")
        wait_until(lambda: self.status() == "Đã dừng", what="stopped after the fault")
        self.click("#mic")
        wait_until(lambda: self.status().startswith("Lỗi ASR: "), what="the next Start's error")
        wait_until(lambda: self.mic() == "▶ Bắt đầu", what="the button back to start")
        self.assertTrue(self.app.alive())

    def test_microphone_removed_during_a_run(self):
        self.click("#mic")
        self.wait_listening()
        module = next(line.split()[0] for line in self.desktop.pactl(
            "list", "short", "modules").splitlines() if "module-null-sink" in line)
        self.desktop.pactl("unload-module", module)
        wait_until(lambda: "audio stream error: " in self.app.stderr(),
                   what="the stream error on stderr")
        self.check_page_usable_and_next_start_reports_missing_device()

    def test_sound_server_killed_during_a_run(self):
        self.click("#mic")
        self.wait_listening()
        self.desktop.pulse.send_signal(signal.SIGKILL)
        self.desktop.pulse.wait()
        wait_until(lambda: "audio stream error: " in self.app.stderr(),
                   what="the stream error on stderr")
        self.check_page_usable_and_next_start_reports_missing_device()

    def test_start_stop_pressed_200_times(self):
        baseline = self.threads()
        self.app.page("window.__spaces = 0; window.addEventListener('keydown', (e) => {"
                      " if (e.code === 'Space') window.__spaces += 1; }, true);"
                      # Counts the calls still waiting for their reply.
                      "const host = window.webkit.messageHandlers.lectaro;"
                      "const post = host.postMessage.bind(host); window.__pending = 0;"
                      "host.postMessage = (m) => { window.__pending += 1;"
                      " return post(m).finally(() => { window.__pending -= 1; }); };")
        self.app.focus()
        self.desktop.xdotool("key", "--delay", "5", "--repeat", "200", "space")
        wait_until(lambda: self.app.page("return window.__spaces") == 200,
                   what="the page to get every press")
        # Let the last replies come, then end listening if the presses left it on.
        wait_until(lambda: self.app.page("return window.__pending") == 0,
                   what="the reply to every press")
        if self.mic() == "■ Dừng":
            # A stopped run keeps its microphone until its worker's next poll, beside
            # the run started after it.
            wait_until(lambda: self.desktop.recording_streams() == 1,
                       what="one capture stream once the stopped runs end")
            self.key("space")
            wait_until(lambda: self.mic() == "▶ Bắt đầu", what="stopped")
        self.wait_released(baseline)
        self.assertTrue(self.app.alive())
        self.assertNotIn("audio stream error", self.app.stderr())


class PressesWithALargeModel(VoiceSession):
    """Presses faster than a model of the real size loads: the loads queue up
    one at a time, a stopped run that waited for its turn loads nothing, and
    memory holds at most two models whatever the presses."""

    @classmethod
    def setUpClass(cls):
        cls.models = pathlib.Path(tempfile.mkdtemp(prefix="lectaro-large-model-"))
        cls.addClassCleanup(shutil.rmtree, cls.models, ignore_errors=True)
        # The tiny model with its encoder grown to 150 MB, in a few nodes.
        subprocess.run([str(ROOT / "bench" / "asr" / "make-large-model"), str(cls.models / "m"),
                        "150", "40"], check=True, capture_output=True, timeout=300)

    def install_model(self, words):
        folder = self.desktop.home / ".lectaro" / "models" / MODEL_NAME
        folder.parent.mkdir(parents=True)
        shutil.copytree(self.models / "m", folder, copy_function=os.link)
        return folder

    def setUp(self):
        super().setUp()
        # Every "asr:error" the page is sent, and every Space it sees.
        self.app.page("window.__errors = []; const deliver = window.__lectaroEvent;"
                      "window.__lectaroEvent = (event, payload) => {"
                      " if (event === 'asr:error') window.__errors.push(payload);"
                      " deliver(event, payload); };"
                      "window.__spaces = 0; window.addEventListener('keydown', (e) => {"
                      " if (e.code === 'Space') window.__spaces += 1; }, true);"
                      "const host = window.webkit.messageHandlers.lectaro;"
                      "const post = host.postMessage.bind(host); window.__pending = 0;"
                      "host.postMessage = (m) => { window.__pending += 1;"
                      " return post(m).finally(() => { window.__pending -= 1; }); };")

    def memory_kib(self, field):
        status = pathlib.Path(f"/proc/{self.app.process.pid}/status").read_text()
        return int(re.search(rf"^{field}:\s+(\d+) kB", status, re.MULTILINE).group(1))

    def reset_peak_memory(self):
        pathlib.Path(f"/proc/{self.app.process.pid}/clear_refs").write_text("5")
        return self.memory_kib("VmRSS")

    def memory_of_one_run(self, baseline_threads):
        """What one Start to listening adds to the program's peak memory, in KiB."""
        before = self.reset_peak_memory()
        self.key("space")
        self.wait_listening()
        self.key("space")
        wait_until(lambda: self.mic() == "▶ Bắt đầu", what="stopped")
        self.wait_released(baseline_threads)
        return self.memory_kib("VmHWM") - before

    def watched(self, check, limit_kib):
        """check, failing at once (and ending the program) when memory passes limit_kib: a
        pile of loads would otherwise take the machine's memory."""
        def guarded():
            rss = self.memory_kib("VmRSS")
            if rss > limit_kib:
                self.app.process.kill()
                raise AssertionError(f"memory {rss} KiB passed {limit_kib} KiB")
            return check()
        return guarded

    def spaces_seen(self, enough):
        count = self.app.page("return window.__spaces")
        return enough(count) or Seen(f"{count} presses")

    def check_presses(self, press, presses_seen):
        """Runs press (which returns the process sending the keys), then checks the
        program answered every press, reported no error and holds at most two models."""
        baseline = self.threads()
        one = self.memory_of_one_run(baseline)
        self.app.page("window.__spaces = 0")
        start = self.reset_peak_memory()
        limit = start + 4 * one
        keys = press()
        wait_until(self.watched(lambda: keys.poll() is not None, limit), what="the presses sent")
        wait_until(self.watched(presses_seen, limit), what="the page to get every press")
        wait_until(self.watched(lambda: self.app.page("return window.__pending") == 0, limit),
                   what="the reply to every press")
        if self.mic() == "■ Dừng":
            # The last press started a run: it listens once the stopped ones have ended.
            wait_until(self.watched(lambda: self.status() == LISTENING
                                    and self.desktop.recording_streams() == 1, limit),
                       what="the last run listening with one capture stream")
            self.key("space")
        wait_until(lambda: self.mic() == "▶ Bắt đầu", what="stopped")
        self.wait_released(baseline)
        peak = self.memory_kib("VmHWM") - start
        print(f"\n{self.id()}: one run {one / 1024:.0f} MiB; over the presses from "
              f"{start / 1024:.0f} MiB, peak {peak / 1024:.0f} MiB more", flush=True)
        self.assertEqual(self.app.page("return window.__errors"), [])
        # Two models alive at once, and the allocator's slack over 200 builds:
        # a pile-up takes many times this.
        self.assertLessEqual(peak, 3 * one, "more than two models' worth of memory")
        # A good model still listens after it all.
        self.key("space")
        self.wait_listening()
        self.assertEqual(self.app.page("return window.__errors"), [])

    def test_space_held_three_seconds(self):
        self.app.focus()
        self.check_presses(
            lambda: self.desktop.spawn(["xdotool", "keydown", "space", "sleep", "3",
                                        "keyup", "space"]),
            # Held, the key repeats: many presses, whose count the test cannot know.
            lambda: self.spaces_seen(lambda count: count > 10))

    def test_200_quick_start_stop_pairs(self):
        self.app.focus()
        self.check_presses(
            lambda: self.desktop.spawn(["xdotool", "key", "--delay", "5", "--repeat", "400",
                                        "--repeat-delay", "5", "space"]),
            lambda: self.spaces_seen(lambda count: count == 400))


if __name__ == "__main__":
    unittest.main()
