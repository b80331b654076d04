#!/usr/bin/env python3
"""Figures of a long script in the real program (WebKitGTK) on a private X display:
keystroke to painted at 5,000 and 30,000 words (and in the text area alone, the display
not rebuilt: the floor the engine sets), a burst of 10 keys at 5,000 words (and its
floor), the longest gap between two frames around a relocation across 10,000 words and
the jump back (and while nothing happens: what the machine allows), and start-up with a saved 50,000-word script against the same page laid
out statically (MiniBrowser, the same engine, on a plain HTML file). Each figure is
also given as a ratio to the 61-word sample (or to the static page), all from one run.

Needs the default build's build/lectaro-test-channel (cmake --preset default &&
cmake --build --preset default) and the page built into dist/; LECTARO_E2E_PROGRAM names another build to measure. Start-up is timed
from the spawn (the host's start included, as a user sees it) and from the page's own
time origin. Prints figures; asserts nothing."""

import contextlib
import json
import os
import pathlib
import pty
import random
import re
import select
import socket
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import PAGE_FILES, PROGRAM, Desktop, Program, stop, wait_until  # noqa: E402

MINIBROWSER = pathlib.Path("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
KEYS_PER_SIZE = 15
BURST = "abcdefghij"
STARTS = 3

VOCABULARY = ("chào mọi người hôm nay mình sẽ hướng dẫn cách triển khai một ứng dụng lên máy chủ "
              "đầu tiên các bạn mở cửa sổ lệnh và chạy bước dựng ảnh sau khi xong thì đẩy nó kho "
              "cuối cùng là kiểm tra nhật ký xem có lỗi gì không cảm ơn đã theo dõi").split()


def script_of(words, seed=1):
    """Text of about words words as people write it: sentences, paragraphs of 40 to 120 words."""
    rng = random.Random(seed)
    paragraphs, left = [], words
    while left > 0:
        size = min(left, rng.randint(40, 120))
        chosen = [rng.choice(VOCABULARY) for _ in range(size)]
        sentence = rng.randint(8, 20)
        for i in range(sentence - 1, size, sentence):
            chosen[i] += "."
        chosen[0] = chosen[0].capitalize()
        paragraphs.append(" ".join(chosen))
        left -= size
    return "\n\n".join(paragraphs)


def sample_script():
    text = (ROOT / "web" / "src" / "sample-script.js").read_text(encoding="utf-8")
    return "\n\n".join(re.findall(r"^\s*'([^']+)',?$", text, re.MULTILINE))


def load(app, text):
    app.page("const e = document.getElementById('editor'); e.value = " + json.dumps(text)
             + "; e.dispatchEvent(new Event('input'));", timeout=120)
    settle(app)


def settle(app):
    """Until the page has drawn two frames and then been idle for a moment."""
    app.page("for (let i = 0; i < 2; i += 1) await new Promise((r) => requestAnimationFrame(r));"
             "await new Promise((r) => setTimeout(r, 300));", timeout=120)


# Each key's keydown, and for each input the time when the frame after the one that drew
# it begins: the character is then on screen in the editor and in the display. Installed
# once; each call empties the record.
KEY_TIMER = """
const fresh = window.__keys === undefined;
window.__keys = { down: [], painted: [] };
if (fresh) {
  window.addEventListener('keydown', () => window.__keys.down.push(performance.now()), true);
  // Before the page's own handler, which EDITOR_ALONE may keep the input from.
  window.addEventListener('input', (event) => {
    const length = event.target.value.length;
    requestAnimationFrame(() => requestAnimationFrame(() =>
      window.__keys.painted.push([performance.now(), length])));
  }, true);
}
"""


def open_editor_at_middle(app, text):
    """The editor shown and focused, the caret at the end of the middle paragraph."""
    middle = text.find("\n\n", len(text) // 2)
    caret = middle if middle >= 0 else len(text)
    app.page("document.getElementById('editor-panel').classList.remove('hidden');"
             "const e = document.getElementById('editor'); e.focus();"
             f"e.setSelectionRange({caret}, {caret});")
    app.focus()
    settle(app)


# Keeps the editor's input from the page: what typing costs in the text area alone.
EDITOR_ALONE = ("window.__editorAlone = (e) => e.stopImmediatePropagation();"
                "window.addEventListener('input', window.__editorAlone, true);")


@contextlib.contextmanager
def typing_into(app, text, editor_alone):
    """The script loaded, the editor open at its middle and each key timed; with
    editor_alone, the page kept from the editor's input meanwhile."""
    load(app, text)
    open_editor_at_middle(app, text)
    app.page(KEY_TIMER)
    if editor_alone:
        app.page(EDITOR_ALONE)
    yield
    if editor_alone:
        app.page("window.removeEventListener('input', window.__editorAlone, true);")


def keystrokes(desktop, app, text, editor_alone=False):
    """Median keystroke-to-painted time in ms, one key at a time."""
    times = []
    with typing_into(app, text, editor_alone):
        for n in range(KEYS_PER_SIZE):
            desktop.xdotool("key", "x")
            got = wait_until(lambda: app.page("const k = window.__keys; return k.painted.length > "
                                              f"{n} && k.painted[{n}][0] - k.down[{n}]"),
                             timeout=120, what=f"key {n + 1} painted")
            times.append(got)
            settle(app)
    return statistics.median(times)


def burst(desktop, app, text, editor_alone=False):
    """ms from the first of 10 keys sent at once to the frame after the one that drew the last."""
    expected = len(text) + len(BURST)
    with typing_into(app, text, editor_alone):
        desktop.xdotool("type", "--delay", "0", BURST)
        return wait_until(lambda: app.page(
            "const k = window.__keys; const last = k.painted.find(([, n]) => n === "
            f"{expected}); return last !== undefined && last[0] - k.down[0]"),
            timeout=300, what="the burst painted")


# The longest time between two animation frames while the page runs action, until the
# reading shows word index as current.
FRAME_GAPS = """
let last = performance.now(), longest = 0, on = true;
const tick = (t) => { longest = Math.max(longest, t - last); last = t; if (on) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
await new Promise((r) => setTimeout(r, 200));
ACTION
const now = () => [...document.querySelectorAll('#script .w')].findIndex((w) => w.classList.contains('now'));
while (now() !== INDEX) await new Promise((r) => setTimeout(r, 10));
await new Promise((r) => setTimeout(r, 500));
on = false;
return longest;
"""


def hypothesis(text, t):
    return ("window.__lectaroEvent('asr:hypothesis', "
            + json.dumps({"text": text, "isFinal": False, "t": t}) + ");")


def relocation(app):
    """Longest frame gaps in ms: with nothing to do (what the machine allows), the tracker
    relocating across 10,000 words, then Home."""
    tail = "Xin chân thành cảm ơn quý vị khán giả đã lắng nghe bài nói hôm nay"
    text = script_of(10000) + "\n\n" + tail
    load(app, text)
    app.page("document.getElementById('editor-panel').classList.add('hidden');"
             "document.getElementById('editor').blur();")
    settle(app)
    words = app.page("return document.querySelectorAll('#script .w').length")
    heard = "chân thành cảm ơn quý vị"
    # Four misses near the first word and the fourth relocates.
    speak = "".join(hypothesis(" ".join(heard.split()[:n]), n) for n in (3, 4, 5, 6))
    target = words - len(tail.split()) + len(heard.split())
    idle = app.page(FRAME_GAPS.replace("ACTION", "").replace("INDEX", "0"), timeout=120)
    forward = app.page(FRAME_GAPS.replace("ACTION", speak).replace("INDEX", str(target)), timeout=120)
    back = app.page(FRAME_GAPS.replace("ACTION", "document.getElementById('reset').click();")
                    .replace("INDEX", "0"), timeout=120)
    return words, target, idle, forward, back


# Ready: the first word current and the block moved onto the reading line.
READY = ("return document.querySelector('#script .w.now') && "
         "document.getElementById('script').style.transform.startsWith('translateY') ? "
         "performance.timeOrigin + performance.now() : null")


def program_start(desktop):
    """Seconds from the program's spawn to the first frame showing the saved script ready to
    read, and from the page's own start (its time origin) to then. The page is asked again
    and again from the spawn on: each answer comes as soon as the page is free."""
    channel = desktop.dir / f"channel-{time.monotonic_ns()}"
    spawned = time.time()
    program = subprocess.Popen([str(PROGRAM)], env=dict(desktop.env, LECTARO_TEST_SOCKET=str(channel)),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def connected():
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(str(channel))
                return s
            except OSError:
                s.close()
                return None
        conn = wait_until(connected, interval=0.005, what="the test channel")
        conn.settimeout(60)
        with conn, conn.makefile("r", encoding="utf-8") as replies:
            def ask(body):
                conn.sendall((json.dumps(body) + "\n").encode())
                return json.loads(replies.readline()).get("value")
            ready = wait_until(lambda: ask(READY), interval=0.002, what="the script ready")
            origin = ask("return performance.timeOrigin")
        return ready / 1000 - spawned, (ready - origin) / 1000
    finally:
        stop(program)


def static_page(folder, text):
    """The built page with the script laid out in its markup, the first word current and on
    the reading line of a 620 px window, and no page script: it logs its first paint."""
    dist = ROOT / "dist"
    html = (dist / PAGE_FILES["document"].lstrip("/")).read_text(encoding="utf-8")
    paragraphs = []
    first = True
    for piece in text.split("\n\n"):
        spans = []
        for word in piece.split():
            state = "now" if first else "next"
            first = False
            spans.append(f'<span class="w {state}" data-s="{state}">{word}</span> ')
        paragraphs.append('<p class="para">' + "".join(spans) + "</p>")
    block = ('<div id="script" style="transform: translateY(159px)">' + "".join(paragraphs)
             + "</div>")
    html = html.replace('<div id="script"></div>', block)
    html = re.sub(r'<script type="module"[^>]*></script>', "", html)
    style = dist / PAGE_FILES["style"].lstrip("/")
    # A file has no origin to share the style sheet with: no crossorigin there.
    html = html.replace(f'crossorigin href="{PAGE_FILES["style"]}"', f'href="{style.as_uri()}"')
    logger = ("<script>new PerformanceObserver((list) => { for (const e of list.getEntries())"
              " console.log('paint ' + e.name + ' ' + (performance.timeOrigin + e.startTime)"
              " + ' ' + performance.timeOrigin); }).observe({ type: 'paint', buffered: true });"
              "</script>")
    html = html.replace("</body>", logger + "</body>")
    path = folder / "static.html"
    path.write_text(html, encoding="utf-8")
    return path


def static_start(desktop, path):
    """As program_start, for the static page in MiniBrowser: to its first contentful paint."""
    # A terminal for its output: written to a file, the console line would wait in a buffer.
    terminal, output = pty.openpty()
    spawned = time.time()
    browser = desktop.spawn([str(MINIBROWSER), "--enable-write-console-messages-to-stdout=true",
                             path.as_uri()], stdout=output, stderr=output)
    os.close(output)
    try:
        with open(terminal, "rb", buffering=0) as lines:
            text = b""
            deadline = time.monotonic() + 60
            while b"first-contentful-paint" not in text or not text.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise AssertionError(f"no first paint of the static page; it wrote {text!r}")
                if select.select([lines], [], [], 1)[0]:
                    text += lines.read(4096)
        line = next(l for l in text.decode().splitlines() if "first-contentful-paint" in l)
        paint, origin = (float(v) / 1000 for v in line.split()[-2:])
        return paint - spawned, paint - origin
    finally:
        browser.terminate()
        browser.wait()


def save_script(desktop, text):
    app = Program(desktop)
    try:
        load(app, text)
    finally:
        app.close()


def start_ups(desktop, text):
    """Medians over STARTS starts of the program and of the static page, each (spawn, page)."""
    save_script(desktop, text)
    page = static_page(desktop.dir, text)
    program = [program_start(desktop) for _ in range(STARTS)]
    static = [static_start(desktop, page) for _ in range(STARTS)]
    median = lambda runs, i: statistics.median(r[i] for r in runs)
    return [median(program, 0), median(program, 1)], [median(static, 0), median(static, 1)]


def main():
    desktop = Desktop()
    try:
        app = Program(desktop)
        try:
            sample = sample_script()
            sizes = [("sample", sample), ("5,000", script_of(5000)), ("30,000", script_of(30000))]
            keys = {name: keystrokes(desktop, app, text) for name, text in sizes}
            for name, text in sizes:
                words = len(text.split())
                print(f"keystroke to painted, {name} ({words} words): median {keys[name]:.0f} ms, "
                      f"{keys[name] / keys['sample']:.2f}× the sample")
            alone = {name: keystrokes(desktop, app, text, editor_alone=True) for name, text in sizes}
            # The least that the ratios above can come to: the text area's own cost.
            print("the text area alone, the display not rebuilt: " + ", ".join(
                f"{name} {alone[name]:.0f} ms ({alone[name] / keys['sample']:.2f}× the sample)"
                for name, _ in sizes))
            bursts = {name: burst(desktop, app, text) for name, text in sizes[:2]}
            print(f"10 keys at once, all painted after: sample {bursts['sample']:.0f} ms, "
                  f"5,000 words {bursts['5,000']:.0f} ms, "
                  f"{bursts['5,000'] / bursts['sample']:.2f}× the sample")
            lone = burst(desktop, app, sizes[1][1], editor_alone=True)
            print(f"10 keys at once in the text area alone, 5,000 words: {lone:.0f} ms, "
                  f"{lone / bursts['sample']:.2f}× the sample")
            words, target, idle, forward, back = relocation(app)
            print(f"longest gap between frames, {words} words: {idle:.0f} ms with nothing to do, "
                  f"{forward:.0f} ms relocating from word 0 to {target}, {back:.0f} ms back to "
                  "the first word")
        finally:
            app.close()
        for name, text in [("sample", sample_script()), ("50,000 words", script_of(50000))]:
            program, static = start_ups(desktop, text)
            print(f"start-up, {name}: program {program[0] * 1000:.0f} ms from spawn "
                  f"({program[1] * 1000:.0f} ms from the page's start) to the script ready; "
                  f"static page {static[0] * 1000:.0f} ms ({static[1] * 1000:.0f} ms) to its "
                  f"first paint; {program[0] / static[0]:.2f}× ({program[1] / static[1]:.2f}×)")
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
