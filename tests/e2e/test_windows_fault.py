"""End-to-end tests of the Windows build with libraries that fault or throw:
the error box says what happened, and the program goes on.

The environment is what wine_case.py reads.
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_case import ANSI_CODE_PAGE, POINTER_BYTES, WineCase  # noqa: E402
from xharness import ASCII_TEXT, MESSAGE, TITLE, fixture  # noqa: E402
from xwine import CALL_ID  # noqa: E402


# The UTF-8 bytes of "扫描仪未连接" as each code page reads them: 936 has no
# character for some of its byte pairs and gives private-use ones for them.
UTF8_CHINESE_AS_ANSI = {
    1252: "æ‰«æ\u008f\u008fä»ªæœªè¿žæŽ¥",
    936: "鎵\ue0a3弿浠\ue045湭杩炴帴",
}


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


if __name__ == "__main__":
    unittest.main()
