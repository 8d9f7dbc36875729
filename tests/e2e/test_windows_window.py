"""End-to-end tests of the Windows build's main window: its size, place and
frame, the keyboard of a dialog, where the focus goes back to after a box,
and every way of closing it.

The environment is what wine_case.py reads.
"""

import os
import re
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_case import WineCase  # noqa: E402
from xharness import ASCII_TEXT, ERROR, EXIT, KEY_ROWS, LOAD_ERROR, MESSAGE, NOTHING, TITLE, fixture  # noqa: E402
from xwine import CALL_ID, CLOSE_ID, MAIN_CAPTION  # noqa: E402


# Window styles, from the system's headers.
WS_SIZEABLE_FRAME = 0x00CF0000  # WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX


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
        for label, steps in KEY_ROWS:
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


if __name__ == "__main__":
    unittest.main()
