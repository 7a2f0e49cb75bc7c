#!/usr/bin/env bash
# How long the screen reader takes to speak on entering a big list: the time
# from the Tab key that moves the keyboard into the list to the reader's
# first speech about it, per tab, with Orca itself (its speech goes to its
# debug log; no synthesiser is needed).
#
# Everything runs in a network namespace this script makes (`unshare -n`,
# loopback up), on a private Xvfb screen with a private session bus and
# accessibility bus:
#   - Ports: L listeners (default 1,000), held by a helper process started here;
#   - Containers: C containers (default 1,000) of Benchmarks/engine-stub.py;
#   - History: a history folder whose today's file names H (port, program)
#     pairs (default 30,000), so the list of ports seen has H lines.
# For each tab the program is started with "--open TAB"; once its list is
# filled, Tab is pressed until the keyboard is in the list (the reader's
# speech names the list). Each entry is timed R times (default 3):
# Shift+Tab out of the list, Tab back in. Reported per tab: each time and the
# median, and what the reader said.
#
#   Benchmarks/reader-enters-list.sh [--listeners L] [--containers C]
#                                    [--history H] [--repeat R]
#                                    [--tabs LIST] [--keep] [BINARY]
#
# Target: within 1 s on a quiet machine. Exits 1 when a target is missed, 2
# when something is missing. Only the processes started here are signalled.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
listeners=1000
containers=1000
history=30000
repeat=3
tabs=ports,history,containers
keep=0
binary="$root/build/quorvel-vardle"
while [ $# -gt 0 ]; do
  case "$1" in
  --listeners) listeners="$2"; shift 2 ;;
  --containers) containers="$2"; shift 2 ;;
  --history) history="$2"; shift 2 ;;
  --repeat) repeat="$2"; shift 2 ;;
  --tabs) tabs="$2"; shift 2 ;;
  --keep) keep=1; shift ;;
  -h | --help) sed -n '2,25p' "$0"; exit 0 ;;
  *) binary="$1"; shift ;;
  esac
done
for tool in "$binary" "$(command -v orca || true)" "$(command -v Xvfb || true)" "$(command -v xdotool || true)" \
  "$(command -v unshare || true)" /usr/libexec/at-spi-bus-launcher; do
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "missing: ${tool:-orca, Xvfb, xdotool or unshare} (build the program; scripts/setup installs the tools)" >&2
    exit 2
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/reader-enters-list.XXXXXX")"
cleanup() {
  if ((keep)); then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

unshare -n /usr/bin/python3 - "$binary" "$work" "$listeners" "$containers" "$history" "$repeat" "$tabs" \
  "$root/Benchmarks" <<'PY'
import datetime, json, os, re, resource, signal, statistics, subprocess, sys, time

binary, work = sys.argv[1], sys.argv[2]
listeners, containers, history, repeat = (int(x) for x in sys.argv[3:7])
tabs, benchmarks = sys.argv[7].split(","), sys.argv[8]
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
# Ended from outside: what was started here ends too.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))

started = []  # every process started here, ended at the end in reverse order

def start(args, **kw):
    process = subprocess.Popen(args, **kw)
    started.append(process)
    return process

def end_all():
    for process in reversed(started):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

helper_source = r'''
import resource, socket, sys
resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0)); s.listen(8); socks.append(s)
print("ready", flush=True)
sys.stdin.read()
'''

def display_up():
    read, write = os.pipe()
    start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"], pass_fds=(write,),
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read)
    return ":" + number.decode().strip()

def history_folder(home):
    folder = os.path.join(home, "data", "Quorvel Vardle", "History")
    os.makedirs(folder, exist_ok=True)
    now = datetime.datetime.now().astimezone()
    ports = [{"exposure": "One network" if i % 7 else "All networks", "port": 1024 + i % 60000,
              "process": f"server-{i // 60000}-{i % 997}"} for i in range(history)]
    with open(os.path.join(folder, now.strftime("%Y-%m-%d") + ".jsonl"), "w") as f:
        for k in range(2):
            t = (now - datetime.timedelta(minutes=2 - k)).astimezone(datetime.timezone.utc)
            f.write(json.dumps({"ports": ports, "sessions": [], "time": t.strftime("%Y-%m-%dT%H:%M:%SZ")},
                               separators=(",", ":")) + "\n")

orca_wrapper = r'''
import builtins, sys
log = sys.argv[1]
plain_open = builtins.open
def line_buffered(file, *args, **kwargs):
    if str(file) == log:
        kwargs["buffering"] = 1
    return plain_open(file, *args, **kwargs)
builtins.open = line_buffered
sys.argv = ["orca"] + sys.argv[2:]
launcher = {"__name__": "orca_launcher", "__file__": "/usr/bin/orca"}
exec(compile(plain_open("/usr/bin/orca").read(), "/usr/bin/orca", "exec"), launcher)
# Other readers of this user (on other desktops) are left alone: this one
# neither ends them nor gives way to them.
launcher["otherOrcas"] = lambda: []
launcher["cleanup"] = lambda sigval: None
sys.exit(launcher["main"]())
'''

key_echo = re.compile(r"SPEECH OUTPUT: '(tab|left shift|right shift|shift|iso left tab)? ?' ", re.IGNORECASE)

def median(values):
    return statistics.median(values) if values else float("nan")

failed = False
try:
    display = display_up()
    bus = start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                stdout=subprocess.PIPE, text=True)
    bus_address = bus.stdout.readline().strip()
    base = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "DISPLAY": display,
            "DBUS_SESSION_BUS_ADDRESS": bus_address, "XDG_CURRENT_DESKTOP": "GNOME"}
    subprocess.run(["dbus-update-activation-environment", "DISPLAY", "XDG_CURRENT_DESKTOP"], env=base, check=True)
    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=base,
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    helper = start(["/usr/bin/python3", "-c", helper_source, str(listeners)], stdin=subprocess.PIPE,
                   stdout=subprocess.PIPE, text=True)
    assert helper.stdout.readline().strip() == "ready"
    engine_socket = None
    if containers > 0:
        os.makedirs(os.path.join(work, "engine"))
        engine_socket = os.path.join(work, "engine", "docker.sock")
        engine = start(["/usr/bin/python3", os.path.join(benchmarks, "engine-stub.py"), engine_socket,
                        "--containers", str(containers), "--tick", "3600", "--rollover", "3600",
                        "--max-seconds", "3600"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert engine.stdout.readline().strip() == "ready"

    rows = []
    for tab in tabs:
        home = os.path.join(work, tab)
        for sub in ("home", "config", "data", "cache", "tmp/suite", "orca"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
        if tab == "history":
            history_folder(home)
        env = {**base, "HOME": home + "/home", "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
               "XDG_CACHE_HOME": home + "/cache", "XDG_RUNTIME_DIR": home + "/run", "TMPDIR": home + "/tmp",
               "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
        if engine_socket:
            env["DOCKER_HOST"] = "unix://" + engine_socket
        log_path = os.path.join(home, "orca.log")
        # Orca, its debug log written line by line (so that its speech can be
        # timed as it comes). Never with --replace, which ends every reader
        # of this user on the machine (see orca_wrapper).
        orca = start([sys.executable, "-c", orca_wrapper, log_path, "-u", home + "/orca", "--debug-file", log_path],
                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(log_path) and "ORCA: Starting ATSPI registry" in open(log_path, errors="replace").read() or \
               orca.poll() is not None:
                break
            time.sleep(0.1)
        window = None
        for attempt in range(3):
            app = start([binary, "--suite-folder", home + "/tmp/suite", "--open", tab], env=env,
                        stdout=open(os.path.join(home, f"app-{attempt}.log"), "wb"), stderr=subprocess.STDOUT)
            for _ in range(300):
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], env=env,
                                       capture_output=True, text=True).stdout.split()
                if found:
                    window = found[0]
                    break
                if app.poll() is not None:
                    break
                time.sleep(0.1)
            if window is not None:
                break
        if window is None:
            print(f"{tab}: no window", flush=True)
            failed = True
            continue
        # The list filled: the first refresh, or the history read.
        time.sleep(12)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env)
        time.sleep(2)

        def speech_after(offset, wait):
            """The speech lines written after offset, once the log is quiet."""
            deadline = time.monotonic() + wait
            first_at = None
            lines = []
            while time.monotonic() < deadline:
                with open(log_path, errors="replace") as f:
                    f.seek(offset)
                    text = f.read()
                # (Not the echo of the key itself.)
                lines = [l for l in text.splitlines() if "SPEECH OUTPUT:" in l and not key_echo.search(l)]
                if lines and first_at is None:
                    first_at = time.monotonic()
                if first_at is not None and time.monotonic() - first_at > 0.5:
                    break
                time.sleep(0.01)
            return first_at, lines

        def press(key):
            offset = os.path.getsize(log_path)
            sent = time.monotonic()
            subprocess.run(["xdotool", "key", "--window", window, key], env=env)
            return offset, sent

        def spoken(lines):
            return " | ".join(re.sub(r"^.*SPEECH OUTPUT: '([^']*)'.*$", r"\1", l) for l in lines)

        # Tab until the reader speaks of an item of a list.
        entered = False
        for _ in range(12):
            offset, sent = press("Tab")
            first_at, lines = speech_after(offset, 120)
            said = spoken(lines)
            if re.search(r"\b(list|table)\b", said, re.IGNORECASE):
                entered = True
                break
        if not entered:
            print(f"{tab}: the keyboard never reached the list ({said!r})", flush=True)
            failed = True
        else:
            times = [first_at - sent]
            print(f"{tab}: {times[0]:.2f} s: {said}", flush=True)
            for _ in range(repeat - 1):
                offset, sent = press("shift+Tab")
                speech_after(offset, 120)
                offset, sent = press("Tab")
                first_at, lines = speech_after(offset, 120)
                if first_at is None:
                    print(f"{tab}: no speech", flush=True)
                    failed = True
                    break
                times.append(first_at - sent)
                print(f"{tab}: {times[-1]:.2f} s: {spoken(lines)}", flush=True)
            rows.append((tab, times))
            if median(times) > 1.0:
                failed = True
        for process in (app, orca):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    print("\ntab         median  times (s)")
    for tab, times in rows:
        print(f"{tab:<11} {median(times):6.2f}  " + " ".join(f"{t:.2f}" for t in times))
finally:
    end_all()
sys.exit(1 if failed else 0)
PY
