"""End-to-end tests of the Windows build with libraries that end badly: a
shutdown that does not return in time, and endings of the process that run
no code of the harness, each reported in a box or a line of its own.

The environment is what wine_case.py reads.
"""

import os
import re
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_case import WineCase  # noqa: E402
from xharness import ASCII_TEXT, MESSAGE, QUIET_PERIOD, TITLE, fixture, holds_for  # noqa: E402
from xwine import CALL_ID  # noqa: E402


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
