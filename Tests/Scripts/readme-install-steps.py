#!/usr/bin/env python3
"""Prints one block of the README's Install section, as written there, so that
the install tests run the steps a reader copies (and fail when the README
changes them into something that no longer works):

  system-install     the `cmake --install build` line without --prefix
  account-install    the `cmake --install build --prefix ~/.local` line
  system-autostart   the block that copies the entry from /usr/local
  account-autostart  the block that copies the entry from ~/.local
  removal            the block that removes an install by its list
  refusal            what an install from a build the account cannot write prints

  readme-install-steps.py README.md NAME
"""
import re
import sys
from pathlib import Path


def section(text, heading):
    lines = text.splitlines()
    try:
        start = lines.index(heading)
    except ValueError:
        sys.exit(f"readme-install-steps: no '{heading}' heading")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start + 1:end]


def blocks(lines):
    """The fenced blocks, each as (language, its lines)."""
    found, current, language = [], None, None
    for line in lines:
        if current is None and line.startswith("```"):
            current, language = [], line[3:].strip()
        elif current is not None and line.startswith("```"):
            found.append((language, current))
            current = None
        elif current is not None:
            current.append(line)
    return found


def only(name, candidates):
    if len(candidates) != 1:
        sys.exit(f"readme-install-steps: {len(candidates)} blocks for {name} in the Install section, not 1")
    return candidates[0]


def copies_from(shell_lines, prefix):
    return any(re.match(r"cp\s+" + re.escape(prefix), line) for line in shell_lines)


def main():
    readme, name = sys.argv[1], sys.argv[2]
    found = blocks(section(Path(readme).read_text(), "## Install"))
    shell = [lines for language, lines in found if language == "sh"]
    plain = [lines for language, lines in found if language == ""]
    installs = [line for lines in shell for line in lines if line.startswith("cmake --install build")]
    autostarts = [lines for lines in shell if any("autostart" in line for line in lines)
                  and any(line.startswith("cp ") for line in lines)]
    chosen = {
        "system-install": lambda: [only(name, [line for line in installs if "--prefix" not in line])],
        "account-install": lambda: [only(name, [line for line in installs if "--prefix ~/.local" in line])],
        "system-autostart": lambda: only(name, [lines for lines in autostarts if copies_from(lines, "/usr/local/")]),
        "account-autostart": lambda: only(name, [lines for lines in autostarts if copies_from(lines, "~/.local/")]),
        "removal": lambda: only(name, [lines for lines in shell
                                       if any("install_manifest.txt" in line for line in lines)]),
        "refusal": lambda: only(name, [lines for lines in plain if any("nothing installed" in line for line in lines)]),
    }
    if name not in chosen:
        sys.exit(f"readme-install-steps: no block is called {name}")
    print("\n".join(chosen[name]()))


main()
