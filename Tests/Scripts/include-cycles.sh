#!/usr/bin/env bash
# scripts/include-cycles over small trees of its own: a tree whose units and
# folders depend one way passes; two units of one folder that include each
# other (one's .cpp the other's .h, that one's .h the first's) fail, naming
# both and the includes that close the cycle; so do two folders whose headers
# include each other's. A .cpp including its own .h is no cycle.
#   include-cycles.sh SOURCE_DIR
set -uo pipefail
script="$1/scripts/include-cycles"
work="$(mktemp -d /tmp/qvcycles.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tree() { # NAME FILE=INCLUDES... : each file with one #include line per included path
  local root="$work/$1"; shift
  for spec in "$@"; do
    local file="${spec%%=*}" includes="${spec#*=}"
    mkdir -p "$root/$(dirname "$file")"
    : >"$root/$file"
    for included in ${includes//,/ }; do echo "#include \"$included\"" >>"$root/$file"; done
  done
  echo "$root"
}

oneWay="$(tree one-way A/Scan.h=A/List.h A/Scan.cpp=A/Scan.h A/List.h= A/List.cpp=A/List.h,B/Table.h B/Table.h=)"
out="$("$script" "$oneWay")" || fail "a tree without cycles: $out"

units="$(tree units A/Scan.h=A/List.h A/Scan.cpp=A/Scan.h A/List.h= A/List.cpp=A/List.h,A/Scan.h)"
if out="$("$script" "$units")"; then
  fail "two units including each other passed: $out"
else
  grep -q "cycle between source units: A/List <-> A/Scan" <<<"$out" || fail "unit cycle not named: $out"
  grep -q "A/List.cpp includes A/Scan.h" <<<"$out" || fail "closing include not named: $out"
  grep -q "no include cycle between the folders" <<<"$out" || fail "a folder cycle reported: $out"
fi

folders="$(tree folders A/One.h=B/Two.h B/Two.h= B/Two.cpp=B/Two.h,A/Other.h A/Other.h=)"
if out="$("$script" "$folders")"; then
  fail "two folders including each other passed: $out"
else
  grep -q "cycle between folders: A <-> B" <<<"$out" || fail "folder cycle not named: $out"
  grep -q "no include cycle between the source units" <<<"$out" || fail "a unit cycle reported: $out"
fi

((failures == 0)) && echo "include-cycles: all cases as expected"
exit $((failures > 0))
