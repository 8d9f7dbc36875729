"""End-to-end tests of the message dialog's size on a 1024x768 screen: texts
with words wider than half the screen, and a megabyte in one paragraph, keep the
dialog and its frame on the screen; under openbox, a narrow dialog still shows
its whole caption in the title bar.

Run by CTest like test_harness.py, once under openbox and once with no window
manager (E2E_WM).
"""

import os
import shutil
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402
from test_harness import HarnessCase, WM  # noqa: E402
from xharness import TITLE, fixture, poll  # noqa: E402

HEX_DUMP = ("Reply: " + "0F1E2D3C4B5A69788796A5B4C3D2E1F0" * 6 + "0F1E2D3C")
LONG_WORD = ("QUILMETscan" * 1819)[:20000]

# The widest client area a dialog may have: the wrap width, half of 1024, with
# the dialog's margins of 12 pixels and a scroll bar beside it.
WIDEST_CLIENT = 512 + 2 * 12 + 30


class DialogSizeTests(HarnessCase):
    """A text whose words are wider than the wrap width breaks inside them, and
    the dialog stays on the screen, with its OK button and the whole text."""

    def test_wide_words_stay_on_the_screen(self):
        rows = [
            # (label, fixture, the text Ctrl+C copies, or None not to compare it)
            ("a 200-digit hex dump", "hex_dump", HEX_DUMP),
            ("20,000 characters without a space", "long_word", LONG_WORD),
            ("a megabyte in one paragraph", "large_text", None),
        ]
        for label, name, message in rows:
            with self.case(label):
                harness = self.launch(fixture(name))
                harness.click("调用")
                dialog = harness.wait_for_dialog(timeout=30)
                display = self.display
                poll(lambda: display.focused() == dialog, 10, "keyboard focus on the dialog")
                outer = display.outer_geometry(dialog)
                client = display.geometry(dialog)
                width, height = xh.SCREEN_SIZE
                print(f"\n{WM} {label}: frame {outer!r}, client {client!r}", file=sys.stderr)
                self.assertGreaterEqual(outer.x, 0, f"frame {outer!r}")
                self.assertGreaterEqual(outer.y, 0, f"frame {outer!r}")
                self.assertLessEqual(outer.x + outer.width, width, f"frame {outer!r}")
                self.assertLessEqual(outer.y + outer.height, height, f"frame {outer!r}")
                self.assertLessEqual(client.width, WIDEST_CLIENT, f"client {client!r}")
                display.wait_painted(client)
                if message is not None:
                    self.assert_clipboard(xh.copy_text(TITLE, message))
                display.key("Return")
                harness.wait_until_no_dialog()
                self.assert_closes(harness, lambda: harness.click("关闭"))


@unittest.skipUnless(WM == "openbox", "only a window manager draws a title bar")
class CaptionTests(HarnessCase):
    """The caption, "Harness", shows whole in the title bar of a narrow dialog:
    the caption's pixels, as openbox draws them in a wide dialog's title bar,
    appear unchanged in the narrow one's."""

    def test_narrow_dialogs_show_the_whole_caption(self):
        harness = self.launch(fixture("hex_dump"))
        reference = self.caption_mask(self.title_bar(harness), central=True)
        self.assertTrue(reference, "no caption found in the wide dialog's title bar")
        beside = os.path.join(os.path.dirname(harness.executable), xh.LIBRARY_NAME)
        for label, name in (("an empty message", "empty_text"), ("a short message", "ascii")):
            with self.subTest(label):
                shutil.copyfile(fixture(name), beside)
                bar = self.title_bar(harness)
                if not self.holds_caption(bar, reference):
                    self.save_screenshot(label)
                    self.fail(f"the caption is cut short in the title bar of {label}")

    def title_bar(self, harness):
        """Presses 调用 and returns the dialog's title bar as (width, height,
        pixel(x, y)), after dismissing the dialog."""
        display = self.display
        harness.click("调用")
        dialog = harness.wait_for_dialog()
        poll(lambda: display.focused() == dialog, 5, "keyboard focus on the dialog")
        outer = display.outer_geometry(dialog)
        top = display.frame_extents(dialog)[2]
        display.wait_painted(display.geometry(dialog))
        image = display.image()
        display.key("Return")
        harness.wait_until_no_dialog()

        def pixel(x, y):
            return image.pixel(outer.x + x, outer.y + y)
        return outer.width, top, pixel

    @staticmethod
    def caption_mask(bar, central=False):
        """The caption's glyphs: the set of (x, y) of near-white pixels in the
        title bar, with x counted from the left-most one. With `central`, only the
        bar's middle half is looked at, where a wide dialog's caption lies far
        from the icon and the buttons."""
        width, height, pixel = bar
        xs = range(width // 4, width * 3 // 4) if central else range(width)
        points = {(x, y) for x in xs for y in range(height) if min(pixel(x, y)) > 215}
        if not points:
            return set()
        left = min(x for x, _ in points)
        return {(x - left, y) for x, y in points}

    @staticmethod
    def holds_caption(bar, reference):
        """True when the reference glyphs appear, pixel for pixel, somewhere in the
        bar: every one of them near-white and nothing else near-white between."""
        width, height, pixel = bar
        span = max(x for x, _ in reference) + 1
        bright = {(x, y) for x in range(width) for y in range(height) if min(pixel(x, y)) > 215}
        for offset in range(width - span + 1):
            seen = {(x - offset, y) for x, y in bright if offset <= x < offset + span}
            if seen == reference:
                return True
        return False


if __name__ == "__main__":
    unittest.main()
