"""Builds the zh_CN.GB18030 locale into FOLDER/zh_CN.GB18030, for LOCPATH=FOLDER.

The system's own locales stay untouched. A locale already built there is kept,
so only the first run pays for localedef (some twenty seconds).
"""

import os
import shutil
import subprocess
import sys
import tempfile

NAME = "zh_CN.GB18030"


def works(folder):
    env = dict(os.environ, LOCPATH=folder, LC_ALL=NAME)
    result = subprocess.run(["locale", "charmap"], env=env, capture_output=True, text=True,
                            timeout=30)
    return result.returncode == 0 and result.stdout.strip() == "GB18030" and not result.stderr


def main(folder):
    os.makedirs(folder, exist_ok=True)
    if works(folder):
        print(f"{NAME} already built in {folder}")
        return 0
    shutil.rmtree(os.path.join(folder, NAME), ignore_errors=True)
    # Built beside its final place and renamed into it, so that an interrupted
    # run leaves no half-built locale behind.
    scratch = tempfile.mkdtemp(dir=folder, prefix=".building-")
    try:
        # -c: warnings about the locale sources do not stop the output.
        subprocess.run(["localedef", "-c", "-i", "zh_CN", "-f", "GB18030",
                        os.path.join(scratch, NAME)], timeout=600)
        os.rename(os.path.join(scratch, NAME), os.path.join(folder, NAME))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if not works(folder):
        print(f"localedef did not produce a usable {NAME} in {folder}", file=sys.stderr)
        return 1
    print(f"built {NAME} in {folder}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} FOLDER")
    sys.exit(main(sys.argv[1]))
