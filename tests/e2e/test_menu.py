"""The right-click menu of the real program: the application's items over
the stage and the editor, what each does, and that nothing reloads the page
under a listening run."""

import json
import unittest

from harness import (AFTER_NEXT_DRAWING, SCREEN_H, SCREEN_W, START_PAGE, VERSION, Desktop, Program,
                     ProgramTestCase, Seen, install_test_model, wait_until)

WINDOW_ITEMS = ["About Lectaro", "Full screen", "Minimise", "Maximise", "Close window", "Quit"]
EDITING_ITEMS = ["Undo", "Redo", "Cut", "Copy", "Paste", "Select all"]
WINDOW_KEYS = {"Close window": "Ctrl+W", "Quit": "Ctrl+Q"}
EDITING_KEYS = {"Undo": "Ctrl+Z", "Redo": "Shift+Ctrl+Z", "Cut": "Ctrl+X", "Copy": "Ctrl+C",
                "Paste": "Ctrl+V", "Select all": "Ctrl+A"}


def host_windows(app):
    return app.page({"host": "windows"})


def open_menu_items(app):
    menus = [w["menu"] for w in host_windows(app) if "menu" in w]
    return menus[0] if menus else None


def right_click(app, point):
    app.desktop.xdotool("mousemove", int(point[0]), int(point[1]), "click", 3)
    try:
        return wait_until(lambda: open_menu_items(app), what="the menu after a right click")
    except AssertionError as e:
        pointer = app.desktop.run(["xdotool", "getmouselocation", "--shell"]).split()
        raise AssertionError(f"{e}; the program's window {app.window}, the pointer {pointer},"
                             f" the program's errors: {app.stderr()!r}") from None


def dismiss(app):
    if open_menu_items(app) is not None:
        app.desktop.xdotool("key", "Escape")
        wait_until(lambda: open_menu_items(app) is None, what="the menu dismissed")


def choose(app, point, label):
    """Opens the menu at point and clicks the item named label once it is offered: the
    editor's state reaches the host a moment after an edit."""
    def offered():
        items = {i["label"]: i for i in right_click(app, point)}
        if items[label]["sensitive"]:
            return items[label]
        dismiss(app)
        return Seen(f"{label} greyed out")

    x, y, w, h = wait_until(offered, what=f"the menu offering {label}")["box"]
    app.desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", 1)
    wait_until(lambda: open_menu_items(app) is None, what=f"the menu closed after {label}")


def wait_equal(get, expected, what):
    """Polls get() until it returns expected; a timeout names what it last saw."""
    seen = [None]

    def check():
        seen[0] = get()
        return seen[0] == expected

    try:
        wait_until(check, what=what)
    except AssertionError as e:
        raise AssertionError(f"{e}: saw {seen[0]!r}, wanted {expected!r}") from None


def centre(box):
    x, y, w, h = box
    return (x + w / 2, y + h / 2)


class WindowMenu(ProgramTestCase):
    def stage_point(self):
        x, y, w, h = self.app.rect("#stage")
        return (x + w * 0.8, y + h * 0.8)

    def show_editor(self, shown):
        self.app.page("const p = document.getElementById('editor-panel');"
                      f"if (p.classList.contains('hidden') === {json.dumps(shown)})"
                      " document.getElementById('toggle-editor').click();")

    def menu_key(self):
        self.desktop.xdotool("windowactivate", "--sync", self.app.window)
        self.desktop.xdotool("mousemove", *map(int, self.stage_point()), "key", "Menu")
        return wait_until(lambda: open_menu_items(self.app), what="the menu after the Menu key")

    def test_menu_holds_the_window_items_and_over_the_editor_the_editing_items(self):
        self.addCleanup(self.show_editor, False)
        places = (("the stage", False, lambda: right_click(self.app, self.stage_point()), WINDOW_ITEMS,
                   WINDOW_KEYS),
                  ("the status text", False, lambda: right_click(self.app, centre(self.app.rect("#status"))),
                   WINDOW_ITEMS, WINDOW_KEYS),
                  ("the Menu key", False, self.menu_key, WINDOW_ITEMS, WINDOW_KEYS),
                  ("the editor", True, lambda: right_click(self.app, centre(self.app.rect("#editor"))),
                   EDITING_ITEMS + WINDOW_ITEMS, dict(EDITING_KEYS, **WINDOW_KEYS)))
        for place, editor_shown, open_menu, expected, keys in places:
            with self.subTest(place=place):
                self.addCleanup(dismiss, self.app)
                self.show_editor(editor_shown)
                items = open_menu()
                self.assertEqual([i["label"] for i in items], expected)
                accelerators = {i["label"]: i["accelerator"] for i in items if i["accelerator"]}
                self.assertEqual(accelerators, keys)
                dismiss(self.app)

    def test_about_names_the_product_and_its_version(self):
        choose(self.app, self.stage_point(), "About Lectaro")
        about = wait_until(lambda: [w for w in host_windows(self.app) if "about" in w],
                           what="the About dialog")[0]
        self.assertEqual(about["about"], {"name": "Lectaro", "version": VERSION})
        dialog = wait_until(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible", "--name",
                                                      "^About Lectaro$"]).split(),
                            what="the About dialog on screen")[0]
        # A dialog that opened beneath the floating window could not be seen.
        self.assertIn("_NET_WM_STATE_ABOVE",
                      self.desktop.run(["xprop", "-id", dialog, "_NET_WM_STATE"], check=True))
        self.desktop.xdotool("windowactivate", "--sync", dialog, "key", "Escape")
        wait_until(lambda: not [w for w in host_windows(self.app) if "about" in w],
                   what="the About dialog closed")

    def test_full_screen_covers_the_screen_and_the_checked_item_leaves_it(self):
        before = self.app.geometry()
        choose(self.app, self.stage_point(), "Full screen")
        wait_until(lambda: self.app.geometry() == (0, 0, SCREEN_W, SCREEN_H), what="full screen")
        self.assertIn("_NET_WM_STATE_FULLSCREEN",
                      self.desktop.run(["xprop", "-id", self.app.window, "_NET_WM_STATE"]))
        items = {i["label"]: i for i in right_click(self.app, self.stage_point())}
        self.assertTrue(items["Full screen"]["checked"])
        dismiss(self.app)
        choose(self.app, self.stage_point(), "Full screen")
        wait_until(lambda: self.app.geometry() == before, what="the window back at its size")

    def test_maximise_fills_the_screen_and_restore_gives_the_size_back(self):
        self.addCleanup(dismiss, self.app)
        before = self.app.geometry()
        choose(self.app, self.stage_point(), "Maximise")
        wait_until(lambda: (g := self.app.geometry()) == (0, 0, SCREEN_W, SCREEN_H) or Seen(f"window at {g}"),
                   what="the window maximised")
        state = self.desktop.run(["xprop", "-id", self.app.window, "_NET_WM_STATE"])
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", state)
        labels = [i["label"] for i in right_click(self.app, self.stage_point())]
        self.assertIn("Restore", labels)
        self.assertNotIn("Maximise", labels)
        dismiss(self.app)
        choose(self.app, self.stage_point(), "Restore")
        wait_until(lambda: (g := self.app.geometry()) == before or Seen(f"window at {g}"),
                   what="the window back at its size")
        self.assertIn("Maximise", [i["label"] for i in right_click(self.app, self.stage_point())])

    def test_minimise_hides_the_window_until_it_is_activated(self):
        def mapped():
            return "IsViewable" in self.desktop.run(["xwininfo", "-id", self.app.window])

        choose(self.app, self.stage_point(), "Minimise")
        wait_until(lambda: not mapped(), what="the window hidden")
        self.assertIn("_NET_WM_STATE_HIDDEN",
                      self.desktop.run(["xprop", "-id", self.app.window, "_NET_WM_STATE"]))
        self.desktop.xdotool("windowactivate", "--sync", self.app.window)
        wait_until(mapped, what="the window shown again")

    def test_editing_items_act_on_the_editor(self):
        self.addCleanup(self.show_editor, False)
        self.show_editor(True)
        text = self.app.page("return document.getElementById('editor').value")
        self.addCleanup(lambda: self.app.page(
            f"const e = document.getElementById('editor'); e.value = {json.dumps(text)};"
            " e.dispatchEvent(new Event('input'));"))
        point = centre(self.app.rect("#editor"))

        def editor():
            return self.app.page("const e = document.getElementById('editor');"
                                 "return [e.value, e.selectionStart, e.selectionEnd];")

        def caret_at_end():
            self.app.page("const e = document.getElementById('editor'); e.focus();"
                          " e.setSelectionRange(e.value.length, e.value.length);")

        caret_at_end()
        items = {i["label"]: i["sensitive"] for i in right_click(self.app, point)}
        # Nothing selected: nothing to cut or copy.
        self.assertEqual((items["Cut"], items["Copy"], items["Select all"]), (False, False, True))
        dismiss(self.app)

        # Undo and Redo leave the selection to the editor: only the text is compared.
        steps = (("Select all", None, [text, 0, len(text)]),
                 ("Copy", None, [text, 0, len(text)]),
                 ("Paste", caret_at_end, [text + text, 2 * len(text), 2 * len(text)]),
                 ("Undo", None, text),
                 ("Redo", None, text + text),
                 ("Select all", None, [text + text, 0, 2 * len(text)]),
                 ("Cut", None, ["", 0, 0]),
                 ("Paste", None, [text + text, 2 * len(text), 2 * len(text)]))
        for label, before, expected in steps:
            with self.subTest(item=label):
                if before:
                    before()
                choose(self.app, point, label)
                read = editor if isinstance(expected, list) else lambda: editor()[0]
                wait_equal(read, expected, f"the editor after {label}")

    def test_editing_keys_act_in_the_editor_and_an_undo_is_kept_like_any_edit(self):
        self.addCleanup(self.show_editor, False)
        self.show_editor(True)
        text = self.app.page("return document.getElementById('editor').value")
        self.addCleanup(lambda: self.app.page(
            f"const e = document.getElementById('editor'); e.value = {json.dumps(text)};"
            " e.dispatchEvent(new Event('input'));"))
        self.app.page("window.__keyups = []; window.addEventListener('keyup',"
                      " (e) => window.__keyups.push(e.key), true);")

        def script():
            """The script as the editor, the storage and the display hold it."""
            return self.app.page(
                "return [document.getElementById('editor').value, localStorage.getItem('lectaro.script'),"
                " [...document.querySelectorAll('#script .w')].length];")

        whole = script()
        self.assertEqual(whole[:2], [text, text])
        empty = ["", "", 0]
        self.app.focus()
        self.app.page("document.getElementById('editor').focus()")
        steps = (("ctrl+a", whole), ("ctrl+x", empty), ("ctrl+z", whole), ("ctrl+shift+z", empty),
                 ("ctrl+z", whole), ("ctrl+y", empty), ("ctrl+z", whole), ("ctrl+x", empty))
        for n, (key, expected) in enumerate(steps):
            with self.subTest(step=n, key=key):
                self.desktop.xdotool("key", key)
                wait_equal(script, expected, f"the script after {key}")

        # Outside the editor the key is no edit, once the host has learnt where the focus is.
        self.app.page("document.getElementById('editor').blur(); window.__keyups = [];"
                      + AFTER_NEXT_DRAWING)
        self.desktop.xdotool("key", "ctrl+z")
        wait_until(lambda: "z" in self.app.page("return window.__keyups"), what="the page to get the key")
        self.assertEqual(script(), empty)

    def test_no_key_or_mouse_button_reloads_or_navigates_the_page(self):
        self.app.page("window.__seen = []; window.addEventListener('keyup',"
                      " (e) => window.__seen.push(e.key), true);"
                      "window.addEventListener('mouseup', (e) => window.__seen.push('button' + e.button), true);")
        self.desktop.xdotool("windowactivate", "--sync", self.app.window)
        keys = ("F5", "ctrl+r", "ctrl+shift+r", "alt+Left", "alt+Right", "BackSpace", "XF86Reload",
                "XF86Back", "XF86Forward")
        for key in keys:
            self.desktop.xdotool("key", key)
        x, y = self.stage_point()
        # The back and forward buttons of a mouse.
        self.desktop.xdotool("mousemove", int(x), int(y), "click", 8, "click", 9, "key", "Escape")
        seen = wait_until(lambda: (s := self.app.page("return window.__seen ?? null")) is None
                          or "Escape" in s and s, what="the page to see every key")
        self.assertIsNotNone(seen, "the page was loaded anew")
        self.assertEqual(sum(1 for s in seen if s.startswith("button")), 2, seen)
        self.assertEqual(self.app.page("return location.href"), START_PAGE)


class ClosingItems(unittest.TestCase):
    """Close window and Quit end the program; each needs a program of its own."""

    def test_close_window_and_quit_end_the_program(self):
        for label in ("Close window", "Quit"):
            with self.subTest(item=label):
                desktop = Desktop()
                self.addCleanup(desktop.close)
                app = Program(desktop)
                self.addCleanup(app.close)
                x, y, w, h = app.rect("#stage")
                items = {i["label"]: i for i in right_click(app, (x + w * 0.8, y + h * 0.8))}
                bx, by, bw, bh = items[label]["box"]
                desktop.xdotool("mousemove", bx + bw // 2, by + bh // 2, "click", 1)
                wait_until(lambda: not app.alive(), what=f"the program to end after {label}")
                self.assertEqual(app.process.returncode, 0, app.stderr())


class ReloadWhileListening(unittest.TestCase):
    """A page loaded anew while a run goes on: the run ends, so the page and the microphone agree."""

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.start_pulse()
        install_test_model(self.desktop.home, ["một", "hai", "ba"])
        self.app = Program(self.desktop)
        self.addCleanup(self.app.close)

    def page_state(self):
        return self.app.page_after_navigation(
            "return !!document.querySelector('#script .w.now') &&"
            " [document.getElementById('status').textContent, document.getElementById('mic').textContent]")

    def press_space(self):
        self.desktop.xdotool("windowactivate", "--sync", self.app.window)
        self.desktop.xdotool("key", "space")

    def test_reload_forced_while_listening_leaves_no_run_open(self):
        wait_equal(self.page_state, ["Sẵn sàng", "▶ Bắt đầu"], "ready at start-up")
        self.press_space()
        wait_equal(self.page_state, ["Đang nghe…", "■ Dừng"], "listening on the page")
        wait_equal(self.desktop.recording_streams, 1, "one capture stream")

        self.app.page("window.__reloaded = 'old page'; setTimeout(() => location.reload(), 50)")
        wait_equal(lambda: self.app.page_after_navigation("return window.__reloaded ?? 'new page'"),
                   "new page", "the page loaded anew")
        wait_equal(self.page_state, ["Sẵn sàng", "▶ Bắt đầu"], "ready after the reload")
        wait_equal(self.desktop.recording_streams, 0, "the capture stream closed after the reload")

        self.press_space()
        wait_equal(self.page_state, ["Đang nghe…", "■ Dừng"], "listening again")
        wait_equal(self.desktop.recording_streams, 1, "one capture stream again")


if __name__ == "__main__":
    unittest.main()
