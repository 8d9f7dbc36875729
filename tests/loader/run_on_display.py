#!/usr/bin/env python3
"""Runs one Windows test program of a build under Wine on a private X display.

usage: run_on_display.py WINE-SCRIPT BUILD PROGRAM [ARGS...]

CTest's emulator for the suites whose cases need top-level windows, which
Wine makes only where its desktop has a display. The desktop belongs to the
Wine server, and the one that scripts/test keeps warm for a build has none:
so the program runs on an Xvfb display of its own (no window manager), in a
Wine prefix and server of its own, hard-linked from the build's prefix, as
the end-to-end suite's classes do (tests/e2e/xwine.py). Its standard output
and error pass through, and its exit status is the program's.

Listing the tests (--gtest_list_tests) makes no window, so it runs directly
under scripts/wine, in the build's own prefix.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import xharness as xh  # noqa: E402
import xwine  # noqa: E402


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    wine, build, program = argv[0], os.path.abspath(argv[1]), argv[2]
    arguments = argv[3:]
    if "--gtest_list_tests" in arguments:
        return subprocess.call([wine, "test", build, program] + arguments)

    # In the build folder: the prefix is hard-linked from the build's own,
    # which needs the same file system.
    workdirs = os.path.join(build, "display-runs")
    os.makedirs(workdirs, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix=os.path.basename(program) + "-", dir=workdirs)
    try:
        with xh.Display("none", workdir) as display, xwine.Prefix(display, build, wine, workdir) as prefix:
            # The caller's environment first (CTest's, GoogleTest's), then the
            # display's and the prefix's own.
            env = {**os.environ, **prefix.environment()}
            return subprocess.call([wine, "test", prefix.root, program] + arguments, env=env,
                                   preexec_fn=xh._die_with_parent)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
