#!/usr/bin/env python3
"""The docs check finds each kind of fault it is there for: the tree's own documents pass,
and each fault put into one of them is reported.

  docs_check_test.py ERISA SOURCE_ROOT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docs_check  # noqa: E402

# (document, what the fault does to it, what the report must say)
FAULTS = [
    ("docs/players.md", lambda t: t + "\n`erisa list --bogus a.erisa`\n",
     "docs/players.md shows 'erisa list' with --bogus, which it lacks"),
    ("CONTRIBUTING.md", lambda t: t + "\n```sh\nerisa patch frob P.exe\n```\n",
     "CONTRIBUTING.md shows 'erisa patch frob', which is no command"),
    ("docs/internals.md", lambda t: t + "\nSee core/no_such_file.h.\n",
     "docs/internals.md names core/no_such_file.h, which the tree does not have"),
    ("docs/internals.md", lambda t: t + "\n```\ntests/\n  no_such_folder/  nothing\n```\n",
     "docs/internals.md names tests/no_such_folder/, which the tree does not have"),
    ("docs/format.md", lambda t: t + "\nFiles: `fuzz/corpus/<name>/nothing-*`.\n",
     "docs/format.md names fuzz/corpus/<name>/nothing-*, which the tree does not have"),
    ("CONTRIBUTING.md", lambda t: t + "\n[gone](docs/gone.md)\n",
     "CONTRIBUTING.md links to docs/gone.md, which does not exist"),
    ("README.md", lambda t: t + "\n[Deck](docs/players.md#no-such-heading)\n",
     "README.md links to docs/players.md#no-such-heading, a heading its file does not have"),
    ("docs/players.md", lambda t: t + "\n[here](#nowhere)\n",
     "docs/players.md links to #nowhere, a heading its file does not have"),
]


def main(erisa, root):
    commands = docs_check.commands_of(erisa)
    texts, missing = docs_check.read_documents(root)
    found = missing + docs_check.document_problems(erisa, root, commands, texts)
    failures = [f"the tree's documents: {p}" for p in found]
    for name, fault, want in FAULTS:
        broken = dict(texts, **{name: fault(texts[name])})
        got = docs_check.document_problems(erisa, root, commands, broken)
        if not any(want in p for p in got):
            failures.append(f"not reported: {want!r}; the check said {got}")
    # An option that no document for users names any more.
    unnamed = {n: t.replace("--spool-memory", "--spool") if n in docs_check.USER_DOCS else t
               for n, t in texts.items()}
    want = "no document for users names 'erisa create --spool-memory'"
    if not any(want in p for p in docs_check.document_problems(erisa, root, commands, unnamed)):
        failures.append(f"not reported: {want!r}")
    for f in failures:
        print(f"docs check test: {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
