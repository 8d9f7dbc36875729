"""End-to-end tests of the Windows build's message dialog with wide and tall
texts: it wraps at half the screen's width, stays on the screen with OK in
view, and scrolls a text taller than the screen.

The environment is what wine_case.py reads.
"""

import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwine  # noqa: E402
from wine_case import OUR_DIALOG, WineCase  # noqa: E402
from xharness import TITLE, fixture, poll  # noqa: E402
from xwine import CALL_ID, OK_ID, TEXT_ID  # noqa: E402


class DialogSizeTests(WineCase):
    """Our dialog wraps its text at half the screen's width, breaking words wider
    than that, and stays on the screen with OK in view; a text taller than the
    screen scrolls in a view of our own."""

    HEX_DUMP = ("Reply: "
                "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0"
                "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0"
                "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0"
                "0F1E2D3C")
    WRAP_WIDTH = 512  # half of the 1024 pixels of the screen
    WS_VSCROLL = 0x00200000

    def answering_children(self, caption):
        """The window's controls, or None while its thread answers none of the
        probe's messages. Each read carries the whole text, a megabyte at most."""
        try:
            return self.probe.children(caption)
        except xwine.ProbeError as e:
            if "did not answer" in str(e):
                return None
            raise

    def test_wide_and_tall_texts_stay_on_the_screen(self):
        rows = [
            # (label, fixture, the text control's class, the text's start, its length)
            ("a 200-digit hex dump", "hex_dump", "Static", self.HEX_DUMP, len(self.HEX_DUMP)),
            ("20,000 characters without a space", "long_word", "HarnessText", "QUILMETscanQUILMETscan",
             20000),
            ("a megabyte in one paragraph", "large_text", "HarnessText", "scanner page a document ",
             1024 * 1024),
        ]
        for label, name, kind, start, length in rows:
            with self.case(label):
                harness = self.launch(fixture(name))
                harness.click(CALL_ID)
                pressed = time.monotonic()
                # Generous bounds: they catch a hang, not a slow layout.
                box = self.wait_box(harness, TITLE, OUR_DIALOG, timeout=90)
                shown_after = time.monotonic() - pressed
                children = poll(lambda: self.answering_children(TITLE), 60,
                                "the dialog answering messages")
                print(f"\n{label}: the dialog showed {shown_after:.1f} s after the click and "
                      f"answered {time.monotonic() - pressed:.1f} s after it", file=sys.stderr)
                text, ok = xwine.control(children, TEXT_ID), xwine.control(children, OK_ID)
                print(f"\n{label}: dialog {box['rect']}, text {text['class']} {text['rect']}, "
                      f"OK {ok['rect']}", file=sys.stderr)
                self.assertEqual(text["class"], kind, "the text control's class")
                if kind == "HarnessText":
                    self.assertTrue(text["style"] & self.WS_VSCROLL, "a scroll bar")
                shown = text["text"]
                self.assertEqual((shown[:len(start)], len(shown)), (start, length))

                left, top, right, bottom = box["rect"]
                self.assertTrue(0 <= left < right <= 1024 and 0 <= top < bottom <= 768,
                                f"the dialog leaves the screen: {box['rect']}")
                self.assertEqual((left, top), ((1024 - (right - left)) // 2,
                                               (768 - (bottom - top)) // 2), "centred")
                width = text["rect"][2] - text["rect"][0]
                self.assertTrue(self.WRAP_WIDTH * 3 // 4 < width <= self.WRAP_WIDTH + 30,
                                f"the text is {width} pixels wide")
                ok_left, ok_top, ok_right, ok_bottom = ok["rect"]
                self.assertTrue(ok["visible"] and left <= ok_left and ok_right <= right
                                and top <= ok_top and ok_bottom <= bottom,
                                f"OK {ok['rect']} is not inside the dialog {box['rect']}")
                self.save_screenshot(name)
                if kind == "HarnessText":
                    self.assert_scrolls(text["rect"])
                self.dismiss(harness, TITLE)
                self.assert_closes(harness)

    def view_pixels(self, rect):
        image = self.display.image()
        left, top, right, bottom = rect
        return [image.pixel(x, y) for y in range(top, bottom, 3) for x in range(left, right, 3)]

    def assert_scrolls(self, rect):
        """The text at `rect` moves under the mouse wheel and the Down key once
        clicked into; Enter then still belongs to OK."""
        x, y = (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2
        shown = self.view_pixels(rect)
        self.display.tool("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "3", "5")
        poll(lambda: self.view_pixels(rect) != shown, 10, "the text scrolled by the wheel")
        shown = self.view_pixels(rect)
        self.display.click(x, y)
        self.display.key("Next")
        poll(lambda: self.view_pixels(rect) != shown, 10, "the text scrolled by Page Down")


if __name__ == "__main__":
    unittest.main()
