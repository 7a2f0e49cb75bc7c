#!/usr/bin/env bash
# Times the headless port report while a listener's working folder is on a
# file system that answers, then stops answering, as a network folder does
# when its server goes away; run as root, or with --as-nobody as the user
# nobody (the listener too, so the report may read its folder).
#
#   Benchmarks/hung-mount-report.sh [--as-nobody] [BUILD]
#
# BUILD defaults to build/ (its quorvel-vardle and Tests/qv-hanging-fs).
# Everything runs in network, mount and process namespaces this script makes:
# the file system is mounted only there, so no other program on the machine
# can be held by it, and whatever it starts ends with it. Prints each report's
# wall time, exit status and the listener's row. Needs root.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
as=()
if [ "${1:-}" = --as-nobody ]; then
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  shift
fi
build="$(cd "${1:-$root/build}" && pwd)"
[ -x "$build/quorvel-vardle" ] && [ -x "$build/Tests/qv-hanging-fs" ] || {
  echo "hung-mount-report: build $build first (scripts/test builds both)" >&2
  exit 2
}
if [ "${QV_HUNG_MOUNT_INSIDE:-}" != 1 ]; then
  exec unshare --net --mount --propagation private --pid --fork --mount-proc --kill-child \
    env QV_HUNG_MOUNT_INSIDE=1 "$0" ${as:+--as-nobody} "$build"
fi

ip link set lo up
work="$(mktemp -d)"
chmod 755 "$work"
mkdir -p "$work/mnt" "$work/home"
chmod 777 "$work/home"
coproc FS { "$build/Tests/qv-hanging-fs" "$work/mnt" allow-other; }
fs_say() { # a command to the file system, and its answer (at most 10 s)
  [ -n "$1" ] && echo "$1" >&"${FS[1]}"
  local line
  read -r -t 10 line <&"${FS[0]}" || { echo "hung-mount-report: the file system did not answer" >&2; exit 1; }
}
fs_say ""
(cd "$work/mnt/project/src" && exec "${as[@]}" /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); time.sleep(120)') >"$work/port" &
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"

report() { # what: one report, bounded at 20 s
  local start end status=0
  start=$(date +%s%N)
  timeout 20 "${as[@]}" env HOME="$work/home" XDG_RUNTIME_DIR="$work/home" \
    "$build/quorvel-vardle" --ports-json >"$work/report.json" || status=$?
  end=$(date +%s%N)
  printf '%-28s status %s, %d ms; the listener: %s\n' "$1" "$status" $(((end - start) / 1000000)) \
    "$(/usr/bin/python3 -c '
import json, sys
rows = [r for r in json.load(open(sys.argv[1])) if r.get("port") == int(sys.argv[2])] if sys.argv[3] == "0" else []
print(", ".join("%s (pid %s, %s)" % (r.get("name"), r.get("pid"), r.get("role")) for r in rows) or "not listed")
' "$work/report.json" "$port" "$status" 2>/dev/null || echo "not listed")"
}
report "answering:"
fs_say hang
report "not answering:"
fs_say answer
report "answering again:"
exec {FS[1]}>&-
