#!/usr/bin/env python3
"""Keeps the manual page, the bash completion and the README in step with erisa's --help.

  docs_check.py ERISA MANPAGE COMPLETION README

For every command that `erisa --help` lists, the options its own --help shows must be the
ones the manual page describes in that command's section and the ones the completion
offers; the commands themselves must have a section and a completion entry. When
bash-completion is installed, the completion is also run for each command's options.
The README's sections for users (from its start to "## Building") must name every long
option, and every option on an `erisa ...` command line they show must be one of that
command's.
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


def readme_users_part(path):
    text = open(path, encoding="utf-8").read()
    end = text.find("\n## Building\n")
    return text if end < 0 else text[:end]


def readme_command_lines(text):
    """(command, options) of every `erisa ...` line of a code block or inline code span."""
    lines = []
    spans = re.findall(r"`(erisa [^`]+)`", text)
    spans += [l.strip() for l in text.splitlines() if l.strip().startswith("erisa ")]
    for span in spans:
        # One command of a pipeline or list; a line of the program's own output ("erisa
        # patch apply: ...") is no command line.
        part = re.split(r"\||&&|;", span.split("#")[0])[0]
        words = part.split()[1:]
        command = []
        for w in words:
            if w.startswith("-") or len(command) == (2 if command[:1] == ["patch"] else 1):
                break
            command.append(w)
        if command and not command[-1].endswith(":"):
            lines.append((" ".join(command), set(OPTION.findall(" ".join(words))), span))
    return lines


def readme_problems(erisa, readme, commands):
    problems = []
    text = readme_users_part(readme)
    named = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", text))
    options = {c: help_options(erisa, c) | HELP_OPTIONS | {"-h"} for c in commands}
    for command in commands:
        for option in sorted(o for o in options[command] if o.startswith("--")):
            if option not in named:
                problems.append(f"the README does not name 'erisa {command} {option}'")
    for command, used, span in readme_command_lines(text):
        if command not in options:
            if command.split()[0] in {c.split()[0] for c in commands}:
                problems.append(f"the README shows 'erisa {command}', which is no command: {span}")
            continue
        for option in sorted(used - options[command] - {"--version"}):
            problems.append(f"the README shows 'erisa {command}' with {option}, which it lacks: {span}")
    return problems


def main(erisa, manpage, completion, readme):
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
    problems += readme_problems(erisa, readme, commands)
    for p in problems:
        print(f"docs: {p}", file=sys.stderr)
    if problems:
        return 1
    print(f"docs: {len(commands)} commands; manual page, completion and README match --help"
          + ("" if live else " (bash-completion not installed: completion not run)"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
