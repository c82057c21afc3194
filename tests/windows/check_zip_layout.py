#!/usr/bin/env python3
"""The Windows zip as a user unpacks it: its files right at its top (the folder it is unpacked
into is the program's folder), an empty cookies folder, and 使用说明.txt in a form every Notepad
reads: UTF-8 with a byte-order mark, Windows line ends only.
Usage: check_zip_layout.py ZIP"""
import sys
import zipfile

BOM = b"\xef\xbb\xbf"


def problems(path):
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        for wanted in ("zorvanti.exe", "zorvanti-watch.exe", "logo.ico", "使用说明.txt",
                       "cookies/", "platforms/qwindows.dll"):
            if wanted not in names:
                yield f"{wanted} is not at the top of the zip"
        if any(name.startswith("cookies/") and name != "cookies/" for name in names):
            yield "cookies/ is not empty"
        if "使用说明.txt" not in names:
            return
        guide = archive.read("使用说明.txt")
        if not guide.startswith(BOM):
            yield "使用说明.txt has no UTF-8 byte-order mark"
        try:
            guide[len(BOM):].decode("utf-8")
        except UnicodeDecodeError as error:
            yield f"使用说明.txt is not UTF-8: {error}"
        if guide.count(b"\n") != guide.count(b"\r\n") or guide.count(b"\r") != guide.count(b"\r\n"):
            yield "使用说明.txt has line ends other than CRLF"


found = list(problems(sys.argv[1]))
for problem in found:
    print(problem)
sys.exit(1 if found else 0)
