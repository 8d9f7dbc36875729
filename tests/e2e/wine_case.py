"""What the Windows build's end-to-end suites (test_windows_*.py) share: the
constants, and WineCase, which runs the real Harness.exe, copied into a fresh
folder beside a fixture library named Quilmet.Dll, under Wine on a private
Xvfb display managed by openbox. The probe (tests/e2e/win32/probe.exe) reads
windows and controls from inside the Wine prefix; xdotool types and clicks
from outside, through the X server, as a tester would; xclip reads what the X
side of the clipboard holds.

Every test ends with the program's exit status. The environment names the
build (E2E_BUILD), the program (E2E_PROGRAM), the fixture libraries
(E2E_FIXTURES), the probe and the launcher that takes the shared heap's
address (E2E_PROBE, E2E_RESERVE_LAUNCHER), the build's locales for LOCPATH
(E2E_LOCALES), scripts/wine (E2E_WINE), where screenshots go
(E2E_ARTIFACTS) and the bytes of a pointer in that build (E2E_POINTER_BYTES).
"""

import contextlib
import os
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402
import xwine  # noqa: E402
from xharness import ARTIFACTS, ERROR, FIXTURES, MESSAGE, QUIET_PERIOD, TITLE, holds_for, poll  # noqa: E402
from xwine import CLOSE_ID, MAIN_CAPTION, OK_ID, TEXT_ID  # noqa: E402

BUILD = os.environ.get("E2E_BUILD", "")
PROGRAM = os.environ.get("E2E_PROGRAM", "")
PROBE = os.environ.get("E2E_PROBE", "")
RESERVE_LAUNCHER = os.environ.get("E2E_RESERVE_LAUNCHER", "")
LOCALES = os.environ.get("E2E_LOCALES", "")
WINE = os.environ.get("E2E_WINE", "")
POINTER_BYTES = int(os.environ.get("E2E_POINTER_BYTES", "8"))


# Window classes: our message dialog, and the system's message box.
OUR_DIALOG, STOCK_BOX = "HarnessMessage", "#32770"

# Static control styles, from the system's headers.
SS_TYPEMASK, SS_ICON = 0x1F, 0x03

# The ANSI code page of the suite's programs, which Wine takes from their locale.
ANSI_CODE_PAGE = 936 if xwine.RUN_LOCALE["LANG"].startswith("zh_CN") else 1252


def shows_icon(children):
    return any(c["class"] == "Static" and c["style"] & SS_TYPEMASK == SS_ICON for c in children)


class WineCase(xh.ProgramCase):
    """One display, one Wine prefix and one probe for the class; a fresh copy
    of the program for every case."""

    BUDGET = 240  # seconds for one test method, all its cases included
    SCREENSHOT_PREFIX = "wine"

    @classmethod
    def setUpClass(cls):
        for name, path in (("E2E_BUILD", BUILD), ("E2E_FIXTURES", FIXTURES)):
            if not os.path.isdir(path):
                raise RuntimeError(f"{name}={path!r} names no folder; build the Windows tree first")
        for name, path in (("E2E_PROGRAM", PROGRAM), ("E2E_PROBE", PROBE), ("E2E_WINE", WINE),
                           ("E2E_RESERVE_LAUNCHER", RESERVE_LAUNCHER)):
            if not os.path.isfile(path):
                raise RuntimeError(f"{name}={path!r} names no file; build the Windows tree first")
        # In the build folder: the class's prefix is hard-linked from the
        # build's own, which needs the same file system.
        workdirs = os.path.join(BUILD, "e2e-wine")
        os.makedirs(workdirs, exist_ok=True)
        cls.workdir = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=workdirs)
        # Class cleanups run even when a step below fails, last step first.
        cls.addClassCleanup(shutil.rmtree, cls.workdir, ignore_errors=True)
        cls.display = cls.enterClassContext(xh.Display("openbox", cls.workdir))
        cls.prefix = cls.enterClassContext(xwine.Prefix(cls.display, BUILD, WINE, cls.workdir))
        cls.probe = cls.enterClassContext(cls.prefix.probe(PROBE))

    def harness(self, library=None, **layout):
        harness = xwine.WinHarness(self.prefix, self.probe, PROGRAM, library=library, **layout)
        self.harnesses.append(harness)
        return harness

    def launch(self, library=None, **layout):
        return self.harness(library, **layout).start()

    # Checks shared by the cases.

    def wait_box(self, harness, title, kind, timeout=10):
        """The box captioned `title` of window class `kind`: it belongs to the
        program, and the main window takes no input while it is up."""
        box = self.probe.wait_window(title, timeout)
        self.assertEqual(box["class"], kind, f"window class of the box {title!r}")
        self.assertFalse(harness.enabled(), "the main window takes input while a box is up")
        return box

    def assert_message(self, harness, title, message):
        """Our message dialog shows `message` under `title`, owned by the main
        window, with one OK and no icon."""
        box = self.wait_box(harness, title, OUR_DIALOG)
        self.assertEqual(box["owner"], harness.main["hwnd"], "owner of the message dialog")
        children = self.probe.children(title)
        self.assertEqual(self.probe.text(title, TEXT_ID), message)
        buttons = [(c["id"], c["text"]) for c in children if c["class"].lower() == "button"]
        self.assertEqual(buttons, [(OK_ID, "OK")], "the dialog's buttons")
        self.assertFalse(shows_icon(children), "the message dialog shows an icon")
        return box

    def assert_error_box(self, harness, title, pattern):
        """The system's box with the stop icon and one OK shows a text that
        matches `pattern` (a regular expression) as a whole."""
        self.wait_box(harness, title, STOCK_BOX)
        children = self.probe.children(title)
        text = self.probe.text(title, TEXT_ID)
        self.assertIsNotNone(re.fullmatch(pattern, text), f"the error box says {text!r}")
        buttons = [c["id"] for c in children if c["class"].lower() == "button" and c["visible"]]
        self.assertEqual(buttons, [OK_ID], "the error box's buttons")
        self.assertTrue(shows_icon(children), "the error box shows no icon")

    def dismiss(self, harness, title, keys=("Return",)):
        """Types `keys` into the box captioned `title`; it closes and the main
        window takes input again."""
        harness.keys(title, *keys)
        self.probe.wait_gone(title)
        harness.wait_x_gone(title)
        poll(harness.enabled, 5, "the main window enabled again")

    def assert_press(self, harness, outcome, message, title=TITLE):
        """What a press just made happen: the dialog or box, closed with Enter,
        or nothing at all."""
        if outcome == MESSAGE:
            self.assert_message(harness, title, message)
        elif outcome == ERROR:
            self.assert_error_box(harness, title, re.escape(message))
        else:
            self.assert_quiet(harness)
            return
        self.dismiss(harness, title)

    def assert_arrives(self, read, expected, what, timeout=5):
        """read() gives `expected` within the bound."""
        last = []
        with contextlib.suppress(xh.WaitTimeout):
            poll(lambda: last.append(read()) or last[-1] == expected, timeout, what)
        self.assertEqual(last[-1], expected, what)

    def assert_quiet(self, harness):
        """Nothing visible happens: no new window, the main window takes input
        and the program stays up."""
        def quiet():
            windows = self.probe.windows()
            return (harness.running() and [w["caption"] for w in windows] == [MAIN_CAPTION]
                    and windows[0]["enabled"])
        self.assertTrue(holds_for(quiet, QUIET_PERIOD),
                        "something happened: windows %s, running %s\n%s"
                        % (self.probe.windows(), harness.running(), harness.output()))

    def assert_closes(self, harness, close=None):
        """`close()`, by default 关闭 clicked with the mouse, ends the program
        with exit status 0."""
        (close or (lambda: harness.click(CLOSE_ID)))()
        self.assertEqual(harness.wait_exit(), 0, harness.output())

    def assert_waits_for_the_user(self, harness, title):
        """The box captioned `title` stays, the same window and the only one so
        captioned, and the program stays up, until the test closes it."""
        box = self.probe.window(title)
        self.assertIsNotNone(box, f"the box {title!r} has gone")

        def waiting():
            same = [w["hwnd"] for w in self.probe.windows() if w["caption"] == title] == [box["hwnd"]]
            return same and harness.running()
        self.assertTrue(holds_for(waiting, QUIET_PERIOD),
                        "the box %r did not wait for the user: windows %s, running %s\n%s"
                        % (title, self.probe.windows(), harness.running(), harness.output()))
