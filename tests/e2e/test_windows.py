"""End-to-end tests of the Windows build: the real Harness.exe, copied into a
fresh folder beside a fixture library named Quilmet.Dll, under Wine on a
private Xvfb display managed by openbox. The probe (tests/e2e/win32/probe.exe)
reads windows and controls from inside the Wine prefix; xdotool types and
clicks from outside, through the X server, as a tester would; xclip reads
what the X side of the clipboard holds.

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
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402
import xwine  # noqa: E402
from xharness import holds_for, poll  # noqa: E402
from xwine import CALL_ID, CLOSE_ID, MAIN_CAPTION, OK_ID, TEXT_ID  # noqa: E402

BUILD = os.environ.get("E2E_BUILD", "")
PROGRAM = os.environ.get("E2E_PROGRAM", "")
FIXTURES = os.environ.get("E2E_FIXTURES", "")
PROBE = os.environ.get("E2E_PROBE", "")
RESERVE_LAUNCHER = os.environ.get("E2E_RESERVE_LAUNCHER", "")
LOCALES = os.environ.get("E2E_LOCALES", "")
WINE = os.environ.get("E2E_WINE", "")
ARTIFACTS = os.environ.get("E2E_ARTIFACTS", "")
POINTER_BYTES = int(os.environ.get("E2E_POINTER_BYTES", "8"))

TITLE = "Harness"
ASCII_TEXT = "Hello from Quilmet"
LOAD_ERROR = "Unable to Load DLL."

# Window classes: our message dialog, and the system's message box.
OUR_DIALOG, STOCK_BOX = "HarnessMessage", "#32770"

# How long "nothing happens" is watched for.
QUIET_PERIOD = 1.5

# What a press of 调用 leads to.
MESSAGE, ERROR, NOTHING, EXIT = "message", "error", "nothing", "exit"

# Window styles, from the system's headers.
WS_SIZEABLE_FRAME = 0x00CF0000  # WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX
SS_TYPEMASK, SS_ICON = 0x1F, 0x03

SCAN_COMPLETE = "扫描完成"

# The ANSI code page of the suite's programs, which Wine takes from their locale.
ANSI_CODE_PAGE = 936 if xwine.RUN_LOCALE["LANG"].startswith("zh_CN") else 1252

# The UTF-8 bytes of "扫描仪未连接" as each code page reads them: 936 has no
# character for some of its byte pairs and gives private-use ones for them.
UTF8_CHINESE_AS_ANSI = {
    1252: "æ‰«æ\u008f\u008fä»ªæœªè¿žæŽ¥",
    936: "鎵\ue0a3弿浠\ue045湭杩炴帴",
}


def fixture(name):
    return os.path.join(FIXTURES, name, xh.LIBRARY_NAME)


def shows_icon(children):
    return any(c["class"] == "Static" and c["style"] & SS_TYPEMASK == SS_ICON for c in children)


class WineCase(unittest.TestCase):
    """One display, one Wine prefix and one probe for the class; a fresh copy
    of the program for every case."""

    BUDGET = 240  # seconds for one test method, all its cases included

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

    def setUp(self):
        self.harnesses = []
        guard = xh.watchdog(self.BUDGET, self.id())
        guard.__enter__()
        self.addCleanup(guard.__exit__, None, None, None)
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for harness in self.harnesses:
            harness.stop()
        self.harnesses.clear()

    def harness(self, library=None, **layout):
        harness = xwine.WinHarness(self.prefix, self.probe, PROGRAM, library=library, **layout)
        self.harnesses.append(harness)
        return harness

    def launch(self, library=None, **layout):
        return self.harness(library, **layout).start()

    @contextlib.contextmanager
    def case(self, label):
        """A sub-test that leaves a screenshot behind when it fails, and stops the
        programs it started."""
        with self.subTest(label):
            try:
                yield
            except BaseException:
                self.save_screenshot(label)
                raise
            finally:
                self.stop_all()

    def save_screenshot(self, label):
        if not ARTIFACTS:
            return None
        os.makedirs(ARTIFACTS, exist_ok=True)
        name = re.sub(r"[^\w.-]+", "_", f"wine-{type(self).__name__}-{label}")
        with contextlib.suppress(Exception):
            return self.display.screenshot(os.path.join(ARTIFACTS, name + ".png"))
        return None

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


class ProbeTests(WineCase):
    """The probe that the other classes drive: a command that overruns its
    bound leaves no answer behind for the next command."""

    def test_a_late_answer_is_not_read_by_the_next_command(self):
        # The probe looks for 3 s for a window that never appears; its answer
        # is waited for half a second only.
        with self.assertRaises(xh.WaitTimeout):
            self.probe.call("wait-window", "no such window", 3000, timeout=0.5)
        screen = self.probe.screen()
        self.assertEqual((screen["width"], screen["height"]), (1024, 768))


class CallTests(WineCase):
    """Pressing 调用: the library's text in our dialog, which copies itself."""

    def test_text_is_shown_and_copied(self):
        harness = self.launch(fixture("ascii"))
        harness.click(CALL_ID)
        box = self.assert_message(harness, TITLE, ASCII_TEXT)
        self.save_screenshot("ascii-dialog")

        harness.keys(TITLE, "ctrl+c")
        windows_text = ("---------------------------\r\nHarness\r\n---------------------------\r\n"
                        "Hello from Quilmet\r\n---------------------------\r\nOK   \r\n"
                        "---------------------------\r\n")
        self.assert_arrives(self.probe.clipboard, windows_text, "CF_UNICODETEXT after Ctrl+C")
        # The X side of the clipboard gets the same text, with the line ends
        # that Wine hands over to X clients.
        self.assert_arrives(self.display.clipboard, windows_text.replace("\r\n", "\n"),
                            "the X clipboard after Ctrl+C")

        # Centred on the screen.
        left, top, right, bottom = box["rect"]
        self.assertEqual((left, top), ((1024 - (right - left)) // 2, (768 - (bottom - top)) // 2),
                         f"the dialog's place, {box['rect']}")

        self.dismiss(harness, TITLE, ["Return"])
        harness.keys(MAIN_CAPTION, "space")
        self.assert_message(harness, TITLE, ASCII_TEXT)
        self.dismiss(harness, TITLE, ["Escape"])
        self.assert_closes(harness)

    def test_null_and_empty_text_show_an_empty_dialog(self):
        for name in ("null_text", "empty_text"):
            with self.case(name):
                harness = self.launch(fixture(name))
                harness.click(CALL_ID)
                self.assert_message(harness, TITLE, "")
                self.dismiss(harness, TITLE)
                self.assert_closes(harness)


class DialogSizeTests(WineCase):
    """Our dialog wraps its text at half the screen's width, breaking words wider
    than that, and stays on the screen with OK in view; a text taller than the
    screen scrolls in a view of our own."""

    HEX_DUMP = ("Reply: "
                "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0"
                "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0"
                "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0"
                "0F1E2D3C")
    WRAP_WIDTH = 512  # half of the 1024 pixels of the screen
    WS_VSCROLL = 0x00200000

    def answering_children(self, caption):
        """The window's controls, or None while its thread answers none of the
        probe's messages. Each read carries the whole text, a megabyte at most."""
        try:
            return self.probe.children(caption)
        except xwine.ProbeError as e:
            if "did not answer" in str(e):
                return None
            raise

    def test_wide_and_tall_texts_stay_on_the_screen(self):
        rows = [
            # (label, fixture, the text control's class, the text's start, its length)
            ("a 200-digit hex dump", "hex_dump", "Static", self.HEX_DUMP, len(self.HEX_DUMP)),
            ("20,000 characters without a space", "long_word", "HarnessText", "QUILMETscanQUILMETscan",
             20000),
            ("a megabyte in one paragraph", "large_text", "HarnessText", "scanner page a document ",
             1024 * 1024),
        ]
        for label, name, kind, start, length in rows:
            with self.case(label):
                harness = self.launch(fixture(name))
                harness.click(CALL_ID)
                pressed = time.monotonic()
                # Generous bounds: they catch a hang, not a slow layout.
                box = self.wait_box(harness, TITLE, OUR_DIALOG, timeout=90)
                shown_after = time.monotonic() - pressed
                children = poll(lambda: self.answering_children(TITLE), 60,
                                "the dialog answering messages")
                print(f"\n{label}: the dialog showed {shown_after:.1f} s after the click and "
                      f"answered {time.monotonic() - pressed:.1f} s after it", file=sys.stderr)
                text, ok = xwine.control(children, TEXT_ID), xwine.control(children, OK_ID)
                print(f"\n{label}: dialog {box['rect']}, text {text['class']} {text['rect']}, "
                      f"OK {ok['rect']}", file=sys.stderr)
                self.assertEqual(text["class"], kind, "the text control's class")
                if kind == "HarnessText":
                    self.assertTrue(text["style"] & self.WS_VSCROLL, "a scroll bar")
                shown = text["text"]
                self.assertEqual((shown[:len(start)], len(shown)), (start, length))

                left, top, right, bottom = box["rect"]
                self.assertTrue(0 <= left < right <= 1024 and 0 <= top < bottom <= 768,
                                f"the dialog leaves the screen: {box['rect']}")
                self.assertEqual((left, top), ((1024 - (right - left)) // 2,
                                               (768 - (bottom - top)) // 2), "centred")
                width = text["rect"][2] - text["rect"][0]
                self.assertTrue(self.WRAP_WIDTH * 3 // 4 < width <= self.WRAP_WIDTH + 30,
                                f"the text is {width} pixels wide")
                ok_left, ok_top, ok_right, ok_bottom = ok["rect"]
                self.assertTrue(ok["visible"] and left <= ok_left and ok_right <= right
                                and top <= ok_top and ok_bottom <= bottom,
                                f"OK {ok['rect']} is not inside the dialog {box['rect']}")
                self.save_screenshot(name)
                if kind == "HarnessText":
                    self.assert_scrolls(text["rect"])
                self.dismiss(harness, TITLE)
                self.assert_closes(harness)

    def view_pixels(self, rect):
        image = self.display.image()
        left, top, right, bottom = rect
        return [image.pixel(x, y) for y in range(top, bottom, 3) for x in range(left, right, 3)]

    def assert_scrolls(self, rect):
        """The text at `rect` moves under the mouse wheel and the Down key once
        clicked into; Enter then still belongs to OK."""
        x, y = (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2
        shown = self.view_pixels(rect)
        self.display.tool("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "3", "5")
        poll(lambda: self.view_pixels(rect) != shown, 10, "the text scrolled by the wheel")
        shown = self.view_pixels(rect)
        self.display.click(x, y)
        self.display.key("Next")
        poll(lambda: self.view_pixels(rect) != shown, 10, "the text scrolled by Page Down")


class LoadTests(WineCase):
    """Where the library is looked for, and what a library that cannot be
    loaded or has no export leads to; the window stays usable either way."""

    def test_where_the_library_is(self):
        # (label, layout of the test folder, what pressing 调用 leads to, message)
        rows = [
            ("beside the executable", dict(library=fixture("ascii")), MESSAGE, ASCII_TEXT),
            ("nowhere", dict(), ERROR, LOAD_ERROR),
            ("in the working directory only",
             dict(elsewhere={"cwd": fixture("ascii")}, cwd="cwd"), ERROR, LOAD_ERROR),
            ("a file that is no library", dict(library=b"not a library\n"), ERROR, LOAD_ERROR),
            ("a library whose dependency is missing", dict(library=fixture("missing_dependency")),
             ERROR, LOAD_ERROR),
            ("a library of the other bitness", dict(library=fixture("other_bitness")), ERROR, LOAD_ERROR),
            ("a library whose DllMain faults while attaching", dict(library=fixture("crash_on_load")),
             ERROR, LOAD_ERROR),
            ("a library whose DllMain calls abort() while attaching", dict(library=fixture("aborts_on_load")),
             ERROR, LOAD_ERROR),
            ("a library without the export", dict(library=fixture("no_export")), NOTHING, None),
            ("a library with the export in other letter cases", dict(library=fixture("wrong_case")),
             NOTHING, None),
        ]
        for label, layout, outcome, message in rows:
            with self.case(label):
                harness = self.launch(**layout)
                harness.click(CALL_ID)
                self.assert_press(harness, outcome, message)
                # The window goes on working: a good library in its place is found.
                harness.plant(fixture("ascii"))
                harness.click(CALL_ID)
                self.assert_press(harness, MESSAGE, ASCII_TEXT)
                self.assert_closes(harness)


class TitleTests(WineCase):
    """Boxes are captioned from the executable's file name."""

    def test_titles(self):
        rows = [
            # (file name, library, title)
            ("SCAN.HARNESS.EXE", fixture("ascii"), "Scan"),
            ("SCAN.HARNESS.EXE", None, "Scan"),
            ("TESTDLL.EXE", fixture("ascii"), "Testdll"),
            ("harness.exe", None, "harness"),  # the first letter stays as it is
        ]
        for name, library, title in rows:
            with self.case(f"{name} {'with' if library else 'without'} library"):
                harness = self.launch(library, name=name)
                harness.click(CALL_ID)
                if library:
                    self.assert_press(harness, MESSAGE, ASCII_TEXT, title=title)
                else:
                    self.assert_press(harness, ERROR, LOAD_ERROR, title=title)
                self.assert_closes(harness)


class LocaleTests(WineCase):
    """The library's 8-bit text is read in the ANSI code page, which Wine takes
    from the locale: 936 under zh_CN.UTF-8, 1252 under C.UTF-8."""

    def test_code_pages(self):
        if not os.path.isfile(os.path.join(LOCALES, "zh_CN.UTF-8", "LC_CTYPE")):
            raise RuntimeError(f"no zh_CN.UTF-8 locale under E2E_LOCALES={LOCALES!r}")
        rows = [
            ("zh_CN.UTF-8", dict(LOCPATH=LOCALES, LANG="zh_CN.UTF-8"), SCAN_COMPLETE),
            # The same bytes read as code page 1252.
            ("C.UTF-8", dict(LANG="C.UTF-8"), "É¨ÃèÍê³É"),
        ]
        for label, env, text in rows:
            with self.case(label):
                harness = self.launch(fixture("gbk_text"), env=env)
                self.assertEqual(self.display.text_property(harness.x_window(MAIN_CAPTION),
                                                            "_NET_WM_NAME"), MAIN_CAPTION)
                buttons = {c["id"]: c["text"] for c in self.probe.children(MAIN_CAPTION)}
                self.assertEqual(buttons, {CALL_ID: "调用", CLOSE_ID: "关闭"})
                self.save_screenshot(f"main-window-{label}")
                harness.click(CALL_ID)
                self.assert_message(harness, TITLE, text)
                self.save_screenshot(f"gbk-text-{label}")
                self.dismiss(harness, TITLE)
                self.assert_closes(harness)


class GeometryTests(WineCase):
    """At 96 DPI the main window is 258x86 with its frame, centred on the
    screen, a sizeable window's frame, with the buttons where the layout puts
    them."""

    def test_window_and_buttons(self):
        harness = self.launch(fixture("ascii"))
        screen = self.probe.screen()
        self.assertEqual((screen["width"], screen["height"], screen["dpi"]), (1024, 768, 96))
        self.assertEqual(self.probe.rect(MAIN_CAPTION)["window"], [383, 341, 641, 427],
                         "GetWindowRect of the main window")
        style = self.probe.window(MAIN_CAPTION)["style"]
        self.assertEqual(style & WS_SIZEABLE_FRAME, WS_SIZEABLE_FRAME, f"window style {style:#x}")

        buttons = [(c["class"], c["id"], c["text"], c["client_rect"])
                   for c in self.probe.children(MAIN_CAPTION)]
        self.assertEqual(buttons, [("Button", CALL_ID, "调用", [54, 15, 134, 41]),
                                   ("Button", CLOSE_ID, "关闭", [143, 16, 223, 42])],
                         "the buttons in their order, with their client rectangles")
        self.save_screenshot("main-window")
        self.assert_closes(harness)


class KeyboardTests(WineCase):
    """Focus starts on 调用; Tab moves between the buttons; Enter and Space press
    the focused one; Esc does nothing. Keys come through the X server."""

    def test_keys(self):
        rows = [
            ("Enter presses 调用", [("Return", MESSAGE)]),
            ("Space presses 调用", [("space", MESSAGE)]),
            ("Tab then Enter presses 关闭", [("Tab Return", EXIT)]),
            ("Tab then Space presses 关闭", [("Tab space", EXIT)]),
            ("Tab twice comes back to 调用", [("Tab Tab Return", MESSAGE)]),
            ("Shift+Tab reaches 关闭", [("shift+Tab space", EXIT)]),
            ("Esc does nothing", [("Escape", NOTHING), ("Return", MESSAGE)]),
        ]
        for label, steps in rows:
            with self.case(label):
                harness = self.launch(fixture("ascii"))
                self.probe.wait_focus(MAIN_CAPTION, CALL_ID)
                for keys, outcome in steps:
                    harness.keys(MAIN_CAPTION, *keys.split())
                    if outcome == EXIT:
                        self.assertEqual(harness.wait_exit(), 0, harness.output())
                    else:
                        self.assert_press(harness, outcome, ASCII_TEXT)
                if harness.running():
                    self.assert_closes(harness)

    def test_tab_moves_the_focus(self):
        harness = self.launch(fixture("ascii"))
        self.probe.wait_focus(MAIN_CAPTION, CALL_ID)
        for expected in (CLOSE_ID, CALL_ID, CLOSE_ID):
            harness.keys(MAIN_CAPTION, "Tab")
            self.probe.wait_focus(MAIN_CAPTION, expected)
        self.assert_closes(harness)


class FocusTests(WineCase):
    """After a box closes, the focus is back on the button that had it, so
    that the keyboard goes on where it was."""

    def test_focus_comes_back(self):
        rows = [
            # (label, library, box kind, how the box is closed)
            ("our dialog closed with Enter", fixture("ascii"), MESSAGE, ["Return"]),
            ("our dialog closed with Esc", fixture("ascii"), MESSAGE, ["Escape"]),
            ("our dialog closed with Space on OK", fixture("ascii"), MESSAGE, ["space"]),
            ("the error box closed with Enter", None, ERROR, ["Return"]),
        ]
        for label, library, kind, keys in rows:
            with self.case(label):
                harness = self.launch(library)
                for press in ("first", "second"):
                    harness.keys(MAIN_CAPTION, "space")
                    if kind == MESSAGE:
                        self.assert_message(harness, TITLE, ASCII_TEXT)
                    else:
                        self.assert_error_box(harness, TITLE, re.escape(LOAD_ERROR))
                    self.dismiss(harness, TITLE, keys)
                    self.probe.wait_focus(MAIN_CAPTION, CALL_ID)
                # Tab from where the focus came back reaches 关闭.
                harness.keys(MAIN_CAPTION, "Tab", "space")
                self.assertEqual(harness.wait_exit(), 0, harness.output())


class FaultTests(WineCase):
    """A library that faults or throws: the error box says what happened, twice
    in a row, and then a good library in its place works."""

    # An address has two digits for each byte of the build's pointers.
    DIGITS = 2 * POINTER_BYTES

    def test_faults_become_the_error_box(self):
        a = f"[0-9A-F]{{{self.DIGITS}}}"
        null = f"0{{{self.DIGITS}}}"
        module = "in module 'Quilmet\\.Dll'"
        aborted = "Quilmet\\.Dll called abort\\(\\)"
        rows = [
            ("read_null", f"Access violation at address {a} {module}\\. Read of address {null}\\."),
            ("write_null", f"Access violation at address {a} {module}\\. Write of address {null}\\."),
            ("execute_data", f"Access violation at address ({a}) {module}\\. Execute of address \\1\\."),
            ("divide_by_zero", "Division by zero\\."),
            ("illegal_instruction", f"Illegal instruction at address {a} {module}\\."),
            ("stack_overflow", "Stack overflow\\."),
            ("throws_int", f"Unknown exception {module}\\."),
            ("throws_own_class", "Scanner jammed on page 3\\."),
            # UTF-8 bytes of "扫描仪未连接", read in the run's code page.
            ("throws_chinese", UTF8_CHINESE_AS_ANSI[ANSI_CODE_PAGE] + "\\."),
            ("raises_code", f"Exception 0xE0000001 {module}\\."),
            ("throws_foreign_standard",
             f"Exception of type 'quilmet::PaperJam' {module}: Paper jam in tray 2\\."),
            ("throws_foreign_object", f"Exception of type 'ScanAborted' {module}\\."),
            ("calls_abort", f"{aborted}\\."),
            ("fails_assertion",
             f"{aborted}: Assertion failed: scannerReady, file .*fails_assertion\\.cpp, line [0-9]+\\."),
            ("pure_virtual_call", f"{aborted}: terminate called without an active exception\\."),
        ]
        for name, pattern in rows:
            with self.case(name):
                harness = self.launch(fixture(name))
                for press in ("first", "second"):
                    harness.click(CALL_ID)
                    self.assert_error_box(harness, TITLE, pattern)
                    self.dismiss(harness, TITLE)
                harness.plant(fixture("ascii"))
                harness.click(CALL_ID)
                self.assert_press(harness, MESSAGE, ASCII_TEXT)
                self.assert_closes(harness)

    def test_libraries_that_handle_their_own_faults(self):
        # (fixture, its text): faults the library or the system handle stay theirs,
        # and a filter the library leaves behind does not hide the next fault.
        rows = [
            ("handles_own_fault", "Quilmet handled its own faults"),
            ("installs_own_filter", "Quilmet installed its own filter"),
        ]
        for name, text in rows:
            with self.case(name):
                harness = self.launch(fixture(name))
                harness.click(CALL_ID)
                self.assert_press(harness, MESSAGE, text)
                harness.plant(fixture("read_null"))
                harness.click(CALL_ID)
                self.assert_error_box(harness, TITLE, "Access violation at address .*")
                self.dismiss(harness, TITLE)
                self.assert_closes(harness)


class ApartmentTests(WineCase):
    """The library is called on the program's UI thread, which initialised
    COM as a single-threaded apartment, the first of the process."""

    def test_the_call_runs_in_the_main_sta(self):
        harness = self.launch(fixture("apartment"))
        harness.click(CALL_ID)
        self.assert_press(harness, MESSAGE, "main STA")
        self.assert_closes(harness)


class ClosingTests(WineCase):
    """Every way of closing the main window ends the program with status 0."""

    def test_closing(self):
        display = self.display

        def keys(*sequence):
            return lambda harness: harness.keys(MAIN_CAPTION, *sequence)

        def close_box(harness):
            # openbox's default theme puts the close box last in the title bar.
            window = harness.x_window(MAIN_CAPTION)
            outer = display.outer_geometry(window)
            top = display.frame_extents(window)[2]
            display.click(outer.x + outer.width - 11, outer.y + top // 2)

        rows = [
            ("关闭 clicked", lambda harness: harness.click(CLOSE_ID)),
            ("关闭 pressed with Tab, Space", keys("Tab", "space")),
            ("the title bar's close box", close_box),
            ("Alt+F4", keys("alt+F4")),
            ("Alt+F4 typed inside Wine with SendInput",
             lambda harness: self.probe.key(MAIN_CAPTION, "alt+F4")),
            ("the system menu's Close", keys("alt+space", "c")),
            ("WM_DELETE_WINDOW", lambda harness: display.send_delete_window(
                harness.x_window(MAIN_CAPTION))),
        ]
        for label, close in rows:
            with self.case(label):
                harness = self.launch(fixture("ascii"))
                self.assert_closes(harness, lambda: close(harness))


class PressTests(WineCase):
    """While a press runs, the main window takes no input: clicks on its buttons
    during the call start nothing, then or afterwards."""

    def test_input_during_the_press_starts_nothing(self):
        signals = tempfile.mkdtemp(prefix="signals-", dir=self.workdir)
        started, go = os.path.join(signals, "started"), os.path.join(signals, "go")
        harness = self.launch(fixture("waits_for_file"),
                              env=dict(QUILMET_FIXTURE_STARTED=xwine.windows_path(started),
                                       QUILMET_FIXTURE_GO=xwine.windows_path(go)))
        harness.click(CALL_ID)
        poll(lambda: os.path.exists(started), 10, "the library's call")
        os.remove(started)
        self.assertFalse(harness.enabled(), "the main window takes input during the press")
        for control_id in (CALL_ID, CALL_ID, CLOSE_ID):
            harness.click(control_id)
        self.assertTrue(holds_for(lambda: [w["caption"] for w in self.probe.windows()] == [MAIN_CAPTION]
                                  and harness.running(), QUIET_PERIOD),
                        "the clicks during the press did something")

        open(go, "w").close()
        self.assert_press(harness, MESSAGE, "Scan finished")
        # The clicks were not kept for later: no second call, no close.
        self.assert_quiet(harness)
        self.assertFalse(os.path.exists(started), "a second press began")
        self.assert_closes(harness)


class StartupTests(WineCase):
    """The shared heap cannot be set up: a box captioned "FastShareMem" says why,
    no main window ever appears, and the program ends with status 1."""

    CAPTION = "FastShareMem"
    CANNOT_OCCUPY = 97  # the launcher's exit status when it could not take the address

    def test_address_already_taken(self):
        harness = self.harness(launcher=RESERVE_LAUNCHER)
        harness.start_process()

        def box():
            if not harness.running():
                self.assertNotEqual(harness.process.returncode, self.CANNOT_OCCUPY,
                                    "the launcher could not take the address")
                self.fail(f"the program ended with status {harness.process.returncode} "
                          f"before showing the box:\n{harness.output()}")
            captions = [w["caption"] for w in self.probe.windows()]
            self.assertNotIn(MAIN_CAPTION, captions, "the main window appeared")
            return self.CAPTION in captions
        poll(box, 20, "the FastShareMem box")
        self.assertEqual(self.probe.window(self.CAPTION)["class"], STOCK_BOX)
        self.assertEqual(self.probe.text(self.CAPTION, TEXT_ID),
                         "Shared Memory Allocator setup failed: Address already reserved.")
        self.assertTrue(shows_icon(self.probe.children(self.CAPTION)), "the box shows no icon")
        self.save_screenshot("fastsharemem")
        harness.keys(self.CAPTION, "Return")
        self.assertEqual(self.probe.wait_exit(), 1, "the program's exit code")
        self.assertEqual(harness.wait_exit(), 1, harness.output())


class LibraryQuitTests(WineCase):
    """A library that posts WM_QUIT during its call (PostQuitMessage(0)) ends
    neither the program nor the dialog or error box that shows the call's
    outcome; every GetMessage loop of the thread would see that request."""

    def test_a_quit_posted_by_the_library_is_dropped(self):
        rows = [
            # (fixture, what a press leads to, the text, for the error box a regular expression)
            ("posts_quit", MESSAGE, "Quilmet posted a quit message"),
            ("posts_quit_then_faults", ERROR,
             f"Access violation at address [0-9A-F]{{{2 * POINTER_BYTES}}} in module 'Quilmet\\.Dll'\\. "
             f"Read of address 0{{{2 * POINTER_BYTES}}}\\."),
        ]
        for name, outcome, text in rows:
            with self.case(name):
                harness = self.launch(fixture(name))
                for press in ("first", "second"):
                    harness.click(CALL_ID)
                    if outcome == MESSAGE:
                        self.assert_message(harness, TITLE, text)
                    else:
                        self.assert_error_box(harness, TITLE, text)
                    self.assert_waits_for_the_user(harness, TITLE)
                    self.dismiss(harness, TITLE)
                    # The program goes on, with its window usable.
                    self.assert_quiet(harness)
                self.assert_closes(harness)


class MainWindowKeptTests(WineCase):
    """A library that hides the main window during its call gets it shown
    again once the press is over; one that destroys it ends the program, after
    a box captioned with the program's title says why, with exit status 1 (the
    program does not build its window anew)."""

    LOST = "A library destroyed the harness's main window during a command. The harness ends now."

    def test_a_hidden_main_window_is_shown_again(self):
        harness = self.launch(fixture("hides_main_window"))
        for press in ("first", "second"):
            harness.click(CALL_ID)
            box = self.probe.wait_window(TITLE)
            self.assertEqual(box["class"], OUR_DIALOG)
            self.assertEqual(self.probe.text(TITLE, TEXT_ID), "Quilmet hid the window")
            self.assertIsNone(self.probe.window(MAIN_CAPTION), "the library did not hide the window")
            harness.keys(TITLE, "Return")
            self.probe.wait_gone(TITLE)
            shown = poll(lambda: self.probe.window(MAIN_CAPTION), 5, "the main window shown again")
            self.assertEqual(shown["hwnd"], harness.main["hwnd"], "the main window is another one")
            poll(harness.enabled, 5, "the main window enabled again")
            self.probe.wait_focus(MAIN_CAPTION, CALL_ID)
            # Mapped on the X server again, where the next click lands.
            harness.x_window(MAIN_CAPTION)
            self.assertTrue(harness.running(), harness.output())
        self.assert_closes(harness)

    def test_a_destroyed_main_window_ends_the_program_after_a_box(self):
        harness = self.launch(fixture("destroys_main_window"))
        harness.click(CALL_ID)
        # The call's text first, in our dialog, owned by no window now.
        dialog = self.probe.wait_window(TITLE)
        self.assertEqual((dialog["class"], dialog["owner"]), (OUR_DIALOG, 0))
        self.assertEqual(self.probe.text(TITLE, TEXT_ID), "Quilmet destroyed the window")
        self.assertIsNone(self.probe.window(MAIN_CAPTION), "the library did not destroy the window")
        harness.keys(TITLE, "Return")

        def stock_box():
            box = self.probe.window(TITLE)
            return box if box is not None and box["class"] == STOCK_BOX else None
        poll(stock_box, 10, "the box that says why the program ends")
        self.assertEqual(self.probe.text(TITLE, TEXT_ID), self.LOST)
        self.assertTrue(shows_icon(self.probe.children(TITLE)), "the box shows no icon")
        self.assertTrue(harness.running(), "the program ended before the user read the box")
        harness.keys(TITLE, "Return")
        self.assertEqual(self.probe.wait_exit(), 1, "the program's exit code")
        self.assertEqual(harness.wait_exit(), 1, harness.output())


class TypeAheadTests(WineCase):
    """Input made while a press runs is dropped, also what the system queues
    only after a call that pumps no messages: keys and clicks typed ahead
    during the call neither close the dialog that follows nor press 调用 a
    second time. The call sleeps for 3 s and counts the calls in its text."""

    def test_input_typed_ahead_during_a_busy_call_is_dropped(self):
        def click(control_id):
            return lambda harness: harness.click(control_id)

        def keys(*sequence):
            return lambda harness: harness.keys(MAIN_CAPTION, *sequence)

        rows = [
            # (label, how 调用 is pressed, what is typed ahead during the call)
            ("clicked, then Return and a click on 调用", click(CALL_ID), [keys("Return"), click(CALL_ID)]),
            ("Space, then Space twice", keys("space"), [keys("space", "space")]),
        ]
        for label, press, ahead in rows:
            with self.case(label):
                harness = self.launch(fixture("busy_without_pumping"))
                # Twice: a press after one with input typed ahead works as ever.
                for call in (1, 2):
                    self.probe.wait_focus(MAIN_CAPTION, CALL_ID)
                    press(harness)
                    poll(lambda: not harness.enabled(), 5, "the press under way")
                    for typing in ahead:
                        typing(harness)
                    # The dialog comes only after the call: all of it was typed during the call.
                    self.assertIsNone(self.probe.window(TITLE), "the call was over before the typing")

                    # One call: a second one would say so, three seconds later.
                    self.assert_message(harness, TITLE, f"Quilmet was busy for 3 s, call {call}")
                    self.assert_waits_for_the_user(harness, TITLE)
                    self.dismiss(harness, TITLE)
                    self.assert_quiet(harness)
                self.assert_closes(harness)



class UnloadLimitTests(WineCase):
    """A library whose shutdown code has not returned 5 s into its release.
    One that waits for a thread it started there (which cannot run while the
    library is being unloaded) gets that thread ended, a box says so, and the
    program goes on. One that holds the system's loader for good ends the
    program with status 1 and a line that says why: every box would wait for
    that loader too."""

    WAITED = ("Quilmet.Dll did not finish unloading within 5 seconds: its shutdown code waited for a thread it "
              "had started, which cannot run while a library is being unloaded. The harness ended that thread, "
              "and the library was unloaded.")
    HELD = ("Harness: Quilmet.Dll did not finish unloading within 5 seconds: its shutdown code holds the system's "
            "loader and does not return, so the harness ends")

    def press_and_read(self, harness, text):
        """Presses 调用 and closes the call's dialog with Enter; the release
        follows once the dialog has gone."""
        harness.click(CALL_ID)
        self.assert_message(harness, TITLE, text)
        harness.keys(TITLE, "Return")
        self.probe.wait_gone(TITLE)

    def test_a_shutdown_that_waits_for_its_own_thread_is_let_go_on(self):
        harness = self.launch(fixture("unload_waits_for_thread"))
        for press in ("first", "second"):
            self.press_and_read(harness, "Quilmet will not finish unloading")
            self.assert_error_box(harness, TITLE, re.escape(self.WAITED))
            self.save_screenshot(f"unload-limit-{press}")
            self.dismiss(harness, TITLE)
            self.assert_quiet(harness)
        self.assert_closes(harness)

    def test_a_shutdown_that_never_returns_ends_the_program_with_its_line(self):
        harness = self.launch(fixture("unload_never_returns"))
        self.press_and_read(harness, "Quilmet will never finish unloading")
        self.assertEqual(harness.wait_exit(20), 1, harness.output())
        self.assertIn(self.HELD + "\n", harness.output())



class UnseenEndingTests(WineCase):
    """A library that ends the process in a way that runs no code of the
    harness (__fastfail, or a system call that the loader does not stand in
    for) still gets its line on standard error, written by the harness's
    watching process once the harness has ended; a harness that writes its
    own line, or closes normally, gets no second one."""

    FAST_FAIL = ("Harness: a fast fail (__fastfail, status 0xC0000409) ended the process, which runs no code of "
                 "the process; the library last loaded was Quilmet.Dll\n")
    NATIVE_END = ("Harness: the process ended with status 0x00000007 while a library was loaded, and no code of "
                  "the harness ran to say why; the library last loaded was Quilmet.Dll\n")

    def assert_line_arrives(self, harness, line):
        """The watcher writes after the harness has ended: the line is waited
        for, and must be the only thing written."""
        self.assert_arrives(harness.output, line, "the watcher's line")

    def test_endings_that_no_code_of_the_harness_sees(self):
        rows = [
            # (fixture, the exit status, the line)
            ("calls_fastfail", 0xC0000409, self.FAST_FAIL),
            ("calls_nt_terminate_process", 7, self.NATIVE_END),
        ]
        for name, status, line in rows:
            with self.case(name):
                harness = self.launch(fixture(name))
                harness.click(CALL_ID)
                self.assertEqual(self.probe.wait_exit(20), status, "the program's exit code")
                harness.wait_exit()
                self.assert_line_arrives(harness, line)

    def test_a_normal_close_gets_no_line(self):
        harness = self.launch(fixture("ascii"))
        harness.click(CALL_ID)
        self.assert_press(harness, MESSAGE, ASCII_TEXT)
        self.assert_closes(harness)
        self.assertTrue(holds_for(lambda: harness.output() == "", QUIET_PERIOD), harness.output())


if __name__ == "__main__":
    unittest.main()
