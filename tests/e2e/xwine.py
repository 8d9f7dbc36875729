"""Drives the Windows build's Harness.exe under Wine on a private X display.

The display and the X tools come from xharness. On top of them:

- A Prefix is a Wine prefix and server of one test class's own, on that class's
  display. All Wine processes of one server share one desktop, one foreground
  window and one clipboard, and the desktop's process (explorer) talks to the X
  display of whichever program started it; so tests that run side by side, or
  a desktop started by another suite with no display at all, would see each
  other. The prefix is made from the build's own prefix (scripts/wine makes
  that one) by hard links, in well under a second, so its folder must lie on
  the build's file system; the registry files, which the server writes, are
  copied. Its user folders (Documents, Desktop, ...) are its own, not links
  to a home folder (scripts/wine sees to that), so that what a program saves
  stays in the prefix.
- A Probe is tests/e2e/win32/probe.exe in its serve mode, running in the same
  prefix: it finds windows by caption, reads their controls, types through
  SendInput and reads CF_UNICODETEXT, one JSON line per command.
- A WinHarness is a copy of Harness.exe in a fresh folder with a fixture laid
  out beside it (or elsewhere), as xharness lays out the Linux program's,
  started with scripts/wine run.

Every wait has a bound, here or inside the probe; every process dies with the
Python process that started it.
"""

import contextlib
import json
import os
import re
import select
import shutil
import subprocess
import time

import xharness as xh

LIBRARY_NAME = xh.LIBRARY_NAME
MAIN_CAPTION = xh.MAIN_CAPTION

# Control ids: the main window's buttons as laid out, and what every message
# box, ours or the system's, uses for its text and its OK button.
CALL_ID, CLOSE_ID = 100, 101
TEXT_ID, OK_ID = 65535, 1

# The locale the suite's programs run in: the caller's LANG, or C.UTF-8, with
# its LOCPATH, since Wine takes the ANSI code page from a locale only when the
# locale exists. scripts/test runs the suite under C.UTF-8 and zh_CN.UTF-8.
RUN_LOCALE = {"LANG": os.environ.get("LANG") or "C.UTF-8", "LOCPATH": os.environ.get("LOCPATH")}


# How a Wine program sees a path of this machine: drive Z: is the root.
def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class ProbeError(AssertionError):
    """The probe could not carry out a command; the text says why."""


def control(children, control_id):
    """The one control with that id among `children`, as Probe.children gives them."""
    found = [c for c in children if c["id"] == control_id]
    if len(found) != 1:
        raise ProbeError(f"{len(found)} controls with id {control_id}")
    return found[0]


def _run(argv, env, timeout):
    result = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed with status {result.returncode}:\n"
                           + result.stderr.decode(errors="replace"))
    return result.stdout.decode().strip()


class Prefix:
    """A Wine prefix with a server of its own, for the programs of one display.
    It lies in `workdir`, which must be on the file system of `build`."""

    # Files the server rewrites; every other file of a prefix is only read.
    WRITTEN = (".reg", ".update-timestamp")

    # Seconds the server lives on after its last program. Every program here
    # dies with the Python process, so a class that CTest kills outright leaves
    # a server that soon ends by itself; __exit__ stops it at once.
    LINGER = 30

    def __init__(self, display, build, wine_script, workdir):
        self.display = display
        self.build = build
        self.wine = wine_script
        # scripts/wine keeps a build folder's prefix in <folder>/wine.
        self.root = os.path.join(workdir, "wine-root")
        self.server = None

    def environment(self, **overrides):
        """The environment of this prefix's programs: the display's, in the
        locale the suite runs in; scripts/wine adds Wine's own settings."""
        return self.display.environment(**{**RUN_LOCALE, **overrides})

    def __enter__(self):
        template = os.path.join(self.build, "wine")
        if not os.path.isfile(os.path.join(template, ".ready")):
            # Makes the build's prefix under scripts/wine's lock.
            _run([self.wine, "run", self.build, "cmd", "/c", "exit"], self.environment(), 300)
        os.makedirs(self.root)
        shutil.copytree(template, os.path.join(self.root, "wine"), symlinks=True,
                        copy_function=self._link_unless_written)
        self.server = _run([self.wine, "serve", self.root, str(self.LINGER)], self.environment(), 60)
        return self

    def __exit__(self, *exc):
        if self.server:
            _run([self.wine, "stop", self.root, self.server], self.environment(), 60)
            self.server = None

    def _link_unless_written(self, source, target):
        if source.endswith(self.WRITTEN):
            shutil.copy2(source, target)
            return
        try:
            os.link(source, target)
        except OSError as e:
            raise RuntimeError(f"cannot hard-link {source} into {self.root} ({e.strerror}); "
                               "a prefix's folder must lie on its build's file system") from e

    def unix_path(self, path):
        """The Unix file that a Windows path names in this prefix, as Wine
        itself maps it (winepath -u): through the prefix's drive letters in
        dosdevices, matching each part without regard to case."""
        return _run([self.wine, "run", self.root, "winepath", "-u", path], self.environment(), 30)

    def install_twain_source(self, source):
        """Puts a TWAIN data source where this prefix's data source manager of
        the source's bitness looks first (scripts/twain-source), in this prefix
        only: the build's prefix keeps what it has. Returns the source's
        Windows path."""
        script = os.path.join(os.path.dirname(self.wine), "twain-source")
        return _run([script, self.root, source], self.environment(), 60)

    def start(self, argv, env, cwd, log):
        """Starts a Windows program of this prefix; the process is Wine's loader
        running it, so its exit status is the program's, as its low byte."""
        return xh._start([self.wine, "run", self.root] + list(argv), env, cwd=cwd, log=log)

    def probe(self, program):
        return Probe(self, program)


class Probe:
    """The probe in serve mode. call() sends one command and returns its result.

    A command that overruns its bound leaves its answer on the way; the probe
    is then replaced by a fresh one, attached to nothing, so that the next
    command never reads an answer meant for the one before."""

    def __init__(self, prefix, program):
        self.argv = [prefix.wine, "run", prefix.root, program, "serve"]
        self.env = prefix.environment()
        self.log = os.path.join(prefix.root, "probe.log")
        self._spawn()

    def _spawn(self):
        # Appends, so that the log keeps what a replaced probe wrote.
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=log,
                                            preexec_fn=xh._die_with_parent)
        self.pending = b""

    def close(self, grace=10):
        """Ends the probe: it exits when its input ends, and is killed when it
        has not after `grace` seconds."""
        process = self.process
        try:
            with contextlib.suppress(BrokenPipeError):
                process.stdin.close()
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        finally:
            process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def call(self, *fields, timeout=15):
        """Runs one command. `timeout` bounds the wait for its answer and must
        exceed any bound the command carries itself."""
        line = "\t".join(str(field) for field in fields) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()
        try:
            answer = json.loads(self._read_line(timeout, fields[0]))
        except xh.WaitTimeout:
            self.close(grace=0)  # it is busy with the overrun command
            self._spawn()
            raise
        if not answer["ok"]:
            raise ProbeError(f"probe {' '.join(map(str, fields))}: {answer['error']}")
        return answer["result"]

    def _read_line(self, timeout, command):
        deadline = time.monotonic() + timeout
        out = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([out], [], [], remaining)[0]:
                raise xh.WaitTimeout(f"the probe did not answer {command} within {timeout} s")
            chunk = os.read(out, 65536)
            if not chunk:
                with open(self.log, "rb") as log:
                    raise RuntimeError("the probe ended: " + log.read().decode(errors="replace"))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8")

    # The commands, with bounds in seconds.

    def attach(self, exe, timeout=15):
        return self.call("attach", windows_path(exe), int(timeout * 1000), timeout=timeout + 5)

    def windows(self):
        return self.call("windows")

    def window(self, caption):
        """The visible top-level window captioned so, or None."""
        return next((w for w in self.windows() if w["caption"] == caption), None)

    def wait_window(self, caption, timeout=10):
        return self.call("wait-window", caption, int(timeout * 1000), timeout=timeout + 5)

    def wait_gone(self, caption, timeout=10):
        return self.call("wait-gone", caption, int(timeout * 1000), timeout=timeout + 5)

    def children(self, caption):
        return self.call("children", caption)

    def text(self, caption, control_id):
        return self.call("text", caption, control_id)

    def key(self, caption, *keys):
        return self.call("key", caption, *keys)

    def rect(self, caption):
        return self.call("rect", caption)

    def wait_focus(self, caption, control_id, timeout=5):
        return self.call("wait-focus", caption, control_id, int(timeout * 1000), timeout=timeout + 5)

    def clipboard(self):
        return self.call("clipboard")

    def screen(self):
        return self.call("screen")

    def wait_exit(self, timeout=10):
        return self.call("wait-exit", int(timeout * 1000), timeout=timeout + 5)


class WinHarness(xh.ProgramCopy):
    """A copy of Harness.exe, laid out as xharness.ProgramCopy lays it out, run
    in a Prefix.

    name: the executable's file name; Harness.exe by default.
    launcher: a program that starts the harness itself, given its path.
    """

    EXIT_TIMEOUT = 15

    def __init__(self, prefix, probe, program, *, env=None, launcher=None, **layout):
        super().__init__(prefix.display, program, **layout)
        self.prefix = prefix
        self.probe = probe
        self.env = prefix.environment(**(env or {}))
        self.launcher = launcher
        self.buttons = {}

    def library_path(self):
        return os.path.join(self.bin, LIBRARY_NAME)

    def plant(self, library):
        """Lays `library` beside the executable, in place of what lies there."""
        shutil.copyfile(library, self.library_path())

    def start(self, timeout=20):
        self.start_process(timeout)
        self.main = self.probe.wait_window(MAIN_CAPTION, timeout)
        # Read once: during a press the program's thread answers no messages.
        self.buttons = {c["id"]: c["rect"] for c in self.probe.children(MAIN_CAPTION)}
        # Visible to Windows is not yet mapped and drawn on the X server, where
        # a click would meet whatever lies below.
        self.x_window(MAIN_CAPTION, timeout)
        left, top, right, bottom = self.probe.rect(MAIN_CAPTION)["client"]
        self.display.wait_painted(xh.Geometry(left, top, right - left, bottom - top))
        return self

    def start_process(self, timeout=20):
        """Starts the program and lets the probe attach to it, without waiting
        for its main window."""
        argv = [self.executable] if self.launcher is None else [self.launcher, self.executable]
        self.process = self.prefix.start(argv, self.env, self.cwd, self.log)
        try:
            self.probe.attach(self.executable, timeout)
        except ProbeError:
            self._check_running()
            raise
        return self

    def enabled(self):
        return self.probe.window(MAIN_CAPTION)["enabled"]

    def _x_windows(self, caption):
        found = self.display.tool("xdotool", "search", "--onlyvisible", "--maxdepth", "2",
                                  "--name", "^" + re.escape(caption) + "$").stdout.split()
        return [window for window in map(int, found)
                if self.display.text_property(window, "_NET_WM_NAME") == caption]

    def x_window(self, caption, timeout=5):
        """The X window that shows the Windows window captioned so. It is looked
        for by name, since a launcher's child runs in a process of its own."""
        def find():
            self._check_running()
            return next(iter(self._x_windows(caption)), None)
        return xh.poll(find, timeout, f"X window {caption!r}")

    def wait_x_gone(self, caption, timeout=5):
        """Waits until no X window shows the window captioned so: Wine unmaps it
        a moment after Windows hides it, and a click meanwhile would land on it."""
        xh.poll(lambda: not self._x_windows(caption), timeout, f"X window {caption!r} gone")

    def button_centre(self, control_id):
        """Where on the screen the middle of the main window's button lies."""
        left, top, right, bottom = self.buttons[control_id]
        return (left + right) // 2, (top + bottom) // 2

    def click(self, control_id):
        """Clicks the button with the mouse, through the X server."""
        self.display.click(*self.button_centre(control_id))

    def keys(self, caption, *keys):
        """Types keys into the window captioned so, through the X server."""
        self.display.focus(self.x_window(caption))
        self.display.key(*keys)
