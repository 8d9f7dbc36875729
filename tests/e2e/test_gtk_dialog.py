"""End-to-end tests of a library that opens its own GTK 3 dialog inside the
call: the real harness on a private X display, the library's dialog found and
dismissed with xdotool as a tester would, then the harness's own box with the
library's text. Run by CTest under openbox and with no window manager, like
test_harness.py, whose environment and helpers it shares.
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402
from test_harness import HarnessCase  # noqa: E402
from xharness import TITLE, fixture, poll  # noqa: E402
import unittest  # noqa: E402

GTK_TITLE = "Quilmet scanner"
GTK_TEXT = "Page scanned after the GTK dialog"


class GtkDialogTests(HarnessCase):
    """The library's GTK dialog comes up on every press, and once the tester
    dismisses it the harness shows the library's text and unloads the library;
    the library's start-up and shutdown run on every press."""

    PRESSES = 3

    def test_dialog_dismissed_by_the_tester(self):
        log = os.path.join(self.workdir, f"gtk-{self.id()}.log")
        harness = self.launch(fixture("gtk_dialog"), env={"QUILMET_FIXTURE_LOG": log, "NO_AT_BRIDGE": "1"})
        for press in range(1, self.PRESSES + 1):
            with self.subTest(press=press):
                harness.click("调用")
                dialog = self.wait_for_gtk_dialog(harness)
                self.assertTrue(harness.library_mapped(), "library not loaded while its dialog shows")
                self.display.focus(dialog)
                self.display.key("Return")
                self.assert_dialog(harness, TITLE, GTK_TEXT, icon=False)
                poll(lambda: not harness.library_mapped(), 5, "library unloaded after the press")
        with open(log) as lines:
            self.assertEqual(lines.read(), "start-up\nshutdown\n" * self.PRESSES)
        self.assert_closes(harness, lambda: harness.click("关闭"))

    def wait_for_gtk_dialog(self, harness):
        def found():
            harness._check_running()
            for window in harness.dialogs():
                if self.display.text_property(window, "_NET_WM_NAME") == GTK_TITLE:
                    return window
            return None
        return poll(found, 15, "the library's GTK dialog")


if __name__ == "__main__":
    unittest.main()
