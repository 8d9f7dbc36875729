"""The real harness with the real scanning library, on a private Xvfb display
under openbox: pressing 调用 scans a page from SANE's test device, the dialog
names the PDF it wrote, and that PDF renders as an A4 page of the test
backend's colour pattern.

The environment names the program (SCANLIB_HARNESS), the library
(SCANLIB_LIBRARY), the SANE configuration that offers the test device
(SCANLIB_SANE_CONFIG_DIR) and where the render and a screenshot go
(SCANLIB_ARTIFACTS).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import xharness as xh  # noqa: E402

PROGRAM = os.environ.get("SCANLIB_HARNESS", "")
LIBRARY = os.environ.get("SCANLIB_LIBRARY", "")
SANE_CONFIG = os.environ.get("SCANLIB_SANE_CONFIG_DIR", "")
ARTIFACTS = os.environ.get("SCANLIB_ARTIFACTS", "")

TITLE = "Harness"
# The report of a scan, with the path as its last part.
REPORT = re.compile(r"Scanned test:0, Color, 300 dpi, 210 x 297 mm \(595 x 842 pt\), saved as (/.+\.pdf)")
RENDER_DPI = 30
A4_PIXELS = (round(210 / 25.4 * RENDER_DPI), round(297 / 25.4 * RENDER_DPI))


class HarnessScan(unittest.TestCase):
    def setUp(self):
        for name, value in (("SCANLIB_HARNESS", PROGRAM), ("SCANLIB_LIBRARY", LIBRARY)):
            if not os.path.isfile(value):
                raise RuntimeError(f"{name} must name the built file, not {value!r}")
        self.workdir = tempfile.mkdtemp(prefix="scanlib-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.documents = os.path.join(self.workdir, "Documents")
        os.mkdir(self.documents)
        os.makedirs(ARTIFACTS or self.workdir, exist_ok=True)

    def test_press_scans_a_page_into_a_pdf_that_renders(self):
        with xh.watchdog(120, self.id()), xh.Display("openbox", self.workdir) as display, \
                xh.Harness(display, PROGRAM, library=LIBRARY,
                           env={"SANE_CONFIG_DIR": SANE_CONFIG}) as harness:
            display.wait_painted(display.outer_geometry(harness.main))
            harness.click("调用")
            dialog = harness.wait_for_dialog(timeout=30)
            outer = display.outer_geometry(dialog)
            display.wait_painted(outer)
            if ARTIFACTS:
                display.screenshot(os.path.join(ARTIFACTS, "scan-dialog.png"), outer)

            display.focus(dialog)
            display.key("ctrl+c")
            copied = xh.poll(display.clipboard, 5, "the dialog's text on the clipboard")
            lines = copied.split("\n")
            self.assertEqual(copied, xh.copy_text(TITLE, lines[3]), "the dialog's text")
            report = REPORT.fullmatch(lines[3])
            self.assertIsNotNone(report, lines[3])
            pdf = report.group(1)
            self.assertEqual(os.path.dirname(pdf), self.documents)
            self.assertTrue(os.path.isfile(pdf), pdf)

            display.key("Return")
            harness.wait_until_no_dialog()
            self.assertFalse(harness.library_mapped(), "Quilmet.Dll is still mapped after the press")
            harness.click("关闭")
            self.assertEqual(harness.wait_exit(), 0, harness.output())

        self.check_render(pdf)

    def check_render(self, pdf):
        """The first page renders as A4, and at the scan's own resolution it
        shows the colour pattern's saturated red, green and blue lines."""
        folder = ARTIFACTS or self.workdir
        page = self.render(pdf, os.path.join(folder, "scan-page"), RENDER_DPI)
        self.assertLessEqual(abs(page[0] - A4_PIXELS[0]), 1, "render width")
        self.assertLessEqual(abs(page[1] - A4_PIXELS[1]), 1, "render height")

        width, height, rgb = self.render(pdf, os.path.join(folder, "scan-detail"), 300,
                                         crop=(0, 0, 400, 300))
        self.assertEqual((width, height), (400, 300), "detail size")
        pixels = [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)]

        def share(predicate):
            return sum(1 for p in pixels if predicate(p)) / len(pixels)
        self.assertGreater(share(lambda p: p[0] > 150 and p[1] < 60 and p[2] < 60), 0.05, "red")
        self.assertGreater(share(lambda p: p[1] > 150 and p[0] < 60 and p[2] < 60), 0.05, "green")
        self.assertGreater(share(lambda p: p[2] > 150 and p[0] < 60 and p[1] < 60), 0.05, "blue")

    @staticmethod
    def render(pdf, prefix, dpi, crop=None):
        """Renders the first page with pdftoppm, as PNG for people to look at and
        as PPM for the checks; returns (width, height, rgb) of the latter."""
        area = ["-x", str(crop[0]), "-y", str(crop[1]), "-W", str(crop[2]), "-H", str(crop[3])] \
            if crop else []
        for kind in (["-png"], []):
            subprocess.run(["pdftoppm", "-r", str(dpi), "-f", "1", "-l", "1", "-singlefile",
                            *area, *kind, pdf, prefix], check=True, timeout=60)
        with open(prefix + ".ppm", "rb") as ppm:
            return xh.read_ppm(ppm.read())

if __name__ == "__main__":
    unittest.main()
