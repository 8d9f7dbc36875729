"""End-to-end tests of the Windows build with libraries that reach for the
harness's window and message loop: a quit request the library posts is
dropped, a hidden main window is shown again, and a destroyed one ends the
program after a box that says why.

The environment is what wine_case.py reads.
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_case import OUR_DIALOG, POINTER_BYTES, STOCK_BOX, WineCase, shows_icon  # noqa: E402
from xharness import ERROR, MESSAGE, TITLE, fixture, poll  # noqa: E402
from xwine import CALL_ID, MAIN_CAPTION, TEXT_ID  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
