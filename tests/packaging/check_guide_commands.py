#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The commands the guides give, against the scripts they name and the suite that runs them.

Every command of README.md and README.zh-CN.md (each line of a sh block, and each inline command
that starts with ./) must name a script of the clone that exists and is executable, with options
the script takes; the package it installs must be the one scripts/package.sh writes; and
HACKING.md's table of the guides' commands must list each of them with the step of the suite
that runs it, and no other.
Usage: check_guide_commands.py SOURCE_DIR"""
import os
import re
import sys

GUIDES = ("README.md", "README.zh-CN.md")
TABLE_HEADING = "## The guides' commands"


def guide_commands(text):
    """The commands of a guide: the lines of its sh blocks and its inline commands."""
    commands = []
    in_block = False
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("```"):
            in_block = not in_block and stripped == "```sh"
            continue
        if in_block:
            if stripped:
                commands.append(stripped)
        else:
            commands.extend(span for span in re.findall(r"`([^`]+)`", line)
                            if span.startswith("./"))
    return commands


def project_version(source):
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as cmake:
        return re.search(r"project\(zorvanti VERSION ([0-9.]+)", cmake.read()).group(1)


def takes_option(script_text, option):
    """Whether the script handles the option: a case pattern or a comparison of its own."""
    quoted = re.escape(option)
    return re.search(rf"(^|\|)\s*{quoted}\s*(\||\))|\"{quoted}\"", script_text, re.M) is not None


def script_problems(source, command):
    words = command.split()
    if words[0] == "sudo":
        words = words[1:]
    if words[:2] == ["apt-get", "install"]:
        yield from package_problems(source, command, words[2:])
        return
    if not words[0].startswith("./scripts/"):
        yield f"{command}: names no script of the clone"
        return
    script = os.path.join(source, words[0])
    if not os.path.isfile(script) or not os.access(script, os.X_OK):
        yield f"{command}: {words[0]} is no executable script of the clone"
        return
    with open(script, encoding="utf-8") as file:
        text = file.read()
    for option in words[1:]:
        if not option.startswith("-"):
            yield f"{command}: {words[0]} takes no argument such as {option} from a guide"
        elif not takes_option(text, option):
            yield f"{command}: {words[0]} takes no option {option}"


def package_problems(source, command, arguments):
    written = f"./build-package/zorvanti_{project_version(source)}_amd64.deb"
    if arguments != [written]:
        yield f"{command}: scripts/package.sh writes {written}"
    with open(os.path.join(source, "scripts/package.sh"), encoding="utf-8") as file:
        if 'build="$repo/build-package"' not in file.read():
            yield f"{command}: scripts/package.sh no longer builds in build-package/"


def table_commands(hacking):
    """The first cells of the rows of HACKING.md's table of the guides' commands."""
    if TABLE_HEADING not in hacking:
        return None
    section = hacking.split(TABLE_HEADING, 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| `")]
    return {re.match(r"\| `([^`]+)`", row).group(1): row for row in rows}


def problems(source):
    commands = {}
    for guide in GUIDES:
        with open(os.path.join(source, guide), encoding="utf-8") as file:
            for command in guide_commands(file.read()):
                commands.setdefault(command, guide)
    if "./scripts/build-windows.sh" not in commands:
        yield "README.md gives no ./scripts/build-windows.sh: is this the guide the check knows?"
    for command in commands:
        yield from script_problems(source, command)
    with open(os.path.join(source, "HACKING.md"), encoding="utf-8") as file:
        table = table_commands(file.read())
    if table is None:
        yield f"HACKING.md has no section \"{TABLE_HEADING[3:]}\""
        return
    for command, guide in commands.items():
        if command not in table:
            yield f"{guide} gives `{command}`, which HACKING.md's table does not list"
    for command in table:
        if command not in commands:
            yield f"HACKING.md's table lists `{command}`, which no guide gives"


found = list(problems(sys.argv[1]))
for problem in found:
    print(problem)
sys.exit(1 if found else 0)
