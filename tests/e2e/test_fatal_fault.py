"""End-to-end tests of faults the harness cannot survive: the real program ends
with one line on standard error that names the fault and the library, killed by
the fault's own signal. Run by CTest like test_harness.py, under openbox and
with no window manager.
"""

import os
import re
import signal
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_harness import HarnessCase  # noqa: E402
from xharness import TITLE, copy_text, fixture, poll  # noqa: E402

ADDRESS = "[0-9A-F]{16}"


class FatalFaultTests(HarnessCase):
    """A thread that the library left running returns into its unloaded code
    once the press has released the library."""

    def test_thread_left_running(self):
        harness = self.launch(fixture("thread_left_running"))
        harness.click("调用")
        # The dialog shows while the library is still loaded; the program ends
        # right after Enter releases it, so assert_dialog's checks of the
        # window afterwards cannot run.
        dialog = harness.wait_for_dialog()
        poll(lambda: self.display.focused() == dialog, 5, "keyboard focus on the dialog")
        self.assert_clipboard(copy_text(TITLE, "Quilmet left a thread running"))
        self.display.key("Return")
        self.assertEqual(harness.wait_exit(), -signal.SIGSEGV, harness.output())
        line = re.compile(f"Harness: fatal fault outside a library call: Access violation at address ({ADDRESS}) "
                          f"in module 'unknown'\\. Execute of address \\1; the library last released was "
                          f"Quilmet\\.Dll")
        reports = [text for text in harness.output().splitlines() if "fatal fault" in text]
        self.assertEqual(len(reports), 1, harness.output())
        self.assertRegex(reports[0], f"^{line.pattern}$")


if __name__ == "__main__":
    unittest.main()
