#!/usr/bin/env python3
"""Keeps the manual page and the bash completion in step with erisa's --help.

  docs_check.py ERISA MANPAGE COMPLETION

For every command that `erisa --help` lists, the options its own --help shows must be the
ones the manual page describes in that command's section and the ones the completion
offers; the commands themselves must have a section and a completion entry. When
bash-completion is installed, the completion is also run for each command's options.
"""
import os
import re
import subprocess
import sys

HELP_OPTIONS = {"--help"}  # every command has it (and -h, but create gives -h a meaning)
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[A-Za-z])(?![\w-])")


def run_help(erisa, args):
    p = subprocess.run([erisa, *args, "--help"], capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"erisa {' '.join(args)} --help: exit {p.returncode}")
    return p.stdout


def commands_of(erisa):
    lines = run_help(erisa, []).splitlines()
    start = lines.index("Commands:") + 1
    commands = []
    for line in lines[start:]:
        if not line.strip():
            break
        m = re.match(r"  (patch [a-z]+|[a-z]+) ", line)
        if m:
            commands.append(m.group(1))
    return commands


def help_options(erisa, command):
    options = set()
    for line in run_help(erisa, command.split()).splitlines():
        # Option rows: indented, starting with the option ("  -C, --directory DIR  ...").
        m = re.match(r"\s+(-[^ ].*?)(\s{2,}|$)", line)
        if m:
            found = set(OPTION.findall(m.group(1)))
            if "--help" not in found:  # "-h, --help": the help row of every command
                options |= found
    return options - HELP_OPTIONS


def man_sections(path):
    sections, current = {}, None
    lines = open(path, encoding="utf-8").read().splitlines()
    for i, line in enumerate(lines):
        m = re.match(r'\.SS "erisa ((?:patch )?[a-z]+)', line)
        if m:
            current = sections.setdefault(m.group(1), set())
        elif line.startswith(".SH"):
            current = None
        elif current is not None and i > 0 and lines[i - 1] == ".TP":
            current |= set(OPTION.findall(line.replace("\\-", "-").replace("\\fR", " ")))
    return sections


def completion_options(path):
    table = {}
    for m in re.finditer(r'^\s*"?([a-z ]*)"?\) opts="([^"]*)"', open(path).read(), re.M):
        table[m.group(1)] = set(m.group(2).split()) - HELP_OPTIONS - {"--version"}
    return table


def complete(path, words):
    """What the completion offers for the command line `words` (the last being completed)."""
    script = ("source /usr/share/bash-completion/bash_completion; source \"$1\"; shift; "
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
              "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; _erisa; printf '%s\\n' \"${COMPREPLY[@]}\"")
    p = subprocess.run(["bash", "-c", script, "complete", path, *words], capture_output=True,
                       text=True)
    return set(p.stdout.split())


def main(erisa, manpage, completion):
    problems = []
    sections = man_sections(manpage)
    table = completion_options(completion)
    live = os.path.exists("/usr/share/bash-completion/bash_completion")
    commands = commands_of(erisa)
    for command in commands:
        want = help_options(erisa, command)
        if command not in sections:
            problems.append(f"the manual page has no section for 'erisa {command}'")
        elif sections[command] != want:
            problems.append(f"erisa {command}: --help has {sorted(want)}, "
                            f"the manual page {sorted(sections[command])}")
        if command not in table:
            problems.append(f"the completion has no options for 'erisa {command}'")
        elif table[command] != want:
            problems.append(f"erisa {command}: --help has {sorted(want)}, "
                            f"the completion {sorted(table[command])}")
        elif live:
            got = complete(completion, ["erisa", *command.split(), "-"]) - HELP_OPTIONS
            if got != want:
                problems.append(f"completing 'erisa {command} -' gives {sorted(got)}")
    if live:
        top = {c.split()[0] for c in commands}
        got = complete(completion, ["erisa", ""])
        if got != top:
            problems.append(f"completing 'erisa ' gives {sorted(got)}, not {sorted(top)}")
        subs = {c.split()[1] for c in commands if c.startswith("patch ")}
        got = complete(completion, ["erisa", "patch", ""])
        if got != subs:
            problems.append(f"completing 'erisa patch ' gives {sorted(got)}, not {sorted(subs)}")
    for p in problems:
        print(f"docs: {p}", file=sys.stderr)
    if problems:
        return 1
    print(f"docs: {len(commands)} commands; manual page and completion match --help"
          + ("" if live else " (bash-completion not installed: completion not run)"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
