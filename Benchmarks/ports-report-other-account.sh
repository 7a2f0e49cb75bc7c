#!/usr/bin/env bash
# Times the headless port report run by an ordinary account against
# `ss -ltnp` run by the same account, as whole processes over several runs,
# side by side, at N listeners (default 1,000) of root that the account may
# not look into. Everything runs in a network namespace this script makes
# (`unshare -n`, loopback up): the listeners are opened there by one small
# process of root's started here (ended afterwards), and both commands, run
# in the same namespace as the user nobody (`setpriv`), see them and nothing
# of the machine's own. The processes of the machine stay visible, as they
# are to any account.
#
#   Benchmarks/ports-report-other-account.sh [--listeners N] [BINARY] [RUNS]
#
# BINARY defaults to build/quorvel-vardle, RUNS to 20. Compares
#   quorvel-vardle --ports-json       (as nobody)
#   ss -ltnp                          (as nobody; iproute2)
#   true                              (as nobody: process start alone, for reference)
# and prints the ratios of the medians of the wall time and of the processor
# time (user + system). Targets: the report takes at most half the wall time
# and at most the processor time of ss -ltnp. It also counts the report's
# rows of the listeners' port range, which must be all of them (listed
# without a process). Needs root (the namespace, the other account). Exits 1
# when a target is missed, 2 when something is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
listeners=1000
binary="$root/build/quorvel-vardle"
runs=20
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
  --listeners) listeners="$2"; shift 2 ;;
  -h | --help) sed -n '2,23p' "$0"; exit 0 ;;
  *) positional+=("$1"); shift ;;
  esac
done
[ "${#positional[@]}" -ge 1 ] && binary="${positional[0]}"
[ "${#positional[@]}" -ge 2 ] && runs="${positional[1]}"

# The commands run in "/", as an account that has no folder of its own here.
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

if [ "$(id -u)" != 0 ]; then
  echo "needs root: it makes a network namespace and runs the commands as another account" >&2
  exit 2
fi
for tool in "$binary" "$(command -v ss || true)" "$(command -v setpriv || true)" "$(command -v unshare || true)" \
  "$(command -v ip || true)"; do
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "missing: ${tool:-ss, ip, setpriv or unshare} (build the program; scripts/setup installs iproute2)" >&2
    exit 2
  fi
done

if [ -z "${QV_BENCH_IN_NAMESPACE:-}" ]; then
  QV_BENCH_IN_NAMESPACE=1 exec unshare -n "$0" --listeners "$listeners" "$binary" "$runs"
fi
ip link set lo up

exec /usr/bin/python3 - "$binary" "$runs" "$listeners" "$(command -v ss)" "$(command -v setpriv)" <<'PY'
import json, os, resource, shutil, socket, statistics, subprocess, sys, tempfile, time

binary, runs, count, ss, setpriv = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
nobody = 65534
as_nobody = [setpriv, f"--reuid={nobody}", f"--regid={nobody}", "--clear-groups"]

# The report's folders: a home of nobody's own, so that it touches nothing of root's.
home = tempfile.mkdtemp(prefix="qv-other-account-")
os.chown(home, nobody, nobody)
runtime = os.path.join(home, "run")
os.mkdir(runtime, 0o700)
os.chown(runtime, nobody, nobody)
environment = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime, "TMPDIR": home,
               "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_CACHE_HOME": os.path.join(home, "cache"), "LANG": "C.UTF-8"}
report = ("quorvel-vardle --ports-json", as_nobody + [binary, "--ports-json"])
ss_command = ("ss -ltnp", as_nobody + [ss, "-ltnp"])
# A program that does nothing, started the same way: the part of each figure
# that is only starting a process as the other account on this machine.
start_command = ("true (start only)", as_nobody + ["/bin/true"])
commands = (report, ss_command, start_command)

def start_listeners():
    """One process of root's holding count listeners on 127.0.0.1; returns its
    pid, the pipe that ends it when closed, and the ports."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < count + 64:
        raise SystemExit(f"{count} listeners need {count + 64} descriptors; the limit is {hard}")
    end_read, end_write = os.pipe()
    ports_read, ports_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(end_write)
        os.close(ports_read)
        resource.setrlimit(resource.RLIMIT_NOFILE, (count + 64 if hard == resource.RLIM_INFINITY else min(hard, count + 64), hard))
        held = []
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            held.append(s)
        os.write(ports_write, (" ".join(str(s.getsockname()[1]) for s in held) + "\n").encode())
        os.close(ports_write)
        os.read(end_read, 1)
        os._exit(0)
    os.close(end_read)
    os.close(ports_write)
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(ports_read, 65536)
        if not chunk:
            raise SystemExit("the listeners did not start")
        text += chunk
    os.close(ports_read)
    return pid, end_write, {int(p) for p in text.split()}

def once(argv, out=subprocess.DEVNULL):
    """Wall time, processor time (user + system, seconds) and exit status of
    one whole run; setpriv execs the command in place, so both carry the same
    small start."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, env=environment, cwd="/")
    _, status, usage = os.wait4(child.pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)

pid, end, ports = start_listeners()
try:
    # The rows: every listener of root's listed (without a process), as ss lists them.
    with tempfile.TemporaryFile() as out:
        _, _, code = once(report[1], out)
        out.seek(0)
        rows = json.loads(out.read() or b"[]") if code == 0 else []
    def port_of(row):
        return row.get("port") if isinstance(row, dict) else None
    listed = {port_of(row) for row in (rows if isinstance(rows, list) else rows.get("ports", []))} & ports
    ss_listed = subprocess.run(as_nobody + [ss, "-ltnH"], capture_output=True, text=True, env=environment).stdout
    ss_ports = {int(line.split()[3].rsplit(":", 1)[1]) for line in ss_listed.splitlines() if line.strip()} & ports

    for _, argv in commands:
        once(argv)  # warm the caches once
    results = {name: ([], [], 0) for name, _ in commands}
    for _ in range(runs):
        for name, argv in commands:
            wall, processor, code = once(argv)
            walls, processors, failures = results[name]
            walls.append(wall)
            processors.append(processor)
            results[name] = (walls, processors, failures + (code != 0))
finally:
    os.close(end)
    os.waitpid(pid, 0)
    shutil.rmtree(home, ignore_errors=True)

print(f"{count} listeners of root in a private network namespace, both commands run as nobody; "
      f"{runs} runs each, side by side, output to /dev/null")
print(f"{'command':<30} {'median ms':>10} {'min ms':>8} {'cpu ms':>8} {'exit!=0':>8}")
for name, (walls, processors, failures) in results.items():
    print(f"{name:<30} {statistics.median(walls)*1e3:>10.2f} {min(walls)*1e3:>8.2f} "
          f"{statistics.median(processors)*1e3:>8.1f} {failures:>8}")
wall_ratio = statistics.median(results[report[0]][0]) / statistics.median(results[ss_command[0]][0])
theirs = statistics.median(results[ss_command[0]][1])
cpu_ratio = statistics.median(results[report[0]][1]) / theirs if theirs > 0 else float("inf")
print(f"ratio report / ss -ltnp: {wall_ratio:.2f} (median wall time), {cpu_ratio:.2f} (median processor time)")
print(f"listeners listed: report {len(listed)}, ss {len(ss_ports)} of {count}")
wall_ok, cpu_ok, rows_ok = wall_ratio <= 0.5, cpu_ratio <= 1.0, len(listed) == count == len(ss_ports)
print(f"target: at most half the wall time of ss -ltnp: {'met' if wall_ok else 'MISSED'} ({wall_ratio:.2f})")
print(f"target: at most the processor time of ss -ltnp: {'met' if cpu_ok else 'MISSED'} ({cpu_ratio:.2f})")
print(f"target: every listener listed: {'met' if rows_ok else 'MISSED'}")
failed = results[report[0]][2]
if failed:
    print(f"the report failed {failed} times")
sys.exit(0 if wall_ok and cpu_ok and rows_ok and not failed else 1)
PY
