#!/usr/bin/env python3
"""Checks every Windows program and DLL of a build folder as a user's machine
would meet it: each is of the build's architecture, imports system DLLs only
or DLLs built in the same tree (so it runs when copied with those alone into
any folder), and a fixture library exports its functions under their bare C
names.

Usage: check_binaries.py OBJDUMP FORMAT BUILD_DIR [OTHER...]
FORMAT is what objdump calls the architecture: pei-i386 or pei-x86-64. Each
OTHER is a path under BUILD_DIR that is of another architecture on purpose.
"""

import pathlib
import os
import re
import subprocess
import sys

# What Windows itself provides. A MinGW run-time DLL (libstdc++-6, libgcc_s_*,
# libwinpthread-1) on this list would mean that a static link failed.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll",
    "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "shell32.dll", "shlwapi.dll", "ucrtbase.dll", "user32.dll", "uxtheme.dll",
    "version.dll", "winmm.dll", "ws2_32.dll",
}

# Folders of a build that hold no binaries of ours: the Wine prefix (Wine's own
# DLLs), CMake's scratch space, and the end-to-end tests' scratch folders,
# which hold copies of ours and come and go while other tests run.
SKIPPED = {"wine", "CMakeFiles", "e2e-wine"}

BARE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def binaries(build):
    found = []
    # os.walk passes over a folder that goes while it walks.
    for folder, subfolders, files in os.walk(build):
        subfolders[:] = [name for name in subfolders if name not in SKIPPED]
        found += [pathlib.Path(folder, name) for name in files if name.lower().endswith((".exe", ".dll"))]
    return sorted(path for path in found if path.is_file())


def dump(objdump, path):
    # objdump's words are read below, so they must be its English ones.
    return subprocess.run([objdump, "-p", str(path)], check=True, capture_output=True,
                          text=True, env=dict(os.environ, LC_ALL="C")).stdout


# The PE machine field's values, by objdump's name for the format.
MACHINES = {"pei-i386": 0x14C, "pei-x86-64": 0x8664}


def pe_machine(path):
    """The machine field of a PE file's header, or None for anything else."""
    data = path.read_bytes()
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    offset = int.from_bytes(data[0x3C:0x40], "little")
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return int.from_bytes(data[offset + 4:offset + 6], "little")


def exports(text):
    names, inside = [], False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            names.append(line.split("]", 1)[1].strip())
    return names


def problems(objdump, fmt, build, path, built_here, others):
    name = path.relative_to(build)
    if name.as_posix() in others:
        # The build's objdump may not read the other architecture at all.
        machine = pe_machine(path)
        if machine is None or machine == MACHINES[fmt] or machine not in MACHINES.values():
            yield f"{name}: machine {machine}, expected another Windows architecture than {fmt}"
        return
    text = dump(objdump, path)
    found = re.search(r"file format (\S+)", text)
    actual = found.group(1) if found else "unknown"
    if actual != fmt:
        yield f"{name}: format {actual}, expected {fmt}"
    for dll in re.findall(r"DLL Name: (\S+)", text):
        lower = dll.lower()
        if lower not in SYSTEM_DLLS and lower not in built_here and not lower.startswith("api-ms-win-"):
            yield f"{name}: imports {dll}, which is neither a system DLL nor built here"
    if "fixtures" in name.parts:
        for export in exports(text):
            if not BARE_NAME.fullmatch(export):
                yield f"{name}: exports the decorated name {export}"


def main():
    objdump, fmt, build = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    others = set(sys.argv[4:])
    found = list(binaries(build))
    fixtures = [p for p in found if "fixtures" in p.relative_to(build).parts]
    # A fixture may need another library of this tree (missing_dependency does).
    built_here = {p.name.lower() for p in found if p.suffix.lower() == ".dll"}
    failures = [p for path in found for p in problems(objdump, fmt, build, path, built_here, others)]
    for failure in failures:
        print(failure)
    print(f"{len(found)} binaries checked, {len(fixtures)} of them fixtures: "
          f"{len(failures)} problems")
    if not fixtures:
        print("no fixture libraries found: the build is incomplete")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
