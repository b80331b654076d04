"""Runs the real program on a private X display (Xvfb, openbox, xcompmgr)
with a temporary HOME, optionally with a private PulseAudio daemon whose
default source is a virtual microphone, and reads the page through the
program's test channel (build/lectaro-test-channel, which a build with tests makes)."""

import contextlib
import ctypes
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
PROGRAM = pathlib.Path(os.environ.get("LECTARO_E2E_PROGRAM", BUILD / "lectaro-test-channel"))
SCREEN_W, SCREEN_H = 1600, 1000
MODEL_NAME = (ROOT / "src" / "asr" / "model_name.txt").read_text().strip()
ENCODER, DECODER, JOINER, TOKENS = (ROOT / "src" / "asr" / "model_files.txt").read_text().split()
VERSION = json.loads((ROOT / "package.json").read_text())["version"]
PAGE_FILES = json.loads((ROOT / "web" / "page-files.json").read_text())
START_PAGE = "lectaro://app" + PAGE_FILES["document"]
# What every wait allows: enough for a busy machine with two cores.
DEADLINE = 60.0
# Page code that waits until the next frame is drawn, and with it what WebKit
# tells the host about the page (its editor state among it).
AFTER_NEXT_DRAWING = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"


class PageError(Exception):
    """The page's code threw or its promise rejected."""


class Seen(str):
    """What a check found when its condition does not hold yet: false, and named by the
    message of a wait that timed out."""

    def __bool__(self):
        return False


def wait_until(check, timeout=DEADLINE, what="condition", interval=0.05):
    """Polls check() until it returns a truthy value, which it returns."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = check()
        if last:
            return last
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what} (last: {last!r})")
        time.sleep(interval)


def _xlib():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


@contextlib.contextmanager
def _x_connection(display):
    x = _xlib()
    connection = x.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError(f"cannot connect to X display {display}")
    try:
        yield x, connection
    finally:
        x.XCloseDisplay(connection)


def selection_owner(display, selection):
    """The window owning an X selection, 0 for none; no X tool reads that."""
    with _x_connection(display) as (x, connection):
        return x.XGetSelectionOwner(connection, x.XInternAtom(connection, selection.encode(), 0))


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                ("name", ctypes.c_char_p)]


def cursor_name(display):
    """The name of the pointer's cursor on display, as the cursor theme gave it ("e-resize",
    "left_ptr"); no X tool reads that."""
    xfixes = ctypes.CDLL("libXfixes.so.3")
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    with _x_connection(display) as (x, connection):
        image = xfixes.XFixesGetCursorImage(connection)
        if not image:
            raise AssertionError(f"cannot read the cursor of X display {display}")
        name = (image.contents.name or b"").decode()
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XFree(image)
        return name


def tap_at(display, x_pos, y_pos):
    """Moves the pointer to x_pos, y_pos, presses and releases button 1, all in one batch of
    requests, so that the press is over before any window can answer it. xdotool's click
    waits between the two, and on a busy machine the program can answer inside that wait."""
    xtst = ctypes.CDLL("libXtst.so.6")
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    with _x_connection(display) as (x, connection):
        xtst.XTestFakeMotionEvent(connection, -1, x_pos, y_pos, 0)
        xtst.XTestFakeButtonEvent(connection, 1, 1, 0)
        xtst.XTestFakeButtonEvent(connection, 1, 0, 0)
        x.XSync(connection, 0)


def stop(process, grace=3.0):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def web_processes(pid):
    """The program's WebKit web processes (their name is cut to 15 characters)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


class Session:
    """A temporary HOME and XDG_RUNTIME_DIR, the processes started in them, and on request a
    private sound server; no display of its own."""

    def __init__(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="lectaro-e2e-"))
        self.home = self.dir / "home"
        self.home.mkdir()
        self.processes = []
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"
                    and not k.startswith(("XDG_", "WAYLAND", "PULSE", "DBUS_SESSION"))}
        self.env.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(self.dir))
        self.pulse = None

    def spawn(self, argv, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(argv, env=self.env, **kw)
        self.processes.append(p)
        return p

    def spawn_watched(self, argv):
        """Starts argv with its stderr kept; the returned check is true while it runs and
        fails the wait, with what it wrote, once it has ended."""
        log = self.dir / f"{pathlib.Path(argv[0]).name}.log"
        with log.open("wb") as err:
            process = self.spawn(argv, stderr=err)

        def running():
            if process.poll() is not None:
                raise AssertionError(f"{argv[0]} ended with {process.returncode}: "
                                     f"{log.read_text(errors='replace').strip()}")
            return True
        return running

    def run(self, argv, check=False, timeout=DEADLINE):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{argv} failed: {done.stderr.strip()}")
        return done.stdout

    def start_sound_server(self):
        """A private sound server whose default source is the monitor of a null sink "feed":
        a virtual microphone, silent until something plays into it."""
        self.pulse_dir = self.dir / "pulse"
        self.pulse_dir.mkdir()
        (self.pulse_dir / "feed.pa").write_text(
            f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.pulse_dir}/native\n"
            "load-module module-null-sink sink_name=feed rate=48000 channels=1\n"
            "set-default-source feed.monitor\n")
        self.env["PULSE_SERVER"] = f"unix:{self.pulse_dir}/native"
        self.pulse = self.spawn(["pulseaudio", "--daemonize=no", "-n", "-F",
                                 str(self.pulse_dir / "feed.pa"), "--exit-idle-time=-1",
                                 "--use-pid-file=no"])
        wait_until(lambda: self.pactl("info") is not None, what="PulseAudio")

    def start_pulse(self):
        """The private sound server, with silence playing into the feed so capture starts at once."""
        self.start_sound_server()
        with open("/dev/zero", "rb") as zeros:
            self.silence = self.spawn(["pacat", "--playback", "--device=feed", "--rate=48000",
                                       "--channels=1", "--format=s16le", "--latency-msec=50"],
                                      stdin=zeros)
        wait_until(lambda: self.playing_streams() == 1, what="the silence playing into the feed")

    def pactl(self, *args):
        done = subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True,
                              timeout=DEADLINE)
        return done.stdout if done.returncode == 0 else None

    def playing_streams(self):
        out = self.pactl("list", "short", "sink-inputs")
        return None if out is None else len([l for l in out.splitlines() if l.strip()])

    def recording_streams(self):
        out = self.pactl("list", "short", "source-outputs")
        return None if out is None else len([l for l in out.splitlines() if l.strip()])

    def close(self):
        for p in reversed(self.processes):
            stop(p)
        shutil.rmtree(self.dir, ignore_errors=True)


class Desktop(Session):
    """A session with a private X display, a window manager and a compositor."""

    def __init__(self):
        super().__init__()
        try:
            self._start_screen()
        except BaseException:
            self.close()
            raise
        # Screenshots are kept only where LECTARO_E2E_SHOTS names a folder.
        self.shots = pathlib.Path(os.environ.get("LECTARO_E2E_SHOTS") or self.dir)
        self.shots.mkdir(parents=True, exist_ok=True)

    def _start_screen(self):
        read_end, write_end = os.pipe()
        self.spawn(
            # -noreset: otherwise the server starts afresh whenever its last client leaves, as
            # each xprop below does, and drops the window manager that connects in that moment.
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-br", "-nolisten", "tcp",
             "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24"],
            pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        # GTK is told the display is X, whatever the caller's session is.
        self.env.update(DISPLAY=f":{number}", GDK_BACKEND="x11")
        wm = self.spawn_watched(["openbox", "--sm-disable"])
        wait_until(lambda: wm() and "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), what="openbox")
        compositor = self.spawn_watched(["xcompmgr", "-n"])
        # A compositing manager owns this selection once it composites.
        wait_until(lambda: compositor() and selection_owner(self.env["DISPLAY"], "_NET_WM_CM_S0"),
                   what="xcompmgr")

    def xdotool(self, *args):
        return self.run(["xdotool", *map(str, args)], check=True)

    def active_window(self):
        """The window the window manager holds as active (decimal id, as xdotool gives it)."""
        return self.run(["xdotool", "getactivewindow"]).strip()

    def focus(self, window):
        """Makes window the active one and waits until it is: the window manager may drop a
        request that comes while it is busy, so it is asked again until then."""
        def active():
            now = self.active_window()
            if now == window:
                return True
            self.run(["xdotool", "windowactivate", window])
            return Seen(f"active window {now or 'none'}")
        wait_until(active, what=f"window {window} active")

    def stacking(self):
        """The managed windows from bottom to top, as decimal ids."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
        return [str(int(w, 16)) for w in re.findall(r"0x[0-9a-f]+", out)]

    def screenshot(self, path=None):
        """The whole screen as (width, height, bytes of RGB); also saved as PNG when path is given."""
        target = str(path) if path else "rgb:-"
        done = subprocess.run(["import", "-window", "root", "-depth", "8", target],
                              env=self.env, capture_output=True, timeout=DEADLINE)
        if done.returncode != 0:
            raise AssertionError(f"screenshot failed: {done.stderr.decode().strip()}")
        if path:
            done = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"],
                                  capture_output=True, timeout=DEADLINE, check=True)
        return Image(SCREEN_W, SCREEN_H, done.stdout)


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def count(self, box, match):
        """How many pixels inside box (x, y, width, height) match(r, g, b)."""
        x0, y0, w, h = (int(v) for v in box)
        return sum(1 for y in range(max(y0, 0), min(y0 + h, self.height))
                   for x in range(max(x0, 0), min(x0 + w, self.width)) if match(*self.pixel(x, y)))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


class Program:
    """The real program on a desktop, with its test channel."""

    def __init__(self, desktop, extra_env=None, socket_path=None):
        self.desktop = desktop
        self.socket_path = socket_path or desktop.dir / f"channel-{time.monotonic_ns()}"
        self.stderr_path = desktop.dir / f"stderr-{time.monotonic_ns()}"
        env = dict(desktop.env, LECTARO_TEST_SOCKET=str(self.socket_path), **(extra_env or {}))
        self.started = time.monotonic()
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([str(PROGRAM)], env=env, stdout=subprocess.DEVNULL,
                                            stderr=err)
        self.conn = None
        self.reader = None
        wait_until(self._connect, what="the test channel")
        self.window = wait_until(self._find_window, what="the mapped window")
        wait_until(lambda: "_NET_FRAME_EXTENTS(CARDINAL) =" in desktop.run(
            ["xprop", "-id", self.window, "_NET_FRAME_EXTENTS"]), what="the window managed by openbox")
        # The frame loop, which marks the now word, starts once every handler is installed.
        wait_until(lambda: self.page("return document.readyState === 'complete' && "
                                     "!!document.querySelector('#script .w.now')"),
                   what="the page's start-up")

    def _connect(self):
        if self.process.poll() is not None:
            raise AssertionError(f"program ended with {self.process.returncode}: {self.stderr()}")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(str(self.socket_path))
        except OSError:
            s.close()
            return False
        s.settimeout(DEADLINE)
        self.conn = s
        self.reader = s.makefile("r", encoding="utf-8")
        return True

    def _find_window(self):
        out = self.desktop.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.process.pid), "--name", "^Lectaro$"])
        ids = out.split()
        return ids[0] if ids else None

    def page(self, body, timeout=DEADLINE):
        """Runs body as an async function in the page and returns its awaited result."""
        self.conn.settimeout(timeout)
        self.conn.sendall((json.dumps(body) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise AssertionError(f"test channel closed; program status {self.process.poll()}: "
                                 f"{self.stderr()}")
        reply = json.loads(line)
        if "error" in reply:
            raise PageError(reply["error"])
        return reply["value"]

    def call(self, message):
        """Posts message to the bridge's handler; returns ("ok", reply) or ("error", text)."""
        return self.page(
            "try { return ['ok', await window.webkit.messageHandlers.lectaro.postMessage("
            + json.dumps(message) + ")]; } catch (e) { return ['error', String(e.message)]; }")

    def page_after_navigation(self, body):
        """page(body) for polling across a navigation, which drops a call that is under way:
        None when the call got no answer (the channel is then opened anew)."""
        try:
            return self.page(body, timeout=1)
        except TimeoutError:
            self._disconnect()
            wait_until(self._connect, what="the test channel after the navigation")
            return None

    def now_index(self):
        """The position of the word marked as now in the script."""
        return self.page("return [...document.querySelectorAll('#script .w')]"
                         ".findIndex((w) => w.classList.contains('now'))")

    def focus(self):
        """Gives the window the keyboard and waits until it has it."""
        self.desktop.focus(self.window)

    def text(self, selector):
        return self.page(f"return document.querySelector({json.dumps(selector)}).textContent")

    def geometry(self):
        out = self.desktop.run(["xwininfo", "-id", self.window], check=True)
        value = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                value("Width"), value("Height"))

    def rect(self, selector):
        """The element's box in screen coordinates (the page is the window's whole content)."""
        x, y, _, _ = self.geometry()
        r = self.page(f"const r = document.querySelector({json.dumps(selector)})"
                      ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];")
        return (x + r[0], y + r[1], r[2], r[3])

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def alive(self):
        return self.process.poll() is None

    def _disconnect(self):
        # The reader holds the socket open until it is closed too.
        self.reader.close()
        self.conn.close()

    def close(self):
        if self.conn:
            self._disconnect()
        stop(self.process)


def install_test_model(home, words):
    """The tiny test model, emitting words in order, where the program looks for the model."""
    folder = pathlib.Path(home) / ".lectaro" / "models" / MODEL_NAME
    folder.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(ROOT / "tools" / "make-test-model"), str(folder), *words], check=True,
                   capture_output=True, timeout=60)
    return folder


class DesktopTestCase(unittest.TestCase):
    """One desktop of its own, shared by the tests of a class."""

    @classmethod
    def prepare(cls):
        """What the desktop needs before the tests start: nothing here."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        try:
            cls.prepare()
        except Exception:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()


class ProgramTestCase(DesktopTestCase):
    """One running program on its own desktop, shared by the tests of a class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.app = Program(cls.desktop)
        except Exception:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        super().tearDownClass()
