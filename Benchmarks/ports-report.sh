#!/usr/bin/env bash
# Times the headless port report against the system's own listener tools, as
# whole processes over several runs, side by side, and reports the peak
# memory of each; first on the machine as it is, then on a scale case that
# this script starts itself: one process holding 3,000 listeners beside 200
# processes holding one listener each (all on 127.0.0.1, ended afterwards).
#
#   Benchmarks/ports-report.sh [BINARY] [RUNS]
#
# BINARY defaults to build/quorvel-vardle, RUNS to 20. Compares
#   quorvel-vardle --ports-json
#   ss -ltnp                          (iproute2)
#   lsof -nP -iTCP -sTCP:LISTEN       (lsof, the machine as it is only)
#   true                              (process start alone, for reference)
# Each run's processor time (user + system) is printed beside its wall time:
# on a busy machine it shows where the time goes when the wall times wander.
# Targets for the report: at most half the wall time of ss -ltnp in both
# cases, peak memory at most 16 MiB on the machine as it is. Exits 1 when a
# target is missed, 2 when a tool is missing.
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
import os, resource, signal, socket, statistics, subprocess, sys, tempfile, time

binary, runs, ss, lsof = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
report = ("quorvel-vardle --ports-json", [binary, "--ports-json"])
ss_command = ("ss -ltnp", [ss, "-ltnp"])
lsof_command = ("lsof -nP -iTCP -sTCP:LISTEN", [lsof, "-nP", "-iTCP", "-sTCP:LISTEN"])
# A program that does nothing, timed the same way: the part of every figure
# that is only starting a process under GNU time on this machine.
start_command = ("true (process start only)", ["/bin/true"])

peak_file = tempfile.NamedTemporaryFile(prefix="ports-report-", delete=False).name

def once(argv):
    """Wall time, peak resident memory (KiB), processor time (user + system,
    seconds) and exit status of one whole run. The peak comes from GNU time,
    whose own small image is what the child starts from (a child forked from
    this interpreter would report the interpreter's size); the processor time
    is the kernel's account of GNU time and the command it waited for, to the
    microsecond (GNU time itself prints it to 10 ms). Every command pays the
    same small launch cost."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file, *argv], stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
    code = child.returncode
    with open(peak_file) as f:
        lines = [line.strip() for line in f.read().split("\n") if line.strip().isdigit()]
    processor = usage.ru_utime + usage.ru_stime
    return elapsed, int(lines[-1]) if lines else 0, processor, code

def measure(title, commands):
    """Runs the commands in turn, one run of each per round, so that both see
    the same machine; returns {name: (times, peaks, failures)}."""
    for _, argv in commands:
        once(argv)  # warm the caches once
    results = {name: ([], [], 0, []) for name, _ in commands}
    for _ in range(runs):
        for name, argv in commands:
            elapsed, peak, processor, code = once(argv)
            times, peaks, failures, processors = results[name]
            times.append(elapsed)
            peaks.append(peak)
            processors.append(processor)
            results[name] = (times, peaks, failures + (code != 0), processors)
    print(f"{title}: {runs} runs each, side by side, whole processes, output to /dev/null")
    print(f"{'command':<30} {'median ms':>10} {'mean ms':>9} {'min ms':>8} {'cpu ms':>8} {'peak KiB':>9} {'exit!=0':>8}")
    for name, (times, peaks, failures, processors) in results.items():
        print(f"{name:<30} {statistics.median(times)*1e3:>10.2f} {statistics.mean(times)*1e3:>9.2f} "
              f"{min(times)*1e3:>8.2f} {statistics.median(processors)*1e3:>8.1f} {max(peaks):>9} {failures:>8}")
    ours = statistics.median(results[report[0]][0])
    ours_processor = statistics.median(results[report[0]][3])
    for name, _ in commands[1:]:
        if name == start_command[0]:
            continue
        theirs_processor = statistics.median(results[name][3])
        processor_ratio = f"{ours_processor / theirs_processor:.2f}" if theirs_processor > 0 else "n/a"
        print(f"ratio report / {name}: {ours / statistics.median(results[name][0]):.2f} (median time), "
              f"{processor_ratio} (median processor time, user + system)")
    print()
    return results

def start_scale_case():
    """One process with 3,000 listeners and 200 with one each, all forked from
    one small parent; returns the parent's pid. Every process ends when the
    pipe it waits on closes."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 3200:
        raise SystemExit(f"the scale case needs 3,200 descriptors; the limit is {hard}")
    read_end, write_end = os.pipe()
    ready_read, ready_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(write_end)
        os.close(ready_read)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192) if hard != resource.RLIM_INFINITY else 8192, hard))
        for _ in range(200):
            if os.fork() == 0:
                s = socket.socket()
                s.bind(("127.0.0.1", 0))
                s.listen(1)
                os.read(read_end, 1)
                os._exit(0)
        sockets = []
        for _ in range(3000):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            sockets.append(s)
        os.write(ready_write, b"r")
        os.read(read_end, 1)
        os._exit(0)
    os.close(read_end)
    os.close(ready_write)
    os.read(ready_read, 1)
    time.sleep(0.5)  # the single-listener children bind while the parent does
    return pid, write_end

quiet = measure("the machine as it is", [report, ss_command, lsof_command, start_command])
scale_pid, scale_pipe = start_scale_case()
try:
    scale = measure("scale case: 3,000 listeners in one process beside 200 one-listener processes",
                    [report, ss_command, start_command])
finally:
    os.close(scale_pipe)          # every process of the scale case ends on its own
    os.waitpid(scale_pid, 0)

def ratio(results):
    return statistics.median(results[report[0]][0]) / statistics.median(results[ss_command[0]][0])

quiet_ratio, scale_ratio = ratio(quiet), ratio(scale)
peak = max(quiet[report[0]][1])
speed_ok = quiet_ratio <= 0.5 and scale_ratio <= 0.5
memory_ok = peak <= 16 * 1024
print(f"target: at most half of ss -ltnp, machine as it is: {'met' if quiet_ratio <= 0.5 else 'MISSED'} ({quiet_ratio:.2f})")
print(f"target: at most half of ss -ltnp, scale case: {'met' if scale_ratio <= 0.5 else 'MISSED'} ({scale_ratio:.2f})")
print(f"target: peak memory at most 16 MiB: {'met' if memory_ok else 'MISSED'} ({peak / 1024:.1f} MiB)")
failed = quiet[report[0]][2] + scale[report[0]][2]
if failed:
    print(f"the report failed {failed} times")
os.unlink(peak_file)
sys.exit(0 if speed_ok and memory_ok and not failed else 1)
PY
