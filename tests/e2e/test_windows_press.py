"""End-to-end tests of the Windows build while a press runs: the main window
takes no input, and what was clicked or typed during the call is dropped,
also what the system queues only after a call that pumps no messages.

The environment is what wine_case.py reads.
"""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwine  # noqa: E402
from wine_case import WineCase  # noqa: E402
from xharness import MESSAGE, QUIET_PERIOD, TITLE, fixture, holds_for, poll  # noqa: E402
from xwine import CALL_ID, CLOSE_ID, MAIN_CAPTION  # noqa: E402


class PressTests(WineCase):
    """While a press runs, the main window takes no input: clicks on its buttons
    during the call start nothing, then or afterwards."""

    def test_input_during_the_press_starts_nothing(self):
        signals = tempfile.mkdtemp(prefix="signals-", dir=self.workdir)
        started, go = os.path.join(signals, "started"), os.path.join(signals, "go")
        harness = self.launch(fixture("waits_for_file"),
                              env=dict(QUILMET_FIXTURE_STARTED=xwine.windows_path(started),
                                       QUILMET_FIXTURE_GO=xwine.windows_path(go)))
        harness.click(CALL_ID)
        poll(lambda: os.path.exists(started), 10, "the library's call")
        os.remove(started)
        self.assertFalse(harness.enabled(), "the main window takes input during the press")
        for control_id in (CALL_ID, CALL_ID, CLOSE_ID):
            harness.click(control_id)
        self.assertTrue(holds_for(lambda: [w["caption"] for w in self.probe.windows()] == [MAIN_CAPTION]
                                  and harness.running(), QUIET_PERIOD),
                        "the clicks during the press did something")

        open(go, "w").close()
        self.assert_press(harness, MESSAGE, "Scan finished")
        # The clicks were not kept for later: no second call, no close.
        self.assert_quiet(harness)
        self.assertFalse(os.path.exists(started), "a second press began")
        self.assert_closes(harness)


class TypeAheadTests(WineCase):
    """Input made while a press runs is dropped, also what the system queues
    only after a call that pumps no messages: keys and clicks typed ahead
    during the call neither close the dialog that follows nor press 调用 a
    second time. The call sleeps for 3 s and counts the calls in its text."""

    def test_input_typed_ahead_during_a_busy_call_is_dropped(self):
        def click(control_id):
            return lambda harness: harness.click(control_id)

        def keys(*sequence):
            return lambda harness: harness.keys(MAIN_CAPTION, *sequence)

        rows = [
            # (label, how 调用 is pressed, what is typed ahead during the call)
            ("clicked, then Return and a click on 调用", click(CALL_ID), [keys("Return"), click(CALL_ID)]),
            ("Space, then Space twice", keys("space"), [keys("space", "space")]),
        ]
        for label, press, ahead in rows:
            with self.case(label):
                harness = self.launch(fixture("busy_without_pumping"))
                # Twice: a press after one with input typed ahead works as ever.
                for call in (1, 2):
                    self.probe.wait_focus(MAIN_CAPTION, CALL_ID)
                    press(harness)
                    poll(lambda: not harness.enabled(), 5, "the press under way")
                    for typing in ahead:
                        typing(harness)
                    # The dialog comes only after the call: all of it was typed during the call.
                    self.assertIsNone(self.probe.window(TITLE), "the call was over before the typing")

                    # One call: a second one would say so, three seconds later.
                    self.assert_message(harness, TITLE, f"Quilmet was busy for 3 s, call {call}")
                    self.assert_waits_for_the_user(harness, TITLE)
                    self.dismiss(harness, TITLE)
                    self.assert_quiet(harness)
                self.assert_closes(harness)


if __name__ == "__main__":
    unittest.main()
