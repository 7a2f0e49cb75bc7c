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
# With --other-account, an ordinary account (uid and gid 65534) installs into
# a ~/.local of its own, run by root:
#   - from the build folder as it is (another account's, which it cannot
#     write): refused in one line that says why, and nothing in the prefix;
#   - from a build folder it owns (the same folder with a layer of the
#     account's own laid over it, in a private mount namespace): every file
#     installed and listed in the build's install_manifest.txt, and the
#     README's removal commands leave none of them behind.
# It exits 77 (skipped) saying why where it cannot act as that account.
#   install-tree.sh BUILD_DIR --other-account
set -uo pipefail
build="$(cd "$1" && pwd)"
mode="${2:-}"
work="$(mktemp -d /tmp/qvinstall.XXXXXX)"
manifest="$build/install_manifest.txt"
# `cmake --install` rewrites the build folder's list of installed files: keep
# the one of a real install, if any. (The other account never writes it.)
[ "$mode" != --other-account ] && [ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.kept"
cleanup() {
  if [ "$mode" != --other-account ]; then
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

if [ "$mode" = --other-account ]; then
  skip() {
    echo "skipped: $*"
    exit 77
  }
  account=65534
  as_account=(setpriv --reuid="$account" --regid="$account" --clear-groups)
  [ "$EUID" -eq 0 ] || skip "acting as another account needs root"
  command -v setpriv >/dev/null || skip "no setpriv to act as another account"
  # The account's home: reachable through the work folder, its own inside.
  chmod 0711 "$work"
  home="$work/home"
  mkdir -m 0700 "$home" && chown "$account:$account" "$home"
  plain=(env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$home")
  "${as_account[@]}" "${plain[@]}" test -r "$build/cmake_install.cmake" ||
    skip "uid $account cannot read $build (the build lies in a folder closed to other accounts)"
  ! "${as_account[@]}" "${plain[@]}" test -w "$build" || skip "uid $account can write $build"
  prefix="$home/.local"
  "${as_account[@]}" "${plain[@]}" mkdir "$prefix"

  # ---- another account's build: refused before anything is copied
  before="$(stat -c '%Y %s' "$manifest" 2>/dev/null)"
  (cd "$home" && "${as_account[@]}" "${plain[@]}" cmake --install "$build" --prefix "$prefix") >"$work/refused.log" 2>&1
  status=$?
  reason="nothing installed: this account cannot write $manifest, where the install lists what it installed; install from a build of your own (scripts/run in your own clone builds one)"
  if [ "$status" -eq 0 ]; then
    fail "the install from another account's build succeeded: $(cat "$work/refused.log")"
  elif [ "$(grep -cF "$reason" "$work/refused.log")" -ne 1 ] || [ "$(grep -c 'nothing installed' "$work/refused.log")" -ne 1 ]; then
    fail "the refusal is not the one line that says why: $(cat "$work/refused.log")"
  fi
  left="$(cd "$prefix" && find . -mindepth 1 | sort)"
  [ -z "$left" ] || fail "the refused install left in $prefix: $(echo "$left" | tr '\n' ' ')"
  [ "$(stat -c '%Y %s' "$manifest" 2>/dev/null)" = "$before" ] || fail "the refused install changed $manifest"
  echo "refused, in one line:"
  grep -F "$reason" "$work/refused.log"

  # ---- a build of its own: the same folder under a layer the account owns
  # (files it writes go into the layer; the root folder of the layer is its).
  mkdir -p "$work/layer/upper" "$work/layer/work"
  chown "$account:$account" "$work/layer/upper"
  # A list left by an earlier install is root's: the account's build has its own.
  [ -f "$manifest" ] && install -o "$account" -g "$account" -m 0644 /dev/null "$work/layer/upper/install_manifest.txt"
  cat >"$work/own-build.sh" <<'OWN'
set -u
build="$1" layer="$2" prefix="$3" log="$4"
shift 4
mount -t overlay overlay -o "lowerdir=$build,upperdir=$layer/upper,workdir=$layer/work" "$build" 2>"$log" || exit 3
# As the account: the install, its list, the README's removal.
"$@" bash -c '
  set -u
  build="$1" prefix="$2"
  cd "$HOME" || exit 1
  cmake --install "$build" --prefix "$prefix" || exit 1
  cp "$build/install_manifest.txt" "$prefix/../manifest" || exit 1
  find "$prefix" -type f | sort >"$prefix/../installed" || exit 1
  cp "$prefix/share/applications/com.quorvel.vardle.desktop" "$prefix/../entry" || exit 1
  xargs -d "\n" rm -f < "$build/install_manifest.txt"
  sed -n "s|/quorvel-vardle-desktop\.so\$||p" "$build/install_manifest.txt" | xargs -r -d "\n" rmdir --ignore-fail-on-non-empty
  exit 0
' own-build "$build" "$prefix" >>"$log" 2>&1
OWN
  unshare --mount --propagation private bash "$work/own-build.sh" "$build" "$work/layer" "$prefix" "$work/own.log" \
    "${as_account[@]}" "${plain[@]}"
  status=$?
  if [ "$status" -eq 3 ]; then
    why="no writable layer could be laid over $build: $(cat "$work/own.log")"
    [ "$failures" -eq 0 ] || { echo "not checked: $why"; exit 1; }
    skip "$why"
  elif [ "$status" -ne 0 ]; then
    fail "the install from a build of its own failed: $(cat "$work/own.log")"
  else
    installed="$(cat "$home/installed")"
    listed="$(sort "$home/manifest")"
    names="$(sed "s|^$prefix/||; s|^lib/.*quorvel-vardle/|lib/.../quorvel-vardle/|" <<<"$installed" | sort | tr '\n' ' ')"
    wanted="bin/quorvel-vardle lib/.../quorvel-vardle/quorvel-vardle-desktop.so share/applications/com.quorvel.vardle.desktop share/icons/hicolor/scalable/apps/com.quorvel.vardle.svg "
    [ "$names" = "$wanted" ] || fail "the install from a build of its own put in place: $names"
    grep -qxF "Exec=$prefix/bin/quorvel-vardle" "$home/entry" ||
      fail "the desktop entry does not start $prefix/bin/quorvel-vardle: $(grep ^Exec= "$home/entry")"
    [ "$listed" = "$installed" ] || fail "install_manifest.txt lists $listed, but the install put in place $installed"
    left="$(cd "$prefix" && find . -type f -o -type l | sort)"
    [ -z "$left" ] || fail "the README's removal left: $(echo "$left" | tr '\n' ' ')"
    [ ! -e "$prefix/lib/quorvel-vardle" ] || fail "the README's removal left the program's own folder lib/quorvel-vardle"
    echo "installed from a build of its own and removed again:"
    echo "$installed"
  fi
  [ "$failures" -eq 0 ] && echo "an ordinary account installs from its own build, and only from it"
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
