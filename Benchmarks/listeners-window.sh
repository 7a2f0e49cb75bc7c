#!/usr/bin/env bash
# Measures the desktop program with its window open on a machine with many
# listeners, as scripts/desktop-session's private desktop and the program's
# own "--diagnostics" report see it. Everything runs inside a network
# namespace this script makes (`unshare -n`, loopback up): the listeners are
# opened there by a small helper process started here, and the program, run
# in the same namespace, sees them and nothing of the machine's own.
#
# The machine also has a container engine with C containers (default 1,000;
# "--containers 0": none): Benchmarks/engine-stub.py answers at DOCKER_HOST,
# a socket in the work folder, and the program finds it there as a user's
# docker command would. Their status texts change as a real engine's do:
# every 3 s five containers move on by a minute, and every rollover (60 s,
# or half the measured span when that is shorter) all of them at once.
#
# 1. Scale: N listeners (default 1,000); the program is started once per tab
#    with "--open TAB", measured for S seconds (default 60) after a settling
#    time. Reported per tab: the worst main-thread stall and the median
#    refresh (from the diagnostics report, which watches the whole run), the
#    worst stall seen from outside (the window's answer to the window
#    manager's ping, _NET_WM_PING, sent every 50 ms by
#    Benchmarks/window-ping.py; over the span, and apart from it from the
#    window's showing through the settling time), processor use
#    as a share of one core over the span (from /proc/PID/stat; the
#    diagnostics watchdog's own probing included) and of it the main
#    thread's share, the peak memory (VmHWM), and how long the program took
#    to end after its "--quit-after" time.
#    Targets: stall <= 50 ms (both measures), median refresh <= 100 ms,
#    processor <= 2 %, peak <= 80 MiB. "--tabs ports,containers" measures
#    only those tabs.
# 2. Churn: 300 listeners, a tenth of them replaced every 3 s, for M minutes
#    (default 10), with the window open on the Ports tab, hidden, and open on
#    the Containers tab (while the containers' statuses change). Reported:
#    the resident memory (VmRSS, sampled every 5 s) in the second minute and
#    in the last, each the median of its samples, and its growth; beside them
#    the single samples at one minute and at the end and the highest after
#    the first minute, and how long the program took to end on SIGTERM.
#    Target: growth <= 1 MiB. "--churn-only window",
#    "--churn-only hidden" or "--churn-only containers" runs one of them.
#
#   Benchmarks/listeners-window.sh [--listeners N] [--containers C] [--seconds S]
#                                  [--settle S] [--tabs LIST] [--churn-minutes M]
#                                  [--churn-only RUN] [--no-scale] [--no-churn]
#                                  [--keep] [BINARY]
#
# --keep leaves the work folder in place and names it at the end: each run's
# output, the diagnostics and ping reports (scale-TAB.json, scale-TAB.ping),
# and churn-RUN.samples (seconds since the start, VmRSS in KiB, one sample a
# line). QV_BENCH_WRAP names a command the program runs under (a heap
# profiler, say).
#
# BINARY defaults to build/quorvel-vardle. Exits 1 when a target is missed,
# 2 when something is missing. Only the processes started here are signalled.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
listeners=1000
containers=1000
tabs=ports,containers,agents,history
seconds=60
settle=15
churn_minutes=10
scale=1
churn=1
churn_only=all
keep=0
binary="$root/build/quorvel-vardle"
while [ $# -gt 0 ]; do
  case "$1" in
  --listeners) listeners="$2"; shift 2 ;;
  --containers) containers="$2"; shift 2 ;;
  --tabs) tabs="$2"; shift 2 ;;
  --seconds) seconds="$2"; shift 2 ;;
  --settle) settle="$2"; shift 2 ;;
  --churn-minutes) churn_minutes="$2"; shift 2 ;;
  --no-scale) scale=0; shift ;;
  --no-churn) churn=0; shift ;;
  --churn-only) churn_only="$2"; shift 2 ;;
  --keep) keep=1; shift ;;
  -h | --help) sed -n '2,53p' "$0"; exit 0 ;;
  *) binary="$1"; shift ;;
  esac
done
case "$churn_only" in
all | window | hidden | containers) ;;
*) echo "--churn-only: window, hidden or containers, not $churn_only" >&2; exit 2 ;;
esac
for tab in ${tabs//,/ }; do
  case "$tab" in
  ports | containers | agents | history) ;;
  *) echo "--tabs: ports, containers, agents or history, not $tab" >&2; exit 2 ;;
  esac
done
for tool in "$binary" "$(command -v unshare || true)" "$(command -v ip || true)" "$(command -v Xvfb || true)" \
  "$(command -v dbus-daemon || true)" "$(command -v xdotool || true)"; do
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "missing: ${tool:-unshare, ip, Xvfb, dbus-daemon or xdotool} (build the program; scripts/setup installs the tools)" >&2
    exit 2
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/listeners-window.XXXXXX")"
desktop="$work/desktop"
cleanup() {
  "$root/scripts/desktop-session" stop "$desktop" >/dev/null 2>&1 || true
  if ((keep)); then
    echo "kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

"$root/scripts/desktop-session" start "$desktop" >/dev/null
if [ -f "$desktop/skip" ]; then
  echo "no private desktop: $(cat "$desktop/skip")" >&2
  exit 2
fi
display="$(cat "$desktop/display")"

# The namespace's own session bus: the desktop's bus listens on an abstract
# socket, which a network namespace does not share.
unshare -n /usr/bin/python3 - "$binary" "$work" "$display" "$listeners" "$seconds" "$settle" \
  "$churn_minutes" "$scale" "$churn" "$churn_only" "$containers" "$tabs" "$root/Benchmarks" <<'PY'
import json, os, random, resource, signal, socket, statistics, subprocess, sys, time

binary, work, display = sys.argv[1], sys.argv[2], sys.argv[3]
listeners, seconds, settle = int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
churn_minutes, do_scale, do_churn = float(sys.argv[7]), sys.argv[8] == "1", sys.argv[9] == "1"
churn_only, containers, tabs, benchmarks = sys.argv[10], int(sys.argv[11]), sys.argv[12].split(","), sys.argv[13]
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
clk_tck = os.sysconf("SC_CLK_TCK")

def ticks(pid, task=None):
    line = open(f"/proc/{pid}/task/{task}/stat" if task else f"/proc/{pid}/stat").read()
    fields = line[line.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])

def status(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return -1

# The helper: a process of its own holding the listeners, told by its
# standard input how many to replace.
helper_source = r'''
import resource, socket, sys, random
resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
socks = []
def open_one():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0)); s.listen(8); socks.append(s)
for _ in range(int(sys.argv[1])): open_one()
print("ready", flush=True)
for line in sys.stdin:
    n = int(line)
    for _ in range(n):
        socks.pop(random.randrange(len(socks))).close()
        open_one()
    print("done", flush=True)
'''

def start_helper(count):
    helper = subprocess.Popen(["/usr/bin/python3", "-c", helper_source, str(count)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    assert helper.stdout.readline().strip() == "ready"
    return helper

bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                       stdout=subprocess.PIPE, text=True)
bus_address = bus.stdout.readline().strip()

# The container engine: all its statuses change at once about twice in a
# measured span. It ends when this script closes its standard input, or by
# itself after the longest this run can take.
engine = None
rollover = min(60.0, seconds / 2)
if containers > 0:
    os.makedirs(os.path.join(work, "engine"))
    engine_socket = os.path.join(work, "engine", "docker.sock")
    longest = len(tabs) * (settle + seconds + 400) + 3 * (churn_minutes * 60 + 400) + 600
    engine = subprocess.Popen(["/usr/bin/python3", os.path.join(benchmarks, "engine-stub.py"), engine_socket,
                               "--containers", str(containers), "--tick", "3", "--few", "5",
                               "--rollover", str(rollover), "--max-seconds", str(int(longest))],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert engine.stdout.readline().strip() == "ready"

def start_app(name, args):
    home = os.path.join(work, name)
    for sub in ("home", "config", "data", "cache", "tmp", "tmp/suite", "out"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": home + "/home",
           "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data", "XDG_CACHE_HOME": home + "/cache",
           "XDG_RUNTIME_DIR": home + "/run", "TMPDIR": home + "/tmp", "DISPLAY": display,
           "DBUS_SESSION_BUS_ADDRESS": bus_address, "QT_QPA_PLATFORM": "xcb"}
    if engine:
        env["DOCKER_HOST"] = "unix://" + engine_socket
    log = open(os.path.join(home, "out", "log"), "wb")
    # QV_BENCH_WRAP: a command the program runs under (a heap profiler, say).
    wrap = os.environ.get("QV_BENCH_WRAP", "").split()
    return subprocess.Popen([*wrap, binary, "--suite-folder", home + "/tmp/suite", *args], env=env, stdout=log,
                            stderr=subprocess.STDOUT), home

# The program's main window on the display, once it shows (at most 30 s).
def main_window(pid):
    for _ in range(300):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               env={**os.environ, "DISPLAY": display}, capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    return None

# Waits for the program to end by itself, for at most a few minutes (a
# program frozen for that long is ended with SIGKILL): the seconds it took.
def wait_for_exit(app, name):
    started = time.monotonic()
    try:
        app.wait(timeout=300)
    except subprocess.TimeoutExpired:
        print(f"  {name}: still running 300 s after its quit, killed", file=sys.stderr, flush=True)
        app.kill()
        app.wait()
    return time.monotonic() - started

failed = False
try:
    if do_scale:
        helper = start_helper(listeners)
        rows = []
        for tab in tabs:
            report = os.path.join(work, f"scale-{tab}.json")
            total = settle + seconds
            app, home = start_app(f"scale-{tab}", ["--open", tab, "--diagnostics", report,
                                                   "--quit-after", str(int(total + 1))])
            started = time.monotonic()
            quit_at = started + total + 1
            # The ping runs from the window's showing, through the settling
            # time, to the end of the span.
            window = main_window(app.pid)
            pinger = None
            if window:
                settling = max(0.0, started + settle - time.monotonic())
                pinger = subprocess.Popen(["/usr/bin/python3", os.path.join(benchmarks, "window-ping.py"), display,
                                           window, str(settling + seconds), "--settle", str(settling)],
                                          stdout=subprocess.PIPE, text=True)
            time.sleep(max(0.0, started + settle - time.monotonic()))
            t0, m0, n0 = ticks(app.pid), ticks(app.pid, app.pid), time.monotonic()
            time.sleep(seconds)
            t1, m1, n1 = ticks(app.pid), ticks(app.pid, app.pid), time.monotonic()
            hwm = status(app.pid, "VmHWM")
            ping = {}
            if pinger:
                try:
                    out, _ = pinger.communicate(timeout=30)
                    ping = json.loads(out)
                except (subprocess.TimeoutExpired, ValueError):
                    pinger.kill()
                    pinger.wait()
                with open(os.path.join(work, f"scale-{tab}.ping"), "w") as saved:
                    json.dump(ping, saved)
            wait_for_exit(app, tab)
            late = max(0.0, time.monotonic() - quit_at)
            try:
                diagnostics = json.load(open(report))
            except (OSError, ValueError):
                diagnostics = {}
            cpu = (t1 - t0) / clk_tck / (n1 - n0) * 100
            main = (m1 - m0) / clk_tck / (n1 - n0) * 100
            rows.append((tab, diagnostics.get("worstMainThreadStallMs", -1), ping.get("worstMs", -1),
                         ping.get("lastUnanswered", False), ping.get("settleWorstMs", -1),
                         diagnostics.get("refreshMedianMs", -1), diagnostics.get("refreshCount", 0), cpu, main,
                         hwm / 1024, late))
            print(f"  {tab}: stall {rows[-1][1]:.1f} ms, ping {rows[-1][2]:.1f} ms, median refresh {rows[-1][5]:.2f} ms",
                  file=sys.stderr, flush=True)
        helper.kill()
        helper.wait()
        engine_text = (f", {containers} containers (5 statuses change every 3 s, all every {rollover:.0f} s)"
                       if engine else "")
        print(f"scale: {listeners} listeners{engine_text}, {seconds:.0f} s per tab after {settle:.0f} s settling; "
              f"the machine's load average at the end {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
        print(f"{'tab':11} {'worst stall ms':>15} {'ping worst ms':>14} {'settling':>9} {'median refresh ms':>18} "
              f"{'refreshes':>10} {'cpu % core':>11} {'main thread %':>14} {'peak MiB':>9} {'exit s':>7}")
        for tab, stall, ping, unanswered, settle_ping, median, count, cpu, main, peak, late in rows:
            ok = (0 <= stall <= 50 and 0 <= ping <= 50 and 0 <= median <= 100 and cpu <= 2 and peak <= 80)
            failed |= not ok
            ping_text = (">" if unanswered else "") + f"{ping:.1f}"
            print(f"{tab:11} {stall:15.1f} {ping_text:>14} {settle_ping:9.1f} {median:18.2f} {count:>10} {cpu:11.3f} {main:14.3f} "
                  f"{peak:9.1f} {late:7.1f} {'met' if ok else 'MISSED'}")
        print("targets: worst stall <= 50 ms (diagnostics and ping), median refresh <= 100 ms, "
              "cpu <= 2 % of a core, peak <= 80 MiB; -1: not measured, >: the last ping was still unanswered "
              "at the end of the span; worst stall: the whole run, start and end included (diagnostics); "
              "ping worst: the measured span; settling: the worst ping answer from the window's showing to the "
              "span (not a target); exit s: how long after its quit time the program ended")

    if do_churn:
        duration = churn_minutes * 60
        print(f"churn: 300 listeners, 30 replaced every 3 s, {duration:.0f} s per run")
        for name, args in (("window", ["--open", "ports"]), ("hidden", []), ("containers", ["--open", "containers"])):
            if churn_only not in ("all", name) or (name == "containers" and not engine):
                continue
            helper = start_helper(300)
            app, home = start_app(f"churn-{name}", args)
            start = time.monotonic()
            samples = []
            next_sample = start
            while time.monotonic() - start < duration:
                helper.stdin.write("30\n")
                helper.stdin.flush()
                helper.stdout.readline()
                if time.monotonic() >= next_sample:
                    samples.append((time.monotonic() - start, status(app.pid, "VmRSS")))
                    if len(samples) % 12 == 1:
                        print(f"  {name}: {samples[-1][0]:4.0f} s, rss {samples[-1][1] / 1024:.1f} MiB", file=sys.stderr,
                              flush=True)
                    next_sample += 5
                time.sleep(3)
            samples.append((time.monotonic() - start, status(app.pid, "VmRSS")))
            app.send_signal(signal.SIGTERM)
            ending = wait_for_exit(app, name)
            helper.kill()
            helper.wait()
            # The level of a minute: the median of its samples, so that a
            # sample taken while a pass holds its working memory (once a
            # minute when hidden) does not stand for the whole minute.
            second_minute = [rss for at, rss in samples if 60 <= at < 120] or [samples[-1][1]]
            last_minute = [rss for at, rss in samples if at >= samples[-1][0] - 60] or [samples[-1][1]]
            first_level, last_level = statistics.median(second_minute), statistics.median(last_minute)
            growth = (last_level - first_level) / 1024
            ok = growth <= 1.0
            failed |= not ok
            print(f"{name:7} rss in the 2nd minute {first_level / 1024:7.1f} MiB, in the last {last_level / 1024:7.1f} MiB, "
                  f"growth {growth:+6.2f} MiB {'met' if ok else 'MISSED'} (single samples: "
                  f"{second_minute[0] / 1024:.1f} at 1 min, {samples[-1][1] / 1024:.1f} at the end, "
                  f"highest after 1 min {max(rss for at, rss in samples if at >= 60) / 1024:.1f}; "
                  f"ended {ending:.1f} s after SIGTERM)")
            with open(os.path.join(work, f"churn-{name}.samples"), "w") as out:
                out.writelines(f"{at:.0f} {rss}\n" for at, rss in samples)
        print("target: growth after the first minute <= 1 MiB")
finally:
    if engine:
        engine.stdin.close()
        engine.terminate()
        engine.wait()
    bus.terminate()
    bus.wait()
sys.exit(1 if failed else 0)
PY
