#!/usr/bin/env python3
"""Keeps the manual page, the bash completion and the documents in step with erisa's --help.

  docs_check.py ERISA MANPAGE COMPLETION SOURCE_ROOT

For every command that `erisa --help` lists, the options its own --help shows must be the
ones the manual page describes in that command's section and the ones the completion
offers; the commands themselves must have a section and a completion entry. When
bash-completion is installed, the completion is also run for each command's options.
The documents for users (README.md, docs/authors.md, docs/players.md) must together name
every long option. In every document, each option on an `erisa ...` command line must be
one of that command's, each path of the tree it names must exist (a file's stem,
"core/heap", names its header and source), and each link must lead to a file that exists
and, with a #fragment, to one of its headings.
"""
import glob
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


# The documents by reader: those for users of the tool, and the others that must be there;
# any other docs/*.md is checked too.
USER_DOCS = ["README.md", "docs/authors.md", "docs/players.md"]
OTHER_DOCS = ["docs/format.md", "docs/internals.md", "docs/code-style.md", "CONTRIBUTING.md",
              "packaging/windows/README.txt.in"]
# Top folders of the tree: a word such as "core/heap.h" or "tests/<layer>/" in a document is
# a path in it ("<...>" and "…" stand for any name, "*" is a wildcard).
TOP_FOLDERS = (".ci app archive bench cmake core docs fuzz io packaging patch platform resources "
               "scripts tests tools").split()
TREE_PATH = re.compile(r"(?<![\w./$~{}-])((?:%s)/[\w./<>*…+-]*)"
                       % "|".join(re.escape(f) for f in TOP_FOLDERS))
LINK = re.compile(r"\]\(([^)\s]+)\)")


def command_lines(text):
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


def heading_anchors(text):
    """The fragments that lead to the headings of a Markdown text, as the forge makes them."""
    anchors = set()
    in_code = False
    for line in text.splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            anchors.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return anchors


def layout_paths(text):
    """The folders of a layout listing in a code block ("core/    what it holds", a sub-folder
    indented under its folder) as paths from the root, and the text without those lines."""
    paths, rest, stack, in_code = [], [], [], False
    for line in text.splitlines():
        if line.startswith("```"):
            in_code, stack = not in_code, []
        m = re.match(r"( *)([\w.-]+/)(?: {2,}|$)", line) if in_code else None
        if m:
            depth = len(m.group(1)) // 2
            top = m.group(2) if depth == 0 else "".join(stack[:1])
            if top[:-1] in TOP_FOLDERS:
                stack = stack[:depth] + [m.group(2)]
                paths.append("".join(stack))
                continue
        rest.append(line)
    return paths, "\n".join(rest)


def path_problems(root, name, text):
    problems = []
    listed, text = layout_paths(text)
    for path in sorted(set(TREE_PATH.findall(text)) | set(listed)):
        path = path.rstrip(".,:;")
        pattern = os.path.join(root, re.sub(r"<[^>]*>|…", "*", path))
        # "core/heap" names the pair core/heap.h and core/heap.cpp.
        if not glob.glob(pattern) and not glob.glob(pattern + ".*"):
            problems.append(f"{name} names {path}, which the tree does not have")
    here = os.path.dirname(os.path.join(root, name))
    for target in sorted(set(LINK.findall(text))):
        if re.match(r"[a-z]+:", target):
            continue  # an address on the web
        file, _, fragment = target.partition("#")
        full = os.path.normpath(os.path.join(here, file)) if file else os.path.join(root, name)
        if not os.path.exists(full):
            problems.append(f"{name} links to {target}, which does not exist")
        elif fragment and full.endswith(".md"):
            if fragment not in heading_anchors(open(full, encoding="utf-8").read()):
                problems.append(f"{name} links to {target}, a heading its file does not have")
    return problems


def read_documents(root):
    """The documents' texts by name, and a problem for each one that is missing."""
    texts, problems = {}, []
    found = sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "*.md")))
    for name in dict.fromkeys(USER_DOCS + OTHER_DOCS + found):
        path = os.path.join(root, name)
        if os.path.exists(path):
            texts[name] = open(path, encoding="utf-8").read()
        else:
            problems.append(f"{name} is missing")
    return texts, problems


def document_problems(erisa, root, commands, texts):
    problems = []
    users = "\n".join(texts.get(name, "") for name in USER_DOCS)
    named = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", users))
    options = {c: help_options(erisa, c) | HELP_OPTIONS | {"-h"} for c in commands}
    for command in commands:
        for option in sorted(o for o in options[command] if o.startswith("--")):
            if option not in named:
                problems.append(f"no document for users names 'erisa {command} {option}'")
    for name, text in texts.items():
        for command, used, span in command_lines(text):
            if command not in options:
                if command.split()[0] in {c.split()[0] for c in commands}:
                    problems.append(f"{name} shows 'erisa {command}', which is no command: {span}")
                continue
            for option in sorted(used - options[command] - {"--version"}):
                problems.append(f"{name} shows 'erisa {command}' with {option}, which it lacks: {span}")
        problems += path_problems(root, name, text)
    return problems


def main(erisa, manpage, completion, root):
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
    texts, missing = read_documents(root)
    problems += missing + document_problems(erisa, root, commands, texts)
    for p in problems:
        print(f"docs: {p}", file=sys.stderr)
    if problems:
        return 1
    print(f"docs: {len(commands)} commands; manual page, completion and documents match --help"
          + ("" if live else " (bash-completion not installed: completion not run)"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
