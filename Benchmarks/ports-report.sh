#!/usr/bin/env bash
# Times the headless port report against the system's own listener tools, as
# whole processes over several runs, and reports the peak memory of each.
#
#   Benchmarks/ports-report.sh [BINARY] [RUNS]
#
# BINARY defaults to build/quorvel-vardle, RUNS to 20. Compares
#   quorvel-vardle --ports-json
#   ss -ltnp                          (iproute2)
#   lsof -nP -iTCP -sTCP:LISTEN       (lsof)
# Targets for the report: no slower than ss (aim: half of it), peak memory at
# most 16 MiB. Exits 1 when a target is missed, 2 when a tool is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$root/build/quorvel-vardle}"
runs="${2:-20}"

for tool in /usr/bin/time "$binary" "$(command -v ss || true)" "$(command -v lsof || true)"; do
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "missing: ${tool:-ss or lsof} (build the program; scripts/setup installs time, iproute2 and lsof)" >&2
    exit 2
  fi
done

exec /usr/bin/python3 - "$binary" "$runs" "$(command -v ss)" "$(command -v lsof)" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

binary, runs, ss, lsof = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
commands = [
    ("quorvel-vardle --ports-json", [binary, "--ports-json"]),
    ("ss -ltnp", [ss, "-ltnp"]),
    ("lsof -nP -iTCP -sTCP:LISTEN", [lsof, "-nP", "-iTCP", "-sTCP:LISTEN"]),
]

peak_file = tempfile.NamedTemporaryFile(prefix="ports-report-", delete=False).name

def once(argv):
    """Wall time, peak resident memory (KiB) and exit status of one whole run.
    The peak comes from GNU time, whose own small image is what the child
    starts from (a child forked from this interpreter would report the
    interpreter's size); every command pays the same small launch cost."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak_file, *argv], stdout=null, stderr=null)
        elapsed = time.perf_counter() - start
    with open(peak_file) as f:
        lines = [line for line in f.read().split("\n") if line.strip().isdigit()]
    return elapsed, int(lines[-1]) if lines else 0, code

results = {}
for name, argv in commands:
    once(argv)  # warm the caches once
    times, peaks, failures = [], [], 0
    for _ in range(runs):
        elapsed, peak, code = once(argv)
        times.append(elapsed)
        peaks.append(peak)
        failures += code != 0
    results[name] = (times, peaks, failures)

print(f"{runs} runs each, whole processes, output to /dev/null")
print(f"{'command':<30} {'median ms':>10} {'mean ms':>9} {'min ms':>8} {'peak KiB':>9} {'exit!=0':>8}")
for name, (times, peaks, failures) in results.items():
    print(f"{name:<30} {statistics.median(times)*1e3:>10.2f} {statistics.mean(times)*1e3:>9.2f} "
          f"{min(times)*1e3:>8.2f} {max(peaks):>9} {failures:>8}")

ours = statistics.median(results[commands[0][0]][0])
print()
for name, _ in commands[1:]:
    theirs = statistics.median(results[name][0])
    print(f"ratio report / {name}: {ours / theirs:.2f} (median time)")

ss_median = statistics.median(results["ss -ltnp"][0])
peak = max(results[commands[0][0]][1])
speed_ok = ours <= ss_median
memory_ok = peak <= 16 * 1024
print()
print(f"target: no slower than ss -ltnp: {'met' if speed_ok else 'MISSED'}"
      f" (aim, half of it: {'met' if ours <= ss_median / 2 else 'not yet'})")
print(f"target: peak memory at most 16 MiB: {'met' if memory_ok else 'MISSED'} ({peak / 1024:.1f} MiB)")
failed = results[commands[0][0]][2]
if failed:
    print(f"the report failed {failed} times")
os.unlink(peak_file)
sys.exit(0 if speed_ok and memory_ok and not failed else 1)
PY
