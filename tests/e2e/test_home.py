"""A HOME where the script cannot be kept: the program runs, the page says
from the start and after every edit that the script is not saved, and
nothing is created where HOME points."""

import os
import unittest

from harness import Desktop, Program, wait_until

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


if __name__ == "__main__":
    unittest.main()
