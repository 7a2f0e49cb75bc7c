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
#
# The README's Install steps, as written there (Tests/Scripts/
# readme-install-steps.py takes them out of README.md, so a change to the
# README that breaks them fails here), each in a private mount namespace
# whose layers go with it, so that neither this build folder nor the real
# /usr/local changes:
#   - the install line, then the autostart block that goes with it;
#   - the desktop entry and its autostart copy the same file, valid under
#     desktop-file-validate, starting the installed program by its path;
#   - every file installed and listed in the build's install_manifest.txt;
#   - the README's removal commands leave none of them, nor the autostart copy.
# With --other-account, an ordinary account (uid and gid 65534) with a home of
# its own, run by root:
#   - the install for its account alone from the build folder as it is
#     (another account's, which it cannot write): refused, printing what the
#     README shows, and nothing in the prefix;
#   - the same from a build folder it owns (the same folder with a layer of
#     the account's own laid over it), then the steps above, into its
#     ~/.local and its ~/.config/autostart.
# With --system, root: the install into /usr/local (a fresh empty folder laid
# over it) from a build folder laid over likewise, with XDG_CONFIG_HOME set,
# then the steps above.
# Each exits 77 (skipped) saying why where it cannot act.
#   install-tree.sh BUILD_DIR --other-account
#   install-tree.sh BUILD_DIR --system
set -uo pipefail
build="$(cd "$1" && pwd)"
mode="${2:-}"
work="$(mktemp -d /tmp/qvinstall.XXXXXX)"
manifest="$build/install_manifest.txt"
# `cmake --install` rewrites the build folder's list of installed files: keep
# the one of a real install, if any. (The README's steps run on a layer.)
[ -z "$mode" ] && [ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.kept"
cleanup() {
  if [ -z "$mode" ]; then
    if [ -f "$work/manifest.kept" ]; then cp -p "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}
python=/usr/bin/python3
readme="$(cd "$(dirname "$0")/../.." && pwd)/README.md"
skip() {
  echo "skipped: $*"
  exit 77
}

if [ -n "$mode" ]; then
  case "$mode" in
    --other-account) account=65534 ;;
    --system) account=0 ;;
    *) echo "install-tree.sh: unknown mode $mode"; exit 2 ;;
  esac
  [ "$EUID" -eq 0 ] || skip "the README's steps run in a mount namespace of their own, which needs root"
  chmod 0711 "$work"
  mkdir -m 0755 "$work/steps" "$work/layer"
  for name in system-install account-install system-autostart account-autostart removal refusal; do
    "$python" "$(dirname "$0")/readme-install-steps.py" "$readme" "$name" >"$work/steps/$name" ||
      { fail "the README's Install section has no $name step"; exit 1; }
  done
  # The installing account's home, with its clone of the tree: the build
  # folder, where the README's commands find it.
  home="$work/home"
  mkdir -m 0700 "$home" "$home/clone"
  ln -s "$build" "$home/clone/build"
  chown -h "$account:$account" "$home" "$home/clone" "$home/clone/build"
  plain=(env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$home")
  if [ "$mode" = --other-account ]; then
    as_account=(setpriv --reuid="$account" --regid="$account" --clear-groups)
    command -v setpriv >/dev/null || skip "no setpriv to act as another account"
    "${as_account[@]}" "${plain[@]}" test -r "$build/cmake_install.cmake" ||
      skip "uid $account cannot read $build (the build lies in a folder closed to other accounts)"
    ! "${as_account[@]}" "${plain[@]}" test -w "$build" || skip "uid $account can write $build"
    prefix="$home/.local"
    config="$home/.config"
    steps=(account-install account-autostart)
  else
    as_account=()
    prefix=/usr/local
    config="$home/settings elsewhere"
    plain+=(XDG_CONFIG_HOME="$config")
    steps=(system-install system-autostart)
  fi

  if [ "$mode" = --other-account ]; then
    # ---- another account's build: refused before anything is copied, in
    # the words the README shows
    "${as_account[@]}" "${plain[@]}" mkdir "$prefix"
    before="$(stat -c '%Y %s' "$manifest" 2>/dev/null)"
    (cd "$home/clone" && "${as_account[@]}" "${plain[@]}" sh -e "$work/steps/account-install") >"$work/refused.log" 2>&1
    status=$?
    if [ "$status" -eq 0 ]; then
      fail "the install from another account's build succeeded: $(cat "$work/refused.log")"
    elif ! "$python" - "$work/steps/refusal" "$work/refused.log" "$build" <<'PY'; then
import re
import sys
from pathlib import Path

shown, printed = (Path(name).read_text().rstrip("\n").split("\n") for name in sys.argv[1:3])
# The README's build folder is build/ in a clone; this one may be called otherwise.
printed = [line.replace(sys.argv[3] + "/", "/clone/build/") for line in printed]
# "…" in the README stands for a part of a line that differs between machines.
patterns = [re.compile(".*".join(map(re.escape, line.split("…")))) for line in shown]
if len(printed) != len(shown) or not all(p.fullmatch(line) for p, line in zip(patterns, printed)):
    print("the README shows:", *shown, "the install printed:", *printed, sep="\n  ")
    sys.exit(1)
PY
      fail "the refusal is not what the README shows (above)"
    fi
    left="$(cd "$prefix" && find . -mindepth 1 | sort)"
    [ -z "$left" ] || fail "the refused install left in $prefix: $(echo "$left" | tr '\n' ' ')"
    [ "$(stat -c '%Y %s' "$manifest" 2>/dev/null)" = "$before" ] || fail "the refused install changed $manifest"
    echo "refused, as the README shows:"
    cat "$work/refused.log"
    "${as_account[@]}" "${plain[@]}" rmdir "$prefix"
  fi

  # ---- the README's steps, on layers: a build folder the account owns (its
  # own list of installed files), and for root an empty /usr/local
  cat >"$work/readme-steps.sh" <<'STEPS'
set -u
build="$1" work="$2" home="$3" prefix="$4" config="$5" account="$6" install="$7" autostart="$8"
shift 8
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}
mount -t tmpfs -o mode=0755 tmpfs "$work/layer" 2>&1 || exit 3
mkdir "$work/layer/upper" "$work/layer/work"
chown "$account:$account" "$work/layer/upper"
# A list left by an earlier install is root's: the account's build has its own.
[ -f "$build/install_manifest.txt" ] &&
  install -o "$account" -g "$account" -m 0644 /dev/null "$work/layer/upper/install_manifest.txt"
mount -t overlay overlay -o "lowerdir=$build,upperdir=$work/layer/upper,workdir=$work/layer/work" "$build" 2>&1 ||
  exit 3
if [ "$prefix" = /usr/local ]; then mount -t tmpfs -o mode=0755 tmpfs /usr/local 2>&1 || exit 3; fi
# As the account, in its clone: "$@" sh -e STEPS
run() {
  (cd "$home/clone" && "$@" sh -e "$work/steps/$step") 2>&1 || fail "the README's $step step failed (above)"
}
for step in "$install" "$autostart"; do
  echo "\$ $(cat "$work/steps/$step")" | sed '2,$s/^/  /'
  run "$@"
done

entry="$prefix/share/applications/com.quorvel.vardle.desktop"
copy="$config/autostart/com.quorvel.vardle.desktop"
program="$prefix/bin/quorvel-vardle"
installed="$(find "$prefix" -type f | sort)"
names="$(sed "s|^$prefix/||; s|^lib/.*quorvel-vardle/|lib/.../quorvel-vardle/|" <<<"$installed" | sort | tr '\n' ' ')"
wanted="bin/quorvel-vardle lib/.../quorvel-vardle/quorvel-vardle-desktop.so share/applications/com.quorvel.vardle.desktop share/icons/hicolor/scalable/apps/com.quorvel.vardle.svg "
[ "$names" = "$wanted" ] || fail "the install put in place: $names"
[ "$(sort "$build/install_manifest.txt")" = "$installed" ] ||
  fail "install_manifest.txt lists $(cat "$build/install_manifest.txt"), but the install put in place $installed"
[ -x "$program" ] || fail "no program at $program"
if [ ! -f "$copy" ]; then
  fail "no autostart copy at $copy"
else
  cmp -s "$entry" "$copy" || fail "the autostart copy differs from the installed entry $entry"
  [ "$(stat -c %u "$copy")" = "$account" ] || fail "the autostart copy is not the account's own"
  grep -qxF "Exec=$program" "$copy" || fail "the autostart copy does not start $program: $(grep ^Exec= "$copy")"
  for file in "$entry" "$copy"; do
    if ! desktop-file-validate "$file" >"$work/validate.log" 2>&1 || grep -qiE 'error|warning' "$work/validate.log"; then
      fail "desktop-file-validate $file: $(cat "$work/validate.log")"
    fi
  done
fi
echo "installed, with its autostart copy $copy:"
echo "$installed"

step=removal
echo "\$ $(cat "$work/steps/removal")" | sed '2,$s/^/  /'
run "$@"
left="$(find "$prefix" -type f -o -type l | sort)"
[ -z "$left" ] || fail "the README's removal left: $(echo "$left" | tr '\n' ' ')"
[ -z "$(find "$prefix" -name quorvel-vardle -type d)" ] || fail "the README's removal left the program's own folder"
[ ! -e "$copy" ] || fail "the README's removal left the autostart copy $copy"
exit "$failures"
STEPS
  unshare --mount --propagation private bash "$work/readme-steps.sh" "$build" "$work" "$home" "$prefix" "$config" \
    "$account" "${steps[@]}" "${as_account[@]}" "${plain[@]}" >"$work/steps.log" 2>&1
  status=$?
  cat "$work/steps.log"
  if [ "$status" -eq 3 ]; then
    [ "$failures" -eq 0 ] || { echo "not checked: no layer could be laid over $build or $prefix"; exit 1; }
    skip "no layer could be laid over $build or $prefix"
  fi
  [ "$status" -eq 0 ] || failures=1
  [ "$failures" -eq 0 ] && echo "the README's install, autostart and removal steps work as written (${mode#--})"
  exit "$failures"
fi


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
