"""The floating window of the real program: its place and state on the
desktop, the page inside it, the shortcut, dragging and the access grants."""

import contextlib
import itertools
import unittest

from harness import (AFTER_NEXT_DRAWING, SCREEN_H, SCREEN_W, START_PAGE, Desktop, Program, ProgramTestCase,
                     Seen, cursor_name, wait_until)

BENEATH = "e2e-beneath"
CLICK_THROUGH_ON = "Xuyên chuột BẬT — nhấn Super+Shift+P để tắt"


class FloatingWindow(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Turning click-through off later rewrites the status line.
        cls.startup_status = cls.app.text("#status")

    def xprop(self, *names):
        return self.desktop.run(["xprop", "-id", self.app.window, *names], check=True)

    def test_window_is_mapped_centred_undecorated_above_and_sticky(self):
        x, y, w, h = self.app.geometry()
        self.assertEqual((w, h), (1000, 620))
        self.assertEqual((x, y), ((SCREEN_W - 1000) // 2, (SCREEN_H - 620) // 2))
        self.assertIn("Map State: IsViewable",
                      self.desktop.run(["xwininfo", "-id", self.app.window], check=True))
        state = wait_until(lambda: s if "_NET_WM_STATE_ABOVE" in (s := self.xprop("_NET_WM_STATE"))
                           else Seen(s), what="the window kept above")
        # On every workspace: the window manager either marks it sticky or puts it on "all".
        desktop = self.xprop("_NET_WM_DESKTOP")
        self.assertTrue("_NET_WM_STATE_STICKY" in state or "4294967295" in desktop,
                        f"{state} {desktop}")
        self.assertIn("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0", self.xprop("_NET_FRAME_EXTENTS"))

    def test_window_cannot_shrink_below_its_minimum(self):
        hints = self.xprop("WM_NORMAL_HINTS")
        self.assertIn("minimum size: 420 by 260", hints)
        before = self.app.geometry()
        try:
            self.desktop.xdotool("windowsize", self.app.window, 100, 100)
            wait_until(lambda: self.app.geometry()[2:] != before[2:], what="the resize")
            self.assertEqual(self.app.geometry()[2:], (420, 260))
        finally:
            self.desktop.xdotool("windowsize", self.app.window, before[2], before[3])
            self.desktop.xdotool("windowmove", self.app.window, before[0], before[1])
            wait_until(lambda: self.app.geometry() == before, what="the size restored")

    def test_page_loaded_and_measured_its_words(self):
        check = self.app.page("return window.__selfCheck()")
        self.assertTrue(check["ok"], check)
        self.assertGreater(check["words"], 10)
        self.assertEqual(self.app.page("return location.href"), START_PAGE)
        self.assertEqual(self.app.text("#mic"), "▶ Bắt đầu")

    def test_without_a_model_the_status_names_the_missing_model(self):
        status = self.startup_status
        self.assertTrue(status.startswith("Chưa có model: model not found at "), status)
        self.assertIn(str(self.desktop.home / ".lectaro" / "models"), status)

    def test_bar_holds_its_controls_and_status(self):
        # The long text of a missing model must neither leave the bar nor squeeze the buttons.
        boxes = self.app.page(
            "const box = (e) => { const r = e.getBoundingClientRect();"
            " return [e.id, r.top, r.bottom]; };"
            "const bar = document.getElementById('bar');"
            "return [box(bar), ...[...bar.querySelectorAll('button, #status')].map(box)];")
        _, top, bottom = boxes[0]
        for name, t, b in boxes[1:]:
            with self.subTest(element=name):
                self.assertGreaterEqual(t, top)
                self.assertLessEqual(b, bottom)

    def beneath(self):
        """A window under ours, covering the screen, that logs the button presses it gets."""
        log = self.desktop.dir / f"beneath-{self.id()}.log"
        with log.open("w") as out:
            window = self.desktop.spawn(["xev", "-name", BENEATH, "-geometry",
                                         f"{SCREEN_W}x{SCREEN_H}+0+0", "-event", "button"],
                                        stdout=out)
        self.addCleanup(lambda: (window.kill(), window.wait()))
        below = wait_until(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible", "--name",
                                                     f"^{BENEATH}$"]).strip(),
                           what="the window beneath")
        self.desktop.xdotool("windowraise", self.app.window)

        def ours_on_top():
            stack = self.desktop.stacking()
            return (below in stack and self.app.window in stack
                    and stack.index(self.app.window) > stack.index(below)) or Seen(f"stacking {stack}")
        wait_until(ours_on_top, what="our window above the one beneath")
        return lambda: log.read_text().count("ButtonPress event")

    def clicks_on_page(self):
        return self.app.page("return window.__clicks")

    def test_shortcut_toggles_click_through_and_back(self):
        presses_beneath = self.beneath()
        self.app.page("window.__clicks = 0; document.addEventListener('mousedown',"
                      " () => { window.__clicks += 1; }, true);")
        x, y, w, h = self.app.rect("#stage")
        spot = (int(x + w * 0.9), int(y + h * 0.9))

        def click():
            # The middle button: the left one on the stage would start a drag.
            self.desktop.xdotool("mousemove", *spot, "click", 2)

        def click_through_box():
            return self.app.page("return document.getElementById('click-through').checked")

        click()
        wait_until(lambda: self.clicks_on_page() == 1, what="the page's click")
        self.assertEqual(presses_beneath(), 0)

        self.desktop.xdotool("key", "super+shift+p")
        wait_until(click_through_box, what="the checkbox after the shortcut")
        self.assertEqual(self.app.text("#status"), CLICK_THROUGH_ON)
        click()
        wait_until(lambda: presses_beneath() == 1, what="the click on the window beneath")
        self.assertEqual(self.clicks_on_page(), 1)

        self.desktop.xdotool("key", "super+shift+p")
        wait_until(lambda: not click_through_box(), what="the checkbox after the second shortcut")
        self.assertNotEqual(self.app.text("#status"), CLICK_THROUGH_ON)
        click()
        wait_until(lambda: self.clicks_on_page() == 2, what="the page's click after click-through")
        self.assertEqual(presses_beneath(), 1)

    @contextlib.contextmanager
    def holding(self, key):
        if key:
            self.desktop.xdotool("keydown", key)
        try:
            yield
        finally:
            if key:
                self.desktop.xdotool("keyup", key)

    def test_drag_on_the_bar_or_on_a_word_with_super_moves_the_window(self):
        # Super is the Command key: with it held, a word moves the window instead of jumping.
        for place, selector, key in (("the status text", "#status", None),
                                     ("a word with Super held", "#script .w.now", "super")):
            with self.subTest(place=place):
                before = self.app.geometry()
                x, y, w, h = self.app.rect(selector)
                start = (int(x + 5), int(y + h / 2))
                try:
                    with self.holding(key):
                        self.desktop.xdotool("mousemove", *start, "mousedown", 1)
                        self.follow_first_step(start, before)
                        for step in range(2, 11):
                            self.desktop.xdotool("mousemove", start[0] + 12 * step,
                                                 start[1] + 8 * step)
                        self.desktop.xdotool("mouseup", 1)

                    def moved_by_the_drag():
                        g = self.app.geometry()
                        return ((abs(g[0] - before[0] - 120) <= 12 and abs(g[1] - before[1] - 80) <= 12
                                 and g) or Seen(f"window at {g}, from {before}"))
                    moved = wait_until(moved_by_the_drag, what="the window moved by about 120,80")
                    self.assertEqual(moved[2:], before[2:])
                finally:
                    self.desktop.xdotool("windowmove", self.app.window, before[0], before[1])
                    wait_until(lambda: self.app.geometry() == before, what="the window back in place")

    def follow_first_step(self, start, before):
        """Repeats the drag's first step until the window follows: the window manager takes
        the pointer some time after the press and moves the window only with the motion after."""
        nudge = itertools.count()

        def following():
            self.desktop.xdotool("mousemove", start[0] + 12 + next(nudge) % 2, start[1] + 8)
            g = self.app.geometry()
            return g[:2] != before[:2] or Seen(f"window at {g}")
        wait_until(following, what="the window following the pointer")

    def reading_settled_at(self, *words):
        """The now word once the scroll has come to rest, if it is one of words."""
        rest = self.app.page(
            "const s = document.getElementById('script'), t = s.style.transform;"
            + AFTER_NEXT_DRAWING +
            "return t === s.style.transform;")
        return rest and (now := self.app.now_index()) in words and now

    def click_word(self, index, key=None):
        x, y, _, _ = self.app.geometry()
        r = self.app.page(f"const r = document.querySelectorAll('#script .w')[{index}]"
                          ".getBoundingClientRect();"
                          "return [r.left + r.width / 2, r.top + r.height / 2];")
        with self.holding(key):
            self.desktop.xdotool("mousemove", int(x + r[0]), int(y + r[1]), "click", 1)

    def test_click_on_a_word_jumps_there_unless_super_is_held(self):
        start = self.app.now_index()
        self.click_word(start + 6)
        wait_until(lambda: self.reading_settled_at(start + 6), what="the reading at the clicked word")
        self.click_word(start + 2, "super")
        # ArrowDown steps five words on from wherever the reading is now.
        self.app.focus()
        self.desktop.xdotool("key", "Down")
        self.assertEqual(wait_until(lambda: self.reading_settled_at(start + 7, start + 11),
                                    what="the reading after the key"), start + 11)

    def test_screenshot_shows_the_desktop_through_the_background(self):
        x, y, w, h = self.app.rect("#stage")
        # Below the words, right of centre: only the translucent background is painted there.
        spot = (int(x + w * 0.95), int(y + h * 0.97))
        outside = (SCREEN_W // 2, SCREEN_H - 100)  # below our window, on the one beneath
        bar = self.app.rect("#status")
        # The screen catches up with the page some time after it is ready: wait for the
        # error-coloured status text.
        bare = wait_until(lambda: (shot := self.desktop.screenshot()).count(
            bar, lambda r, g, b: r > 150 and g < 150) > 20 and shot, what="the page on screen")
        self.desktop.screenshot(self.desktop.shots / "window.png")
        self.beneath()
        covered = wait_until(
            lambda: (shot := self.desktop.screenshot()).pixel(*outside) != bare.pixel(*outside)
            and shot, what="the window beneath on screen")
        # The page's background is rgba(10, 12, 16, 0.88): 12% of whatever lies beneath shows.
        for channel, (before, after) in enumerate(zip(bare.pixel(*outside), covered.pixel(*outside))):
            shift = covered.pixel(*spot)[channel] - bare.pixel(*spot)[channel]
            self.assertAlmostEqual(shift, 0.12 * (after - before), delta=3,
                                   msg=(bare.pixel(*spot), covered.pixel(*spot)))
        self.assertGreater(abs(covered.pixel(*outside)[0] - bare.pixel(*outside)[0]), 60)


class Border(ProgramTestCase):
    """The window's border, where a press resizes the window instead of moving it."""

    def setUp(self):
        self.before = self.app.geometry()
        self.addCleanup(self.restore)

    def restore(self):
        x, y, w, h = self.before
        self.desktop.xdotool("windowsize", self.app.window, w, h)
        self.desktop.xdotool("windowmove", self.app.window, x, y)
        wait_until(lambda: self.app.geometry() == self.before or Seen(f"window at {self.app.geometry()}"),
                   what="the window back at its place and size")

    def places(self):
        """Points on the border by name, on the screen: the edges' middles, the corners, and a
        corner's reach along its edge."""
        x, y, w, h = self.before
        return {"east": (x + w - 2, y + h // 2), "west": (x + 1, y + h // 2),
                "north, on the bar": (x + w // 2, y + 1), "south": (x + w // 2, y + h - 2),
                "south-east": (x + w - 1, y + h - 1), "north-west": (x + 1, y + 1),
                "north-east, along the top": (x + w - 15, y + 2), "south-west, along the side": (x + 2, y + h - 15)}

    def test_the_border_shows_its_edge_cursor_and_the_page_its_own(self):
        x, y, w, h = self.before
        cases = {place: f"{edge}-resize" for place, edge in (
            ("east", "e"), ("west", "w"), ("north, on the bar", "n"), ("south", "s"),
            ("south-east", "se"), ("north-west", "nw"), ("north-east, along the top", "ne"),
            ("south-west, along the side", "sw"))}
        points = dict(self.places(), **{"inside the bar": (x + w // 2, y + 20),
                                        "inside the stage": (x + 10, y + h // 2)})
        for place, point in points.items():
            with self.subTest(place=place):
                self.desktop.xdotool("mousemove", *point)

                def shown():
                    name = cursor_name(self.desktop.env["DISPLAY"])
                    wanted = cases.get(place)
                    if wanted:
                        return name == wanted or Seen(name)
                    return not name.endswith("-resize") or Seen(name)
                wait_until(shown, what=f"the cursor over {place}")

    def drag(self, start, delta):
        """Presses at start and moves the pointer by delta; returns the window's geometry once
        it has settled after the release."""
        self.desktop.xdotool("mousemove", *start, "mousedown", 1)
        step = itertools.count()

        def following():
            # The window manager takes the pointer some time after the press.
            n = next(step) % 2
            self.desktop.xdotool("mousemove", start[0] + delta[0] // 10 + n, start[1] + delta[1] // 10 + n)
            g = self.app.geometry()
            return g != self.before or Seen(f"window at {g}")
        try:
            wait_until(following, what="the window following the pointer")
            self.desktop.xdotool("mousemove", start[0] + delta[0], start[1] + delta[1])
        finally:
            self.desktop.xdotool("mouseup", 1)

    def test_a_drag_on_each_edge_and_corner_resizes_from_there_within_the_minimum(self):
        x, y, w, h = self.before
        places = self.places()
        # Where the drag starts, by how much it moves, where the window ends up.
        cases = (("east", (100, 40), (x, y, w + 100, h)),
                 ("west", (-100, 40), (x - 100, y, w + 100, h)),
                 ("north, on the bar", (40, -60), (x, y - 60, w, h + 60)),
                 ("south", (40, 60), (x, y, w, h + 60)),
                 ("south-east", (100, 60), (x, y, w + 100, h + 60)),
                 ("north-west", (-100, -60), (x - 100, y - 60, w + 100, h + 60)),
                 ("north-east, along the top", (100, -60), (x, y - 60, w + 100, h + 60)),
                 ("south-east", (-900, -700), (x, y, 420, 260)),
                 ("north-west", (900, 700), (x + w - 420, y + h - 260, 420, 260)))
        for place, delta, expected in cases:
            with self.subTest(place=place, delta=delta):
                self.drag(places[place], delta)
                wait_until(lambda: (g := self.app.geometry()) == expected or Seen(f"window at {g}"),
                           what=f"the window resized to {expected}")
                self.restore()


class AccessGrants(unittest.TestCase):
    """Host facilities are for our own content in window main only, and the window
    shows no other."""

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.app = Program(self.desktop)
        self.addCleanup(self.app.close)

    def test_a_foreign_page_never_replaces_ours(self):
        listen = {"cmd": "host:event.listen", "args": {"event": "asr:error"}}
        self.assertEqual(self.app.call(listen), ["ok", None])
        # Navigating inside the call would end the page before it could answer.
        self.app.page("window.__ours = true; setTimeout(() => { location.href = 'about:blank'; }, 50)")
        wait_until(lambda: "lectaro host: refused to show about:blank" in self.app.stderr(),
                   what="the refusal of the foreign page")
        self.assertEqual(self.app.page("return [location.href, window.__ours]"),
                         [START_PAGE, True])
        self.assertEqual(self.app.call(listen), ["ok", None])
        self.assertIn("Map State: IsViewable",
                      self.desktop.run(["xwininfo", "-id", self.app.window], check=True))
        self.assertTrue(self.app.alive())


if __name__ == "__main__":
    unittest.main()
