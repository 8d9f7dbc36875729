"""Drives the real harness program on a private X display, as a tester would.

A Display is an Xvfb server of its own, optionally with openbox managing it. A
ProgramCopy is a copy of a built program in a fresh folder with the library it
should find laid out beside it (or elsewhere); a Harness is one of the Linux
program, started on a Display. Everything is read back through the ordinary X
tools: xdotool for input and for finding windows, xwininfo for geometry, xprop
for properties, xclip for the clipboard and ImageMagick's import for pixels.

Every wait polls with a deadline; nothing sleeps blindly. Every process started
here dies with the Python process that started it, even when that one is
killed outright (PR_SET_PDEATHSIG), so a CTest time-out leaves nothing behind.

Only the Python standard library is used, plus libX11 through ctypes for the one
thing no command-line tool here does: sending WM_DELETE_WINDOW.
"""

import contextlib
import ctypes
import ctypes.util
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

LIBRARY_NAME = "Quilmet.Dll"
MAIN_CAPTION = "动态连接库测试"
SCREEN_SIZE = (1024, 768)

# The main window's client-area layout: the two buttons as (x, y, width, height).
BUTTONS = {"调用": (54, 15, 80, 26), "关闭": (143, 16, 80, 26)}
OUTER_SIZE = (258, 86)

# What the Linux and the Windows suites both expect: the boxes' title, the
# texts of the fixture libraries (E2E_FIXTURES) and the error box's text.
FIXTURES = os.environ.get("E2E_FIXTURES", "")
TITLE = "Harness"
ASCII_TEXT = "Hello from Quilmet"
CHINESE_TEXT = "扫描完成"  # what the chinese and gbk_text fixtures say, each in its codeset
LOAD_ERROR = "Unable to Load DLL."

# Where the suites leave screenshots, for a person to look at.
ARTIFACTS = os.environ.get("E2E_ARTIFACTS", "")

# How long "nothing happens" is watched for.
QUIET_PERIOD = 1.5

# What a press of 调用 leads to.
MESSAGE, ERROR, NOTHING, EXIT = "message", "error", "nothing", "exit"

# The main window's keys, on every system: focus starts on 调用; Tab moves
# between the buttons; Enter and Space press the focused one; Esc does
# nothing. Each row: what it shows, and the keys typed with what each press
# of them leads to.
KEY_ROWS = [
    ("Enter presses 调用", [("Return", MESSAGE)]),
    ("Space presses 调用", [("space", MESSAGE)]),
    ("Tab then Enter presses 关闭", [("Tab Return", EXIT)]),
    ("Tab then Space presses 关闭", [("Tab space", EXIT)]),
    ("Tab twice comes back to 调用", [("Tab Tab Return", MESSAGE)]),
    ("Shift+Tab reaches 关闭", [("shift+Tab space", EXIT)]),
    ("Esc does nothing", [("Escape", NOTHING), ("Return", MESSAGE)]),
]


def fixture(name):
    """The fixture library `name`, as the program is to find it beside itself."""
    return os.path.join(FIXTURES, name, LIBRARY_NAME)


RULE = "-" * 27 + "\n"


def copy_text(title, message):
    """What Ctrl+C in a message dialog puts on the clipboard."""
    return RULE + title + "\n" + RULE + message + "\n" + RULE + "OK   \n" + RULE


class WaitTimeout(AssertionError):
    pass


def poll(check, timeout, what, interval=0.05):
    """Calls check() until it returns something true, and returns that; fails
    after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"no {what} within {timeout} s")
        time.sleep(interval)


def holds_for(check, duration, interval=0.05):
    """True when check() stays true, polled, for `duration` seconds."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not check():
            return False
        time.sleep(interval)
    return bool(check())


def _die_with_parent():
    # Runs in the child between fork and exec.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _start(argv, env, cwd=None, log=None):
    out = open(log, "wb") if log else subprocess.DEVNULL
    try:
        return subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
    finally:
        if log:
            out.close()


def _stop(process, grace=3.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(grace)


def read_ppm(data):
    """(width, height, rgb bytes) of a binary PPM."""
    tokens = []
    pos = 0
    while len(tokens) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        tokens.append(data[pos:end])
        pos = end
    if tokens[0] != b"P6" or tokens[3] != b"255":
        raise ValueError(f"not an 8-bit binary PPM: {tokens}")
    width, height = int(tokens[1]), int(tokens[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


class Image:
    """An RGB screenshot of the whole screen."""

    def __init__(self, ppm):
        self.width, self.height, self.rgb = read_ppm(ppm)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def count(self, rect, predicate):
        x0, y0, w, h = rect
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
                   if predicate(self.pixel(x, y)))


def _x11():
    library = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    library.XOpenDisplay.restype = ctypes.c_void_p
    library.XOpenDisplay.argtypes = [ctypes.c_char_p]
    library.XInternAtom.restype = ctypes.c_ulong
    library.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    library.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
    library.XFlush.argtypes = [ctypes.c_void_p]
    library.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return library


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class Geometry:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return f"{self.width}x{self.height}+{self.x}+{self.y}"


class Display:
    """A private Xvfb server, with openbox when wm == "openbox"."""

    def __init__(self, wm, workdir):
        if wm not in ("openbox", "none"):
            raise ValueError(f"unknown window manager {wm!r}")
        self.wm = wm
        self.workdir = workdir
        self.xvfb = None
        self.openbox = None
        self.name = None

    # The environment every process on this display starts from: nothing of the
    # caller's display, locale or library path leaks in.
    def environment(self, **overrides):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.workdir,
            "DISPLAY": self.name,
            "XDG_RUNTIME_DIR": os.path.join(self.workdir, "runtime"),
            "XDG_CONFIG_HOME": os.path.join(self.workdir, "config"),
            "XDG_CACHE_HOME": os.path.join(self.workdir, "cache"),
            "LANG": "C.UTF-8",
        }
        env.update(overrides)
        return {key: value for key, value in env.items() if value is not None}

    def __enter__(self):
        os.makedirs(os.path.join(self.workdir, "runtime"), mode=0o700, exist_ok=True)
        try:
            self._start_server()
            if self.wm == "openbox":
                self.openbox = _start(["openbox", "--sm-disable"], self.environment(),
                                      log=os.path.join(self.workdir, "openbox.log"))
                poll(self._wm_ready, 10, "openbox on " + self.name)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        _stop(self.openbox)
        _stop(self.xvfb)

    def _start_server(self):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "%dx%dx24" % SCREEN_SIZE, "-nolisten", "tcp", "-noreset"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(self.workdir, "xvfb.log"), "wb"),
                pass_fds=(write_end,), preexec_fn=_die_with_parent)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + 15
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                    raise WaitTimeout("Xvfb did not report its display within 15 s")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb exited before it was ready; see xvfb.log")
                number += chunk
            self.name = ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _wm_ready(self):
        if self.openbox.poll() is not None:
            raise RuntimeError("openbox exited; see openbox.log")
        return "window id" in self.tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout

    # Running the X tools.

    def tool(self, *argv, timeout=10, binary=False):
        """Runs an X client on this display under a UTF-8 locale."""
        result = subprocess.run(argv, env=self.environment(LC_ALL="C.UTF-8"),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        if not binary:
            result.stdout = result.stdout.decode("utf-8", "replace")
            result.stderr = result.stderr.decode("utf-8", "replace")
        return result

    def top_levels(self, pid):
        """The visible top-level windows of process `pid`. Under openbox a client
        window sits inside its frame, one level further down; native child
        widgets lie deeper still and are left out."""
        depth = "2" if self.wm == "openbox" else "1"
        result = self.tool("xdotool", "search", "--onlyvisible", "--maxdepth", depth,
                           "--pid", str(pid))
        return [int(line) for line in result.stdout.split()]

    def property(self, window, name):
        """The value xprop prints for `name`, or None when the window lacks it."""
        out = self.tool("xprop", "-id", str(window), "-notype", name).stdout.strip()
        match = re.match(re.escape(name) + r"\s*[=:]\s?(.*)$", out, re.S)
        if match is None or out.endswith("not found."):
            return None
        return match.group(1)

    def text_property(self, window, name):
        value = self.property(window, name)
        if value is None:
            return None
        match = re.fullmatch(r'"(.*)"', value, re.S)
        if match is None:
            raise AssertionError(f"{name} of {window:#x} is not a string: {value!r}")
        return re.sub(r'\\(.)', r'\1', match.group(1))

    def transient_for(self, window):
        value = self.property(window, "WM_TRANSIENT_FOR")
        match = re.search(r"0x[0-9a-fA-F]+", value or "")
        return int(match.group(0), 16) if match else None

    def frame_extents(self, window):
        """(left, right, top, bottom) as the window manager announced them."""
        value = self.property(window, "_NET_FRAME_EXTENTS")
        return tuple(int(n) for n in value.split(",")) if value else (0, 0, 0, 0)

    def geometry(self, window):
        """The client area's position on the screen and its size."""
        out = self.tool("xwininfo", "-id", str(window)).stdout
        field = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("width", "Width"), ("height", "Height")):
            match = re.search(r"^\s*" + label + r":\s*(-?\d+)", out, re.M)
            if match is None:
                raise AssertionError(f"xwininfo printed no {label} for {window:#x}:\n{out}")
            field[key] = int(match.group(1))
        return Geometry(**field)

    def outer_geometry(self, window):
        """The window with the frame the window manager drew around it."""
        client = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        return Geometry(client.x - left, client.y - top, client.width + left + right,
                        client.height + top + bottom)

    def focused(self):
        result = self.tool("xdotool", "getwindowfocus")
        return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None

    def focus(self, window, timeout=5):
        """Gives `window` the keyboard focus: through the window manager when there
        is one, since openbox would undo a bare XSetInputFocus."""
        command = "windowactivate" if self.wm == "openbox" else "windowfocus"

        def done():
            if self.focused() == window:
                return True
            self.tool("xdotool", command, str(window))
            return False

        poll(done, timeout, f"focus on window {window:#x}", interval=0.1)

    def key(self, *keys):
        self.tool("xdotool", "key", "--delay", "40", *keys)

    def click(self, x, y):
        self.tool("xdotool", "mousemove", str(x), str(y), "click", "1")

    def clipboard(self):
        """The clipboard's text, or None while nobody owns it."""
        result = self.tool("xclip", "-o", "-selection", "clipboard", binary=True, timeout=5)
        return result.stdout.decode("utf-8") if result.returncode == 0 else None

    def screenshot(self, path=None, rect=None):
        """Saves the screen, or the area `rect` (a Geometry) of it, as an image file."""
        argv = ["import", "-window", "root"]
        if rect is not None:
            argv += ["-crop", repr(rect), "+repage"]
        argv.append(path)
        result = self.tool(*argv, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"import failed: {result.stderr}")
        return path

    def image(self):
        result = self.tool("import", "-window", "root", "-depth", "8", "ppm:-", binary=True,
                           timeout=30)
        if result.returncode != 0:
            raise RuntimeError("import failed: " + result.stderr.decode(errors="replace"))
        return Image(result.stdout)

    def wait_painted(self, rect, timeout=5):
        """Waits until the screen area `rect` (a Geometry) shows some drawing rather
        than one flat colour."""
        def painted():
            image = self.image()
            xs = range(max(rect.x, 0), min(rect.x + rect.width, image.width), 3)
            ys = range(max(rect.y, 0), min(rect.y + rect.height, image.height), 3)
            colours = {image.pixel(x, y) for y in ys for x in xs}
            return len(colours) > 2
        poll(painted, timeout, "drawing on screen", interval=0.1)

    def send_delete_window(self, window):
        """Sends WM_DELETE_WINDOW, the request a window manager's close button sends."""
        x11 = _x11()
        connection = x11.XOpenDisplay(self.name.encode())
        if not connection:
            raise RuntimeError("cannot open display " + self.name)
        try:
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0  # CurrentTime
            if not x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event)):
                raise RuntimeError("XSendEvent failed")
            x11.XFlush(connection)
        finally:
            x11.XCloseDisplay(connection)


class ProgramCopy:
    """A copy of a program in a folder of its own under the display's working
    folder, as a tester would lay it out, and the process it runs as. Subclasses
    say how it starts (start_process) and when it is up (start).

    library: a path copied beside the executable as Quilmet.Dll, or None.
    name: the executable's file name; the program's own by default.
    elsewhere: {folder name: library path}: more folders under the test folder,
    each holding a Quilmet.Dll; cwd names the one to start in.
    in_place: run `program` where it lies, in its own folder, copying nothing.
    """

    EXIT_TIMEOUT = 10  # seconds wait_exit waits by default

    def __init__(self, display, program, *, library=None, name=None, elsewhere=None,
                 cwd=None, in_place=False):
        self.display = display
        self.folder = tempfile.mkdtemp(prefix="run-", dir=display.workdir)
        if in_place:
            self.bin = os.path.dirname(os.path.abspath(program))
            self.executable = os.path.abspath(program)
        else:
            self.bin = os.path.join(self.folder, "bin")
            os.mkdir(self.bin)
            self.executable = os.path.join(self.bin, name or os.path.basename(program))
            shutil.copy2(program, self.executable)
        if library is not None:
            place_library(library, os.path.join(self.bin, LIBRARY_NAME))
        for folder, source in (elsewhere or {}).items():
            os.makedirs(os.path.join(self.folder, folder))
            place_library(source, os.path.join(self.folder, folder, LIBRARY_NAME))
        self.cwd = os.path.join(self.folder, cwd) if cwd else self.bin
        self.log = os.path.join(self.folder, "output.log")
        self.process = None
        self.main = None

    def _check_running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the program exited with status {self.process.returncode}\n"
                                 + self.output())

    def running(self):
        return self.process.poll() is None

    def stop(self):
        _stop(self.process)

    def output(self):
        with open(self.log, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def wait_exit(self, timeout=None):
        timeout = self.EXIT_TIMEOUT if timeout is None else timeout
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"the program did not exit within {timeout} s") from None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Harness(ProgramCopy):
    """The Linux program, copied as ProgramCopy lays it out, on a Display.

    library_path: a folder under the test folder (one of `elsewhere`) named
    in LD_LIBRARY_PATH.
    """

    def __init__(self, display, program, *, library_path=None, env=None, **layout):
        super().__init__(display, program, **layout)
        extra = dict(env or {})
        if library_path is not None:
            extra["LD_LIBRARY_PATH"] = os.path.join(self.folder, library_path)
        self.env = display.environment(QT_QPA_PLATFORM="xcb", **extra)

    def start(self, timeout=15):
        self.start_process()
        self.main = poll(self._single_window, timeout, "main window")
        return self

    def start_process(self):
        """Starts the program without waiting for its main window."""
        self.process = _start([self.executable], self.env, cwd=self.cwd, log=self.log)
        return self

    def _single_window(self):
        self._check_running()
        windows = self.windows()
        return windows[0] if len(windows) == 1 else None

    def windows(self):
        return self.display.top_levels(self.process.pid)

    def dialogs(self):
        return [window for window in self.windows() if window != self.main]

    def wait_for_dialog(self, timeout=10):
        def one():
            self._check_running()
            found = self.dialogs()
            return found[0] if len(found) == 1 else None
        return poll(one, timeout, "dialog")

    def wait_until_no_dialog(self, timeout=10):
        poll(lambda: self._check_running() or not self.dialogs(), timeout, "dialog closing")

    def client(self):
        return self.display.geometry(self.main)

    def button_centre(self, caption):
        x, y, width, height = BUTTONS[caption]
        origin = self.client()
        return origin.x + x + width // 2, origin.y + y + height // 2

    def click(self, caption):
        self.display.click(*self.button_centre(caption))

    def library_mapped(self):
        """Whether a Quilmet.Dll is mapped into the process now."""
        with open(f"/proc/{self.process.pid}/maps") as maps:
            return any(line.rstrip().endswith("/" + LIBRARY_NAME) for line in maps)


def place_library(source, target):
    """Copies a library file into place; `source` may also be bytes (a file that
    is no library) or the string "<folder>" (a folder under the library's name)."""
    if isinstance(source, bytes):
        with open(target, "wb") as out:
            out.write(source)
    elif source == "<folder>":
        os.mkdir(target)
    else:
        shutil.copy2(source, target)


@contextlib.contextmanager
def watchdog(seconds, what):
    """Fails with an exception, rather than hanging, when the block overruns."""
    def expired(signum, frame):
        raise WaitTimeout(f"watchdog: {what} still running after {seconds} s")
    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


class ProgramCase(unittest.TestCase):
    """What the suites' test classes share: each test method runs within BUDGET
    seconds and stops, at its end, the programs it started (self.harnesses);
    case() is a sub-test that stops them too, and leaves a screenshot of
    cls.display, named with SCREENSHOT_PREFIX, when it fails."""

    BUDGET = 120  # seconds for one test method, all its cases included
    SCREENSHOT_PREFIX = ""

    def setUp(self):
        self.harnesses = []
        guard = watchdog(self.BUDGET, self.id())
        guard.__enter__()
        self.addCleanup(guard.__exit__, None, None, None)
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for harness in self.harnesses:
            harness.stop()
        self.harnesses.clear()

    @contextlib.contextmanager
    def case(self, label):
        """A sub-test that leaves a screenshot behind when it fails, and stops the
        programs it started."""
        with self.subTest(label):
            try:
                yield
            except BaseException:
                path = self.save_screenshot(label)
                if path:
                    print(f"\nscreenshot of the failure: {path}", file=sys.stderr)
                raise
            finally:
                self.stop_all()

    def save_screenshot(self, label):
        """A screenshot of the whole display in ARTIFACTS; its path, or None."""
        if not ARTIFACTS:
            return None
        os.makedirs(ARTIFACTS, exist_ok=True)
        name = re.sub(r"[^\w.-]+", "_", f"{self.SCREENSHOT_PREFIX}-{type(self).__name__}-{label}")
        with contextlib.suppress(Exception):
            return self.display.screenshot(os.path.join(ARTIFACTS, name + ".png"))
        return None
