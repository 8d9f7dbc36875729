"""The Windows Quilmet.Dll as a whole, under Wine: a host of our own
(WindowsScanHost.cpp) loads it by its path, calls CreatePDFFromTwain and
releases it, as the harness does on a press, and everything it leaves is
checked from this machine with tools of its own: the text as the library's
bytes, the PDF with qpdf, its image extracted by pdfimages (as PBM or PPM,
decoded samples that plain Python compares quickly even for a 100 MB page)
and compared pixel for pixel with the test source's pattern (which the host
writes out from the source's own definition), the files in the documents
folder, and what the process holds after 200 presses.

Each class runs in a Wine prefix and server of its own, hard-linked from the
build's prefix, where the TWAIN test source is installed (the CTest fixture
twain_source); the documents folder is a real folder inside that prefix, or
one the test redirects the Documents known folder to in the prefix's
registry. The programs run in the locale of the run (LANG and LOCPATH), but
the Chinese folder's test runs under zh_CN.UTF-8 itself.

The environment names the build (SCAN_BUILD), the host (SCAN_HOST), the
library (SCAN_LIBRARY), scripts/wine (SCAN_WINE), the build's locales
(SCAN_LOCALES) and a scratch folder on the build's file system (SCAN_WORK).
"""

import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import xwine  # noqa: E402

BUILD = os.environ.get("SCAN_BUILD", "")
HOST = os.environ.get("SCAN_HOST", "")
LIBRARY = os.environ.get("SCAN_LIBRARY", "")
WINE = os.environ.get("SCAN_WINE", "")
LOCALES = os.environ.get("SCAN_LOCALES", "")
WORK = os.environ.get("SCAN_WORK", "")

SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
# What scripts/wine turns off by default; a test that sets WINEDLLOVERRIDES
# itself starts from this.
WINE_OFF = "mscoree,mshtml,winemenubuilder.exe,gphoto2.ds"
# The name of a saved PDF: the second of the scan, and a number when that name was taken.
SAVED_NAME = re.compile(r"scan-(\d{8}-\d{6})(-\d+)?\.pdf")

# A host that runs into 32-bit Wine's own crash as it ends (see README)
# ends so, its output complete.
WINE_EXIT_CRASH = (-11, 139)


class NoDisplay:
    """What xwine.Prefix asks of a display, for console programs that need none:
    the environment they start from, with nothing of the caller's but PATH
    and TZ."""

    def __init__(self, home):
        self.home = home

    def environment(self, **overrides):
        # TZ too, so that Wine's local time is the one the test reads the names' stamps in.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "LANG": "C.UTF-8",
               "TZ": os.environ.get("TZ")}
        env.update(overrides)
        return {key: value for key, value in env.items() if value is not None}


def read_pnm(path):
    """(magic, width, height, pixel bytes) of a binary PBM, PGM or PPM file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    wanted = 3 if data[:2] == b"P4" else 4
    while len(fields) < wanted:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    magic, width, height = fields[0].decode(), int(fields[1]), int(fields[2])
    if wanted == 4 and int(fields[3]) != 255:
        raise AssertionError(f"{path}: maximum value {fields[3]!r}, not 255")
    return magic, width, height, data[at + 1:]


def first_difference(actual, expected, row_bytes):
    """Where two equally long pixel buffers first differ, as text."""
    chunk = 1 << 16
    start = next(i for i in range(0, len(expected), chunk) if actual[i:i + chunk] != expected[i:i + chunk])
    at = next(i for i in range(start, start + chunk) if actual[i] != expected[i])
    return f"row {at // row_bytes}, byte {at % row_bytes}: {actual[at]} where the pattern has {expected[at]}"


def without_spare_bits(pixels, width, height):
    """A PBM's rows with the unused low bits of each row's last byte cleared:
    PBM leaves them free, and pdfimages writes whatever the PDF's stream has."""
    row = (width + 7) // 8
    spare = row * 8 - width
    if not spare:
        return pixels
    mask = (0xFF << spare) & 0xFF
    data = bytearray(pixels)
    for last in range(row - 1, row * height, row):
        data[last] &= mask
    return bytes(data)


def allowed_stamps(start, end):
    """The stamps of the seconds from `start` to `end`, in local time."""
    return {time.strftime("%Y%m%d-%H%M%S", time.localtime(second))
            for second in range(int(start) - 1, int(end) + 2)}


def make_unwritable(folder):
    """Makes `folder` refuse new files, also to root (immutable); returns how
    to undo it, or None when this machine allows neither way."""
    if os.geteuid() != 0:
        os.chmod(folder, 0o555)
        undo = ["chmod", "755", folder]
    elif subprocess.run(["chattr", "+i", folder], capture_output=True).returncode == 0:
        undo = ["chattr", "-i", folder]
    else:
        return None
    try:
        with open(os.path.join(folder, "probe"), "wb"):
            pass
    except OSError:
        return lambda: subprocess.run(undo, check=True)
    os.remove(os.path.join(folder, "probe"))
    subprocess.run(undo, check=True)
    return None


class Run:
    """What one run of the host printed: its texts, as bytes, and the usage
    figures after a press, by press number."""

    def __init__(self, stdout):
        self.texts, self.usage = [], {}
        for line in stdout.split(b"\n")[:-1]:
            kind, _, rest = line.partition(b"\t")
            if kind == b"text":
                self.texts.append(rest)
            elif kind == b"usage":
                press, _, figures = rest.decode().partition("\t")
                self.usage[int(press)] = {k: int(v) for k, v in (f.split("=") for f in figures.split())}
            else:
                raise AssertionError(f"unexpected line from the host: {line!r}")


class ScanCase(unittest.TestCase):
    """A Wine prefix of the class's own, with its documents folder empty."""

    @classmethod
    def setUpClass(cls):
        for name, value in (("SCAN_HOST", HOST), ("SCAN_LIBRARY", LIBRARY), ("SCAN_WINE", WINE)):
            if not os.path.isfile(value):
                raise RuntimeError(f"{name} must name the built file, not {value!r}")
        os.makedirs(WORK, exist_ok=True)
        cls.workdir = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=WORK)
        cls.prefix = xwine.Prefix(NoDisplay(cls.workdir), BUILD, WINE, cls.workdir)
        try:
            cls.prefix.__enter__()
            cls.user = pwd.getpwuid(os.getuid()).pw_name
            cls.drive_c = os.path.join(cls.prefix.root, "wine", "drive_c")
            cls.profile = os.path.join(cls.drive_c, "users", cls.user)
            cls.documents = os.path.join(cls.profile, "Documents")
            # scripts/wine gives a prefix user folders of its own, not links
            # to a home folder where the tests' PDFs would land.
            if not os.path.isdir(cls.documents) or os.path.islink(cls.documents):
                raise RuntimeError(f"{cls.documents} is not a folder of the prefix's own")
            cls.documents_windows = rf"C:\users\{cls.user}\Documents"
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.prefix.__exit__(None, None, None)
        finally:
            shutil.rmtree(cls.workdir, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.listing(self.documents), [], "the documents folder is not empty to begin with")

    @staticmethod
    def listing(folder):
        """Every entry of a folder, hidden ones too."""
        return sorted(os.listdir(folder))

    def wine(self, *argv, env=None, timeout=60):
        result = subprocess.run([WINE, "run", self.prefix.root, *argv],
                                env=self.prefix.environment(**(env or {})),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return result

    def press(self, presses=1, *, remove=False, env=None, timeout=120):
        """Runs the host for that many presses; returns the Run and the
        seconds it started and ended at."""
        start = time.time()
        result = self.wine(HOST, "press", xwine.windows_path(LIBRARY), str(presses),
                           *(["--remove"] if remove else []), env=env, timeout=timeout)
        end = time.time()
        run = Run(result.stdout)
        complete = len(run.texts) == presses and presses in run.usage
        if result.returncode in WINE_EXIT_CRASH and complete:
            print(f"note: Wine crashed as the host ended (status {result.returncode}), its output complete",
                  file=sys.stderr)
        elif result.returncode != 0:
            self.fail(f"the host ended with status {result.returncode}:\n"
                      + result.stderr.decode(errors="replace"))
        self.assertEqual(len(run.texts), presses, run.texts)
        return run, start, end

    def set_documents(self, windows_path):
        """Redirects the Documents known folder, as a user moving it does."""
        args = ["reg", "add", SHELL_FOLDERS, "/v", "Personal", "/t", "REG_EXPAND_SZ", "/d", windows_path, "/f"]
        result = self.wine(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.addCleanup(self.wine, "reg", "add", SHELL_FOLDERS, "/v", "Personal", "/t", "REG_EXPAND_SZ",
                        "/d", r"%USERPROFILE%\Documents", "/f")

    def assert_saved(self, text, report, folder_windows, folder_unix, start, end):
        """That `text` is `report` followed by ", saved as " and a PDF of the
        scan's second in that folder, and that the file is there; returns its path."""
        found = SAVED_NAME.search(text)
        self.assertIsNotNone(found, text)
        self.assertIn(found[1], allowed_stamps(start, end), "the name's second is not the scan's")
        name = found[0]
        self.assertEqual(text, f"{report}, saved as {folder_windows}\\{name}")
        path = os.path.join(folder_unix, name)
        # Where Wine itself puts that path (winepath -u in the prefix).
        self.assertEqual(os.path.realpath(self.prefix.unix_path(f"{folder_windows}\\{name}")),
                         os.path.realpath(path))
        self.assertEqual(self.listing(folder_unix), [name])
        return path


class PagesTests(ScanCase):
    """Each pixel type and resolution gives a PDF that qpdf finds sound, with
    one image at the page's resolution that is the source's page exactly."""

    # mode, dpi and failure mode the source is left at; the report; what
    # pdfimages -list says of the image (width, height, color, comp, bpc); the
    # pattern the image must be (mode, dpi).
    CASES = [
        ("bw", "600", None, "Scanned Quilmet Test Source, BW, 600 dpi, 210 x 297 mm (595 x 842 pt)",
         ("4961", "7016", "gray", "1", "1"), ("bw", 600)),
        ("gray", "150", None, "Scanned Quilmet Test Source, Gray, 150 dpi, 210 x 297 mm (595 x 842 pt)",
         ("1240", "1754", "gray", "1", "8"), ("gray", 150)),
        ("rgb", "300", None, "Scanned Quilmet Test Source, RGB, 300 dpi, 210 x 297 mm (595 x 842 pt)",
         ("2480", "3508", "rgb", "3", "8"), ("rgb", 300)),
        ("rgb", "600", None, "Scanned Quilmet Test Source, RGB, 600 dpi, 210 x 297 mm (595 x 842 pt)",
         ("4961", "7016", "rgb", "3", "8"), ("rgb", 600)),
        # A device of one resolution keeps it: the library sets none.
        ("bw", "600", "refuses-resolution",
         "Scanned Quilmet Test Source, BW, 200 dpi, 210 x 297 mm (595 x 842 pt)",
         ("1654", "2339", "gray", "1", "1"), ("bw", 200)),
    ]

    def test_each_page_is_the_pattern(self):
        for mode, dpi, failure, report, listed, pattern in self.CASES:
            with self.subTest(mode=mode, dpi=dpi, failure=failure):
                env = {"QUILMET_SOURCE_MODE": mode, "QUILMET_SOURCE_DPI": dpi, "QUILMET_SOURCE_FAIL": failure}
                run, start, end = self.press(env=env)
                pdf = self.assert_saved(run.texts[0].decode("ascii"), report, self.documents_windows,
                                        self.documents, start, end)
                try:
                    self.check_pdf(pdf, listed, *pattern)
                finally:
                    os.remove(pdf)

    def test_the_source_the_setting_names(self):
        run, start, end = self.press(env={"QUILMET_DEVICE": "Quilmet Test Source", "QUILMET_SOURCE_MODE": "gray",
                                          "QUILMET_SOURCE_DPI": "150"})
        pdf = self.assert_saved(run.texts[0].decode("ascii"),
                                "Scanned Quilmet Test Source, Gray, 150 dpi, 210 x 297 mm (595 x 842 pt)",
                                self.documents_windows, self.documents, start, end)
        os.remove(pdf)

    def check_pdf(self, pdf, listed, mode, dpi):
        checked = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True, timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        listing = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, timeout=60,
                                 check=True).stdout.splitlines()[2:]
        self.assertEqual(len(listing), 1, listing)
        # page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
        fields = listing[0].split()
        self.assertEqual((fields[0], fields[2]), ("1", "image"))
        self.assertEqual(tuple(fields[3:8]), listed)
        self.assertEqual(fields[8], "image", "not a lossless stream")
        self.assertEqual((fields[12], fields[13]), (str(dpi), str(dpi)))

        images = tempfile.mkdtemp(dir=self.workdir)
        try:
            subprocess.run(["pdfimages", pdf, os.path.join(images, "page")], check=True, timeout=120)
            extracted = self.listing(images)
            self.assertEqual(len(extracted), 1, extracted)
            expected_path = os.path.join(images, "pattern.pnm")
            made = self.wine(HOST, "pattern", mode, str(dpi), xwine.windows_path(expected_path), timeout=120)
            if made.returncode in WINE_EXIT_CRASH:  # 32-bit Wine's own crash: write the file again
                made = self.wine(HOST, "pattern", mode, str(dpi), xwine.windows_path(expected_path), timeout=120)
            self.assertEqual(made.returncode, 0, made.stderr)
            self.assert_same_pixels(os.path.join(images, extracted[0]), expected_path)
        finally:
            shutil.rmtree(images)

    def assert_same_pixels(self, extracted_path, pattern_path):
        magic, width, height, pixels = read_pnm(extracted_path)
        pattern_magic, pattern_width, pattern_height, expected = read_pnm(pattern_path)
        self.assertEqual((width, height), (pattern_width, pattern_height))
        if pattern_magic == "P5":
            # pdfimages writes grey as RGB, each sample three times.
            self.assertEqual(magic, "P6")
            channels = [pixels[i::3] for i in range(3)]
            for channel in channels:
                if channel != expected:
                    self.fail(first_difference(channel, expected, width))
            return
        self.assertEqual(magic, pattern_magic)
        self.assertEqual(len(pixels), len(expected))
        if magic == "P4":
            pixels, expected = (without_spare_bits(p, width, height) for p in (pixels, expected))
        if pixels != expected:
            row_bytes = (width + 7) // 8 if magic == "P4" else 3 * width
            self.fail(first_difference(pixels, expected, row_bytes))


class FailuresTests(ScanCase):
    """Each way a scan fails gives its text and leaves nothing in the
    documents folder, not even the hidden file the PDF is written to."""

    CASES = [
        # Wine's manager reports any failed open as its own condition code 5.
        ("refuses-open", {"QUILMET_SOURCE_FAIL": "refuses-open"},
         "Scanner Quilmet Test Source could not be opened: the scanner reported an error "
         "(TWAIN condition code 5)."),
        ("no-paper", {"QUILMET_SOURCE_FAIL": "no-paper"},
         "Scanner Quilmet Test Source could not start scanning: the document feeder is empty "
         "(TWAIN condition code 5)."),
        ("offline", {"QUILMET_SOURCE_FAIL": "offline"},
         "Scanner Quilmet Test Source could not start scanning: the scanner is offline; check that it is "
         "connected and switched on (TWAIN condition code 23)."),
        ("native-only", {"QUILMET_SOURCE_FAIL": "native-only"},
         "Scanner Quilmet Test Source refused to hand over the page by memory transfer (ICAP_XFERMECH): "
         "the scanner does not support this value (TWAIN condition code 10)."),
        ("stops-mid-page", {"QUILMET_SOURCE_FAIL": "stops-mid-page"},
         "Scanner Quilmet Test Source stopped while sending the page: the scanner reported an error "
         "(TWAIN condition code 5)."),
        ("jams", {"QUILMET_SOURCE_FAIL": "jams"},
         "Scanner Quilmet Test Source stopped while sending the page: the paper is jammed "
         "(TWAIN condition code 20)."),
        ("cancels", {"QUILMET_SOURCE_FAIL": "cancels"},
         "Scanner Quilmet Test Source: the scan was cancelled."),
        ("named source missing", {"QUILMET_DEVICE": "Quilmet Flatbed"},
         "Scanner Quilmet Flatbed not found; TWAIN offers \"Quilmet Test Source\"."),
        ("no manager", {"WINEDLLOVERRIDES": WINE_OFF + ",twain_32,twaindsm=d"},
         "No TWAIN data source manager is installed: neither twaindsm.dll nor twain_32.dll could be loaded. "
         "Install the scanner's TWAIN driver."),
        ("no source", {"WINEDLLOVERRIDES": WINE_OFF + ",sane.ds=d"},
         "No scanner found: no TWAIN source is installed. Connect the scanner and install its TWAIN driver."),
    ]

    def test_each_failure_says_what_happened(self):
        for name, env, expected in self.CASES:
            with self.subTest(name):
                run, _, _ = self.press(env={"QUILMET_SOURCE_MODE": "gray", "QUILMET_SOURCE_DPI": "150", **env})
                self.assertEqual(run.texts[0].decode("ascii"), expected)
                self.assertEqual(self.listing(self.documents), [])


class PageWaitTests(ScanCase):
    """A source that never says its page is ready: the library gives up after
    its minute and leaves nothing behind. A class of its own, since it waits
    out that minute while the other classes run."""

    def test_a_page_that_never_comes(self):
        run, start, end = self.press(env={"QUILMET_SOURCE_FAIL": "never-signals"}, timeout=150)
        self.assertEqual(run.texts[0].decode("ascii"),
                         "Scanner Quilmet Test Source did not deliver a page within 60 seconds.")
        self.assertEqual(self.listing(self.documents), [])


class PressesTests(ScanCase):
    """200 presses in one process, each loading, calling and releasing the
    library: what the process holds after the last is what it held after the
    first.

    The bound on private bytes, 256 kB over 199 presses, is about 1.3 kB a
    press: far below any buffer of a scan (a page's smallest row here is 3.7 kB,
    its image 5.6 MB), so a leak of anything a press allocates per page or per
    row shows, while the allocators' own bookkeeping, which settles after a few
    presses, stays well inside. The working set may move with what the system
    pages in and out, so it gets 1 MB. Handles, GDI objects, windows and the
    process's free thread-local storage slots are counted exactly: a press
    that leaves one behind leaves 199, and a process has 1088 such slots."""

    PRESSES = 200
    PRIVATE_GROWTH = 256 * 1024
    WORKING_SET_GROWTH = 1024 * 1024

    def test_presses_leave_the_process_as_the_first_did(self):
        run, _, _ = self.press(self.PRESSES, remove=True, timeout=200,
                               env={"QUILMET_SOURCE_MODE": "rgb", "QUILMET_SOURCE_DPI": "150"})
        report = "Scanned Quilmet Test Source, RGB, 150 dpi, 210 x 297 mm (595 x 842 pt), saved as "
        for number, text in enumerate(run.texts, 1):
            self.assertTrue(text.decode("ascii").startswith(report + self.documents_windows + "\\"),
                            f"press {number}: {text!r}")
        # The host removed each PDF after its press; nothing else stayed.
        self.assertEqual(self.listing(self.documents), [])

        first, last = run.usage[1], run.usage[self.PRESSES]
        print(f"after press 1: {first}\nafter press {self.PRESSES}: {last}", file=sys.stderr)
        for measure in ("handles", "gdi", "user", "tls_free"):
            self.assertGreaterEqual(first[measure], 0, f"the host could not count {measure} here")
        # Every measure at once, so that a failure tells the whole story.
        changed = [f"{measure} {first[measure]} -> {last[measure]}"
                   for measure in ("handles", "gdi", "user", "tls_free") if last[measure] != first[measure]]
        changed += [f"{measure} grew by {last[measure] - first[measure]} bytes, more than {bound}"
                    for measure, bound in (("private_bytes", self.PRIVATE_GROWTH),
                                           ("working_set", self.WORKING_SET_GROWTH))
                    if last[measure] - first[measure] > bound]
        if changed:
            self.fail(f"after {self.PRESSES} presses: " + "; ".join(changed))


class DocumentsTests(ScanCase):
    """Where the PDF goes when the user's Documents folder is elsewhere,
    missing, or refuses files."""

    def test_a_chinese_folder_is_named_in_the_ansi_code_page(self):
        folder = os.path.join(self.workdir, "扫描文档")
        os.mkdir(folder)
        self.set_documents(xwine.windows_path(folder))
        run, start, end = self.press(env={"LANG": "zh_CN.UTF-8", "LOCPATH": LOCALES,
                                          "QUILMET_SOURCE_MODE": "gray", "QUILMET_SOURCE_DPI": "150"})
        raw = run.texts[0]
        # Code page 936, GBK: 扫描文档 is these eight bytes.
        self.assertIn(b"\\\xc9\xa8\xc3\xe8\xce\xc4\xb5\xb5\\scan-", raw)
        pdf = self.assert_saved(raw.decode("gbk"),
                                "Scanned Quilmet Test Source, Gray, 150 dpi, 210 x 297 mm (595 x 842 pt)",
                                xwine.windows_path(folder), folder, start, end)
        self.assertGreater(os.path.getsize(pdf), 0)
        self.assertEqual(self.listing(self.documents), [])

    def test_a_missing_folder_gives_way_to_the_profile(self):
        missing = os.path.join(self.workdir, "moved-away")
        self.set_documents(xwine.windows_path(missing))
        before = set(self.listing(self.profile))
        run, start, end = self.press(env={"QUILMET_SOURCE_MODE": "bw", "QUILMET_SOURCE_DPI": "150"})
        text = run.texts[0].decode("ascii")
        found = SAVED_NAME.search(text)
        self.assertIsNotNone(found, text)
        self.assertEqual(set(self.listing(self.profile)) - before, {found[0]})
        pdf = os.path.join(self.profile, found[0])
        self.addCleanup(os.remove, pdf)
        self.assertIn(found[1], allowed_stamps(start, end))
        self.assertEqual(text, "Scanned Quilmet Test Source, BW, 150 dpi, 210 x 297 mm (595 x 842 pt), saved as "
                               rf"C:\users\{self.user}\{found[0]}")
        self.assertFalse(os.path.exists(missing))
        self.assertEqual(self.listing(self.documents), [])

    def test_a_folder_that_refuses_files(self):
        folder = os.path.join(self.workdir, "locked")
        os.mkdir(folder)
        undo = make_unwritable(folder)
        if undo is None:
            self.skipTest("no way to make a folder refuse files on this machine")
        self.addCleanup(undo)
        self.set_documents(xwine.windows_path(folder))
        run, _, _ = self.press(env={"QUILMET_SOURCE_MODE": "gray", "QUILMET_SOURCE_DPI": "150"})
        self.assertEqual(run.texts[0].decode("ascii"),
                         f"The PDF cannot be created in {xwine.windows_path(folder)}: permission denied.")
        self.assertEqual(self.listing(folder), [])
        self.assertEqual(self.listing(self.documents), [])


if __name__ == "__main__":
    unittest.main()
