#!/usr/bin/env bash
# The program with the desktop's real screen reader (Orca, headless, its
# speech in its debug log) and an AT-SPI event listener, in network, process
# and mount namespaces of its own (`unshare`), on an Xvfb screen of its own:
# 1,000 listeners of which a tenth are replaced every 2 s, 1,000 containers
# of the stand-in engine (Benchmarks/engine-stub.py), a History of 30,000
# lines, one agent session over the memory threshold. Driven with xdotool;
# reports, with what Orca said in quotes:
#   - per tab (Ports, Containers; History last of all): the time from the Tab that
#     enters the list to Orca's first speech;
#   - a Settings stepper: its role and value, and what Orca says on Up and
#     Page Down;
#   - a notice with a detail (a container stop the stand-in engine refuses);
#   - the keyboard on a row's "Stop…" at the top, the middle and after End of
#     Ports under churn: the events in S seconds without a key, and whether
#     the focus stayed on that button;
#   - the popover with a runaway session;
#   - Return on Export and on the Menu button: the line Orca speaks, and
#     whether one more Return runs it; the popover's runaway line going with
#     the keyboard on it: where the keyboard goes, and what Orca says;
#   - Right or Left on the tab picker, from every tab to every tab, every list
#     at its rows: the time from the last key to Orca's speech of the tab.
#   - the program's popover over a busy Ports tab: where its openings start,
#     and all Orca says in 30 s with it open; then ten closings by Escape,
#     each after 3 s open: whether the keyboard's place is spoken within 1 s;
#   - the suite's popover (a second member joins): where its openings start,
#     its pickers chosen by keyboard ten times by Return and ten by Space, the
#     choice spoken or not, and ten closings by Escape over the busy Ports tab;
#   - the first Escape and the first Return on each sheet, ten tries each;
#   - a container stop's sheet opened by Return on the row's "Stop…", then a
#     second Return 0.25–0.38 s after the X server mapped the sheet (spread
#     over ten tries, made through the server at its own time): whether that
#     Return sent the stop (the stand-in engine's log of the requests).
# The driver is Benchmarks/screen-reader.py (its header says more).
#
#   Benchmarks/screen-reader.sh [--listeners N] [--containers C]
#                               [--history-lines L] [--idle S] [--keep] [BINARY]
#                               [--member SUITE_MEMBER] [--user ACCOUNT]
#                               [--only lists,stepper,popover,menus,notice,idle,popoverquiet,
#                                       suitepopover,sheetkeys,sheetbounce,history,tabs]
#
# --user runs Orca, the program and the driver as ACCOUNT (an ordinary one,
# such as nobody), its work folder its own; the namespaces are made as root.
# --only runs those steps alone (in their fixed order; the stepper brings the
# memory threshold down to 1 GB, which the runaway sessions of the popover
# and menus steps need).
# BINARY defaults to build/quorvel-vardle, SUITE_MEMBER (the second member of
# the suite, for the suite's popover) to build/Tests/suite-member. The program's home, XDG folders,
# TMPDIR and Orca's settings are folders of the work folder; --keep leaves
# it in place (report.txt, orca.log, program.out, engine-requests.log) and
# names it at the end.
# Orca and the desktop tools come from `scripts/setup bench`. Exits 2 when
# something is missing. Everything started here runs in the namespaces and
# ends with them; nothing else is signalled.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$root/build/quorvel-vardle"
member="$root/build/Tests/suite-member"
[ -x "$member" ] || member=""
keep=0
options=()
while [ $# -gt 0 ]; do
  case "$1" in
  --listeners | --containers | --history-lines | --idle | --only | --user) options+=("$1" "$2"); shift 2 ;;
  --member) member="$2"; shift 2 ;;
  --keep) keep=1; shift ;;
  -h | --help) sed -n '2,/^set /{/^set /!p}' "$0"; exit 0 ;;
  *) binary="$1"; shift ;;
  esac
done
for tool in "$binary" "$(command -v orca || true)" "$(command -v unshare || true)" "$(command -v Xvfb || true)" \
  "$(command -v trayer || true)" "$(command -v xdotool || true)" "$(command -v dbus-run-session || true)" \
  /usr/libexec/at-spi-bus-launcher; do
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "missing: ${tool:-orca, unshare, Xvfb, trayer, xdotool or dbus-run-session} (build the program;" \
      "scripts/setup bench installs the tools)" >&2
    exit 2
  fi
done
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "missing: python3-pyatspi (scripts/setup bench installs it)" >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/screen-reader.XXXXXX")"
cleanup() {
  if ((keep)); then
    echo "kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

unshare --net --pid --fork --mount-proc --kill-child /usr/bin/python3 "$root/Benchmarks/screen-reader.py" \
  "$binary" "$root/Benchmarks/engine-stub.py" "$work" ${member:+--member "$member"} "${options[@]}"
