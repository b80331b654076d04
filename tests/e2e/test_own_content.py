"""The window shows only Lectaro's own page: whatever a drop, the page's
script or a server asks for, nothing else loads in it, nothing else can
reach the native side, and a call WebKit cannot copy is refused at once."""

import http.server
import json
import threading
import time
import unittest
import uuid

from harness import BUILD, PAGE_FILES, START_PAGE, ProgramTestCase, install_test_model, wait_until

POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
          "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
COMMANDS = [("model_status", {}), ("start_listening", {}), ("stop_listening", {}),
            ("set_click_through", {"enabled": True}), ("set_always_on_top", {"enabled": False}),
            ("host:event.listen", {"event": "asr:hypothesis"}), ("host:window.set_focus", {}),
            ("host:window.set_always_on_top", {"enabled": False}),
            ("host:window.set_ignore_cursor_events", {"enabled": True})]
# Were it ever shown, this page would call every command and tell the server.
HOSTILE = ("<!doctype html><script>"
           f"for (const [cmd, args] of {json.dumps(COMMANDS)})"
           " window.webkit?.messageHandlers?.lectaro?.postMessage({cmd, args})"
           ".then((r) => fetch('/called?' + cmd), (e) => fetch('/refused?' + cmd));"
           "</script>")


class ForeignServer:
    """A web server on the loopback interface that records every request."""

    def __init__(self):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = HOSTILE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, row):
        return f"http://127.0.0.1:{self.server.server_port}/hostile.html?row={row}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class OwnContentOnly(ProgramTestCase):
    """One program with a microphone and a model, so that a start would really record."""

    @classmethod
    def prepare(cls):
        cls.desktop.start_pulse()
        install_test_model(cls.desktop.home, ["một", "hai"])
        cls.server = ForeignServer()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        wait_until(lambda: cls.app.text("#status") == "Sẵn sàng", what="the model found at start-up")
        cls.app.page("window.__violations = [];"
                     "document.addEventListener('securitypolicyviolation',"
                     " (e) => window.__violations.push(e.blockedURI));")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.close()

    def refusals(self, address):
        return self.app.stderr().count(f"lectaro host: refused to show {address}\n")

    def violations(self, address):
        # A report names only the origin of another origin's address.
        return self.app.page(f"return window.__violations.filter((u) => u && {json.dumps(address)}"
                             ".startsWith(u)).length")

    def assert_refused(self, address, attempt):
        """Runs attempt() and waits until the host or the page's content security policy
        refused address; the page must then still be the same document of ours."""
        mark = str(uuid.uuid4())
        self.app.page(f"window.__mark = {json.dumps(mark)}")
        before = self.refusals(address), self.violations(address)
        attempt()
        try:
            wait_until(lambda: (self.refusals(address), self.violations(address)) != before,
                       what=f"the refusal of {address}")
        except AssertionError as e:
            raise AssertionError(f"{e}; the program's standard error:\n{self.app.stderr()}") from None
        self.assertEqual(self.app.page("return [location.href, window.__mark]"), [START_PAGE, mark])
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.desktop.recording_streams(), 0)

    def later(self, script):
        # Navigating inside the call would end the page before it could answer.
        self.app.page(f"setTimeout(() => {{ {script} }}, 0)")

    def drag(self, kind, data, to, done):
        """Drags data from another application's window and drops it at the point to,
        again until done() tells that the drop has done what the test waits for: under
        Xvfb the view takes some drops as a page's file drop or not at all."""
        title = f"e2e-drag-source-{uuid.uuid4()}"
        log = self.desktop.dir / f"{title}.log"
        with log.open("w") as out:
            source = self.desktop.spawn([str(BUILD / "tests" / "host" / "drag_source"),
                                         title, kind, data], stdout=out)
        self.addCleanup(lambda: (source.kill(), source.wait()))
        window = wait_until(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible",
                                                      "--name", f"^{title}$"]).split(),
                            what="the drag source's window")[0]
        self.desktop.xdotool("windowmove", "--sync", window, 0, 0)

        def drag_once():
            ends = log.read_text().count("drop ")
            self.desktop.xdotool("mousemove", "--sync", 80, 50, "mousedown", 1)
            # At a hand's pace: the two applications exchange messages at every step.
            for step in range(1, 21):
                self.desktop.xdotool("mousemove", "--sync", 80 + (to[0] - 80) * step // 20,
                                     50 + (to[1] - 50) * step // 20)
                time.sleep(0.03)
            self.desktop.xdotool("mouseup", 1)
            wait_until(lambda: log.read_text().count("drop ") > ends, what="the drop's end")
            return wait_until(done, timeout=2, what="the dropped data")

        def drag_until_done():
            try:
                return drag_once()
            except AssertionError:
                return None

        wait_until(drag_until_done, timeout=60, interval=0, what=f"the drop of {data} to take effect")

    def click_to(self, script):
        """Runs script on a real click, which lets it open a window."""
        self.app.page("const b = document.createElement('button'); b.id = 'gesture';"
                      " b.style.cssText = 'position:fixed;left:300px;top:200px;width:200px;height:200px;z-index:9';"
                      f" b.onclick = () => {{ b.remove(); {script} }}; document.body.append(b);")
        x, y, _, _ = self.app.rect("#gesture")
        self.desktop.xdotool("mousemove", "--sync", int(x + 100), int(y + 100), "click", 1)

    def drop_to_navigate(self, address):
        x, y, w, h = self.app.rect("#stage")
        before = self.refusals(address)
        self.drag("uri", address, (int(x + w / 2), int(y + h / 2)),
                  lambda: self.refusals(address) > before)

    def test_every_way_of_leaving_the_page_is_refused(self):
        url = self.server.url
        script = "lectaro://app" + PAGE_FILES["script"]
        style = "lectaro://app" + PAGE_FILES["style"]
        rows = [
            # Our own files too: each would replace the application with its text.
            ("a dropped link to our script", script, lambda: self.drop_to_navigate(script)),
            ("location set to our script", script, lambda: self.later(f"location.href = '{script}'")),
            ("location set to our style", style, lambda: self.later(f"location.href = '{style}'")),
            ("a dropped link", url("drop"), lambda: self.drop_to_navigate(url("drop"))),
            ("a dropped file", "file:///etc/passwd", lambda: self.drop_to_navigate("file:///etc/passwd")),
            ("location set to http", url("location"), lambda: self.later(f"location.href = '{url('location')}'")),
            ("about:blank", "about:blank", lambda: self.later("location.href = 'about:blank'")),
            ("another lectaro host", "lectaro://evil.example/",
             lambda: self.later("location.href = 'lectaro://evil.example/'")),
            ("window.open on a click", url("open"), lambda: self.click_to(f"window.open('{url('open')}')")),
            ("a form post", url("form"), lambda: self.later(
                "const f = document.createElement('form'); f.method = 'post';"
                f" f.action = '{url('form')}'; document.body.append(f); f.submit();")),
            ("a meta refresh", url("meta"), lambda: self.later(
                "const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
                f" m.content = '0;url={url('meta')}'; document.head.append(m);")),
            ("a page of ours that is missing", "lectaro://app/missing.html",
             lambda: self.later("location.href = 'lectaro://app/missing.html'")),
        ]
        for name, address, attempt in rows:
            with self.subTest(name):
                self.assert_refused(address, attempt)
        self.assertIn("_NET_WM_STATE_ABOVE",
                      self.desktop.run(["xprop", "-id", self.app.window, "_NET_WM_STATE"], check=True))
        self.assertFalse(self.app.page("return document.getElementById('click-through').checked"))

    def test_a_foreign_frame_never_loads(self):
        address = self.server.url("iframe")
        self.assert_refused(address, lambda: self.app.page(
            "const f = document.createElement('iframe'); f.id = 'foreign';"
            f" f.src = '{address}'; document.body.append(f);"))
        # A loaded foreign document would be out of the page's reach.
        self.assertEqual(self.app.page("return document.getElementById('foreign').contentWindow.location.href"),
                         "about:blank")
        self.app.page("document.getElementById('foreign').remove()")

    def test_the_page_reaches_no_other_origin(self):
        address = f"http://127.0.0.1:{self.server.server.server_port}/connect"
        self.assertEqual(self.app.page(
            f"try {{ await fetch('{address}'); return 'fetched'; }} catch (e) {{ return e.name; }}"),
            "TypeError")
        socket_address = address.replace("http:", "ws:")
        self.assertEqual(self.app.page(
            f"try {{ const s = new WebSocket('{socket_address}');"
            " return await new Promise((ok) => { s.onopen = () => ok('open'); s.onerror = () => ok('error'); });"
            " } catch (e) { return e.name; }"), "SecurityError")
        self.assertEqual(self.server.requests, [])

    def test_every_asset_carries_the_content_security_policy(self):
        paths = self.app.page(
            f"return [{json.dumps(PAGE_FILES['document'])}, ...[...document.querySelectorAll('script[src], link[rel=stylesheet]')]"
            ".map((e) => e.getAttribute('src') ?? e.getAttribute('href')), '/missing.js']")
        self.assertEqual(len(paths), 4, paths)
        served = self.app.page(
            f"return await Promise.all({json.dumps(paths)}.map(async (p) => {{"
            " const r = await fetch(p); return [p, r.status, r.headers.get('content-security-policy')]; }))")
        self.assertEqual(served, [[p, 404 if p == "/missing.js" else 200, POLICY] for p in paths])

    def test_a_call_that_cannot_be_copied_is_refused_at_once(self):
        refusal = ("malformed call: the message holds something that cannot be copied out of the page "
                   "(a function, symbol, proxy or page element)")
        for name, args in [("a function", "{ enabled: () => true }"),
                           ("a symbol", "{ enabled: Symbol('x') }"),
                           ("a proxy", "new Proxy({ enabled: true }, {})"),
                           ("a page element", "{ enabled: document.body }"),
                           ("toJSON as a function", "{ enabled: true, toJSON() { return {}; } }")]:
            with self.subTest(name):
                reply = self.app.page(
                    "try { return ['ok', await window.webkit.messageHandlers.lectaro.postMessage("
                    f"{{ cmd: 'set_click_through', args: {args} }})]; }}"
                    " catch (e) { return ['error', String(e.message)]; }", timeout=10)
                self.assertEqual(reply, ["error", refusal])
        self.assertFalse(self.app.page("return document.getElementById('click-through').checked"))

    def test_text_dropped_into_the_editor_is_inserted(self):
        self.app.page("document.getElementById('toggle-editor').click()")
        self.addCleanup(lambda: self.app.page("document.getElementById('toggle-editor').click()"))
        x, y, w, h = self.app.rect("#editor")
        self.drag("text", "lời chào kéo thả", (int(x + w / 2), int(y + h / 2)),
                  lambda: "lời chào kéo thả" in self.app.page("return document.getElementById('editor').value"))
        self.assertEqual(self.app.page("return location.href"), START_PAGE)


if __name__ == "__main__":
    unittest.main()
