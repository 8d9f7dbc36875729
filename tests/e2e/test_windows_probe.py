"""End-to-end tests of the Windows build's probe (tests/e2e/win32/probe.exe),
which the other Windows suites drive: its commands keep to their bounds.

The environment is what wine_case.py reads.
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402
from wine_case import WineCase  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
