"""End-to-end tests of the Windows build's press of 调用: the library's text
in our dialog and what Ctrl+C copies of it, where the library is looked for,
the boxes' captions, the ANSI code page the text is read in, and the thread
and apartment the library is called on.

The environment is what wine_case.py reads.
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_case import LOCALES, WineCase  # noqa: E402
from xharness import (  # noqa: E402
    ASCII_TEXT, CHINESE_TEXT, ERROR, LOAD_ERROR, MESSAGE, NOTHING, TITLE, fixture)
from xwine import CALL_ID, CLOSE_ID, MAIN_CAPTION  # noqa: E402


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
            ("zh_CN.UTF-8", dict(LOCPATH=LOCALES, LANG="zh_CN.UTF-8"), CHINESE_TEXT),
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


class ApartmentTests(WineCase):
    """The library is called on the program's UI thread, which initialised
    COM as a single-threaded apartment, the first of the process."""

    def test_the_call_runs_in_the_main_sta(self):
        harness = self.launch(fixture("apartment"))
        harness.click(CALL_ID)
        self.assert_press(harness, MESSAGE, "main STA")
        self.assert_closes(harness)


if __name__ == "__main__":
    unittest.main()
