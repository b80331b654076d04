#!/usr/bin/env python3
"""Figures of the real program on a private X display and sound server:
process start to the page's first paint, resident memory of the program and
its webview processes, CPU use idle and listening (tiny test model, speech
playing), and the page's work per animation frame with a 10,000-word script.

Needs the default build's build/lectaro-test-channel: cmake --preset default &&
cmake --build --preset default. Prints figures; asserts nothing."""

import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))

from harness import Desktop, Program, install_test_model, wait_until  # noqa: E402
from test_voice import sample_paragraphs, speak, spoken_words  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def family(pid):
    """pid and every process below it."""
    pids, queue = [], [pid]
    while queue:
        p = queue.pop()
        pids.append(p)
        for task in pathlib.Path(f"/proc/{p}/task").iterdir():
            children = (task / "children").read_text().split()
            queue.extend(int(c) for c in children)
    return pids


def name(pid):
    return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()


def cpu_seconds(pids):
    total = 0
    for p in pids:
        fields = pathlib.Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / TICKS


def cpu_share(pids, seconds):
    """Percent of one core used by each of pids over the next seconds."""
    before, start = {p: cpu_seconds([p]) for p in pids}, time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return {f"{name(p)}[{p}]": 100 * (cpu_seconds([p]) - before[p]) / elapsed for p in pids}


def print_cpu(what, shares):
    detail = ", ".join(f"{proc} {share:.2f}%" for proc, share in shares.items())
    print(f"CPU {what}: {sum(shares.values()):.2f}% of one core ({detail})")


def memory(pid):
    rss = {}
    for p in family(pid):
        text = pathlib.Path(f"/proc/{p}/smaps_rollup").read_text()
        field = lambda key: int(next(l.split()[1] for l in text.splitlines() if l.startswith(key)))
        rss[f"{name(p)}[{p}]"] = (field("Rss:") / 1024, field("Pss:") / 1024)
    return rss


def start_with_first_paint(desktop):
    """The program, and seconds from its spawn to the page's first contentful paint.
    The clock is read just before the spawn: the kernel's boot time, which a process
    start time counts from, is kept only to whole seconds."""
    spawned = time.time()
    app = Program(desktop)
    paint = wait_until(lambda: app.page(
        "const e = performance.getEntriesByName('first-contentful-paint')[0]"
        " || performance.getEntriesByName('first-paint')[0];"
        "return e ? performance.timeOrigin + e.startTime : null"), what="a paint entry")
    return app, paint / 1000 - spawned


# Each frame callback's own time, then the style and layout work that it leaves
# for the browser, flushed at once so that it can be timed (the browser would
# do the same work right after the callbacks).
FRAME_TIMER = """
window.__frameWork = [];
const request = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) => request((t) => {
  const start = performance.now();
  callback(t);
  const called = performance.now();
  void document.documentElement.offsetHeight;
  window.__frameWork.push([called - start, performance.now() - called]);
});
"""


def frame_work(desktop, app, words=10000):
    """Means of the frame callbacks' time and of the style work they leave, the worst
    sum of the two, and the number of frames, while key presses move the reading."""
    script = "\n\n".join(" ".join(f"từ{p}x{i}" for i in range(100)) for p in range(words // 100))
    app.page("const e = document.getElementById('editor'); e.value = " + repr(script)
             + "; e.dispatchEvent(new Event('input'));")
    wait_until(lambda: app.page("return window.__selfCheck().ok"), timeout=20, what="measured")
    app.page(FRAME_TIMER)
    desktop.xdotool("windowactivate", "--sync", app.window)
    for _ in range(20):
        desktop.xdotool("key", "Down")
        time.sleep(0.1)
    time.sleep(1)
    # The page's clock counts whole milliseconds: the mean over many frames is the figure.
    samples = app.page("return window.__frameWork")
    return (statistics.mean(s[0] for s in samples), statistics.mean(s[1] for s in samples),
            max(a + b for a, b in samples), len(samples))


def longest_frame_gap(app, action):
    """The longest time between two animation frames while the page runs action (JS)."""
    return app.page("""
      let last = performance.now(), longest = 0, on = true;
      const tick = (t) => { longest = Math.max(longest, t - last); last = t;
                            if (on) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      await new Promise((r) => setTimeout(r, 200));
      try { await (async () => { """ + action + """ })(); } catch (e) {}
      await new Promise((r) => setTimeout(r, 200));
      on = false;
      return longest;""")


BIG_CALL = ("await window.webkit.messageHandlers.lectaro.postMessage("
            "{ cmd: 'set_click_through', args: { enabled: 'y'.repeat(5 * 1024 * 1024) } });")
LONG_SCRIPT = ("const e = document.getElementById('editor');"
               "e.value = Array.from({ length: 100000 }, (_, i) => 'chữ' + i).join(' ');"
               "e.dispatchEvent(new Event('input'));")


def main():
    desktop = Desktop()
    try:
        desktop.start_pulse()
        paragraphs = sample_paragraphs()
        install_test_model(desktop.home, [w for p in paragraphs for w in spoken_words(p)])
        speech = speak(desktop.dir, " ".join(paragraphs))
        app, paint = start_with_first_paint(desktop)
        try:
            print(f"process start to first paint: {paint * 1000:.0f} ms")
            time.sleep(2)
            total_rss = total_pss = 0
            for proc, (rss, pss) in memory(app.process.pid).items():
                print(f"memory {proc}: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB")
                total_rss, total_pss = total_rss + rss, total_pss + pss
            print(f"memory total: RSS {total_rss:.0f} MiB, PSS {total_pss:.0f} MiB")
            pids = family(app.process.pid)
            print_cpu("idle", cpu_share(pids, 5))
            app.page("document.getElementById('mic').click()")
            wait_until(lambda: app.text("#status") == "Đang nghe…", what="listening")
            player = threading.Thread(target=subprocess.run, args=(
                ["paplay", "--device=feed", str(speech)],), kwargs={"env": desktop.env})
            player.start()
            time.sleep(0.5)
            print_cpu("listening, speech playing", cpu_share(family(app.process.pid), 5))
            player.join()
            app.page("document.getElementById('mic').click()")
            # Stopping while the reading moves has its own pause of the page; the gaps below
            # are of the call and of the load alone.
            time.sleep(1)
            print(f"longest gap between frames: {longest_frame_gap(app, BIG_CALL):.0f} ms around a "
                  f"5 MB malformed call, {longest_frame_gap(app, LONG_SCRIPT):.0f} ms loading "
                  "100,000 words")
            script, style, worst, frames = frame_work(desktop, app)
            print(f"page work per frame, 10,000 words: mean {script:.3f} ms in the frame "
                  f"loop and {style:.3f} ms of the style work it leaves; worst {worst:.0f} ms "
                  f"in all, over {frames} frames")
        finally:
            app.close()
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
