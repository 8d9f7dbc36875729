"""End-to-end tests of the Windows build's start-up when the shared heap
cannot be set up: a box says why and the program ends with status 1.

The environment is what wine_case.py reads.
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_case import RESERVE_LAUNCHER, STOCK_BOX, WineCase, shows_icon  # noqa: E402
from xharness import poll  # noqa: E402
from xwine import MAIN_CAPTION, TEXT_ID  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
