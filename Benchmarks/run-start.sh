#!/usr/bin/env bash
# How long the quick start takes before the program starts, on a machine that
# has every package and a build that is up to date: `scripts/run --ports-json`
# against the program's own `build/quorvel-vardle --ports-json`, whole
# processes, one of each per round. The difference of the medians is what
# scripts/run spends before the program starts (the package check and the
# build check); the two steps are also timed alone.
#
#   Benchmarks/run-start.sh [RUNS]
#
# RUNS defaults to 20. One scripts/run goes first, so that whatever is missing
# is installed and built before the measure. Target: at most 1 s before the
# program starts. Exits 1 when the target is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
"$root/scripts/run" --ports-json >/dev/null

exec /usr/bin/python3 - "$root" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

root, runs = sys.argv[1], int(sys.argv[2])
program = os.path.join(root, "build", "quorvel-vardle")
commands = [
    ("scripts/run --ports-json", [os.path.join(root, "scripts", "run"), "--ports-json"]),
    ("build/quorvel-vardle --ports-json", [program, "--ports-json"]),
    ("scripts/setup run", [os.path.join(root, "scripts", "setup"), "run"]),
    ("scripts/build --program build", [os.path.join(root, "scripts", "build"), "--program", "build"]),
]

def once(argv):
    """Wall time, processor time (user + system, with every process the
    command waited for) and exit status of one whole run."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdout=null, stderr=null, cwd=root)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
    return elapsed, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)

times = {name: [] for name, _ in commands}
processor = {name: [] for name, _ in commands}
failures = 0
for _ in range(runs):
    for name, argv in commands:
        elapsed, used, code = once(argv)
        times[name].append(elapsed)
        processor[name].append(used)
        failures += code != 0

print(f"{runs} runs each, side by side, whole processes, output to /dev/null")
print(f"{'command':<36} {'median ms':>10} {'mean ms':>9} {'min ms':>8} {'max ms':>8} {'cpu ms':>8}")
for name, values in times.items():
    print(f"{name:<36} {statistics.median(values)*1e3:>10.1f} {statistics.mean(values)*1e3:>9.1f} "
          f"{min(values)*1e3:>8.1f} {max(values)*1e3:>8.1f} {statistics.median(processor[name])*1e3:>8.1f}")
before = statistics.median(times[commands[0][0]]) - statistics.median(times[commands[1][0]])
before_processor = statistics.median(processor[commands[0][0]]) - statistics.median(processor[commands[1][0]])
print(f"scripts/run before the program starts (difference of the medians): {before*1e3:.1f} ms "
      f"({before_processor*1e3:.1f} ms processor time)")
met = before <= 1.0
print(f"target: at most 1 s before the program starts: {'met' if met else 'MISSED'} ({before:.3f} s)")
if failures:
    print(f"{failures} runs failed")
sys.exit(0 if met and not failures else 1)
PY
