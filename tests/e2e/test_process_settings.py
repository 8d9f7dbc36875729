"""End-to-end tests of what a library may do to the whole process: the real
program on a private X display, as test_harness.py runs it."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_harness import HarnessCase  # noqa: E402
from xharness import TITLE, fixture, holds_for  # noqa: E402


class BrokenPipeTests(HarnessCase):
    """A library's write to a pipe whose reader has gone fails with EPIPE, and
    the program goes on."""

    def test_write_to_a_closed_pipe(self):
        harness = self.launch(fixture("sigpipe_write"))
        harness.click("调用")
        self.assert_dialog(harness, TITLE, "The write to a closed pipe failed with EPIPE.", icon=False)
        self.assertTrue(holds_for(harness.running, 1.0), "the program died\n" + harness.output())
        self.assert_closes(harness, lambda: harness.click("关闭"))


if __name__ == "__main__":
    unittest.main()
