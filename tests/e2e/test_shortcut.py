"""The click-through shortcut on keyboard layouts other than US: Super+Shift+
the key in the US P position, one toggle for each physical press however long
the key is held, and the grab following a keymap changed while the program runs;
while the grab is lost, the page says so and click-through cannot be turned on."""

import ctypes
import re
import time
import unittest

from harness import Desktop, Program, Seen, wait_until

US_P, US_R = "AD10", "AD04"
SHIFT, MOD3, MOD4 = 1 << 0, 1 << 5, 1 << 6
LAYOUTS = (("us",), ("ru",), ("th",), ("ara",), ("us", "dvorak"))
HOLD_S = 2.0

# Records each "ui:click-through" the page receives, stamped with the page's clock.
RECORD = """
if (!window.__toggles) {
  window.__toggles = [];
  const deliver = window.__lectaroEvent;
  window.__lectaroEvent = (event, payload) => {
    if (event === 'ui:click-through') window.__toggles.push([performance.now(), payload]);
    deliver(event, payload);
  };
}
window.__toggles.length = 0;
"""

# Records the keys that reach the page.
RECORD_KEYS = """
if (!window.__keys) {
  window.__keys = [];
  addEventListener('keydown', (e) => window.__keys.push(e.key));
}
window.__keys.length = 0;
"""


class GrabProbe:
    """Tells whether some client holds a passive grab of a key on the root window,
    by trying to grab it: the server refuses a grab that another client holds."""

    class _Error(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                    ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                    ("minor_code", ctypes.c_ubyte)]

    BAD_ACCESS, GRAB_MODE_ASYNC = 10, 1

    def __init__(self, display_name):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        for f in (x.XGrabKey, x.XUngrabKey):
            f.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
        x.XGrabKey.argtypes += [ctypes.c_int, ctypes.c_int, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.errors = []
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(self._Error))
        self.handler = handler_type(lambda _, e: self.errors.append(e.contents.error_code) or 0)
        x.XSetErrorHandler(self.handler)
        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display_name}")
        self.root = x.XDefaultRootWindow(self.display)

    def taken(self, keycode, mods):
        self.errors.clear()
        self.x.XGrabKey(self.display, keycode, mods, self.root, 0, self.GRAB_MODE_ASYNC,
                        self.GRAB_MODE_ASYNC)
        self.x.XSync(self.display, 0)
        if self.BAD_ACCESS in self.errors:
            return True
        self.x.XUngrabKey(self.display, keycode, mods, self.root)
        self.x.XSync(self.display, 0)
        return False

    def hold(self, keycode, mods):
        """Takes the key for this client, as another program would, until release()."""
        self.errors.clear()
        self.x.XGrabKey(self.display, keycode, mods, self.root, 0, self.GRAB_MODE_ASYNC,
                        self.GRAB_MODE_ASYNC)
        self.x.XSync(self.display, 0)
        return self.BAD_ACCESS not in self.errors

    def release(self, keycode, mods):
        self.x.XUngrabKey(self.display, keycode, mods, self.root)
        self.x.XSync(self.display, 0)

    def close(self):
        self.x.XCloseDisplay(self.display)


class Keyboard:
    """The keymap of a desktop, changed the ways a user changes it."""

    def __init__(self, desktop):
        self.desktop = desktop

    def set_layout(self, layout, variant=None):
        self.desktop.run(["setxkbmap", "-layout", layout, *(["-variant", variant] if variant else [])],
                         check=True)

    def keymap(self):
        return self.desktop.run(["xkbcomp", "-xkb", self.desktop.env["DISPLAY"], "-"], check=True)

    def keycode(self, name):
        """The keycode of the physical key that XKB calls name."""
        return int(re.search(rf"<{name}>\s*=\s*(\d+);", self.keymap()).group(1))

    def load(self, keymap):
        path = self.desktop.dir / "changed.xkb"
        path.write_text(keymap)
        self.desktop.run(["xkbcomp", "-w", "0", str(path), self.desktop.env["DISPLAY"]], check=True)

    def rename_key(self, name, new_name):
        """A keymap in which no key is called name: the key is there, under another name."""
        self.load(self.keymap().replace(f"<{name}>", f"<{new_name}>"))

    def swap_keys(self, a, b):
        """Gives the physical keys named a and b each other's keycodes, as a keyboard
        with other scan codes would; each name keeps its symbols."""
        codes = {a: self.keycode(b), b: self.keycode(a)}
        self.load(re.sub(rf"<({a}|{b})>(\s*=\s*)\d+;", lambda m: f"<{m[1]}>{m[2]}{codes[m[1]]};",
                         self.keymap()))

    def move_super_to_mod3(self):
        self.desktop.run(["xmodmap", "-e", "remove mod4 = Super_L Super_R",
                          "-e", "add mod3 = Super_L Super_R"], check=True)


class ShortcutCase(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.keyboard = Keyboard(self.desktop)

    def start(self):
        app = Program(self.desktop)
        self.addCleanup(app.close)
        app.page(RECORD)
        return app

    def tap(self, keycode):
        self.desktop.xdotool("key", f"super+shift+{keycode}")

    def hold(self, keycode):
        self.desktop.xdotool("keydown", f"super+shift+{keycode}")
        # The stimulus itself: the server repeats a held key after 660 ms, 25 times a second.
        time.sleep(HOLD_S)
        self.desktop.xdotool("keyup", f"super+shift+{keycode}")

    def settled(self, app):
        """Waits until the program has taken in every keyboard change made so far: the X
        server sends the program a key pressed now after those changes, so once the page
        has it, the grabs have followed them. Until then a GrabProbe could take the key
        from a program about to grab it anew."""
        app.page(RECORD_KEYS)
        app.focus()
        self.desktop.xdotool("key", "shift")
        wait_until(lambda: "Shift" in app.page("return window.__keys"), what="a Shift press on the page")

    def toggles(self, app, act, marker):
        """The payloads of "ui:click-through" that act() caused, followed by the one of a
        single press of keycode marker: the marker's toggle comes after everything act()
        set off, so once it is there nothing of act() can still be on its way."""
        app.page(RECORD)
        act()
        since = app.page("return performance.now()")
        self.tap(marker)
        seen = wait_until(
            lambda: (lambda t: t if t and t[-1][0] > since else None)(app.page("return window.__toggles")),
            what=f"the toggle of a press of keycode {marker} after the keys under test")
        return [payload for _, payload in seen]

    def assert_presses(self, app, act, presses, marker):
        """act() toggled click-through once for each of its presses (the marker press adds one)."""
        before = app.page("return document.getElementById('click-through').checked")
        expected = [before != (i % 2 == 0) for i in range(presses + 1)]
        self.assertEqual(self.toggles(app, act, marker), expected)


class LayoutAtStartup(ShortcutCase):
    def test_key_in_the_us_p_position_toggles_once_per_press_on_every_layout(self):
        for layout in LAYOUTS:
            with self.subTest(layout=" ".join(layout)):
                self.keyboard.set_layout(*layout)
                p, r = self.keyboard.keycode(US_P), self.keyboard.keycode(US_R)
                app = self.start()
                self.assert_presses(app, lambda: self.tap(p), 1, marker=p)
                self.assert_presses(app, lambda: self.hold(p), 1, marker=p)
                # The key carrying the letter p elsewhere (R's position on dvorak) is not ours.
                self.assert_presses(app, lambda: self.tap(r), 0, marker=p)
                app.close()


class KeymapChangedWhileRunning(ShortcutCase):
    def test_the_grab_follows_the_key_and_the_super_modifier(self):
        self.keyboard.set_layout("us")
        app = self.start()
        probe = GrabProbe(self.desktop.env["DISPLAY"])
        self.addCleanup(probe.close)
        held = (self.keyboard.keycode(US_P), MOD4 | SHIFT)
        self.assertTrue(probe.taken(*held))
        # (change, the modifier bit of Super afterwards)
        changes = [
            ("layout ru", lambda: self.keyboard.set_layout("ru"), MOD4),
            ("layout us dvorak", lambda: self.keyboard.set_layout("us", "dvorak"), MOD4),
            ("the P and R keys swap keycodes", lambda: self.keyboard.swap_keys(US_P, US_R), MOD4),
            ("Super moves to Mod3", self.keyboard.move_super_to_mod3, MOD3),
        ]
        for name, change, super_bit in changes:
            with self.subTest(change=name):
                change()
                p, r = self.keyboard.keycode(US_P), self.keyboard.keycode(US_R)
                grab = (p, super_bit | SHIFT)
                self.settled(app)
                wait_until(lambda: probe.taken(*grab), what=f"the program's grab of {grab} after {name}")
                if grab != held:
                    self.assertFalse(probe.taken(*held), f"the old grab {held} is still held after {name}")
                held = grab
                self.assert_presses(app, lambda: self.tap(p), 1, marker=p)
                self.assert_presses(app, lambda: self.hold(p), 1, marker=p)
                self.assert_presses(app, lambda: self.tap(r), 0, marker=p)
        self.assertTrue(app.alive(), app.stderr())

    def test_a_keymap_without_the_key_turns_the_shortcut_off_until_one_has_it(self):
        self.keyboard.set_layout("us")
        app = self.start()
        probe = GrabProbe(self.desktop.env["DISPLAY"])
        self.addCleanup(probe.close)
        grab = (self.keyboard.keycode(US_P), MOD4 | SHIFT)
        self.assertTrue(probe.taken(*grab))

        self.keyboard.rename_key(US_P, "NOP1")
        wait_until(lambda: not probe.taken(*grab), what=f"the program to let go of {grab}")
        off = ("global shortcut Super+Shift+KeyP is off after the keyboard map changed: "
               "the keyboard has no key in the KeyP position (AD10)")
        wait_until(lambda: off in app.stderr(), what=f"{off!r} on standard error")
        self.assertTrue(app.alive())

        self.keyboard.set_layout("ru")
        self.settled(app)
        wait_until(lambda: probe.taken(*grab), what=f"the program's grab of {grab} again")
        self.assert_presses(app, lambda: self.tap(grab[0]), 1, marker=grab[0])



class GrabLost(ShortcutCase):
    """The measured trap: Super taken away and given back while another program holds
    Super+Shift+P, so the program cannot grab it again."""

    HINT = ("const h = document.querySelector('#bar .hint');"
            "return [h.textContent, h.classList.contains('off')]")
    STATUS = ("const s = document.getElementById('status');"
              "return [s.textContent, s.classList.contains('err')]")

    def click_through(self, app):
        app.page("document.getElementById('click-through').click()")

    def wait_page(self, app, body, expected, what):
        wait_until(lambda: (lambda seen: seen == expected or Seen(repr(seen)))(app.page(body)),
                   what=f"{what}: {expected!r}")

    def test_the_page_says_the_shortcut_is_off_and_click_through_waits_for_it(self):
        self.keyboard.set_layout("us")
        app = self.start()
        probe = GrabProbe(self.desktop.env["DISPLAY"])
        self.addCleanup(probe.close)
        p = self.keyboard.keycode(US_P)
        self.click_through(app)
        self.wait_page(app, self.STATUS, ["Xuyên chuột BẬT — nhấn Super+Shift+P để tắt", False],
                       "click-through on")

        self.desktop.run(["xmodmap", "-e", "remove mod4 = Super_L Super_R"], check=True)
        wait_until(lambda: not probe.taken(p, MOD4 | SHIFT), what="the program to let go of its grab")
        self.assertTrue(probe.hold(p, MOD4 | SHIFT))
        self.addCleanup(probe.release, p, MOD4 | SHIFT)
        self.desktop.run(["xmodmap", "-e", "add mod4 = Super_L Super_R"], check=True)
        taken = "global shortcut Super+Shift+KeyP is already taken by another program"
        self.wait_page(app, self.STATUS,
                       [f"Xuyên chuột BẬT — Super+Shift+P không dùng được: {taken}", True],
                       "the lost grab in place of the hint")
        self.assertEqual(app.page(self.HINT), ["Super+Shift+P", True])

        # Off it may go; on it may not, while nothing could turn it off again.
        self.click_through(app)
        self.wait_page(app, self.STATUS, ["Sẵn sàng", False], "click-through off")
        self.click_through(app)
        refused = ("Không bật được xuyên chuột: click-through needs its shortcut to turn it off "
                   f"again, and that is off: {taken}")
        self.wait_page(app, self.STATUS, [refused, True], "turning click-through on refused")
        self.assertFalse(app.page("return document.getElementById('click-through').checked"))
        # The window still takes clicks: "⟲ Về đầu" sets the idle status.
        x, y, w, h = app.rect("#reset")
        self.desktop.xdotool("mousemove", int(x + w / 2), int(y + h / 2), "click", 1)
        self.wait_page(app, self.STATUS, ["Sẵn sàng", False], "a click on the window's button")

        # The other program lets go; the next keymap change gives the grab back.
        probe.release(p, MOD4 | SHIFT)
        self.keyboard.set_layout("us")
        self.wait_page(app, self.HINT, ["Super+Shift+P", False], "the hint back with the grab")
        self.click_through(app)
        self.wait_page(app, self.STATUS, ["Xuyên chuột BẬT — nhấn Super+Shift+P để tắt", False],
                       "click-through on again")
        self.assert_presses(app, lambda: self.tap(p), 1, marker=p)


if __name__ == "__main__":
    unittest.main()
