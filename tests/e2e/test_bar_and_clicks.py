"""The window as a user meets it: a quick click on the parts that drag the
window is no failed drag, and at every size from the smallest up each status
text shows whole and every control can be used."""

import subprocess

from harness import AFTER_NEXT_DRAWING, ProgramTestCase, install_test_model, tap_at, wait_until

PRESS_ENDED = "the mouse button was released before the drag could start"
LISTENING = "Đang nghe…"
CLICK_THROUGH_ON = "Xuyên chuột BẬT — nhấn Super+Shift+P để tắt"
# The default window, one between, and the smallest the window can be.
SIZES = [(1000, 620), (700, 440), (420, 260)]

# Records the host's reply to every drag request the page makes.
RECORD_DRAGS = """
const proto = Object.getPrototypeOf(window.webkit.messageHandlers.lectaro);
const post = proto.postMessage;
window.__drags = [];
proto.postMessage = function (message) {
  const reply = post.call(this, message);
  if (message?.cmd === 'host:window.start_dragging')
    reply.then(() => window.__drags.push('ok'), (e) => window.__drags.push(e.message));
  return reply;
};
"""

# What keeps a text or a control of the bar from being read or used in the
# next frame drawn, as a list of faults.
LAYOUT_FAULTS = AFTER_NEXT_DRAWING + """
const box = (e) => e.getBoundingClientRect();
const inside = (b, o) => b.left >= o.left - 0.5 && b.right <= o.right + 0.5
  && b.top >= o.top - 0.5 && b.bottom <= o.bottom + 0.5;
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const name = (e) => e.id || e.textContent.trim();
const where = (b) => `[${[b.left, b.top, b.right, b.bottom].map(Math.round)}]`;
const bar = box(document.getElementById('bar'));
const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
const status = document.getElementById('status');
const stage = document.getElementById('stage');
const items = [...document.querySelectorAll('#bar > :not(#status, .spacer)')];
const faults = [];
if (!inside(bar, view)) faults.push('the bar leaves the window');
if (status.scrollWidth > status.clientWidth || status.scrollHeight > status.clientHeight)
  faults.push('the status is cut');
if (!inside(box(status), bar)) faults.push(`the status ${where(box(status))} leaves the bar ${where(bar)}`);
for (const e of items) {
  if (!inside(box(e), bar)) faults.push(`${name(e)} ${where(box(e))} leaves the bar ${where(bar)}`);
  if (overlap(box(e), box(status))) faults.push(`${name(e)} lies over the status`);
}
for (const e of document.querySelectorAll('#bar button, #bar input')) {
  const b = box(e);
  const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  if (!hit || !e.contains(hit)) faults.push(`${name(e)} cannot be hit`);
}
if (Math.abs(box(stage).top - bar.bottom) > 0.5) faults.push('the stage does not begin under the bar');
return faults;
"""


class QuickClicks(ProgramTestCase):
    """Listening, as in the measured fault: a quick click used to replace its status."""

    @classmethod
    def prepare(cls):
        cls.desktop.start_pulse()
        install_test_model(cls.desktop.home, ["một", "hai"])

    def spots(self):
        """Places a press drags from: the stage's margin, a gap between two words, the bar's free part."""
        x, y, _, _ = self.app.geometry()
        margin = self.app.rect("#stage")
        gap = self.app.page(
            "const [a, b] = [...document.querySelectorAll('#script .w')].slice(0, 2)"
            ".map((w) => w.getBoundingClientRect());"
            "return [(a.right + b.left) / 2, (a.top + a.bottom) / 2];")
        spacer = self.app.rect(".spacer")
        return {
            "stage margin": (margin[0] + 10, margin[1] + margin[3] / 2),
            "gap between words": (x + gap[0], y + gap[1]),
            "bar's free part": (spacer[0] + spacer[2] / 2, spacer[1] + spacer[3] / 2),
        }

    def test_a_quick_click_moves_nothing_and_keeps_the_status(self):
        wait_until(lambda: self.app.text("#status") == "Sẵn sàng", what="the model found at start-up")
        self.desktop.xdotool("windowactivate", "--sync", self.app.window)
        self.desktop.xdotool("key", "space")
        wait_until(lambda: self.app.text("#status") == LISTENING, what="listening")
        self.app.page(RECORD_DRAGS)
        before = self.app.geometry()
        for n, (place, (x, y)) in enumerate(self.spots().items(), start=1):
            with self.subTest(place=place):
                self.assertGreater(self.app.rect(".spacer")[2], 0, "the bar has no free part")
                tap_at(self.desktop.env["DISPLAY"], int(x), int(y))
                drags = wait_until(lambda: len(d := self.app.page("return window.__drags")) == n and d,
                                   what=f"the host's reply to drag request {n}")
                self.assertEqual(drags[-1], PRESS_ENDED)
                self.assertEqual(self.app.page(
                    "const s = document.getElementById('status');"
                    "return [s.textContent, s.classList.contains('err')]"), [LISTENING, False])
                self.assertEqual(self.app.geometry(), before)


class BarAtEverySize(ProgramTestCase):
    """Without a model: the long message of the missing model, of the failed run and of click-through."""

    def resize(self, width, height):
        self.desktop.xdotool("windowsize", self.app.window, width, height)
        wait_until(lambda: self.app.page("return [innerWidth, innerHeight]") == [width, height],
                   what=f"the page at {width}×{height}")

    def click(self, selector):
        x, y, w, h = self.app.rect(selector)
        self.desktop.xdotool("mousemove", int(x + w / 2), int(y + h / 2), "click", 1)

    def test_every_status_text_shows_whole_and_every_control_works(self):
        missing = self.app.text("#status")
        self.assertTrue(missing.startswith("Chưa có model: model not found at "), missing)
        for width, height in SIZES:
            self.resize(width, height)
            self.assertEqual(self.app.page(LAYOUT_FAULTS), [], f"{width}×{height}, missing model")
            if (width, height) == SIZES[-1]:
                self.shoot("window-minimum.png")
        for width, height in SIZES:
            self.resize(width, height)
            where = f"{width}×{height}"
            self.click("#mic")
            wait_until(lambda: self.app.text("#status").startswith("Lỗi ASR: model not found at "),
                       what=f"the failed run at {where}")
            self.assertEqual(self.app.page(LAYOUT_FAULTS), [], f"{where}, failed run")
            self.click("#click-through")
            wait_until(lambda: self.app.text("#status") == CLICK_THROUGH_ON,
                       what=f"click-through on at {where}")
            self.assertEqual(self.app.page(LAYOUT_FAULTS), [], f"{where}, click-through on")
            # The window now lets clicks through: only the shortcut that the status names turns it off.
            self.desktop.xdotool("key", "super+shift+p")
            wait_until(lambda: self.app.text("#status") == "Sẵn sàng",
                       what=f"click-through off at {where}")
            self.assertTrue(self.app.page("return window.__selfCheck().ok"), where)

    def shoot(self, name):
        """The window alone, as the screen shows it."""
        x, y, w, h = self.app.geometry()
        path = self.desktop.shots / name
        wait_until(lambda: self.desktop.screenshot(path).count(
            self.app.rect("#status"), lambda r, g, b: r > 150 and g < 150) > 20,
                   what="the status on screen")
        subprocess.run(["convert", str(path), "-crop", f"{w}x{h}+{x}+{y}", "+repage", str(path)],
                       check=True, capture_output=True, timeout=20)


class BarAtDefaultSize(ProgramTestCase):
    """With a model: the idle statuses beside the controls in the one 44 px row, with the fonts of a
    fresh Debian desktop."""

    @classmethod
    def prepare(cls):
        cls.desktop.start_pulse()
        install_test_model(cls.desktop.home, ["một"])

    def bar_and_stage(self):
        return self.app.page(
            AFTER_NEXT_DRAWING +
            "const box = (id) => document.getElementById(id).getBoundingClientRect();"
            "return [document.getElementById('status').textContent, box('bar').height, box('stage').top,"
            " box('stage').height, Math.round(box('anchor-line').top - box('stage').top)];")

    def test_the_idle_statuses_leave_the_bar_one_row_and_the_reading_line_where_it_belongs(self):
        self.assertEqual(self.app.geometry()[2:], (1000, 620))
        self.app.focus()
        for status, key in (("Sẵn sàng", None), (LISTENING, "space"), ("Đã dừng", "space")):
            with self.subTest(status=status):
                if key:
                    self.desktop.xdotool("key", key)
                wait_until(lambda: self.app.text("#status") == status, what=f"the status {status}")
                self.assertEqual(self.bar_and_stage(), [status, 44, 44, 576, 192])
