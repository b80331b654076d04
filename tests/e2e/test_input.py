"""Malformed calls from the page and hostile or huge scripts: each call is
refused with an error and changes nothing; scripts render as text and survive
a restart."""

import json
import unittest

from harness import Program, ProgramTestCase, wait_until

BIG = 5 * 1024 * 1024
TOO_LARGE = "malformed call: the message is larger than 64 KiB"

# (message posted to the bridge, start of the error text)
MALFORMED = [
    ({"cmd": "nope", "args": {}}, "command nope not found"),
    ({"cmd": "Start_Listening", "args": {}}, "command Start_Listening not found"),
    ({"cmd": "MODEL_STATUS", "args": {}}, "command MODEL_STATUS not found"),
    ({"cmd": "set_Click_Through", "args": {"enabled": True}}, "command set_Click_Through not found"),
    ({"cmd": "host:Event.listen", "args": {"event": "x"}}, "command host:Event.listen not found"),
    ({"cmd": "host:window.close", "args": {}}, "command host:window.close not found"),
    ({"cmd": "set_click_through", "args": {}},
     "invalid args `enabled` for command `set_click_through`: missing"),
    ({"cmd": "set_always_on_top", "args": {"enabled": "false"}},
     "invalid args `enabled` for command `set_always_on_top`: "),
    ({"cmd": "set_click_through", "args": {"enabled": 1}},
     "invalid args `enabled` for command `set_click_through`: "),
    ({"cmd": "set_click_through", "args": {"enabled": None}},
     "invalid args `enabled` for command `set_click_through`: "),
    ({"cmd": "host:window.set_ignore_cursor_events", "args": {"enabled": [True]}},
     "invalid args `enabled` for command `host:window.set_ignore_cursor_events`: "),
    ({"cmd": "set_click_through", "args": [True]}, "malformed call"),
    ({"cmd": "set_always_on_top", "args": "enabled"}, "malformed call"),
    ({"cmd": "start_listening", "args": None}, "malformed call"),
    ({"cmd": "start_listening"}, "malformed call"),
    ({"cmd": 7, "args": {}}, "malformed call"),
    ("start_listening", "malformed call"),
    ([{"cmd": "start_listening", "args": {}}], "malformed call"),
    (None, "malformed call"),
    ({"cmd": "start_listening\u0000x", "args": {}}, "malformed call: `cmd` holds a NUL character"),
    ({"cmd": "set_click_through", "args": {"enabled": True, "note": "\ud800"}},
     "malformed call: a string in the message holds a lone UTF-16 surrogate"),
    ({"cmd": "x" * BIG, "args": {}}, TOO_LARGE),
    ({"cmd": "set_click_through", "args": {"enabled": "y" * BIG}}, TOO_LARGE),
]

STATE = ("return [document.getElementById('click-through').checked,"
         " document.getElementById('on-top').checked, document.getElementById('mic').textContent,"
         " localStorage.getItem('lectaro.script')]")


class BadInput(ProgramTestCase):
    def load(self, text):
        self.app.page("const e = document.getElementById('editor'); e.value = " + json.dumps(text)
                      + "; e.dispatchEvent(new Event('input'));")

    def window_state(self):
        return (self.desktop.run(["xprop", "-id", self.app.window, "_NET_WM_STATE"], check=True),
                self.app.geometry())

    def test_malformed_calls_are_refused_and_change_nothing(self):
        page_before, window_before = self.app.page(STATE), self.window_state()
        for message, error in MALFORMED:
            label = json.dumps(message)[:80]
            with self.subTest(message=label):
                kind, text = self.app.call(message)
                self.assertEqual(kind, "error")
                self.assertTrue(text.startswith(error), text[:200])
        self.assertEqual(self.app.page(STATE), page_before)
        self.assertEqual(self.window_state(), window_before)
        self.assertIn("_NET_WM_STATE_ABOVE", window_before[0])
        # Clicks still reach the page: click-through was never turned on.
        self.app.page("window.__clicks = 0; document.addEventListener('mousedown',"
                      " () => { window.__clicks += 1; }, true);")
        x, y, w, h = self.app.rect("#stage")
        self.desktop.xdotool("mousemove", int(x + w * 0.9), int(y + h * 0.9), "click", 2)
        wait_until(lambda: self.app.page("return window.__clicks") == 1, what="the page's click")
        self.assertTrue(self.app.alive())

    def test_a_message_nested_30000_deep_is_refused_and_the_page_lives_on(self):
        self.app.page("window.__before = true")
        reply = self.app.page(
            "let x = 'core'; for (let i = 0; i < 30000; i++) x = [x];"
            "try { return ['ok', await window.webkit.messageHandlers.lectaro.postMessage("
            "{ cmd: 'model_status', args: { x } })]; }"
            " catch (e) { return ['error', String(e.message)]; }")
        self.assertEqual(reply, ["error", "malformed call: the message nests deeper than 64 levels"])
        # The same page, in the same web process: nothing ended it.
        self.assertTrue(self.app.page("return window.__before"))
        self.assertEqual(self.app.stderr(), "")
        self.assertTrue(self.app.alive())

    def test_markup_in_a_script_is_shown_as_text(self):
        script = ('Xin chào <img src=x onerror="window.__ran=1"> và '
                  '<script>window.__ran=2</script> <b>đậm</b> &amp; hết')
        self.load(script)
        words = self.app.page("return [...document.querySelectorAll('#script .w')]"
                              ".map((w) => w.textContent)")
        self.assertEqual(" ".join(words), " ".join(script.split()))
        self.assertEqual(self.app.page(
            "return document.querySelectorAll('#script *:not(p):not(span.w)').length"), 0)
        self.assertIsNone(self.app.page("return window.__ran ?? null"))
        self.assertEqual(self.app.page("return localStorage.getItem('lectaro.script')"), script)

    def test_a_script_of_100000_words_loads_and_survives_a_restart(self):
        script = "\n\n".join(" ".join(f"chữ{p}x{i}" for i in range(1000)) for p in range(100))
        self.load(script)
        self.assertEqual(self.app.page("return document.querySelectorAll('#script .w').length"),
                         100000)
        wait_until(lambda: self.app.page("return window.__selfCheck().ok"),
                   what="the long script measured")
        self.key_step()
        self.app.close()
        type(self).app = Program(self.desktop)
        self.assertEqual(self.app.page("return document.getElementById('editor').value"), script)
        self.assertEqual(self.app.page("return document.querySelectorAll('#script .w').length"),
                         100000)

    def key_step(self):
        # ArrowDown moves the reading five words on, in a script this long too.
        self.app.focus()
        self.desktop.xdotool("key", "Down")
        wait_until(lambda: self.app.now_index() == 5, what="the now word at 5")


if __name__ == "__main__":
    unittest.main()
