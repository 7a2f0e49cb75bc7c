#!/usr/bin/env python3
"""The table of listener cases: how many passes of a kept scanner it takes
to name each change of who holds a listener, against `ss -ltnpH` read at the
same moment by the same account.

Every case runs in namespaces this script makes (`unshare -n -p -f
--mount-proc`: a network of its own with only loopback up, and a process
table of its own, so the machine's processes and listeners are neither read
nor touched, and a pid can be given again on purpose). The scanner is
Benchmarks/ListenerPasses (built with the benchmarks), one per case, started
before the case's processes; the processes are small actors this script
starts, run by the same account as the scanner.

For each case the change is made, then passes run one after another until
the scanner names, for the case's listener, exactly the (pid, descriptor)
pairs ss names (or, where ss names no process, lists it without one):
"passes until named", 1 being the next pass. A case that is still not named
after 12 passes shows ">12". Each way of counting descriptors ("this kernel":
the size of /proc/PID/fd; "size withheld": a listing, as before Linux 6.2)
and each account ("root"; "nobody", an ordinary account run through setpriv)
is a column.

Two runs over time close the table: hand-offs every 2 s (a listener passed
from one process to the other, the giver's copy closed, for --long-seconds,
default 300): how many were named at the next pass; and churn (1,000
listeners of one process, 25 closed and 25 others opened at one moment every
2 s, one pass a second for --long-seconds): in how many passes a listener of
the account's own was listed without a process, and in how many the scanner
and ss named different holders for the process's listeners (each replacement
is made while a pass runs).

  Benchmarks/listener-cases.py [--tool build/Benchmarks/ListenerPasses]
                               [--long-seconds S] [--ways this,withheld]
                               [--accounts root,nobody] [--cases NAME,...]

Run as root. Exits 1 when a case is not named at the pass the scanner's
rules promise (the next one, but for the changes its header names: a
listener taken at an unchanged count while another process keeps it, or
after it stayed in flight across the two passes that look for it).
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The system's Python, which every account may run.
PYTHON = "/usr/bin/python3"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

ACTOR = r'''
import os, socket, sys, threading, array, time
names = {}
for item in sys.argv[1:]:
    k, v = item.split("=")
    names[k] = int(v)
conn = names.pop("_conn", None)
server = names.pop("_server", None)
keep = []
def reply(text=""):
    sys.stdout.write("ok " + text + "\n"); sys.stdout.flush()
def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0)); s.listen(4)
    port = s.getsockname()[1]
    return s.detach(), port
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    op, args = words[0], words[1:]
    if op == "listen":
        fd, port = listener(); names[args[0]] = fd; reply(f"fd={fd} port={port}")
    elif op == "open":
        fd = os.open("/dev/null", os.O_RDONLY); names[args[0]] = fd; reply(f"fd={fd}")
    elif op == "serve":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM); s.bind("\0" + args[0]); s.listen(1)
        server = s.detach(); reply()
    elif op == "accept":
        s = socket.socket(fileno=server); c, _ = s.accept(); s.detach(); conn = c.detach(); reply()
    elif op == "connect":
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM); c.connect("\0" + args[0]); conn = c.detach(); reply()
    elif op == "send":
        c = socket.socket(fileno=conn); socket.send_fds(c, [b"l"], [names[args[0]]]); c.detach(); reply()
    elif op == "recv":
        c = socket.socket(fileno=conn); _, fds, _, _ = socket.recv_fds(c, 1, 1); c.detach()
        names[args[0]] = fds[0]; reply(f"fd={fds[0]}")
    elif op == "close":
        os.close(names.pop(args[0])); reply()
    elif op == "closeconn":
        os.close(conn); conn = None; reply()
    elif op == "dup":
        fd = os.dup(names[args[0]]); names[args[1]] = fd; reply(f"fd={fd}")
    elif op == "dup2":
        os.dup2(names[args[0]], names[args[1]]); reply(f"fd={names[args[1]]}")
    elif op == "fork":
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(w)
            os.read(r, 1)  # until the parent ends
            os._exit(0)
        os.close(r); keep.append(w); reply(f"pid={pid}")
    elif op == "exec":
        items = [f"{k}={v}" for k, v in names.items()]
        if conn is not None: items.append(f"_conn={conn}")
        if server is not None: items.append(f"_server={server}")
        for fd in list(names.values()) + [x for x in (conn, server) if x is not None]:
            os.set_inheritable(fd, True)
        sys.stdout.write("ok\n"); sys.stdout.flush()
        os.execv("/usr/bin/python3", ["/usr/bin/python3", sys.argv[0]] + items)
    elif op == "thread-listen":
        done = threading.Event(); out = {}
        def run():
            out["fd"], out["port"] = listener(); done.set(); time.sleep(1e6)
        threading.Thread(target=run, daemon=True).start(); done.wait()
        names[args[0]] = out["fd"]; reply(f"fd={out['fd']} port={out['port']}")
    elif op == "churn":
        # churn N K: N listeners, then on each later "churn-step" K closed and K opened
        n = int(args[0]); lst = [listener()[0] for _ in range(n)]; names["_churn"] = 0
        churned = lst; reply()
    elif op == "churn-step":
        k = int(args[0])
        for fd in churned[:k]: os.close(fd)
        churned = churned[k:] + [listener()[0] for _ in range(k)]
        reply()
    elif op == "exit":
        reply(); sys.stdout.flush(); os._exit(0)
'''
# The actors' program, where every account may read it ("exec" runs it again);
# set in main().
ACTOR_PATH = ""


class Actor:
    """One process of a case, run by the case's account."""

    def __init__(self, prefix):
        self.process = subprocess.Popen(prefix + [PYTHON, ACTOR_PATH], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.pid = self.process.pid

    def do(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line.startswith("ok"):
            raise RuntimeError(f"actor {self.pid}: {command}: {line!r}")
        return dict(item.split("=") for item in line.split()[1:])

    def end(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            self.process.kill()
        self.process.wait()


class Scanner:
    def __init__(self, tool, withheld, prefix):
        self.process = subprocess.Popen(prefix + [tool] + (["--size-withheld"] if withheld else []),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def pass_(self):
        self.start()
        return self.finish()

    def start(self):
        self.process.stdin.write("pass\n")
        self.process.stdin.flush()

    def finish(self):
        held, unheld = {}, {}
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the scanner ended")
            words = line.split()
            if words[0] == "held":
                held.setdefault(int(words[3]), set()).add((int(words[1]), int(words[2])))
            elif words[0] == "unheld":
                unheld.setdefault(int(words[1]), set()).add(int(words[2]))
            elif words[0] == "end":
                return held, unheld

    def end(self):
        self.process.stdin.close()
        self.process.wait()


def ss_view(prefix):
    """Port -> set of (pid, fd), or "none" where ss names no process."""
    out = subprocess.run(prefix + ["ss", "-ltnpH"], capture_output=True, text=True).stdout
    view = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 4:
            continue
        port = int(fields[3].rsplit(":", 1)[1])
        users = set((int(p), int(f)) for p, f in re.findall(r"pid=(\d+),fd=(\d+)", line))
        view[port] = users if users else "none"
    return view


def scan_view(held, unheld, port):
    if port in held:
        return held[port]
    if port in unheld:
        return "none"
    return None


def ss_port(prefix, port):
    return ss_view(prefix).get(port)


def until_named(scanner, prefix, port, limit=12):
    """Passes until the scanner names for port what ss names; None past limit."""
    want = ss_port(prefix, port)
    for n in range(1, limit + 1):
        held, unheld = scanner.pass_()
        if scan_view(held, unheld, port) == want:
            return n, want
    return None, want


def connected_pair(prefix, tag):
    giver, receiver = Actor(prefix), Actor(prefix)
    receiver.do(f"serve qv-cases-{tag}")
    giver.do(f"connect qv-cases-{tag}")
    receiver.do("accept")
    return giver, receiver


# Each case: (name, expected passes ("next" or "walk": by the next walk over
# every process), body). A body gets the scanner, the account's prefix and a
# list to put its actors in, sets up, lets passes settle, makes its change and
# returns the listener's port to be named, its setting-up passes run by
# settle().
def settle(scanner, passes=2):
    for _ in range(passes):
        scanner.pass_()


def case_handoff(giver_closes, receiver_same_count):
    def body(scanner, prefix, actors):
        giver, receiver = connected_pair(prefix, os.getpid())
        actors += [giver, receiver]
        port = int(giver.do("listen L")["port"])
        if receiver_same_count:
            receiver.do("open X")
        settle(scanner)
        giver.do("send L")
        receiver.do("recv L")
        if receiver_same_count:
            receiver.do("close X")
        if giver_closes:
            giver.do("close L")
        return port
    return body


def case_flight(born, same_count, passes_in_flight=2):
    """In flight across passes_in_flight passes, then received."""
    def body(scanner, prefix, actors):
        receiver = Actor(prefix)
        actors.append(receiver)
        receiver.do(f"serve qv-cases-{os.getpid()}")
        if not born:
            giver = Actor(prefix)
            actors.append(giver)
            giver.do(f"connect qv-cases-{os.getpid()}")
            receiver.do("accept")
            port = int(giver.do("listen L")["port"])
            settle(scanner)
        else:
            settle(scanner)
            giver = Actor(prefix)
            actors.append(giver)
            giver.do(f"connect qv-cases-{os.getpid()}")
            receiver.do("accept")
            port = int(giver.do("listen L")["port"])
        giver.do("send L")
        giver.do("exit")
        giver.process.wait()
        # In flight across passes: listed without a process, as ss lists it.
        n, _ = until_named(scanner, prefix, port)
        if n != 1:
            raise RuntimeError(f"in flight: named after {n} passes")
        for _ in range(passes_in_flight - 1):
            scanner.pass_()
        receiver.do("recv L")
        if same_count:
            receiver.do("closeconn")
        return port
    return body


def case_swap(scanner, prefix, actors):
    a = Actor(prefix)
    actors.append(a)
    a.do("listen L1")
    settle(scanner)
    port = int(a.do("listen L2")["port"])
    a.do("dup2 L2 L1")
    a.do("close L2")
    return port


def case_dup(scanner, prefix, actors):
    a = Actor(prefix)
    actors.append(a)
    port = int(a.do("listen L")["port"])
    settle(scanner)
    a.do("dup L L2")
    return port


def case_dup2_over(scanner, prefix, actors):
    a = Actor(prefix)
    actors.append(a)
    port = int(a.do("listen L")["port"])
    a.do("open X")
    settle(scanner)
    a.do("dup2 L X")
    return port


def case_fork(scanner, prefix, actors):
    a = Actor(prefix)
    actors.append(a)
    port = int(a.do("listen L")["port"])
    settle(scanner)
    a.do("fork")
    return port


def case_exec(scanner, prefix, actors):
    a = Actor(prefix)
    actors.append(a)
    a.do("listen L")
    settle(scanner)
    a.do("exec")
    return int(a.do("listen L2")["port"])


def case_thread(scanner, prefix, actors):
    a = Actor(prefix)
    actors.append(a)
    a.do("listen L")
    settle(scanner)
    return int(a.do("thread-listen T")["port"])


def case_pid_reuse(scanner, prefix, actors):
    a = Actor(prefix)
    actors.append(a)
    a.do("listen L")
    a.do("open X")
    settle(scanner)
    pid = a.pid
    a.do("exit")
    a.process.wait()
    with open("/proc/sys/kernel/ns_last_pid", "w") as f:
        f.write(str(pid - 1))
    b = Actor(prefix)
    actors.append(b)
    if b.pid != pid:
        raise RuntimeError(f"pid {pid} not given again ({b.pid})")
    port = int(b.do("listen L")["port"])
    return port


CASES = [
    ("hand-off, the giver closes its copy", "next", case_handoff(True, False)),
    ("hand-off, kept by both", "next", case_handoff(False, False)),
    ("hand-off, the giver closes, the receiver at an unchanged count", "next", case_handoff(True, True)),
    ("hand-off, kept by both, the receiver at an unchanged count", "walk", case_handoff(False, True)),
    ("in flight, received at a higher count", "next", case_flight(False, False)),
    ("in flight across one pass, received closing the connection it came over", "next",
     case_flight(False, True, 1)),
    ("in flight across two passes, received closing the connection it came over", "walk",
     case_flight(False, True, 2)),
    ("born in flight, received at a higher count", "next", case_flight(True, False)),
    ("born in flight, across one pass, received closing the connection it came over", "next",
     case_flight(True, True, 1)),
    ("born in flight, across two passes, received closing the connection it came over", "walk",
     case_flight(True, True, 2)),
    ("swap: another listener onto the same descriptor (dup2)", "next", case_swap),
    ("dup: the listener under a further descriptor", "next", case_dup),
    ("dup2: the listener over another open descriptor (count unchanged)", "walk", case_dup2_over),
    ("fork: a child inherits the listener", "next", case_fork),
    ("exec: the new program opens a listener", "next", case_exec),
    ("thread: a second thread opens a listener", "next", case_thread),
    ("pid reuse: an ended holder's pid given to a new listener", "next", case_pid_reuse),
]


def run_case(body, tool, withheld, prefix):
    scanner = Scanner(tool, withheld, prefix)
    actors = []
    try:
        scanner.pass_()
        port = body(scanner, prefix, actors)
        n, want = until_named(scanner, prefix, port)
        return n, want
    finally:
        for actor in actors:
            actor.end()
        scanner.end()


def long_handoffs(tool, withheld, prefix, seconds):
    scanner = Scanner(tool, withheld, prefix)
    a, b = connected_pair(prefix, f"long-{os.getpid()}")
    try:
        scanner.pass_()
        named = total = 0
        end = time.monotonic() + seconds
        giver, receiver = a, b
        while time.monotonic() < end:
            port = int(giver.do("listen L")["port"])
            scanner.pass_()  # seen held by its giver
            time.sleep(1)
            giver.do("send L")
            receiver.do("recv L")
            giver.do("close L")
            want = ss_port(prefix, port)
            held, unheld = scanner.pass_()
            total += 1
            named += scan_view(held, unheld, port) == want
            receiver.do("close L")
            time.sleep(1)
        return f"{named}/{total}"
    finally:
        a.end()
        b.end()
        scanner.end()


def churn(tool, withheld, prefix, seconds):
    scanner = Scanner(tool, withheld, prefix)
    a = Actor(prefix)
    try:
        a.do("churn 1000")
        scanner.pass_()
        own_unheld = differing = passes = 0
        uid = 0 if not prefix else 65534
        end = time.monotonic() + seconds
        next_step = time.monotonic() + 2
        while time.monotonic() < end:
            # The replacement is made while a pass runs.
            scanner.start()
            if time.monotonic() >= next_step:
                a.do("churn-step 25")
                next_step += 2
            held, unheld = scanner.finish()
            passes += 1
            if any(uid in owners for owners in unheld.values()):
                own_unheld += 1
            # Against ss, read after the pass: the two differ only where the
            # process churned in between, which the next pass then names.
            view = ss_view(prefix)
            mine = {port for port, users in view.items() if users != "none" and
                    any(pid == a.pid for pid, _ in users)}
            scanned = {port for port, users in held.items() if any(pid == a.pid for pid, _ in users)}
            differing += mine != scanned
            time.sleep(0.5)
        return f"{own_unheld}/{passes}", f"{differing}/{passes}"
    finally:
        a.end()
        scanner.end()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "Benchmarks", "ListenerPasses"))
    parser.add_argument("--long-seconds", type=float, default=300)
    parser.add_argument("--ways", default="this,withheld")
    parser.add_argument("--accounts", default="root,nobody")
    parser.add_argument("--cases", default="")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("run as root: the namespaces and the ordinary account need it", file=sys.stderr)
        return 2
    if not args.inside:
        return subprocess.run(["unshare", "-n", "-p", "-f", "--mount-proc", sys.executable, os.path.abspath(__file__),
                               "--inside"] + sys.argv[1:]).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # The actors' program and a copy of the tool in a folder of this run that
    # every account may read, wherever the build folder is.
    global ACTOR_PATH
    work = tempfile.mkdtemp(prefix="qv-listener-cases.")
    os.chmod(work, 0o755)
    ACTOR_PATH = os.path.join(work, "actor.py")
    with open(ACTOR_PATH, "w") as out:
        out.write(ACTOR)
    os.chmod(ACTOR_PATH, 0o644)
    tool = os.path.join(work, "ListenerPasses")
    shutil.copy(args.tool, tool)
    os.chmod(tool, 0o755)
    try:
        return run_table(args, tool)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_table(args, tool):
    columns = [(way, account) for way in args.ways.split(",") for account in args.accounts.split(",")]
    wanted = [c for c in args.cases.split(",") if c]
    failed = False
    header = ["case"] + [f"{way} / {account}" for way, account in columns] + ["expected"]
    rows = []
    for name, expected, body in CASES:
        if wanted and not any(w in name for w in wanted):
            continue
        row = [name]
        for way, account in columns:
            prefix = NOBODY if account == "nobody" else []
            try:
                n, _ = run_case(body, tool, way == "withheld", prefix)
                cell = str(n) if n is not None else ">12"
                ok = n == 1 if expected == "next" else n is not None and n <= 10
            except Exception as error:  # a case that could not be set up
                cell, ok = f"error: {error}", False
            failed |= not ok
            row.append(cell + ("" if ok else " !"))
            print(f"  {name} [{way} / {account}]: {cell}", file=sys.stderr, flush=True)
        row.append("next pass" if expected == "next" else "by the next walk (<= 10)")
        rows.append(row)
    if args.long_seconds > 0 and (not wanted or "long" in wanted):
        row = [f"hand-offs every 2 s for {args.long_seconds:.0f} s: named at the next pass"]
        row2 = [f"churn (1,000 listeners, 25 replaced every 2 s) for {args.long_seconds:.0f} s: "
                "passes listing an own listener without a process"]
        row3 = ["churn: passes whose holders differ from ss read just after"]
        for way, account in columns:
            prefix = NOBODY if account == "nobody" else []
            result = long_handoffs(tool, way == "withheld", prefix, args.long_seconds)
            named, total = result.split("/")
            failed |= named != total
            row.append(result)
            own, differ = churn(tool, way == "withheld", prefix, args.long_seconds)
            failed |= not own.startswith("0/")
            row2.append(own)
            row3.append(differ)
            print(f"  long [{way} / {account}]: {result}, churn {own}, {differ}", file=sys.stderr, flush=True)
        rows += [row + ["all"], row2 + ["0"], row3 + ["(not a target)"]]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
