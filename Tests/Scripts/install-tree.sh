#!/usr/bin/env bash
# The installed program as a user meets it: `cmake --install` of a built tree
# into a temporary prefix (with a space in its path, so that the desktop
# entry's Exec key needs its quotes), then
#   - the program, its desktop module in its own library folder (not beside
#     the program) and nothing of the build folder in their search paths,
#   - the desktop entry valid under desktop-file-validate, with its name,
#     icon and categories, its Exec naming the installed program,
#   - the icon in the hicolor theme, an SVG document,
#   - the installed program run from another folder: --ports-json prints its
#     report; after the whole tree is moved elsewhere, the desktop program
#     (off screen, private folders and session bus) loads its module from
#     there and quits after its scripted delay with status 0; without its
#     module it says so and exits 1.
#   install-tree.sh BUILD_DIR
set -uo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/qvinstall.XXXXXX)"
manifest="$build/install_manifest.txt"
# `cmake --install` rewrites the build folder's list of installed files: keep
# the one of a real install, if any.
[ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.kept"
cleanup() {
  if [ -f "$work/manifest.kept" ]; then cp -p "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}
python=/usr/bin/python3

prefix="$work/pre fix"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install into $prefix"
  exit 1
fi
echo "installed into $prefix:"
(cd "$prefix" && find . -type f | sort)

program="$prefix/bin/quorvel-vardle"
entry="$prefix/share/applications/com.quorvel.vardle.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/com.quorvel.vardle.svg"
mapfile -t modules < <(find "$prefix" -name quorvel-vardle-desktop.so)

# ---- the files
[ -x "$program" ] || fail "no program at $program"
[ "$(ls "$prefix/bin")" = quorvel-vardle ] || fail "bin/ holds more than the program: $(ls "$prefix/bin" | tr '\n' ' ')"
if [ "${#modules[@]}" -ne 1 ]; then
  fail "expected one desktop module, found ${#modules[@]}: ${modules[*]}"
elif [[ "${modules[0]}" != "$prefix/lib/"*"/quorvel-vardle/quorvel-vardle-desktop.so" &&
  "${modules[0]}" != "$prefix/lib/quorvel-vardle/quorvel-vardle-desktop.so" ]]; then
  fail "the desktop module is not in the program's library folder: ${modules[0]}"
fi
for file in "$program" "${modules[@]}"; do
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$(basename "$file") searches the build folder: $(readelf -d "$file" | grep -E 'R(UN)?PATH')"
  fi
done
[ -f "$entry" ] || fail "no desktop entry at $entry"
[ -f "$icon" ] || fail "no icon at $icon"

# ---- the desktop entry
if ! command -v desktop-file-validate >/dev/null; then
  fail "desktop-file-validate is missing (scripts/setup installs desktop-file-utils)"
elif ! desktop-file-validate "$entry" >"$work/validate.log" 2>&1; then
  fail "desktop-file-validate: $(cat "$work/validate.log")"
elif grep -qiE 'error|warning' "$work/validate.log"; then
  fail "desktop-file-validate: $(cat "$work/validate.log")"
fi
if ! "$python" - "$entry" "$program" "$icon" <<'PY'; then
import sys
from pathlib import Path
import xml.etree.ElementTree as ElementTree

entry, program, icon = sys.argv[1:]
keys = {}
group = None
for line in Path(entry).read_text().splitlines():
    if line.startswith("["):
        group = line
    elif "=" in line and group == "[Desktop Entry]":
        key, value = line.split("=", 1)
        keys[key] = value

def unescape(value):
    """The escapes of a string value: \\s \\n \\t \\r \\\\."""
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], value[i:i + 2]))
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)

def arguments(command):
    """The Exec key's arguments: spaces separate them, double quotes group,
    and inside quotes a backslash escapes ", `, $ and itself; %% is %."""
    words, word, i = [], None, 0
    while i < len(command):
        c = command[i]
        if c == '"':
            word = word or ""
            i += 1
            while i < len(command) and command[i] != '"':
                if command[i] == "\\" and i + 1 < len(command) and command[i + 1] in '"`$\\':
                    word += command[i + 1]
                    i += 2
                else:
                    word += command[i]
                    i += 1
            i += 1
        elif c == " ":
            if word is not None:
                words.append(word)
            word = None
            i += 1
        else:
            word = (word or "") + c
            i += 1
    if word is not None:
        words.append(word)
    return [w.replace("%%", "%") for w in words]

problems = []
expected = {"Type": "Application", "Name": "Quorvel Vardle", "Icon": Path(icon).stem,
            "Categories": "Development;System;Monitor;", "Terminal": "false"}
for key, value in expected.items():
    if keys.get(key) != value:
        problems.append(f"{key} is {keys.get(key)!r}, not {value!r}")
exec_words = arguments(unescape(keys.get("Exec", "")))
if exec_words != [program]:
    problems.append(f"Exec gives {exec_words!r}, not the installed program {program!r}")
root = ElementTree.parse(icon).getroot()
if root.tag != "{http://www.w3.org/2000/svg}svg":
    problems.append(f"the icon's root element is {root.tag}, not an SVG document")
view = root.get("viewBox", "").split()
if len(view) != 4 or view[2] != view[3]:
    problems.append(f"the icon is not square: viewBox {root.get('viewBox')!r}")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
PY
  fail "the desktop entry or the icon (above)"
fi

# ---- the installed program, run from another folder
mkdir -p "$work/elsewhere" "$work/home" "$work/config" "$work/data" "$work/cache" "$work/tmp/suite" "$work/out"
mkdir -m 0700 "$work/run"
private=(env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_CONFIG_HOME="$work/config"
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}")
cd "$work/elsewhere"
if ! "${private[@]}" "$program" --ports-json >"$work/ports.json" 2>"$work/ports.err"; then
  fail "--ports-json exited $?: $(cat "$work/ports.err")"
elif ! "$python" -c 'import json, sys; assert isinstance(json.load(open(sys.argv[1])), list)' "$work/ports.json"; then
  fail "--ports-json did not print a JSON list"
fi

moved="$work/moved"
mv "$prefix" "$moved"
program="$moved/bin/quorvel-vardle"
desktop=("${private[@]}" QT_QPA_PLATFORM=offscreen dbus-run-session -- "$program" --quit-after 0
  --diagnostics "$work/out/diagnostics.json" --suite-folder "$work/tmp/suite")
"${desktop[@]}" >"$work/desktop.out" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  fail "the moved program's desktop run exited $status: $(cat "$work/desktop.out")"
elif [ ! -s "$work/out/diagnostics.json" ]; then
  fail "the moved program's desktop run wrote no diagnostics report: $(cat "$work/desktop.out")"
fi

rm -f "$moved"/lib/*/quorvel-vardle-desktop.so "$moved"/lib/*/*/quorvel-vardle-desktop.so
"${desktop[@]}" >"$work/missing.out" 2>&1
status=$?
if [ "$status" -ne 1 ] || ! grep -q "cannot load the desktop program" "$work/missing.out"; then
  fail "without its module the program exited $status: $(cat "$work/missing.out")"
fi

[ "$failures" -eq 0 ] && echo "the installed tree works"
exit "$failures"
