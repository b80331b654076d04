"""A HOME where the script cannot be kept: the program runs, the page says
from the start and after every edit that the script is not saved, and
nothing is created where HOME points. A disk with too little room for the
script: the page says so at start-up and at each edit that cannot be kept,
and no more once the disk has room again."""

import os
import subprocess
import unittest

from harness import Desktop, Program, Seen, wait_until

PREFIX = "Không lưu được kịch bản: "


class UnusableHome(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def status(self, app):
        return app.page("const s = document.getElementById('status');"
                        "return [s.textContent, s.classList.contains('err')]")

    def edit(self, app, text):
        app.page("const e = document.getElementById('editor'); e.value = " + repr(text) + ";"
                 "e.dispatchEvent(new Event('input'));")

    def test_the_page_says_the_script_is_not_kept_and_goes_on_working(self):
        root = self.desktop.dir
        (root / "home-file").write_text("not a folder")
        # (case, HOME, the reason the page shows)
        cases = [
            ("HOME is a regular file", str(root / "home-file"),
             f"the home folder {root}/home-file is not a folder"),
            ("HOME names no folder", str(root / "missing-home"),
             f"the home folder {root}/missing-home does not exist"),
            # Bytes that are not UTF-8 reach the program as they are; the page shows U+FFFD.
            ("HOME is not UTF-8", os.fsdecode(bytes(root / "h") + b"\xff"),
             f"the folder {root}/h\ufffd/.local/share/lectaro is not named in UTF-8 text (see HOME)"),
        ]
        for case, home, reason in cases:
            with self.subTest(case):
                app = Program(self.desktop, extra_env={"HOME": home})
                try:
                    # The start-up wait ends with the first frame; the status follows the host's answer.
                    shown = wait_until(lambda: self.status(app)[0].startswith(PREFIX) and self.status(app),
                                       what="the save failure in the status line")
                    self.assertEqual(shown, [PREFIX + reason, True])
                    self.edit(app, "một hai ba")
                    self.assertEqual(app.text("#script"), "một hai ba ")
                    self.assertEqual(self.status(app), [PREFIX + reason, True])
                    # Kept for this run, in memory.
                    self.assertEqual(app.page("return localStorage.getItem('lectaro.script')"),
                                     "một hai ba")
                    self.assertIn("the page's data cannot be kept: " + reason, app.stderr())
                    self.assertTrue(app.alive())
                finally:
                    app.close()
                self.assertEqual((root / "home-file").read_text(), "not a folder")
                self.assertFalse((root / "missing-home").exists())
                self.assertFalse(os.path.isdir(os.fsencode(home)), "a home folder was created")



class DiskWithLittleRoom(unittest.TestCase):
    """The data folder on a small disk of its own (a tmpfs: the test needs root)."""

    SIZE_KIB = 1024
    LEFT_KIB = 8

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.disk = self.desktop.dir / "disk"
        self.disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.SIZE_KIB}k", "tmpfs",
                                  str(self.disk)], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a small disk: {mounted.stderr.strip()}")
        # Lazily: the webview's processes may hold it a moment after the program.
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.disk)], check=True)
        self.filler = self.disk / "filler"

    def fill(self):
        """Tops the filler up to leave LEFT_KIB free: less than any script needs, more than
        a start-up needs. The webview frees room of its own now and then (its journal)."""
        room = os.statvfs(self.disk)
        free = room.f_bavail * room.f_frsize - self.LEFT_KIB * 1024
        if free <= 0:
            return
        with open(self.filler, "ab") as f:
            os.posix_fallocate(f.fileno(), 0, os.fstat(f.fileno()).st_size + free)

    def status(self, app):
        return app.page("const s = document.getElementById('status');"
                        "return [s.textContent, s.classList.contains('err')]")

    def edit(self, app, text):
        app.page("const e = document.getElementById('editor'); e.value = " + repr(text) + ";"
                 "e.dispatchEvent(new Event('input'));")

    def wait_status(self, app, expected, what, act=lambda: None):
        """expected: [text, error style]; a text ending in "…: " stands for any that begins so.
        act() runs before each look."""
        def shown():
            act()
            now = self.status(app)
            text_matches = now[0] == expected[0] or (expected[0].endswith(": ")
                                                     and now[0].startswith(expected[0]))
            return (text_matches and now[1] == expected[1]) or Seen(f"status {now!r}")
        wait_until(shown, what=f"{what}: status {expected!r}")

    def test_an_edit_that_cannot_reach_the_disk_is_reported_until_one_can(self):
        self.fill()
        # No model here: what the status says once the script is kept again.
        no_model = ["Chưa có model: ", True]
        no_room = [f"{PREFIX}no room for the script in {self.disk}/lectaro: No space left on device",
                   True]
        app = Program(self.desktop, extra_env={"XDG_DATA_HOME": str(self.disk)})
        self.addCleanup(app.close)
        self.wait_status(app, no_room, "a nearly full disk at start-up")

        self.filler.unlink()
        self.edit(app, "một hai ba")
        self.wait_status(app, no_model, "the disk with room again")

        self.wait_status(app, no_room, "the disk filled while running",
                         act=lambda: (self.fill(), self.edit(app, "một hai ba bốn")))
        self.filler.unlink()
        self.edit(app, "một hai ba bốn năm")
        self.wait_status(app, no_model, "the disk with room again")
        app.close()

        app = Program(self.desktop, extra_env={"XDG_DATA_HOME": str(self.disk)})
        self.addCleanup(app.close)
        self.assertEqual(app.page("return localStorage.getItem('lectaro.script')"), "một hai ba bốn năm")
        self.wait_status(app, no_model, "the next start")


if __name__ == "__main__":
    unittest.main()
