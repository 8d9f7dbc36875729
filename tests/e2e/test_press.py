"""End-to-end tests of a press while it runs: the real program on a private X
display, with a library that keeps the press going. scanner_window opens a
window of its own ("Quilmet scanner") and runs an event loop until that window
is closed; waits_for_file keeps the thread busy until the test creates a file.

During the press the main window takes no input, so clicks and keys on it start
nothing, and its buttons still look as they always do; a request to close it
from outside is carried out once the press is over, with exit status 0.
"""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402
from test_harness import HarnessCase, WM  # noqa: E402
from xharness import ARTIFACTS, QUIET_PERIOD, TITLE, fixture, holds_for, poll  # noqa: E402

SCANNER_CAPTION = "Quilmet scanner"
FINISHED = "Scan finished"


class PressTests(HarnessCase):

    def launch_logged(self, name, **env):
        """The program beside fixture `name`, which logs its start-ups, calls,
        returns and shutdowns to a file in the test folder."""
        log = os.path.join(tempfile.mkdtemp(prefix="log-", dir=self.workdir), name + ".log")
        harness = self.launch(fixture(name), env=dict(QUILMET_FIXTURE_LOG=log, **env))
        harness.fixture_log = log
        return harness

    def wait_for_scanner(self, harness):
        window = harness.wait_for_dialog()
        self.assertEqual(self.display.text_property(window, "_NET_WM_NAME"), SCANNER_CAPTION)
        return window

    def only_the_scanner_open(self, harness, scanner):
        return harness.running() and harness.dialogs() == [scanner]

    def close_scanner(self, scanner):
        self.display.send_delete_window(scanner)

    def assert_last_dialog(self, harness, message):
        """The press's dialog shows `message`; once Enter dismisses it, the
        program ends with exit status 0."""
        dialog = harness.wait_for_dialog()
        poll(lambda: self.display.focused() == dialog, 5, "keyboard focus on the dialog")
        self.assert_clipboard(xh.copy_text(TITLE, message))
        self.display.key("Return")
        self.assertEqual(harness.wait_exit(), 0, harness.output())

    def button_pixels(self, harness):
        """The pixels of both buttons, with the mouse pointer out of the way."""
        self.display.tool("xdotool", "mousemove", "0", "0")
        client = harness.client()
        image = self.display.image()
        return {caption: [image.pixel(client.x + x + i, client.y + y + j)
                          for j in range(h) for i in range(w)]
                for caption, (x, y, w, h) in xh.BUTTONS.items()}

    def test_input_during_the_press_starts_nothing(self):
        display = self.display
        harness = self.launch_logged("scanner_window")
        display.focus(harness.main)
        display.wait_painted(harness.client())
        before = self.button_pixels(harness)

        harness.click("调用")
        scanner = self.wait_for_scanner(harness)
        for _ in range(3):
            harness.click("调用")
        harness.click("关闭")
        display.focus(harness.main)
        display.key("space", "Return", "Tab", "space")
        self.assertTrue(holds_for(lambda: self.only_the_scanner_open(harness, scanner), QUIET_PERIOD),
                        "the input on the main window did something: windows %s, running %s\n%s"
                        % (harness.windows() if harness.running() else [], harness.running(),
                           harness.output()))

        # The buttons look as they did before the press: nothing greyed out.
        display.focus(harness.main)
        during = self.button_pixels(harness)
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            display.screenshot(os.path.join(ARTIFACTS, f"{WM}-PressTests-during-the-press.png"))
        for caption in xh.BUTTONS:
            self.assertTrue(during[caption] == before[caption],
                            f"{caption} looks different while the press runs")

        self.close_scanner(scanner)
        self.assert_dialog(harness, TITLE, FINISHED, icon=False)
        with open(harness.fixture_log) as log:
            self.assertEqual(log.read(), "start-up\ncall\nreturn\nshutdown\n")
        # The focus is back on 调用: Space presses it again.
        display.focus(harness.main)
        display.key("space")
        self.close_scanner(self.wait_for_scanner(harness))
        self.assert_dialog(harness, TITLE, FINISHED, icon=False)
        self.assert_closes(harness, lambda: harness.click("关闭"))

    def test_closing_during_the_press_waits_for_its_end(self):
        display = self.display

        def close_box(harness):
            # openbox's default theme puts the close box last in the title bar.
            outer = display.outer_geometry(harness.main)
            top = display.frame_extents(harness.main)[2]
            display.click(outer.x + outer.width - 11, outer.y + top // 2)

        def alt_f4(harness):
            display.focus(harness.main)
            display.key("alt+F4")

        closings = [("WM_DELETE_WINDOW", lambda harness: display.send_delete_window(harness.main))]
        if WM == "openbox":
            closings += [("the title bar's close box", close_box), ("Alt+F4", alt_f4)]
        for label, close in closings:
            with self.case(f"{label}, with the library's window open"):
                harness = self.launch_logged("scanner_window")
                harness.click("调用")
                scanner = self.wait_for_scanner(harness)
                close(harness)
                self.assertTrue(holds_for(lambda: self.only_the_scanner_open(harness, scanner),
                                          QUIET_PERIOD),
                                "the close did not wait for the press\n" + harness.output())
                self.close_scanner(scanner)
                self.assert_last_dialog(harness, FINISHED)
                with open(harness.fixture_log) as log:
                    self.assertEqual(log.read(), "start-up\ncall\nreturn\nshutdown\n")

    def test_closing_while_the_library_keeps_the_thread_busy(self):
        display = self.display
        closings = [("WM_DELETE_WINDOW", lambda harness: display.send_delete_window(harness.main))]
        for label, close in closings:
            with self.case(label):
                signals = tempfile.mkdtemp(prefix="signals-", dir=self.workdir)
                started, go = os.path.join(signals, "started"), os.path.join(signals, "go")
                harness = self.launch(fixture("waits_for_file"),
                                      env=dict(QUILMET_FIXTURE_STARTED=started, QUILMET_FIXTURE_GO=go))
                harness.click("调用")
                poll(lambda: os.path.exists(started), 10, "the library's call")
                close(harness)
                harness.click("调用")
                self.assertTrue(holds_for(lambda: harness.running() and not harness.dialogs(), 0.5))
                open(go, "w").close()
                self.assert_last_dialog(harness, FINISHED)


if __name__ == "__main__":
    unittest.main()
