"""The page's web process ends under a listening run: the run ends with it, the
page comes back as after a launch and listens again; a process that ends again
at once is left ended."""

import os
import signal
import unittest

from harness import (DesktopTestCase, PageError, Program, Seen, install_test_model, wait_until,
                     web_processes)

SCRIPT = "Kịch bản đã lưu trước khi trang chết"


class PageProcessEnds(DesktopTestCase):
    @classmethod
    def prepare(cls):
        cls.desktop.start_pulse()
        install_test_model(cls.desktop.home, ["một", "hai"])

    def setUp(self):
        self.app = Program(self.desktop)
        self.addCleanup(self.app.close)
        self.app.page("const e = document.getElementById('editor'); e.value = "
                      f"{SCRIPT!r}; e.dispatchEvent(new Event('input'));")
        wait_until(lambda: self.state() == ["Sẵn sàng", "▶ Bắt đầu", True], what="the model found")

    def state(self):
        """The status line, the Start button and whether the frame loop runs, or what kept
        the page from answering."""
        try:
            return self.app.page_after_navigation(
                "return [document.getElementById('status').textContent,"
                " document.getElementById('mic').textContent,"
                " !!document.querySelector('#script .w.now')]")
        except PageError as e:
            return Seen(f"no page: {e}")

    def listen(self):
        self.app.page("document.getElementById('mic').click()")
        wait_until(lambda: self.state() == ["Đang nghe…", "■ Dừng", True], what="listening on the page")
        wait_until(lambda: self.desktop.recording_streams() == 1, what="one capture stream")

    def kill_page_process(self, not_this=None):
        processes = wait_until(lambda: [p for p in web_processes(self.app.process.pid)
                                        if p != not_this], what="the program's web process")
        self.assertEqual(len(processes), 1, processes)
        os.kill(processes[0], signal.SIGKILL)
        return processes[0]

    def wait_page_back(self):
        # As at a launch: the frame loop, which marks the now word, starts last.
        wait_until(lambda: self.state() == ["Sẵn sàng", "▶ Bắt đầu", True],
                   what="the page started anew, the model found")
        self.assertEqual(self.app.page("return document.getElementById('editor').value"), SCRIPT)

    def test_the_run_ends_and_the_page_comes_back_and_listens_again(self):
        self.listen()
        self.kill_page_process()
        wait_until(lambda: self.desktop.recording_streams() == 0, what="the capture stream closed")
        self.wait_page_back()
        self.assertEqual(self.app.stderr(),
                         "lectaro host: the page's process crashed; loading the page again\n")
        self.listen()
        self.app.page("document.getElementById('mic').click()")
        wait_until(lambda: self.desktop.recording_streams() == 0, what="the capture stream closed")

    def test_a_process_that_ends_again_at_once_is_not_reloaded(self):
        self.listen()
        first = self.kill_page_process()
        # WebKit itself ends the program when a web process dies while it starts: the reloaded
        # page's process is killed once it shows the page.
        self.wait_page_back()
        self.listen()
        self.kill_page_process(not_this=first)
        wait_until(lambda: self.desktop.recording_streams() == 0, what="the capture stream closed")
        wait_until(lambda: self.app.stderr().count("\n") == 2, what="a second line on stderr")
        self.assertEqual(self.app.stderr().splitlines(), [
            "lectaro host: the page's process crashed; loading the page again",
            "lectaro host: the page's process crashed again within 10 s of loading the page again;"
            " leaving it",
        ])
        wait_until(lambda: web_processes(self.app.process.pid) == [], what="no web process")
        self.assertTrue(self.app.alive())


if __name__ == "__main__":
    unittest.main()
