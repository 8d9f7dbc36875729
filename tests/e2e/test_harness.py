"""End-to-end tests of the built harness: the real program, copied into a fresh
folder beside a fixture library named Quilmet.Dll, on a private X display,
driven with xdotool and read back with xclip, xprop, xwininfo and screenshots.

CTest runs each test class twice, once under openbox and once with no window
manager at all (E2E_WM). The environment names the program (E2E_PROGRAM), the
fixture libraries (E2E_FIXTURES), a folder holding a zh_CN.GB18030 locale for
LOCPATH (E2E_LOCALES) and where screenshots of failures go (E2E_ARTIFACTS).
"""

import contextlib
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402
from xharness import (  # noqa: E402
    ASCII_TEXT, CHINESE_TEXT, ERROR, EXIT, FIXTURES, KEY_ROWS, LOAD_ERROR, MAIN_CAPTION, MESSAGE, NOTHING,
    QUIET_PERIOD, TITLE, copy_text, fixture, holds_for, poll)

PROGRAM = os.environ.get("E2E_PROGRAM", "")
WM = os.environ.get("E2E_WM", "none")
LOCALES = os.environ.get("E2E_LOCALES", "")
# Preloaded helpers that keep the shared heap's page from being set up.
OCCUPY_ADDRESS = os.environ.get("E2E_OCCUPY_ADDRESS", "")
AS_OLD_KERNEL = os.environ.get("E2E_AS_OLD_KERNEL", "")


def stop_icon_pixels(image, rect):
    """Strongly red pixels: the stop icon's disc, which nothing else here has."""
    return image.count((rect.x, rect.y, rect.width, rect.height),
                       lambda p: p[0] > 150 and p[1] < 100 and p[2] < 100)


class HarnessCase(xh.ProgramCase):
    """One display for the class; a fresh copy of the program for every case."""

    SCREENSHOT_PREFIX = WM

    @classmethod
    def setUpClass(cls):
        if not (os.path.isfile(PROGRAM) and os.path.isdir(FIXTURES)):
            raise RuntimeError("E2E_PROGRAM and E2E_FIXTURES must name the built program "
                               "and fixture folder")
        cls.workdir = tempfile.mkdtemp(prefix=f"e2e-{WM}-")
        cls.display = xh.Display(WM, cls.workdir).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)
        shutil.rmtree(cls.workdir, ignore_errors=True)

    def launch(self, library=None, **layout):
        harness = xh.Harness(self.display, PROGRAM, library=library, **layout)
        self.harnesses.append(harness)
        return harness.start()

    # Checks shared by the cases.

    def assert_clipboard(self, expected, timeout=5):
        """Presses Ctrl+C in the focused window and waits for `expected` on the
        clipboard."""
        self.display.key("ctrl+c")
        last = []

        def arrived():
            last[:] = [self.display.clipboard()]
            return last[0] == expected

        try:
            poll(arrived, timeout, "clipboard text")
        except xh.WaitTimeout:
            self.assertEqual(last[0], expected, "clipboard after Ctrl+C")

    def assert_dialog(self, harness, title, message, icon):
        """A dialog is up, belongs to the main window, carries `title`, copies
        exactly what it shows, and Enter dismisses it."""
        display = self.display
        dialog = harness.wait_for_dialog()
        self.assertEqual(display.transient_for(dialog), harness.main, "WM_TRANSIENT_FOR")
        self.assertEqual(display.text_property(dialog, "WM_NAME"), title)
        self.assertEqual(display.text_property(dialog, "_NET_WM_NAME"), title)
        self.assertEqual(display.text_property(harness.main, "WM_NAME"), MAIN_CAPTION)
        poll(lambda: display.focused() == dialog, 5, "keyboard focus on the dialog")

        red = stop_icon_pixels(display.image(), display.geometry(dialog))
        if icon:
            self.assertGreater(red, 50, "the error box shows no stop icon")
        else:
            self.assertEqual(red, 0, "a plain message shows a stop icon")

        self.assert_clipboard(copy_text(title, message))
        display.key("Return")
        harness.wait_until_no_dialog()
        self.assertEqual(harness.windows(), [harness.main])

    def assert_quiet(self, harness):
        """Nothing visible happens: no new window, and the program stays up."""
        self.assertTrue(holds_for(lambda: harness.running() and harness.windows() == [harness.main],
                                  QUIET_PERIOD),
                        "something happened: windows %s, running %s\n%s"
                        % (harness.windows() if harness.running() else [], harness.running(),
                           harness.output()))

    def assert_closes(self, harness, close):
        """`close()` ends the program with exit status 0."""
        close()
        self.assertEqual(harness.wait_exit(), 0, harness.output())


class CallTests(HarnessCase):
    """Pressing 调用: load the library, call it, show its text, unload it."""

    def test_text_is_shown_and_library_unloaded(self):
        harness = self.launch(fixture("ascii"))
        self.assertFalse(harness.library_mapped())
        for press in ("first", "second"):
            with self.subTest(press=press):
                harness.click("调用")
                harness.wait_for_dialog()
                self.assertTrue(harness.library_mapped(), "library not loaded while its text shows")
                self.assert_dialog(harness, TITLE, ASCII_TEXT, icon=False)
                poll(lambda: not harness.library_mapped(), 5, "library unloaded after the dialog")
        self.assert_closes(harness, lambda: harness.click("关闭"))

    def test_where_the_library_is(self):
        # (label, layout of the test folder, what pressing 调用 leads to, message)
        rows = [
            ("beside the executable", dict(library=fixture("ascii")), MESSAGE, ASCII_TEXT),
            ("on LD_LIBRARY_PATH only",
             dict(elsewhere={"lib": fixture("ascii")}, library_path="lib"), MESSAGE, ASCII_TEXT),
            ("beside the executable and on LD_LIBRARY_PATH",
             dict(library=fixture("ascii"), elsewhere={"lib": fixture("chinese")},
                  library_path="lib"), MESSAGE, ASCII_TEXT),
            ("in the working directory only",
             dict(elsewhere={"cwd": fixture("ascii")}, cwd="cwd"), ERROR, LOAD_ERROR),
            ("in the working directory, with '.' on LD_LIBRARY_PATH",
             dict(elsewhere={"cwd": fixture("ascii")}, cwd="cwd", env={"LD_LIBRARY_PATH": "."}),
             ERROR, LOAD_ERROR),
            ("in the working directory, with an empty entry on LD_LIBRARY_PATH",
             dict(elsewhere={"cwd": fixture("ascii")}, cwd="cwd", env={"LD_LIBRARY_PATH": ":/x"}),
             ERROR, LOAD_ERROR),
            ("a broken file beside the executable, a good library on LD_LIBRARY_PATH",
             dict(library=b"not a library\n", elsewhere={"lib": fixture("ascii")},
                  library_path="lib"), ERROR, LOAD_ERROR),
            ("nowhere", dict(), ERROR, LOAD_ERROR),
            ("a file that is no library", dict(library=b"not a library\n"), ERROR, LOAD_ERROR),
            ("a library whose dependency is missing", dict(library=fixture("missing_dependency")),
             ERROR, LOAD_ERROR),
            ("a library without the export", dict(library=fixture("no_export")), NOTHING, None),
            ("a library with the export in other letter cases", dict(library=fixture("wrong_case")),
             NOTHING, None),
        ]
        for label, layout, outcome, message in rows:
            with self.case(label):
                harness = self.launch(**layout)
                harness.click("调用")
                if outcome == NOTHING:
                    self.assert_quiet(harness)
                else:
                    self.assert_dialog(harness, TITLE, message, icon=outcome == ERROR)
                # Events are handled in order: had the press opened a modal dialog,
                # this click would not reach 关闭.
                self.assert_closes(harness, lambda: harness.click("关闭"))


class CrashTests(HarnessCase):
    """A library that crashes or throws: the error box says what happened, the
    library is released, and the window goes on working."""

    def test_faults_become_the_error_box(self):
        address = "[0-9A-F]{16}"
        rows = [
            ("read through null", "read_null",
             f"Access violation at address {address} in module 'Quilmet\\.Dll'\\. "
             "Read of address 0000000000000000\\."),
            ("division by zero", "divide_by_zero", "Division by zero\\."),
            ("stack overflow", "stack_overflow", "Stack overflow\\."),
            ("a thrown std::runtime_error", "throws_chinese", "扫描仪未连接\\."),
            ("a thrown int", "throws_int", "Unknown exception in module 'Quilmet\\.Dll'\\."),
            ("abort()", "calls_abort", "Quilmet\\.Dll called abort\\(\\)\\."),
            ("a failed assertion", "fails_assertion",
             "Quilmet\\.Dll called abort\\(\\): .*fails_assertion\\.cpp:[0-9]+: .*Assertion `scannerReady' failed\\."),
        ]
        for label, name, message in rows:
            with self.case(label):
                harness = self.launch(fixture(name))
                harness.click("调用")
                self.assert_error_box(harness, message)
                self.assertFalse(harness.library_mapped(), "the library stayed loaded")
                # The same press again, then a good library in its place.
                harness.click("调用")
                self.assert_error_box(harness, message)
                shutil.copyfile(fixture("ascii"), os.path.join(os.path.dirname(harness.executable),
                                                               xh.LIBRARY_NAME))
                harness.click("调用")
                self.assert_dialog(harness, TITLE, ASCII_TEXT, icon=False)
                self.assert_closes(harness, lambda: harness.click("关闭"))

    def assert_error_box(self, harness, pattern):
        dialog = harness.wait_for_dialog()
        poll(lambda: self.display.focused() == dialog, 5, "keyboard focus on the error box")
        self.assertGreater(stop_icon_pixels(self.display.image(), self.display.geometry(dialog)), 50,
                           "the error box shows no stop icon")
        expected = re.compile(re.escape(copy_text(TITLE, "@")).replace("@", pattern))
        self.display.key("ctrl+c")
        copied = []

        def arrived():
            copied[:] = [self.display.clipboard()]
            return expected.fullmatch(copied[0] or "") is not None

        try:
            poll(arrived, 5, "the error box's text")
        except xh.WaitTimeout:
            self.fail(f"the error box copied {copied[0]!r}")
        self.display.key("Return")
        harness.wait_until_no_dialog()


class StartupTests(HarnessCase):
    """The shared heap cannot be set up: a box captioned "FastShareMem" says why,
    no main window ever appears, and the program ends with status 1."""

    CAPTION = "FastShareMem"
    CANNOT_OCCUPY = 97  # the helpers' exit status when they could not take the address

    def test_shared_heap_failure(self):
        rows = [
            ("address already taken", OCCUPY_ADDRESS,
             "Shared Memory Allocator setup failed: Address already reserved."),
            ("page placed elsewhere", AS_OLD_KERNEL,
             "Shared Memory Allocator setup failed: Address was relocated."),
        ]
        for label, helper, message in rows:
            with self.case(label):
                # A build with AddressSanitizer would refuse a library preloaded
                # before its run-time; the helpers need none of it.
                asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                              "verify_asan_link_order=0"]))
                harness = xh.Harness(self.display, PROGRAM,
                                     env={"LD_PRELOAD": helper, "ASAN_OPTIONS": asan})
                self.harnesses.append(harness)
                harness.start_process()
                box = self.wait_for_box(harness)
                self.assertEqual(self.display.text_property(box, "_NET_WM_NAME"), self.CAPTION)
                self.display.focus(box)
                self.assert_clipboard(copy_text(self.CAPTION, message))
                self.display.key("Return")
                self.assertEqual(harness.wait_exit(), 1, harness.output())

    def wait_for_box(self, harness):
        def box():
            if not harness.running():
                self.assertNotEqual(harness.process.returncode, self.CANNOT_OCCUPY,
                                    "the helper could not take the address")
                self.fail(f"the program ended with status {harness.process.returncode} "
                          f"before showing the box:\n{harness.output()}")
            windows = harness.windows()
            for window in windows:
                self.assertNotEqual(self.display.text_property(window, "_NET_WM_NAME"),
                                    MAIN_CAPTION, "the main window appeared")
            return windows[0] if len(windows) == 1 else None
        return poll(box, 30, "the FastShareMem box")


class KeyboardTests(HarnessCase):
    """Focus starts on 调用; Tab moves between the buttons; Enter and Space press
    the focused one; Esc does nothing."""

    def test_keys(self):
        for label, steps in KEY_ROWS:
            with self.case(label):
                harness = self.launch(fixture("ascii"))
                self.display.focus(harness.main)
                for keys, outcome in steps:
                    self.display.key(*keys.split())
                    if outcome == MESSAGE:
                        self.assert_dialog(harness, TITLE, ASCII_TEXT, icon=False)
                    elif outcome == NOTHING:
                        self.assert_quiet(harness)
                    else:
                        self.assertEqual(harness.wait_exit(), 0, harness.output())


class ClosingTests(HarnessCase):
    """Every way of closing the main window ends the program with status 0."""

    def test_closing(self):
        display = self.display

        def keys(*sequence):
            def press(harness):
                display.focus(harness.main)
                display.key(*sequence)
            return press

        def close_box(harness):
            # openbox's default theme puts the close box last in the title bar.
            outer = display.outer_geometry(harness.main)
            top = display.frame_extents(harness.main)[2]
            display.click(outer.x + outer.width - 11, outer.y + top // 2)

        rows = [
            ("关闭 clicked", lambda harness: harness.click("关闭")),
            ("Tab, Space", keys("Tab", "space")),
            ("WM_DELETE_WINDOW", lambda harness: display.send_delete_window(harness.main)),
        ]
        if WM == "openbox":
            rows += [("Alt+F4", keys("alt+F4")), ("the title bar's close box", close_box)]
        for label, close in rows:
            with self.case(label):
                harness = self.launch(fixture("ascii"))
                self.assert_closes(harness, lambda: close(harness))


class GeometryTests(HarnessCase):
    """The main window is 258x86 with its frame, centred on the screen, and the
    buttons sit where the layout puts them."""

    def test_window_and_buttons(self):
        display = self.display
        harness = self.launch(fixture("ascii"))
        width, height = xh.OUTER_SIZE
        screen_width, screen_height = xh.SCREEN_SIZE
        left, right, top, bottom = display.frame_extents(harness.main)
        if WM == "openbox":
            self.assertNotEqual((left, right, top, bottom), (0, 0, 0, 0),
                                "openbox announced no frame")

        # The window manager may still be settling the frame: poll.
        expected = ((screen_width - width) // 2, (screen_height - height) // 2, width, height)
        def outer():
            g = display.outer_geometry(harness.main)
            return (g.x, g.y, g.width, g.height)
        with contextlib.suppress(xh.WaitTimeout):
            poll(lambda: outer() == expected, 3, "frame in place")
        self.assertEqual(outer(), expected, "outer frame (x, y, width, height)")
        client = display.geometry(harness.main)
        self.assertEqual((client.width, client.height),
                         (width - left - right, height - top - bottom), "client size")

        with contextlib.suppress(xh.WaitTimeout):
            poll(lambda: self.button_edges(harness) == self.expected_edges(), 5, "buttons painted")
        if self.button_edges(harness) != self.expected_edges():
            self.save_screenshot("buttons")
        self.assertEqual(self.button_edges(harness), self.expected_edges(),
                         "button edges (left, right, top, bottom) in the client area")

    @staticmethod
    def expected_edges():
        return {caption: (x, x + w - 1, y, y + h - 1)
                for caption, (x, y, w, h) in xh.BUTTONS.items()}

    def button_edges(self, harness):
        """Where each button's outline is drawn, found in a screenshot: scanning
        inwards from 4 pixels outside the expected rectangle, along the middle
        row and a column near the left end, for the first pixel that differs
        clearly from the window's background."""
        client = self.display.geometry(harness.main)
        image = self.display.image()
        background = image.pixel(client.x + 2, client.y + 2)

        def differs(x, y):
            if not (0 <= x < client.width and 0 <= y < client.height):
                return False
            pixel = image.pixel(client.x + x, client.y + y)
            return sum(abs(a - b) for a, b in zip(pixel, background)) > 48

        def first(points):
            return next((i for i, (x, y) in points if differs(x, y)), None)

        edges = {}
        for caption, (x, y, w, h) in xh.BUTTONS.items():
            row, column = y + h // 2, x + 6
            xs = range(x - 4, x + w + 4)
            ys = range(y - 4, y + h + 4)
            edges[caption] = (first((i, (i, row)) for i in xs),
                              first((i, (i, row)) for i in reversed(xs)),
                              first((j, (column, j)) for j in ys),
                              first((j, (column, j)) for j in reversed(ys)))
        return edges


class TitleTests(HarnessCase):
    """Dialogs are titled from the executable's file name."""

    def test_titles(self):
        rows = [
            # (file name, library, title, message)
            ("Harness", fixture("ascii"), "Harness", ASCII_TEXT),
            ("My.Harness.bin", fixture("ascii"), "My", ASCII_TEXT),
            ("My.Harness.bin", None, "My", LOAD_ERROR),
            ("TESTDLL.EXE", fixture("ascii"), "Testdll", ASCII_TEXT),
            ("harness", fixture("ascii"), "harness", ASCII_TEXT),  # the first letter stays as it is
        ]
        for name, library, title, message in rows:
            with self.case(f"{name} {'with' if library else 'without'} library"):
                harness = self.launch(library, name=name)
                harness.click("调用")
                self.assert_dialog(harness, title, message, icon=library is None)


class LocaleTests(HarnessCase):
    """The library's 8-bit text is read in the locale's codeset, and the window
    titles survive a locale whose codeset is not UTF-8."""

    def test_locales(self):
        if not os.path.isfile(os.path.join(LOCALES, "zh_CN.GB18030", "LC_CTYPE")):
            raise RuntimeError(f"no zh_CN.GB18030 locale under E2E_LOCALES={LOCALES!r}")
        rows = [
            ("C.UTF-8", dict(LANG="C.UTF-8", LC_ALL="C.UTF-8"), CHINESE_TEXT),
            ("zh_CN.GB18030", dict(LOCPATH=LOCALES, LANG="zh_CN.GB18030", LC_ALL="zh_CN.GB18030"),
             CHINESE_TEXT),
            ("C", dict(LANG="C", LC_ALL="C"), "Scan complete"),
        ]
        for label, env, text in rows:
            with self.case(label):
                harness = self.launch(fixture("chinese"), env=env)
                for name in ("WM_NAME", "_NET_WM_NAME"):
                    self.assertEqual(self.display.text_property(harness.main, name), MAIN_CAPTION,
                                     name)
                harness.click("调用")
                self.assert_dialog(harness, TITLE, text, icon=False)
                self.assertTrue(holds_for(harness.running, 1.0),
                                "the program died\n" + harness.output())
                self.assert_closes(harness, lambda: harness.click("关闭"))
                self.assertNotIn("connection broke", harness.output())


if __name__ == "__main__":
    unittest.main()
