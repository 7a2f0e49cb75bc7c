#!/usr/bin/env bash
# Measures what the desktop program costs while a user lives with it: it is
# started as a user would start it (private HOME, XDG folders and TMPDIR, on a
# private desktop: Xvfb with trayer as its tray and a private session bus,
# started and stopped here by scripts/desktop-session), once hidden (only its
# tray icon) and once with its main window open, each for the same length of
# time. Each run starts two instances side by side, each in folders of its
# own: the measured one exactly as a user starts it, and a second one with
# "--diagnostics" for its refresh times (the diagnostics recorder watches the
# main thread 20 times a second, which costs processor time of its own, so
# the measured instance runs without it). For each run it reports:
#   - processor use as a share of one core, from the measured instance's own
#     processor time in /proc/PID/stat over the span (after a settling time),
#   - its peak memory (VmHWM from /proc/PID/status at the end),
#   - the median refresh time from the second instance's diagnostics report,
#     and that instance's processor use, for comparison,
# and, beside them, what `top -b -d 5` saw of the measured instance and of the
# whole machine during the same span.
#
#   Benchmarks/desktop-usage.sh [--minutes N | --seconds N] [--settle S] [BINARY]
#
# Defaults: 5 minutes per run, 10 s settling, BINARY build/quorvel-vardle.
# Targets: hidden at most 0.05 % of a core, window open at most 0.5 %, peak
# memory at most 60 MiB. Exits 1 when a target is missed, 2 when something
# is missing. Only the processes started here are ever signalled.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=300
settle=10
binary="$root/build/quorvel-vardle"
while [ $# -gt 0 ]; do
  case "$1" in
  --minutes) seconds=$(($2 * 60)); shift 2 ;;
  --seconds) seconds="$2"; shift 2 ;;
  --settle) settle="$2"; shift 2 ;;
  -h | --help) sed -n '2,21p' "$0"; exit 0 ;;
  *) binary="$1"; shift ;;
  esac
done
for tool in "$binary" "$(command -v top || true)" "$(command -v Xvfb || true)" "$(command -v trayer || true)"; do
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "missing: ${tool:-top, Xvfb or trayer} (build the program; scripts/setup installs the desktop tools)" >&2
    exit 2
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/desktop-usage.XXXXXX")"
desktop="$work/desktop"
app_pid=""
diag_pid=""
top_pid=""
cleanup() {
  # Only what this script started: the program and top, then the desktop.
  [ -n "$top_pid" ] && kill -TERM "$top_pid" 2>/dev/null || true
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null || true
  [ -n "$diag_pid" ] && kill -TERM "$diag_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  local group
  for group in "${groups[@]}"; do rmdir "$group" 2>/dev/null || true; done
  "$root/scripts/desktop-session" stop "$desktop" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/desktop-session" start "$desktop" >/dev/null
if [ -f "$desktop/skip" ]; then
  echo "no private desktop: $(cat "$desktop/skip")" >&2
  exit 2
fi
display="$(cat "$desktop/display")"
bus="$(cat "$desktop/dbus.address")"
clk_tck="$(getconf CLK_TCK)"

# The program's processor time so far in nanoseconds, its ended threads
# included. A hidden instance uses a few milliseconds a minute, less than
# /proc/PID/stat's whole clock ticks tell apart, so each measured process is
# moved into a processor-accounting group of its own where the machine offers
# one (cgroup v1 cpuacct, else the cgroup v2 tree), which counts exactly; else
# the ticks of /proc/PID/stat are used. The groups go at the end.
groups=()
own_group() {
  local group="" base
  for base in /sys/fs/cgroup/cpuacct /sys/fs/cgroup/unified /sys/fs/cgroup; do
    if [ -f "$base/cpuacct.usage" ] || [ -f "$base/cgroup.procs" ]; then
      group="$base/qv-desktop-usage-$1"
      if mkdir "$group" 2>/dev/null && echo "$1" >"$group/cgroup.procs" 2>/dev/null; then
        echo "$group"
        return 0
      fi
      rmdir "$group" 2>/dev/null || true
    fi
  done
}
# nanoseconds PID GROUP
nanoseconds() {
  if [ -n "$2" ] && [ -f "$2/cpuacct.usage" ]; then
    cat "$2/cpuacct.usage"
  elif [ -n "$2" ] && [ -f "$2/cpu.stat" ]; then
    echo $(($(awk '$1 == "usage_usec" {print $2}' "$2/cpu.stat") * 1000))
  else
    local line
    line="$(cat "/proc/$1/stat")"
    line="${line##*) }"
    # shellcheck disable=SC2086
    set -- $line
    echo $(((${12} + ${13}) * 1000000000 / clk_tck))
  fi
}

# start FOLDER ARGUMENTS...: starts one instance in private folders below
# FOLDER; its pid in $started.
start() {
  local home="$1"
  shift
  mkdir -p "$home"/{home,config,data,cache,tmp,tmp/suite,out}
  mkdir -m 0700 -p "$home/run"
  env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$home/home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
    DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" QT_QPA_PLATFORM=xcb \
    "$binary" --suite-folder "$home/tmp/suite" "$@" >"$home/out/log" 2>&1 &
  started=$!
}

# run NAME ARGUMENTS...: one measured run; appends one result line to
# $work/results.
run() {
  local name="$1"
  shift
  local home="$work/$name" report="$work/$name-diagnostics/out/diagnostics.json"
  start "$home" "$@"
  app_pid=$started
  start "$work/$name-diagnostics" --diagnostics "$report" "$@"
  diag_pid=$started
  sleep "$settle"
  for pid in "$app_pid" "$diag_pid"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$name: the program ended early; its output:" >&2
      cat "$home/out/log" "$work/$name-diagnostics/out/log" >&2
      exit 1
    fi
  done
  local samples=$(((seconds + 4) / 5))
  top -b -d 5 -n "$samples" -w 256 >"$home/out/top" 2>&1 &
  top_pid=$!
  local start_ticks start_diag start_ns end_ticks end_diag end_ns app_group diag_group
  app_group="$(own_group "$app_pid")"
  diag_group="$(own_group "$diag_pid")"
  [ -n "$app_group" ] && groups+=("$app_group")
  [ -n "$diag_group" ] && groups+=("$diag_group")
  counted="${app_group:+exactly, from a processor-accounting group}"
  start_ticks="$(nanoseconds "$app_pid" "$app_group")"
  start_diag="$(nanoseconds "$diag_pid" "$diag_group")"
  start_ns="$(date +%s%N)"
  echo "$name: measuring for $seconds s (pid $app_pid; with diagnostics pid $diag_pid) ..." >&2
  sleep "$seconds"
  end_ticks="$(nanoseconds "$app_pid" "$app_group")"
  end_diag="$(nanoseconds "$diag_pid" "$diag_group")"
  end_ns="$(date +%s%N)"
  local hwm
  hwm="$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status")"
  wait "$top_pid" 2>/dev/null || true
  top_pid=""
  # A normal quit; the second instance writes its diagnostics report.
  kill -TERM "$app_pid" "$diag_pid"
  wait "$app_pid" || true
  wait "$diag_pid" || true
  /usr/bin/python3 - "$name" "$start_ticks" "$end_ticks" "$start_ns" "$end_ns" "${counted:-in clock ticks}" "$hwm" "$report" \
    "$home/out/top" "$app_pid" "$start_diag" "$end_diag" >>"$work/results" <<'PY'
import json, statistics, sys
name, t0, t1, n0, n1, counted, hwm, report, top, pid, d0, d1 = sys.argv[1:]
wall = (int(n1) - int(n0)) / 1e9
cpu = (int(t1) - int(t0)) / 1e9 / wall * 100
cpu_diag = (int(d1) - int(d0)) / 1e9 / wall * 100
print(f"{name}: processor time counted {counted}", file=sys.stderr)
try:
    diagnostics = json.load(open(report))
except (OSError, ValueError):
    diagnostics = {}
median = diagnostics.get("refreshMedianMs", -1)
count = diagnostics.get("refreshCount", 0)
# What top saw of the measured instance (by its pid) and of the machine.
program, machine = [], []
for line in open(top, errors="replace"):
    if line.startswith("%Cpu(s)"):
        try:
            machine.append(100 - float(line.split(",")[3].split()[0]))
        except (IndexError, ValueError):
            pass
    fields = line.split()
    if len(fields) >= 12 and fields[0] == pid:
        try:
            program.append(float(fields[8].replace(",", ".")))
        except ValueError:
            pass
top_program = statistics.mean(program) if program else -1
top_machine = statistics.mean(machine) if machine else -1
print(f"{name} {cpu:.4f} {hwm} {median:.2f} {count} {wall:.1f} {top_program:.3f} {len(program)} {top_machine:.1f} {cpu_diag:.4f}")
PY
  app_pid=""
  diag_pid=""
}

run hidden
run window --open ports

/usr/bin/python3 - "$work/results" "$seconds" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
targets = {"hidden": 0.05, "window": 0.5}
peak_target_kib = 60 * 1024
failed = False
print(f"desktop program, {sys.argv[2]} s per run (after settling), one run each")
print(f"{'run':8} {'cpu % of a core':>16} {'target':>7} {'peak MiB':>9} {'target':>7} {'median refresh ms':>18} {'refreshes':>10} {'cpu % with diagnostics':>23} {'top %CPU (mean of samples)':>27} {'machine busy %':>15}")
for name, cpu, hwm, median, count, wall, top_program, top_samples, top_machine, cpu_diag in rows:
    cpu, peak = float(cpu), int(hwm) / 1024
    cpu_ok = cpu <= targets[name]
    peak_ok = int(hwm) <= peak_target_kib
    failed |= not (cpu_ok and peak_ok)
    print(f"{name:8} {cpu:16.4f} {'met' if cpu_ok else 'MISSED':>7} {peak:9.1f} {'met' if peak_ok else 'MISSED':>7} "
          f"{float(median):18.2f} {count:>10} {float(cpu_diag):23.4f} {float(top_program):20.3f} ({top_samples:>3}) {float(top_machine):15.1f}")
print("targets: hidden <= 0.05 % of one core, window open <= 0.5 %, peak memory <= 60 MiB")
sys.exit(1 if failed else 0)
PY
