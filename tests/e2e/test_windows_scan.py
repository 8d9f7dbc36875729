"""End-to-end tests of the Windows build with the real scanning library: the
real Harness.exe, copied into a fresh folder beside the build's Quilmet.Dll
(scanlib/), under Wine on a private Xvfb display managed by openbox, with the
project's TWAIN test source installed in the class's own prefix. The classes
and helpers are wine_case.py's.

Besides what wine_case.py reads, the environment names the scanning
library (E2E_SCANLIB) and the test source (E2E_TWAIN_SOURCE).
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness as xh  # noqa: E402
from wine_case import ANSI_CODE_PAGE, ARTIFACTS, OUR_DIALOG, WineCase  # noqa: E402
from xharness import TITLE  # noqa: E402
from xwine import CALL_ID, TEXT_ID  # noqa: E402

SCANLIB = os.environ.get("E2E_SCANLIB", "")
TWAIN_SOURCE = os.environ.get("E2E_TWAIN_SOURCE", "")

# What a press reports: the source's page as it comes by default, and the PDF
# in the user's Documents, named by the time of the scan.
REPORT = re.compile(r"Scanned Quilmet Test Source, RGB, 300 dpi, 210 x 297 mm \(595 x 842 pt\), "
                    r"saved as (C:\\users\\[^\\]+\\Documents\\scan-\d{8}-\d{6}(?:-\d+)?\.pdf)")

# Pixels of the page's image as the PDF holds it, 2480 x 3508 at 300 dpi: the
# source's pattern has red = x mod 256, green = (y / 8) mod 256, and blue 255
# on the 64-pixel squares where x / 64 + y / 64 is odd. The last is the
# bottom right corner.
PAGE_PIXELS = {
    (10, 4): (10, 0, 0),
    (100, 20): (100, 2, 255),
    (200, 100): (200, 12, 0),
    (300, 200): (44, 25, 255),
    (2479, 3507): (175, 182, 0),
}


class ScanTests(WineCase):
    """Each press of 调用 scans a page from the test source into a new PDF in
    the user's Documents, and the dialog names it by its Windows path."""

    @classmethod
    def setUpClass(cls):
        for name, path in (("E2E_SCANLIB", SCANLIB), ("E2E_TWAIN_SOURCE", TWAIN_SOURCE)):
            if not os.path.isfile(path):
                raise RuntimeError(f"{name}={path!r} names no file; build the Windows tree first")
        super().setUpClass()
        cls.prefix.install_twain_source(TWAIN_SOURCE)

    def press(self, harness):
        """Presses 调用 and returns the Unix file of the PDF the dialog names,
        after closing the dialog."""
        harness.click(CALL_ID)
        # A generous bound: it catches a hang, not a slow scan.
        self.wait_box(harness, TITLE, OUR_DIALOG, timeout=60)
        text = self.probe.text(TITLE, TEXT_ID)
        report = REPORT.fullmatch(text)
        self.assertIsNotNone(report, f"the dialog says {text!r}")
        self.save_screenshot(f"scan-dialog-{ANSI_CODE_PAGE}")
        self.dismiss(harness, TITLE)

        pdf = self.prefix.unix_path(report.group(1))
        self.assertTrue(os.path.isfile(pdf), f"{report.group(1)} is no file: {pdf}")
        users = os.path.join(os.path.realpath(self.prefix.root), "wine", "drive_c", "users")
        self.assertEqual(os.path.commonpath([users, os.path.realpath(pdf)]), users,
                         f"the PDF lies outside the prefix's users: {os.path.realpath(pdf)}")
        check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        return pdf

    def test_each_press_scans_a_page_into_a_new_pdf(self):
        harness = self.launch(SCANLIB)
        first = self.press(harness)
        second = self.press(harness)
        self.assertNotEqual(first, second, "the second press wrote the first one's file")
        self.assertTrue(os.path.isfile(first), "the first PDF has gone")
        self.assert_closes(harness)

        info = subprocess.run(["pdfinfo", second], capture_output=True, text=True, timeout=60)
        self.assertIn("Page size:       595.2 x 841.92 pts (A4)\n", info.stdout, info.stderr)
        width, height, pixels = self.page_image(second)
        self.assertEqual((width, height), (2480, 3508), "the page's image size")
        self.assertEqual(pixels, PAGE_PIXELS, "the page's pixels")

    def page_image(self, pdf):
        """The size of the page's image, decoded from the PDF as it lies there
        (pdfimages), and its pixels at the points of PAGE_PIXELS. A render of
        the page goes to the artifacts, to look at."""
        folder = tempfile.mkdtemp(prefix="image-", dir=self.workdir)
        subprocess.run(["pdfimages", "-f", "1", "-l", "1", pdf, os.path.join(folder, "page")],
                       check=True, timeout=60)
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            subprocess.run(["pdftoppm", "-png", "-r", "40", "-f", "1", "-l", "1", "-singlefile", pdf,
                            os.path.join(ARTIFACTS, "wine-ScanTests-page")], check=True, timeout=60)
        with open(os.path.join(folder, "page-000.ppm"), "rb") as ppm:
            image = xh.Image(ppm.read())
        return image.width, image.height, {point: image.pixel(*point) for point in PAGE_PIXELS}


if __name__ == "__main__":
    unittest.main()
