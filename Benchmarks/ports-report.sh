#!/usr/bin/env bash
# Times the headless port report against the system's own listener tools, as
# whole processes over several runs, side by side, and reports the peak
# memory of each; first on the machine as it is, then on a scale case that
# this script starts itself: one process holding 3,000 listeners beside 200
# processes holding one listener each (all on 127.0.0.1, ended afterwards).
#
#   Benchmarks/ports-report.sh [BINARY] [RUNS]
#   Benchmarks/ports-report.sh --thread-crowd [--as-nobody] [BINARY] [RUNS]
#
# --thread-crowd measures instead a machine with the processes a developer's
# machine has that make a look into threads' descriptor tables costly: 40
# processes of 50-200 threads sharing 100-1,000 descriptors, one of 151
# threads whose listener is in one thread's table of its own, and a listener
# left in flight (no process holds it), all started by Benchmarks/qv-thread-crowd
# (ended afterwards; as nobody too with --as-nobody, and so every command).
# Compares the report with kcmp allowed and refused by a seccomp filter
# (EPERM and ENOSYS, through Tests/qv-kcmp-refused) beside ss -ltnp, as whole
# processes; then the processor time of the passes of one kept scanner
# (Benchmarks/ListenerPasses: 21 passes, one refresh each, the first and
# every tenth a walk over every process) each way. Targets: the report with
# kcmp refused at most 5 times its processor time with kcmp allowed, and no
# pass above 5 s (the refresh interval) of wall time. Set QV_BENCH_TOOLS to
# another build folder's path for the crowd, the seccomp wrapper and the
# pass tool (default: this tree's build). Last, a stop's read of the
# 151-thread process it names, and one scan over every process, each way.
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
crowd=0
nobody=0
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
  --thread-crowd) crowd=1; shift ;;
  --as-nobody) nobody=1; shift ;;
  *) positional+=("$1"); shift ;;
  esac
done
binary="${positional[0]:-$root/build/quorvel-vardle}"
runs="${positional[1]:-20}"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

if ((crowd)); then
  tools="${QV_BENCH_TOOLS:-$root/build}"
  for tool in "$binary" "$tools/Benchmarks/qv-thread-crowd" "$tools/Tests/qv-kcmp-refused" \
    "$tools/Benchmarks/ListenerPasses" "$(command -v ss || true)" "$(command -v setpriv || true)" /usr/bin/time; do
    if [ -z "$tool" ] || [ ! -x "$tool" ]; then
      echo "missing: ${tool:-ss or setpriv} (build the program, the benchmarks and the tests' programs)" >&2
      exit 2
    fi
  done
  exec /usr/bin/python3 - "$binary" "$runs" "$tools" "$(command -v ss)" "$(command -v setpriv)" "$nobody" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

binary, runs, tools, ss, setpriv, as_nobody = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6] == "1"
crowd_tool = os.path.join(tools, "Benchmarks", "qv-thread-crowd")
refused_tool = os.path.join(tools, "Tests", "qv-kcmp-refused")
passes_tool = os.path.join(tools, "Benchmarks", "ListenerPasses")
nobody = 65534
account = [setpriv, f"--reuid={nobody}", f"--regid={nobody}", "--clear-groups"] if as_nobody else []
who = "nobody" if as_nobody else "root"

# Folders of the run's own: nothing of the real user's is touched.
home = tempfile.mkdtemp(prefix="qv-thread-crowd-")
os.chmod(home, 0o755)
if as_nobody:
    os.chown(home, nobody, nobody)
environment = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": home, "TMPDIR": home,
               "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_CACHE_HOME": os.path.join(home, "cache"), "LANG": "C.UTF-8"}
ways = [("kcmp allowed", []), ("kcmp refused EPERM", [refused_tool, "EPERM"]),
        ("kcmp refused ENOSYS", [refused_tool, "ENOSYS"])]

def once(argv):
    """Wall time and processor time (user + system of the command and its
    threads, to the microsecond) of one whole run, and its exit status."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdout=null, stderr=null, env=environment, cwd="/")
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
    return elapsed, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)

crowd = subprocess.Popen(account + [crowd_tool, "40"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                         env=environment, cwd="/")
told = {}
for line in crowd.stdout:
    words = line.split()
    if words == ["ready"]:
        break
    told[words[0]] = words[1:]
try:
    print(f"thread crowd as {who}: 40 processes of 50-200 threads sharing 100-1,000 descriptors, "
          f"one of 151 threads (pid {told['thread-listener'][0]}) whose listener (port {told['thread-listener'][1]}) "
          f"is in one thread's table, one listener in flight (port {told['in-flight'][0]})")
    commands = [(f"report, {name}", account + prefix + [binary, "--ports-json"]) for name, prefix in ways]
    commands.append(("ss -ltnp", account + [ss, "-ltnp"]))
    for _, argv in commands:
        once(argv)  # warm the caches once
    results = {name: ([], [], 0) for name, _ in commands}
    for _ in range(runs):
        for name, argv in commands:
            elapsed, processor, code = once(argv)
            times, processors, failures = results[name]
            times.append(elapsed)
            processors.append(processor)
            results[name] = (times, processors, failures + (code != 0))
    print(f"whole processes, {runs} runs each, side by side, output to /dev/null")
    print(f"{'command':<34} {'median ms':>10} {'cpu ms':>8} {'max cpu ms':>11} {'exit!=0':>8}")
    for name, (times, processors, failures) in results.items():
        print(f"{name:<34} {statistics.median(times)*1e3:>10.1f} {statistics.median(processors)*1e3:>8.1f} "
              f"{max(processors)*1e3:>11.1f} {failures:>8}")
    allowed = statistics.median(results[commands[0][0]][1])
    ratios = []
    for name, _ in commands[1:3]:
        ratio = statistics.median(results[name][1]) / allowed
        ratios.append(ratio)
        print(f"processor time, {name} / kcmp allowed: {ratio:.2f}; / ss -ltnp: "
              f"{statistics.median(results[name][1]) / statistics.median(results['ss -ltnp'][1]):.2f}")

    # One kept scanner's passes, each a refresh's scan: the first and every
    # tenth walk over every process (and so look into every thread's table
    # for the listener in flight).
    print()
    print(f"{'passes of one kept scanner':<34} {'walk cpu ms':>12} {'walk wall ms':>13} {'other cpu ms':>13} "
          f"{'max wall ms':>12}")
    longest = 0.0
    for name, prefix in ways:
        scanner = subprocess.Popen(account + prefix + [passes_tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True, env=environment, cwd="/")
        walks, others, walk_walls, walls = [], [], [], []
        ticks = os.sysconf("SC_CLK_TCK")
        def processor():
            # The scanner's own count, where a tool of an older tree does not tell it.
            with open(f"/proc/{scanner.pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks * 1e3
        for _ in range(21):
            before, start = processor(), time.perf_counter()
            scanner.stdin.write("pass\n")
            scanner.stdin.flush()
            for line in scanner.stdout:
                if line.startswith("end "):
                    fields = dict(word.split("=") for word in line.split()[1:])
                    cpu = int(fields["cpu-us"]) / 1e3 if "cpu-us" in fields else processor() - before
                    wall = int(fields["wall-us"]) / 1e3 if "wall-us" in fields else (time.perf_counter() - start) * 1e3
                    if fields["walked"] == "1":
                        walks.append(cpu)
                        walk_walls.append(wall)
                    else:
                        others.append(cpu)
                    walls.append(wall)
                    break
        scanner.stdin.close()
        scanner.wait()
        longest = max([longest] + walls)
        print(f"{name:<34} {statistics.median(walks):>12.1f} {max(walk_walls):>13.1f} "
              f"{statistics.median(others) if others else 0:>13.1f} {max(walls):>12.1f}")
    # A stop's reads of the process it names (its threads' tables too), and
    # one scan over every process such as the report's set of the port's
    # listeners before the signal takes (a tool of an older tree has neither).
    print()
    print(f"{'a stop of the 151-thread process':<34} {'read cpu ms':>12} {'read wall ms':>13} {'found':>6} "
          f"{'scan cpu ms':>12} {'scan wall ms':>13}")
    pid, port = told["thread-listener"]
    for name, prefix in ways:
        tool = subprocess.Popen(account + prefix + [passes_tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, env=environment, cwd="/")
        out, _ = tool.communicate(f"read {pid}\nread {pid}\nonce\n", timeout=600)
        said = [dict(word.split("=", 1) for word in line.split()[1:]) for line in out.splitlines()]
        if len(said) < 3:
            print(f"{name:<34} (this tool does not time a stop's reads)")
            continue
        read, once_ = said[1], said[2]
        print(f"{name:<34} {int(read['cpu-us'])/1e3:>12.1f} {int(read['wall-us'])/1e3:>13.1f} "
              f"{'yes' if port in read['ports'].split(',') else 'NO':>6} {int(once_['cpu-us'])/1e3:>12.1f} "
              f"{int(once_['wall-us'])/1e3:>13.1f}")
    print()
    ratio_ok = max(ratios) <= 5
    pass_ok = longest <= 5000
    print(f"target: report with kcmp refused at most 5x its processor time with kcmp allowed: "
          f"{'met' if ratio_ok else 'MISSED'} ({max(ratios):.2f})")
    print(f"target: no pass above the 5 s refresh interval: {'met' if pass_ok else 'MISSED'} ({longest:.0f} ms)")
    failed = sum(failures for _, _, failures in results.values())
finally:
    crowd.stdin.close()      # every process of the crowd ends on its own
    crowd.wait()
    shutil.rmtree(home, ignore_errors=True)
sys.exit(0 if ratio_ok and pass_ok and not failed else 1)
PY
fi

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
