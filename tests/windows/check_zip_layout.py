#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows zip as a user unpacks it: its files right at its top (the folder it is unpacked
into is the program's folder), an empty cookies folder, the program's licence LICENSE.txt, in
licenses/ the licence of every library it ships and where each one's source is, and its texts
(使用说明.txt, the licences) in a form every Notepad reads: UTF-8 with a byte-order mark, Windows
line ends only.
Usage: check_zip_layout.py ZIP"""
import re
import sys
import zipfile

BOM = b"\xef\xbb\xbf"
NOTICE = "licenses/README.txt"


def text_problems(name, text):
    if not text.startswith(BOM):
        yield f"{name} has no UTF-8 byte-order mark"
    try:
        text[len(BOM):].decode("utf-8")
    except UnicodeDecodeError as error:
        yield f"{name} is not UTF-8: {error}"
    if text.count(b"\n") != text.count(b"\r\n") or text.count(b"\r") != text.count(b"\r\n"):
        yield f"{name} has line ends other than CRLF"


def parts_of(notice):
    """The notice's parts: name, then "Files:", "Licence:" and "Source:" lines indented."""
    parts = {}
    part = None
    for line in notice.splitlines():
        if line and not line[0].isspace():
            part = line.strip()
        elif part and ":" in line and line.startswith("  ") and not line.startswith("   "):
            key, _, value = line.strip().partition(":")
            parts.setdefault(part, {})[key] = value.strip()
    return {name: fields for name, fields in parts.items() if "Files" in fields}


def licence_problems(archive, names):
    if "LICENSE.txt" not in names:
        yield "LICENSE.txt is not at the top of the zip"
    else:
        licence = archive.read("LICENSE.txt")[len(BOM):]
        if not licence.lstrip().startswith(b"GNU GENERAL PUBLIC LICENSE\r\n") \
                or b"Version 3, 29 June 2007" not in licence[:200]:
            yield "LICENSE.txt is not the GNU General Public License, version 3"
    if NOTICE not in names:
        yield f"{NOTICE} is not in the zip"
        return
    parts = parts_of(archive.read(NOTICE)[len(BOM):].decode("utf-8", "replace"))
    named = set()
    for part, fields in parts.items():
        named.update(name.replace("\\", "/") for name in fields["Files"].split()
                     if name.lower().endswith(".dll"))
        if not re.fullmatch(r"\S+ \S*[0-9]\S*", fields.get("Source", "")):
            yield f"{NOTICE} names no source package and version for {part}"
        licences = fields.get("Licence", "").split()
        if not licences:
            yield f"{NOTICE} names no licence file for {part}"
        for licence in licences:
            if licence.replace("\\", "/") not in names:
                yield f"{licence}, the licence of {part}, is not in the zip"
    for name in names:
        if name.lower().endswith(".dll") and name not in named:
            yield f"{name} is shipped without a licence: {NOTICE} names it in no part's files"
    for wanted in ("Qt", "curl", "zlib", "minizip", "nlohmann-json", "gcc-runtime"):
        if wanted not in parts:
            yield f"{NOTICE} says nothing of {wanted}"


def problems(path):
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        for wanted in ("zorvanti.exe", "zorvanti-watch.exe", "logo.ico", "使用说明.txt",
                       "cookies/", "platforms/qwindows.dll"):
            if wanted not in names:
                yield f"{wanted} is not at the top of the zip"
        if any(name.startswith("cookies/") and name != "cookies/" for name in names):
            yield "cookies/ is not empty"
        yield from licence_problems(archive, names)
        for name in names:
            if name == "使用说明.txt" or name == "LICENSE.txt" \
                    or (name.startswith("licenses/") and name.endswith(".txt")):
                yield from text_problems(name, archive.read(name))


found = list(problems(sys.argv[1]))
for problem in found:
    print(problem)
sys.exit(1 if found else 0)
