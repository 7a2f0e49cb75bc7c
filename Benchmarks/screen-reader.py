#!/usr/bin/python3
"""The program with the desktop's real screen reader: what Orca says, and when.

    unshare --net --pid --fork --mount-proc --kill-child \\
        screen-reader.py PROGRAM ENGINE_STUB WORK [--listeners N]
                         [--containers C] [--history-lines L] [--idle S]
                         [--member SUITE_MEMBER] [--user ACCOUNT]
                         [--only lists,stepper,popover,menus,notice,idle,
                                 popoverquiet,suitepopover,sheetkeys,sheetbounce,
                                 history,tabs]

Run by Benchmarks/screen-reader.sh, which makes the namespaces and WORK.
Everything here runs in them and is ended with them: a private /run (no
container engine of the machine's), N listeners on 127.0.0.1 (default
1,000) of which a tenth are replaced every 2 s (never one the keyboard is
on), the stand-in engine with C containers (default 1,000), a History of L
lines (default 30,000: distinct port and program pairs, written as day
files in the program's own temporary data folder), one agent session
("cursor-agent") holding 1.5 GB, an Xvfb screen with trayer as its tray, a
private session bus with its accessibility bus, Orca headless with its
speech in its debug log (with no speech server it still logs what it would
say), an AT-SPI listener on every object event, and the program with
assistive technology on, in folders of its own under WORK.

Driven with xdotool as a keyboard user would, it reports:
  - per tab (Ports and Containers first, History last of all, as a reader
    slow over a big list holds up what it says after): the time from the Tab that enters
    the list to Orca's first speech, what Orca said, and the same for a
    second entry (Shift+Tab out, Tab back);
  - a Settings stepper: the role and value AT-SPI gives it, and what Orca
    says on Tab to it and on Up (the storage stepper) and Page Down (the
    memory stepper, three times: 4 GB to 1 GB);
  - a notice with a detail: a container stop that the stand-in engine
    refuses, and what Orca says when the notice opens and on each Tab;
  - the keyboard on a row's "Stop…" at the top of Ports, in the middle and
    after End: the events in S seconds without a key (default 60) by type,
    the focus events, and whether the focus stayed on that button;
  - the popover opened from the tray icon with a runaway session: what Orca
    says when it opens and on each Tab;
  - Return on Export and on the Menu button (reached by Tab): the focus
    event and what Orca says, and whether one more Return runs the menu's
    first line (the save panel, the Settings window); then a second runaway
    session of the run's own (a python "aider" holding 1.5 GB) whose line
    has the keyboard in the popover ends: where the keyboard goes and what
    Orca says;
  - from every tab to every tab by Right or Left on the tab picker (each
    list filled: 1,000 listeners, 1,000 containers, the History of L lines):
    the time from the last key to Orca's speech of the tab chosen, and what
    it said meanwhile.
  - the program's popover opened five times over a busy Ports tab whose
    keyboard is on a row's "Stop…": where each opening starts and what Orca
    says, and everything Orca says in 30 s with the popover open;
  - the suite's popover (a second member of the suite, SUITE_MEMBER, joins):
    opened five times, where each opening starts and what Orca says; then
    its pickers chosen by keyboard ten times (Alt+Down, Down or Up, Return or
    Space): whether the choice was made, and whether Orca spoke it;
  - the first Escape and the first Return on each sheet, ten tries each:
    whether that first key acted. The listener's stop is tried on a listener
    of the run's own (a separate process on port 2000 and up that logs its
    SIGTERM; a fresh one for each Return), opened from its row with Home, Tab
    and Space; then a container's stop, each stop's notice, and the clean-up
    sheet for the stopped containers (whose Return must remove nothing).
  - a second Return early on a container stop's sheet, ten tries: the sheet
    opened by Return on the row's "Stop…", then one more Return 0.25 to
    0.38 s (spread over the tries) after the X server mapped the sheet's
    window: whether that Return sent the stop (the stand-in engine logs each
    request other than a read to WORK/engine-requests.log).

Orca's debug log, the program's output and the report stay in WORK.
"""

import argparse
import collections
import datetime
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "QuorvelVardle", "Desktop", "Fixtures"))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402
import listener_stand_in  # noqa: E402


def keys_table():
    """The keys table's check, for its reading of the X server's own times (`ServerTimes`): loaded when a step
    needs it (its name is a script's, not a module's)."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("keys_table", os.path.join(
        HERE, "..", "Tests", "QuorvelVardle", "Desktop", "Fixtures", "keys-table.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module

TICK = 2.0
STOP = "Stop\u2026"
# The roles a list and its rows have on the accessibility bus.
LIST_ROLES = (atspi_tools.LIST_ROLE,)
ROW_ROLES = (atspi_tools.ROW_ROLE,)


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("stub")
    parser.add_argument("work")
    parser.add_argument("--listeners", type=int, default=1000)
    parser.add_argument("--containers", type=int, default=1000)
    parser.add_argument("--history-lines", type=int, default=30000)
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--member", default="")
    parser.add_argument("--user", default="")
    parser.add_argument("--only", default="lists,stepper,popover,menus,notice,idle,popoverquiet,suitepopover,"
                                          "sheetkeys,sheetbounce,history,tabs")
    parser.add_argument("--inner", action="store_true")
    parser.add_argument("--display", default="")
    parser.add_argument("--control", default="")
    return parser.parse_args()


# ---- Outside: the world the program sees (in the namespaces) ----

def write_history(data_home, lines):
    """`lines` distinct (port, program) pairs over today and the six days
    before, ten to a record, as the program writes its day files."""
    folder = os.path.join(data_home, "Quorvel Vardle", "History")
    os.makedirs(folder, mode=0o700)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    records = (lines + 9) // 10
    by_day = collections.defaultdict(list)
    for record in range(records):
        time_of = now - datetime.timedelta(seconds=(records - record) * (6 * 86400 // max(records, 1)) + 60)
        ports = []
        for slot in range(10):
            index = record * 10 + slot
            if index >= lines:
                break
            ports.append({"exposure": "This Mac only", "port": 1024 + index % 60000,
                          "process": "svc-%d" % (index // 60000 + index % 7)})
        entry = {"ports": ports, "sessions": [], "time": time_of.strftime("%Y-%m-%dT%H:%M:%SZ")}
        local_day = time_of.astimezone().strftime("%Y-%m-%d")
        by_day[local_day].append(json.dumps(entry, sort_keys=True, separators=(",", ":")).replace("/", "\\/"))
    for day, entries in by_day.items():
        path = os.path.join(folder, day + ".jsonl")
        with open(path, "w") as out:
            out.write("\n".join(entries) + "\n")
        os.chmod(path, 0o600)


def start_screen(work):
    """Xvfb with trayer as its tray along the top edge; the display and the
    processes. The screen started here never touches another's socket or
    lock (start_xvfb's nolock)."""
    for _ in range(3):  # now and then Xvfb fails to hand its number over; another start does
        display, xvfb = atspi_tools.start_xvfb(log=os.path.join(work, "xvfb.log"), nolock=True)
        if display:
            break
    else:
        raise SystemExit("Xvfb did not start (see %s/xvfb.log)" % work)
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                             "--height", "24", "--transparent", "false"], env=dict(os.environ, DISPLAY=display),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if subprocess.run(["xdotool", "search", "--classname", "trayer"], env=dict(os.environ, DISPLAY=display),
                          capture_output=True).returncode == 0:
            break
        time.sleep(0.3)
    return display, [xvfb, tray]


def outer(options):
    work = os.path.abspath(options.work)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "qv-run", "/run"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    folders = atspi_tools.make_folders(os.path.join(work, "program"), ("engine", "bin"))
    display, started = start_screen(work)
    control = os.path.join(folders["tmp"], "churn.sock")
    churn = atspi_tools.ListenerChurn(options.listeners, control, seed=57, tick=TICK)
    try:
        write_history(folders["data"], options.history_lines)
        engine_socket = os.path.join(folders["engine"], "docker.sock")
        engine = subprocess.Popen(["/usr/bin/python3", options.stub, engine_socket, "--containers",
                                   str(options.containers), "--max-seconds", "3600",
                                   "--requests", os.path.join(work, "engine-requests.log")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started.append(engine)
        if engine.stdout.readline().strip() != "ready":
            raise SystemExit("the stand-in engine did not start")
        # An agent session over a threshold of 1 GB (the memory stepper is
        # brought down to it): a copy of python3 named as the agent, holding
        # 1.5 GB it has written.
        agent = os.path.join(folders["bin"], "cursor-agent")
        shutil.copy(sys.executable, agent)
        started.append(subprocess.Popen([agent, "-c", "import time\nheld = b'\\x01' * 1_500_000_000\n"
                                         "time.sleep(3600)"]))
        env = atspi_tools.program_environment(folders, display, {"DOCKER_HOST": "unix://" + engine_socket})
        as_user = []
        if options.user:
            # An ordinary account: the work folder (the program's home, Orca's
            # settings, the report) is its own, and it may reach the sockets
            # of the stand-in engine and of the churn's control.
            account = pwd.getpwnam(options.user)
            for folder, _, files in os.walk(work):
                os.chown(folder, account.pw_uid, account.pw_gid)
                for name in files:
                    os.chown(os.path.join(folder, name), account.pw_uid, account.pw_gid)
            for path in (engine_socket, control):
                os.chmod(path, 0o666)
            as_user = ["setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid, "--clear-groups",
                       "--"]
        inner_arguments = [options.program, options.stub, work, "--inner", "--display", display, "--control",
                           control, "--idle", str(options.idle), "--listeners", str(options.listeners),
                           "--containers", str(options.containers), "--history-lines", str(options.history_lines),
                           "--only", options.only, "--member", options.member]
        code = subprocess.run(as_user + ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] +
                              inner_arguments, env=env, cwd=folders["tmp"]).returncode
    finally:
        atspi_tools.stop_all(started)
        churn.stop()
    sys.exit(code)


# ---- Inside: Orca, the listener and the keyboard (on the private buses) ----

pyatspi = None
GLib = None
events = []  # (monotonic time, type, role, name, source)
KEY_ECHOES = {"tab", "left tab", "shift", "up", "down", "page up", "page down", "end", "home", "space", "return",
              "escape", "control", "comma"}


def pump(seconds):
    atspi_tools.pump(GLib, seconds)


def on_event(event):
    events.append(atspi_tools.event_record(event))


def fail(message):
    raise RuntimeError(message)


def wait_until(predicate, seconds, what):
    return atspi_tools.wait_until(predicate, seconds, what, fail, pause=pump)


def key(*names, wait=0.3):
    subprocess.run(["xdotool", "key", "--delay", "80"] + list(names), check=True)
    pump(wait)


children = atspi_tools.children


def descendants(node, depth=0, showing_only=True):
    if node is None or depth > 30:
        return
    if showing_only and depth > 0 and not atspi_tools.has(node, pyatspi.STATE_SHOWING):
        return
    yield node
    try:
        role = node.getRoleName()
    except Exception:
        return
    if role in ("list", "table", "tree table") and node.childCount > 60:
        return
    for child in children(node):
        yield from descendants(child, depth + 1, showing_only)


class OrcaLog:
    """What Orca said, read from its debug log: (wall time, text) pairs."""

    # (Speech with a voice of its own ends in its voice in brackets.)
    PATTERN = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*?)'\s*(?:\[?\{[^{}]*\}\]?)?$")

    def __init__(self, path):
        self.path = path
        # Orca's log gives the time of day only: times here are seconds from
        # the midnight before the run, so a run past midnight counts on.
        self.midnight = datetime.datetime.combine(datetime.date.today(), datetime.time())
        self.opened = self.now()

    def speech(self):
        said = []
        try:
            lines = open(self.path, errors="replace").read().splitlines()
        except OSError:
            return said
        day, last = 0.0, self.opened
        for line in lines:
            match = self.PATTERN.match(line)
            if match:
                hours, minutes, seconds, text = match.groups()
                when = day + int(hours) * 3600 + int(minutes) * 60 + float(seconds)
                if when < last - 12 * 3600:  # past midnight
                    day += 24 * 3600
                    when += 24 * 3600
                said.append((when, text))
                last = when
        return said

    def now(self):
        return (datetime.datetime.now() - self.midnight).total_seconds()

    def since(self, start, echoes=False):
        return [(when, text) for when, text in self.speech()
                if when >= start and (echoes or text.strip().lower() not in KEY_ECHOES)]

    def first_since(self, start, seconds):
        """Orca's first speech (key echoes aside) after start, waiting up to
        seconds for it: (delay, text) or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            said = self.since(start)
            if said:
                return said[0][0] - start, said[0][1]
            pump(0.05)
        return None

    def settle(self, quiet=1.5, seconds=60):
        """Waits until Orca has said nothing for `quiet` seconds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            said = self.speech()
            if not said or self.now() - said[-1][0] >= quiet:
                return
            pump(0.2)


def quote(texts):
    return " | ".join("\u201c%s\u201d" % text for text in texts) if texts else "(nothing)"


class Run:
    def __init__(self, options, orca_log, report):
        self.options = options
        self.orca = orca_log
        self.report = report

    def say(self, line=""):
        print(line, flush=True)
        self.report.write(line + "\n")
        self.report.flush()

    # -- the program's objects --

    def main_window(self):
        for child in children(self.app):
            if any(node.name == "Export" for node in descendants(child)):
                return child
        return None

    def picker(self, tab):
        for node in descendants(self.window):
            if node.name == tab and node.getRoleName() == "page tab":
                return node
        return None

    def click(self, node):
        x, y, w, h = atspi_tools.extents(pyatspi, node)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
        pump(0.5)

    def choose(self, tab):
        """Clicks the tab's segment of the picker, and waits until Orca has
        said so: by then it has dealt with the events that came before."""
        start = self.orca.now()
        segment = wait_until(lambda: self.picker(tab), 30, "the %s tab" % tab)
        # A click on the segment that already has the focus moves nothing,
        # and Orca has nothing new to say.
        if atspi_tools.has(segment, pyatspi.STATE_FOCUSED) and atspi_tools.has(segment, pyatspi.STATE_SELECTED):
            self.orca.settle()
            return
        self.click(segment)
        wait_until(lambda: atspi_tools.has(self.picker(tab), pyatspi.STATE_SELECTED), 10, "the %s tab chosen" % tab)
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline and not any(text.startswith(tab + " page tab")
                                                      for _, text in self.orca.since(start)):
            pump(0.2)
        self.orca.settle()

    def last_focus(self, since):
        found = [event for event in events if event[0] >= since and event[1] == "object:state-changed:focused"]
        return found[-1] if found else None

    def press(self, name, seconds=30, focus_seconds=5):
        """Presses a key; the focus event it brought (or None) and what Orca
        said after it until it was quiet, key echoes aside."""
        since, start = time.monotonic(), self.orca.now()
        key(name, wait=0.1)
        atspi_tools.wait_until(lambda: self.last_focus(since), focus_seconds, "", give_up=lambda _: None, pause=pump)
        first = self.orca.first_since(start, seconds)
        self.orca.settle(1.0)
        return self.last_focus(since), first, [text for _, text in self.orca.since(start)]

    # -- 1. entering the lists --

    def enter_list(self, tab, wanted_rows):
        self.choose(tab)
        lists = lambda: [node for node in descendants(self.window)  # noqa: E731
                         if node.getRoleName() in LIST_ROLES and node.childCount >= wanted_rows]
        wait_until(lists, 180, "the %s list with %d items" % (tab, wanted_rows))
        count = lists()[0].childCount
        self.orca.settle()
        for _ in range(12):
            self.orca.settle(2.0)
            landed, first, said = self.timed_tab("Tab")
            if landed[2] in LIST_ROLES + ROW_ROLES:
                self.say("%s (%d items): Tab into the list: focus event after %.2f s on %s %r; Orca's first speech "
                         "after %s: %s" % (tab, count, landed[0], landed[2], landed[3][:80],
                                           "%.2f s" % first[0] if first else "nothing in 180 s", quote(said)))
                # Out and back in.
                self.timed_tab("shift+Tab")
                self.orca.settle(2.0)
                landed, first, said = self.timed_tab("Tab")
                self.say("%s: Shift+Tab, then Tab back into the list: focus event on %s %r; Orca's first speech "
                         "after %s: %s" % (tab, landed[2], landed[3][:80],
                                           "%.2f s" % first[0] if first else "nothing in 180 s", quote(said)))
                return
        self.say("%s: Tab never reached the list" % tab)

    def timed_tab(self, name):
        """Presses a key: the focus event it brought (its time counted from
        the key), Orca's first speech after it as (delay, text) and all it
        said until it was quiet, key echoes aside."""
        since, start = time.monotonic(), self.orca.now()
        key(name, wait=0.05)
        landed = wait_until(lambda: self.last_focus(since), 120, "a focus event after " + name)
        first = self.orca.first_since(start, 180)
        self.orca.settle(1.5, 180)
        return (landed[0] - since,) + landed[1:], first, [text for _, text in self.orca.since(start)]

    # -- 2. a Settings stepper --

    def stepper(self):
        key("ctrl+comma", wait=1.0)
        settings = wait_until(lambda: next((child for child in children(self.app) if child.name == "Settings" and
                                            atspi_tools.has(child, pyatspi.STATE_ACTIVE)), None), 20,
                              "the Settings window")
        self.orca.settle()
        for wanted, keys in (("Container storage threshold", ["Up"]), ("Flag a session over", ["Next"] * 3)):
            reached = None
            for _ in range(10):
                event, first, said = self.press("Tab")
                if event and event[3].startswith(wanted):
                    reached = (event, said)
                    break
            if reached is None:
                self.say("Settings: Tab never reached %r" % wanted)
                continue
            node = reached[0][4]
            facts = "%s %r" % (node.getRoleName(), node.name)
            try:
                value = node.queryValue()
                facts += "; value %g (minimum %g, maximum %g, step %g)" % (
                    value.currentValue, value.minimumValue, value.maximumValue, value.minimumIncrement)
            except Exception:
                facts += "; no value"
            self.say("Settings: Tab to the stepper: AT-SPI: %s; Orca: %s" % (facts, quote(reached[1])))
            for name in keys:
                _, _, said = self.press(name, 5)
                value_now = ""
                try:
                    value_now = " (value now %g)" % node.queryValue().currentValue
                except Exception:
                    pass
                self.say("Settings: %s on the stepper%s: Orca: %s" % ({"Next": "Page Down"}.get(name, name),
                                                                      value_now, quote(said)))
        key("Escape", wait=1.0)
        wait_until(lambda: not atspi_tools.has(settings, pyatspi.STATE_SHOWING), 10, "Settings to close")
        self.orca.settle()

    # -- 3. a notice with a detail --

    def notice(self):
        self.choose("Containers")
        for _ in range(12):
            event, _, _ = self.press("Tab")
            if event and event[2] == "push button" and event[3] == STOP:
                break
        else:
            self.say("Notice: Tab never reached a container's %s" % STOP)
            return
        start = self.orca.now()
        key("space", wait=0.1)
        self.orca.first_since(start, 30)
        self.orca.settle(2.5)
        self.say("Notice: the stop sheet opens: Orca: %s" % quote([text for _, text in self.orca.since(start)]))
        for _ in range(6):
            focused = self.last_focus(0)
            if focused and focused[2] == "push button" and focused[3] not in ("Cancel", STOP):
                break
            self.press("Tab")
        focused = self.last_focus(0)
        start = self.orca.now()
        key("space", wait=0.1)
        dialog = wait_until(lambda: next((child for child in children(self.app)
                                          if atspi_tools.has(child, pyatspi.STATE_SHOWING) and
                                          any(node.name == "OK" for node in descendants(child))), None), 60,
                            "the notice")
        # From the notice's showing on, what Orca says of it.
        start = self.orca.now()
        wait_until(lambda: any(dialog.name in text for _, text in self.orca.since(start - 1.0)), 30,
                   "Orca to speak of the notice")
        self.orca.settle(2.5)
        start = min([when for when, text in self.orca.since(start - 1.0) if dialog.name in text] + [start])
        self.say("Notice: %r pressed; the notice opens (AT-SPI: %s %r, description %r): Orca: %s" %
                 (focused[3] if focused else "?", dialog.getRoleName(), dialog.name, dialog.description,
                  quote([text for _, text in self.orca.since(start)])))
        for _ in range(4):
            event, _, said = self.press("Tab")
            self.say("Notice: Tab: focus on %s: Orca: %s" % ("%s %r" % (event[2], event[3][:60]) if event else "nothing",
                                                           quote(said)))
            if event and event[3] == "OK":
                break
        key("Escape", wait=1.0)
        self.orca.settle()

    # -- 4. idle with the keyboard on a row's button --

    def ask(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.connect(self.options.control)
            connection.sendall((line + "\n").encode())
            return connection.makefile().readline().strip()

    def keep(self, row_name):
        """Tells the churn to keep the listener of a row (by its name, which
        starts with the port) open."""
        open_ports = set(int(port) for port in self.ask("ports").split(",") if port)
        kept = [int(number) for number in re.findall(r"\d+", row_name or "") if int(number) in open_ports]
        if kept:
            self.ask("keep " + " ".join(map(str, kept)))

    def to_button(self, moves):
        """From the Ports list (the keyboard on it), keys `moves`, then Tab
        to the current row's button; the button. The current row's listener
        is kept open from the moment the row is current."""
        since = time.monotonic()
        for name in moves:
            key(name, wait=0.15)
        pump(1.0)
        current = self.last_focus(since if moves else 0)
        if current and current[2] in ROW_ROLES:
            self.keep(current[3])
        event, _, _ = self.press("Tab", focus_seconds=30)
        if not event or event[2] != "push button":
            self.say("(Tab from the current row %r focused %s)" % (current[3][:40] if current else None,
                                                                  "%s %r" % (event[2], event[3][:40]) if event else
                                                                  "nothing"))
            return None
        return event

    def idle(self, where, moves):
        # From the picker into the list, the keyboard on its first row.
        self.choose("Ports")
        for _ in range(12):
            event, _, _ = self.press("Tab", 120)
            if event and event[2] in LIST_ROLES + ROW_ROLES:
                break
        else:
            self.say("Idle (%s): Tab never reached the Ports list" % where)
            return
        event = self.to_button(moves)
        if event is None:
            self.say("Idle (%s): Tab did not reach a row's button" % where)
            return
        button = event[4]
        row = button.parent
        row_name = row.name if row is not None else ""
        self.keep(row_name)
        self.orca.settle(3.0)
        since, start = time.monotonic(), self.orca.now()
        pump(self.options.idle)
        heard = [each for each in events if each[0] >= since]
        kinds = collections.Counter(each[1] for each in heard)
        gone = sum(1 for each in heard if each[2] == "(gone)")
        focus = [(each[2], each[3][:50]) for each in heard if each[1] == "object:state-changed:focused"]
        stayed = atspi_tools.has(button, pyatspi.STATE_FOCUSED)
        self.say("Idle %d s, the keyboard on %s %r of %r (%s): %d events (%s); %d on objects gone; %d focus events%s; "
                 "focus stayed on that button: %s; Orca said: %s" %
                 (self.options.idle, event[2], event[3], row_name[:60], where, len(heard),
                  ", ".join("%s x%d" % pair for pair in kinds.most_common()), gone, len(focus),
                  " %r" % focus if focus else "", "yes" if stayed else "no",
                  quote([text for _, text in self.orca.since(start)])))

    def idles(self):
        self.idle("top", [])
        self.idle("middle", ["Next"] * (self.options.listeners // 30))
        self.idle("after End", ["End"])

    # -- 5. the popover --

    def popover(self):
        # The session over the threshold set in Settings: a refresh or two.
        pump(12.0)
        icons = self.tray_icons()
        if not icons:
            self.say("Popover: no tray icon")
            return
        icon = icons[0]
        since, start = time.monotonic(), self.orca.now()
        subprocess.run(["xdotool", "mousemove", str(int(icon["X"]) + int(icon["WIDTH"]) // 2),
                        str(int(icon["Y"]) + int(icon["HEIGHT"]) // 2), "click", "1"], check=True)
        self.orca.first_since(start, 20)
        self.orca.settle(2.0)
        landed = self.last_focus(since)
        self.say("Popover opens: first focus %s; Orca: %s" % ("%s %r" % (landed[2], landed[3]) if landed else "none",
                                                               quote([text for _, text in self.orca.since(start)])))
        # Tab round the popover once.
        passed = []
        for _ in range(8):
            event, _, said = self.press("Tab")
            if event is not None and (event[2], event[3]) in passed:
                break
            self.say("Popover: Tab: focus on %s: Orca: %s" % ("%s %r" % (event[2], event[3]) if event else "nothing",
                                                            quote(said)))
            if event is None:
                break
            passed.append((event[2], event[3]))
        key("Escape", wait=1.0)

    # -- 5a. menus by keyboard, and a runaway line going under the keyboard --

    def tab_to(self, role, name, tries=14):
        """Tab until the focus event names `name` (by its start) on `role`:
        the event, or None."""
        for _ in range(tries):
            event, _, _ = self.press("Tab", 10, focus_seconds=3)
            if event and event[2] == role and (event[3] or "").startswith(name):
                return event
        return None

    def window_named(self, name):
        return next((child for child in children(self.app) if child.name == name and
                     atspi_tools.has(child, pyatspi.STATE_SHOWING)), None)

    def menu_by_keyboard(self, button, runs):
        """The keyboard on `button` (Tab from the tab picker), then Return:
        the focus event and Orca's speech; then one more Return: whether it
        ran the menu's first line (`runs`: the window that line opens)."""
        self.choose("Ports")
        if self.tab_to("push button", button) is None:
            self.say("Menus: Tab never reached %r" % button)
            return
        self.orca.settle(1.5)
        event, first, said = self.press("Return", 5, focus_seconds=3)
        current = "%s %r" % (event[2], event[3]) if event else "no focus event"
        self.say("Menus: Return on %r: %s; Orca's first speech %s: %s" % (
            button, current, "after %.2f s" % first[0] if first else "none in 5 s", quote(said)))
        since = time.monotonic()
        key("Return", wait=0.1)
        shown = atspi_tools.wait_until(lambda: self.window_named(runs), 5, "", give_up=lambda _: None, pause=pump)
        self.say("Menus: one more Return on %r: %s" % (
            button, "ran its first line (%r shows after %.2f s)" % (runs, time.monotonic() - since) if shown
            else "did not run its first line (no %r window in 5 s)" % runs))
        self.orca.settle(1.5)
        # Closed again: the window (or, where the menu stayed open, the menu).
        key("Escape", wait=1.0)
        if not shown:
            key("Escape", wait=0.5)
        atspi_tools.wait_until(lambda: self.window_named(runs) is None, 10, "", give_up=lambda _: None, pause=pump)
        self.orca.settle(1.5)

    def runaway_going(self):
        """A runaway session of the run's own (a python "aider" holding
        1.5 GB, over the 1 GB the stepper set) beside the other one; the
        popover opened from the tray, the keyboard on its line (Tab), then the
        session ends: where the keyboard goes and what Orca says."""
        holder = subprocess.Popen([sys.executable, "-c", "import time\nheld = b'\\x02' * 1_500_000_000\n"
                                   "time.sleep(3600)", "aider"], stdin=subprocess.DEVNULL)
        try:
            line = None
            deadline = time.monotonic() + 90
            while line is None and time.monotonic() < deadline:
                popover, _, _ = self.open_popover("Quorvel Vardle menu")
                if popover is None:
                    self.say("Runaway line: the popover did not open")
                    return
                line = self.tab_to("notification", "Aider in ", tries=6)
                if line is None:
                    key("Escape", wait=1.0)
                    pump(3.0)
            if line is None:
                self.say("Runaway line: the session's line never came in 90 s")
                return
            self.orca.settle(1.5)
            since, start = time.monotonic(), self.orca.now()
            holder.terminate()
            holder.wait(10)
            moved = atspi_tools.wait_until(lambda: self.last_focus(since), 30, "", give_up=lambda _: None, pause=pump)
            first = self.orca.first_since(start, 10)
            self.orca.settle(1.5)
            self.say("Runaway line: the keyboard on %r, its session ends: focus %s%s; Orca's first speech %s: %s" % (
                line[3], "on %s %r" % (moved[2], moved[3]) if moved else "event: none in 30 s",
                " after %.2f s" % (moved[0] - since) if moved else "",
                "after %.2f s" % (first[0]) if first else "none in 10 s",
                quote([text for _, text in self.orca.since(start)])))
            key("Escape", wait=1.0)
            self.orca.settle(1.5)
        finally:
            if holder.poll() is None:
                holder.terminate()
                holder.wait(10)

    def menus(self):
        self.menu_by_keyboard("Export", "Export")
        self.menu_by_keyboard("Menu", "Settings")
        self.runaway_going()

    # -- 5b. the popovers: where they start, what Orca says over a busy window --

    def tray_icons(self):
        return atspi_tools.tray_icons(os.path.basename(self.options.program))

    def popover_window(self, title):
        """The popover shown, named `title` (or, by a build that named it as
        the main window, the program's name)."""
        return next((child for child in children(self.app) if child != self.window and
                     (child.name == title or title.startswith(child.name + " ")) and
                     atspi_tools.has(child, pyatspi.STATE_SHOWING)), None)

    def open_popover(self, title):
        """Clicks the one tray icon: the popover (or None), the first focus
        event after the click and what Orca said until it was quiet."""
        icons = self.tray_icons()
        if len(icons) != 1:
            self.say("%s: %d tray icons" % (title, len(icons)))
            return None, None, []
        since, start = time.monotonic(), self.orca.now()
        subprocess.run(["xdotool", "mousemove", str(int(icons[0]["X"]) + int(icons[0]["WIDTH"]) // 2),
                        str(int(icons[0]["Y"]) + int(icons[0]["HEIGHT"]) // 2), "click", "1"], check=True)
        popover = atspi_tools.wait_until(lambda: self.popover_window(title), 20, "", give_up=lambda _: None,
                                         pause=pump)
        self.orca.first_since(start, 20)
        self.orca.settle(2.0)
        landed = [event for event in events if event[0] >= since and event[1] == "object:state-changed:focused"]
        return popover, landed[0] if landed else None, [text for _, text in self.orca.since(start)]

    def openings(self, title, times=5):
        """Opens the popover `times` times, each closed with Escape from
        another control: where each starts and what Orca says."""
        starts = []
        for opening in range(times):
            popover, landed, said = self.open_popover(title)
            start = "%s %r" % (landed[2], landed[3]) if landed else "nothing"
            starts.append(start)
            main_active = atspi_tools.has(self.window, pyatspi.STATE_ACTIVE)
            self.say("%s, opening %d: keyboard on %s; main window ACTIVE %s; Orca: %s" % (
                title, opening + 1, start, "yes" if main_active else "no", quote(said)))
            if popover is None:
                return starts
            for _ in range(opening):
                key("Tab", wait=0.5)
            key("Escape", wait=1.0)
            self.orca.settle(1.5)
        self.say("%s: %d of %d openings started on the first opening's control (%s)" % (
            title, sum(1 for start in starts if start == starts[0]), len(starts), starts[0]))
        return starts

    def keyboard_on_ports_row(self, row_will_do=False):
        """The keyboard on a row's "Stop…" in the middle of the busy Ports
        list (its listener kept open): the focus event, or None. With
        row_will_do, where the row has no such button (another account's
        listener), the keyboard on the row itself."""
        self.choose("Ports")
        for _ in range(12):
            event, _, _ = self.press("Tab", 120)
            if event and event[2] in LIST_ROLES + ROW_ROLES:
                break
        button = self.to_button(["Next"] * (self.options.listeners // 30))
        if button is None and row_will_do:
            button, _, _ = self.press("shift+Tab", 120)
            if button is None or button[2] not in ROW_ROLES:
                return None
        if button is not None:
            self.keep(button[4].parent.name if button[2] not in ROW_ROLES and button[4].parent is not None
                      else button[3])
            self.orca.settle(3.0)
        return button

    def popover_quiet(self, seconds=30.0):
        """The keyboard on a busy Ports row's "Stop…", then the program's
        popover: its openings, then open `seconds` s: what Orca says."""
        button = self.keyboard_on_ports_row(row_will_do=True)
        if button is None:
            self.say("Popover over Ports: Tab did not reach a row")
            return
        self.openings("Quorvel Vardle menu")
        popover, landed, said = self.open_popover("Quorvel Vardle menu")
        if popover is None:
            self.say("Popover over Ports: it did not open")
            return
        start = self.orca.now()
        pump(seconds)
        heard = [text for _, text in self.orca.since(start)]
        main_focus = [event for event in events if event[0] >= time.monotonic() - seconds and
                      event[1] == "object:state-changed:focused" and event[4] is not None and
                      self.in_window(event[4], self.window)]
        self.say("Popover over Ports: open %g s with the main window's keyboard on %r: Orca said %d times: %s; focus "
                 "events from the main window: %d" % (seconds, button[3], len(heard), quote(heard), len(main_focus)))
        since, start = time.monotonic(), self.orca.now()
        key("Escape", wait=0.1)
        self.orca.first_since(start, 10)
        self.orca.settle(2.0)
        back = self.last_focus(since)
        self.say("Popover over Ports: Escape: keyboard back on %s; Orca: %s" % (
            "%s %r" % (back[2], back[3]) if back else "nothing", quote([text for _, text in self.orca.since(start)])))
        self.orca.settle(2.0)
        self.escape_closings("Quorvel Vardle menu")

    def main_focus(self, since):
        """The last focus event in the main window since `since`, or None."""
        found = [event for event in events if event[0] >= since and event[1] == "object:state-changed:focused" and
                 self.in_window(event[4], self.window)]
        return found[-1] if found else None

    def row_port(self, node):
        """The open listener's port a row's control (or the row) names, or None."""
        open_ports = set(int(port) for port in self.ask("ports").split(",") if port)
        for _ in range(3):
            try:
                for number in re.findall(r"\d+", node.name or ""):
                    if int(number) in open_ports:
                        return int(number)
                node = node.parent
            except Exception:
                return None
        return None

    def escape_closings(self, title, tries=10, open_seconds=5.0, within=1.0):
        """The popover `title` opened `tries` times over the busy main window,
        each left open `open_seconds` s (a refresh or two beneath it) and
        closed with Escape: whether Orca spoke the keyboard's place in the main
        window (the name of the control the focus event after Escape names)
        within `within` s of the key. Every second time the listener of the
        row with the keyboard closes while the popover is open, so that a
        refresh moves the keyboard beneath it."""
        quick, delays = 0, []
        for attempt in range(tries):
            moved = attempt % 2 == 1
            place_before = self.main_focus(0)
            popover, _, _ = self.open_popover(title)
            if popover is None:
                self.say("%s, closing %d: it did not open" % (title, attempt + 1))
                break
            port = self.row_port(place_before[4]) if moved and place_before else None
            if port is not None:
                self.ask("close %d" % port)
            pump(open_seconds)
            self.orca.settle(0.5, 10)
            since, start = time.monotonic(), self.orca.now()
            key("Escape", wait=0.05)
            back = atspi_tools.wait_until(lambda: self.main_focus(since), 10, "", give_up=lambda _: None, pause=pump)
            place = (back[3] or back[2]) if back else None
            spoken = None
            deadline = time.monotonic() + 10
            while place and spoken is None and time.monotonic() < deadline:
                spoken = next((when - start for when, text in self.orca.since(start) if place[:40] in text), None)
                if spoken is None:
                    pump(0.05)
            self.orca.settle(1.5, 20)
            said = [text for _, text in self.orca.since(start)]
            in_time = spoken is not None and spoken <= within
            quick += in_time
            delays.append(spoken)
            self.say("%s, closing %d%s: focus back on %s; its name spoken %s; Orca: %s" % (
                title, attempt + 1, ", its row's listener closed beneath (port %d)" % port if port else "",
                "%s %r" % (back[2], back[3]) if back else "nothing in 10 s",
                "after %.2f s" % spoken if spoken is not None else "not in 10 s", quote(said)))
        told = sorted(delay for delay in delays if delay is not None)
        self.say("%s: after Escape the keyboard's place spoken within %g s %d of %d (delays: %s)" % (
            title, within, quick, tries, ", ".join("%.2f" % delay for delay in told) or "none"))

    @staticmethod
    def in_window(node, window):
        for _ in range(40):
            try:
                if node is None:
                    return False
                if node == window:
                    return True
                node = node.parent
            except Exception:
                return False
        return False

    def suite_popover(self, tries=10):
        """A second member joins the suite; the suite popover opened five
        times, then its pickers chosen by keyboard `tries` times by Return and
        as many by Space; then, the main window's keyboard on a busy Ports
        row, the popover closed with Escape `tries` times (escape_closings)."""
        if not self.options.member:
            self.say("Suite popover: no suite member given (--member)")
            return
        own = [icon["WINDOW"] for icon in self.tray_icons()]
        member = subprocess.Popen([self.options.member, "--app", "lorrin", "--folder",
                                   os.path.join(os.environ["TMPDIR"], "suite"), "--ttl", "5"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        try:
            wait_until(lambda: len(self.tray_icons()) == 1 and [i["WINDOW"] for i in self.tray_icons()] != own, 90,
                       "the suite's icon alone in the tray")
            pump(3.0)
            self.orca.settle()
            self.openings("Quorvel suite")
            popover, _, _ = self.open_popover("Quorvel suite")
            if popover is None:
                self.say("Suite popover: it did not open")
                return
            chosen, spoken = collections.Counter(), collections.Counter()
            for attempt in range(2 * tries):
                slot = (attempt // 2) % 2
                name = "Menu bar value %d" % (slot + 1)
                # The pickers in page order (a build that named them by their
                # choice is measured too).
                combos = [node for node in descendants(popover) if node.getRoleName() == "combo box"]
                combo = combos[slot] if len(combos) > slot else None
                for _ in range(12):
                    focused = self.last_focus(0)
                    if combo is None or (focused and focused[4] == combo):
                        break
                    key("Tab", wait=0.5)
                if combo is None:
                    self.say("Suite popover, try %d: no picker %r" % (attempt + 1, name))
                    continue
                before = self.text_of(combo)
                move = "Down" if (attempt // 4) % 2 == 0 else "Up"
                if move == "Up" and before == "None":  # the first entry: Up would choose what is chosen
                    move = "Down"
                choose = "Return" if attempt % 2 == 0 else "space"
                start = self.orca.now()
                key("alt+Down", wait=1.0)
                self.orca.settle(1.0, 10)
                key(move, wait=0.5)
                self.orca.settle(1.0, 10)
                chose = self.orca.now()
                key(choose, wait=0.5)
                self.orca.first_since(chose, 5)
                self.orca.settle(1.5, 10)
                after = self.text_of(combo)
                expanded = atspi_tools.has(combo, pyatspi.STATE_EXPANDED)
                shown = atspi_tools.has(popover, pyatspi.STATE_SHOWING)
                said = [text for _, text in self.orca.since(chose)]
                made = after not in (None, before) and not expanded and shown
                heard = made and any(after in text for text in said)
                chosen[choose] += made
                spoken[choose] += heard
                self.say("Suite popover, try %d (%s: Alt+Down, %s, %s): %r -> %r; list %s; popover %s; Orca after %s: "
                         "%s" % (attempt + 1, name, move, choose, before, after, "open" if expanded else "closed",
                                 "open" if shown else "closed", choose, quote(said)))
                if not shown:
                    popover, _, _ = self.open_popover("Quorvel suite")
                    if popover is None:
                        break
                elif expanded:
                    key("Escape", wait=1.0)
            for choose in ("Return", "space"):
                self.say("Suite popover: pickers chosen by %s %d of %d, the choice spoken %d of %d" % (
                    choose.capitalize(), chosen[choose], tries, spoken[choose], tries))
            # On the closed picker, Down and Up change the choice at once.
            for move in ("Down", "Up"):
                focused = self.last_focus(0)
                combo = focused[4] if focused and focused[2] == "combo box" else None
                if combo is None:
                    self.say("Suite popover: the keyboard is not on a picker")
                    break
                before = self.text_of(combo)
                start = self.orca.now()
                key(move, wait=0.3)
                self.orca.first_since(start, 5)
                self.orca.settle(1.5, 10)
                after = self.text_of(combo)
                said = [text for _, text in self.orca.since(start)]
                self.say("Suite popover, the closed picker %r, %s: %r -> %r; Orca: %s; the choice spoken: %s" % (
                    focused[3], move, before, after, quote(said),
                    "yes" if after and after != before and any(after in text for text in said) else "no"))
            key("Escape", wait=1.0)
            self.orca.settle(2.0)
            # Escape on the suite's popover over the busy Ports list.
            if self.keyboard_on_ports_row(row_will_do=True) is None:
                self.say("Suite popover over Ports: Tab did not reach a row")
            else:
                self.escape_closings("Quorvel suite")
        finally:
            member.stdin.close()
            member.terminate()
            member.wait(30)
        # The program's own icon comes back once the suite is inactive.
        atspi_tools.wait_until(lambda: len(self.tray_icons()) == 1 and [i["WINDOW"] for i in self.tray_icons()] == own,
                               60, "", give_up=lambda _: None, pause=pump)
        self.orca.settle()

    @staticmethod
    def text_of(node):
        try:
            text = node.queryText()
            return text.getText(0, text.characterCount)
        except Exception:
            try:
                return node.name
            except Exception:
                return None

    # -- 7. from tab to tab --

    def tab_changes(self):
        """Right or Left on the tab picker, from every tab to every tab: the
        keyboard on the picker's chosen tab (a click on it), then as many
        presses as the way takes (at the pace of a quick user, 0.25 s apart);
        the time from the last press to Orca's first words of the tab
        chosen, and all it said from the first press until it was quiet."""
        order = ["Ports", "Containers", "Agents", "History"]
        # Every tab shown once, its list at its rows, before anything counts.
        wanted_rows = {"Ports": self.options.listeners * 9 // 10, "Containers": self.options.containers,
                       "History": self.options.history_lines // 2}
        for tab in order:
            self.choose(tab)
            if tab in wanted_rows:
                lists = lambda: [node for node in descendants(self.window)  # noqa: E731
                                 if node.getRoleName() in LIST_ROLES and node.childCount >= wanted_rows[tab]]
                found = wait_until(lists, 180, "the %s list with %d items" % (tab, wanted_rows[tab]))
                self.say("Tabs: %s shows its list of %d items" % (tab, found[0].childCount))
        pump(3.0)
        self.orca.settle(2.0)
        table = []
        for source in order:
            for target in order:
                if source == target:
                    continue
                self.choose(source)
                self.orca.settle(2.0)
                steps = order.index(target) - order.index(source)
                name = "Right" if steps > 0 else "Left"
                first = self.orca.now()
                for press in range(abs(steps)):
                    if press:
                        pump(0.25)
                    last = self.orca.now()
                    key(name, wait=0.0)
                wanted = target + " page tab"
                deadline = time.monotonic() + 30
                heard = None
                while time.monotonic() < deadline and heard is None:
                    heard = next((when for when, text in self.orca.since(last) if text.startswith(wanted)), None)
                    if heard is None:
                        pump(0.05)
                self.orca.settle(1.5, 60)
                chosen = wait_until(lambda: self.picker(target), 10, "the %s tab" % target)
                selected = atspi_tools.has(chosen, pyatspi.STATE_SELECTED)
                said = [text for _, text in self.orca.since(first)]
                delay = heard - last if heard is not None else None
                table.append((source, target, "%s x%d" % (name, abs(steps)), delay, selected, said))
                self.say("Tabs: %s to %s (%s x%d): %s; Orca: %s" % (
                    source, target, name, abs(steps), "%.2f s" % delay if delay is not None else "not said in 30 s",
                    quote(said)))
        self.say()
        self.say("| from | to | keys | last key to speech of the tab | tab selected |")
        self.say("|---|---|---|---|---|")
        for source, target, keys, delay, selected, _ in table:
            self.say("| %s | %s | %s | %s | %s |" % (source, target, keys, "%.2f s" % delay if delay is not None
                                                       else "none in 30 s", "yes" if selected else "no"))
        delays = [row[3] for row in table if row[3] is not None]
        if delays:
            self.say("Tabs: %d of %d said; slowest %.2f s, median %.2f s" % (
                len(delays), len(table), max(delays), sorted(delays)[len(delays) // 2]))
    # -- 6. the first Escape and the first Return on each sheet --

    def sheet_shown(self):
        """The sheet shown (a window of the program with a Cancel or an OK button), or None."""
        for child in children(self.app):
            if child is None or child == self.window or not atspi_tools.has(child, pyatspi.STATE_SHOWING):
                continue
            if any(node.name in ("Cancel", "OK") and node.getRoleName() == "push button"
                   for node in descendants(child)):
                return child
        return None

    def space_for_sheet(self):
        """Space on the button that has the keyboard: the sheet it opens once Orca is done with it, or None."""
        key("space", wait=0.1)
        sheet = atspi_tools.wait_until(self.sheet_shown, 30, "", give_up=lambda _: None, pause=pump)
        if sheet:
            self.orca.settle(1.0, 20)
        return sheet

    def first_key(self, name):
        """Presses a key on the sheet shown: whether the sheet went after that first press (see press_on)."""
        sheet = self.sheet_shown()
        return sheet is not None and self.press_on(sheet, name)

    def to_stop(self, tab):
        """The keyboard on a row's Stop… in the tab's list: left where it is (where the last sheet gave it back), or
        from the tab, Tab until it is there."""
        focused = self.last_focus(0)
        if self.sheet_tab != tab or not (focused and focused[2] == "push button" and focused[3] == STOP):
            self.sheet_tab = tab
            self.choose(tab)
            for _ in range(12):
                event, _, _ = self.press("Tab", 60)
                if event and event[2] == "push button" and event[3] == STOP:
                    if tab == "Ports":
                        self.keep(event[4].parent.name if event[4].parent is not None else "")
                    break

    def open_sheet(self, tab):
        """From the tab's list, Tab to a row's Stop… and Space: the stop sheet (or the notice that refuses the
        stop), or None."""
        for _ in range(3):
            self.to_stop(tab)
            sheet = self.space_for_sheet()
            if sheet:
                return sheet
        return None

    def start_listener(self, port):
        """A process of this run's own, apart from the driver (whose own stop is refused): a copy of python3 holding
        a listener on 127.0.0.1:port that logs SIGTERM to its log and ends on it."""
        program = os.path.join(self.options.work, "stop-me")
        if not os.path.exists(program):
            shutil.copy(sys.executable, program)
        log = os.path.join(self.options.work, "stop-me.%d.log" % port)
        try:
            child, _ = listener_stand_in.start(log=log, ends=True, port=port, python=program)
        except RuntimeError:
            fail("the listener on %d did not start" % port)
        self.listeners.append(child)
        wait_until(lambda: self.has_row(port), 60, "the row of port %d" % port)
        return child, log

    def has_row(self, port):
        """Whether Ports has the row of the port, shown or scrolled out of sight."""
        return any(node.getRoleName() in ROW_ROLES and node.name.startswith("%d," % port)
                   for node in descendants(self.window, showing_only=False))

    def end_listener(self, child, port):
        """Ends the listener (where a try left it running) and waits until its row has gone, so that the next
        listener's row is the first."""
        if child.poll() is None:
            child.terminate()
            child.wait(10)
        wait_until(lambda: not self.has_row(port), 60, "the row of port %d to go" % port)

    def open_row_sheet(self, port):
        """On the Ports tab: into the list (from the row's Stop… that keeps the keyboard after a sheet, Shift+Tab),
        Home, Tab to the row's Stop…, Space. The sheet, or None."""
        for attempt in range(3):
            focused = self.last_focus(0)
            if attempt == 0 and focused and focused[2] == "push button" and focused[3] == STOP:
                self.press("shift+Tab", 10)
            else:
                self.choose("Ports")
                for _ in range(12):
                    event, _, _ = self.press("Tab", 60)
                    if event and event[2] in LIST_ROLES + ROW_ROLES:
                        break
            key("Home", wait=0.5)
            event, _, _ = self.press("Tab", 60)
            row = event[4].parent.name if event and event[4].parent is not None else ""
            if not (event and event[2] == "push button" and event[3] == STOP and row.startswith("%d," % port)):
                self.say("(Home Tab reached %s on row %r)" % ("%s %r" % (event[2], event[3]) if event else "nothing",
                                                             row[:40]))
                continue
            sheet = self.space_for_sheet()
            if sheet:
                return sheet
        return None

    def gone_after(self, sheet, seconds=3.0):
        def gone():
            try:
                return not atspi_tools.has(sheet, pyatspi.STATE_SHOWING)
            except Exception:  # the window's object went with it
                return True
        return bool(atspi_tools.wait_until(gone, seconds, "", give_up=lambda _: None, pause=pump)), gone

    def press_on(self, sheet, name):
        """Presses a key once on the sheet: whether the sheet went after that first press. A sheet still there is
        then closed with Escape (up to three times), so that the next try starts without it."""
        key(name, wait=0.1)
        went, gone = self.gone_after(sheet)
        for _ in range(3):
            if gone():
                break
            key("Escape", wait=1.0)
        return went

    def listener_sheet_keys(self, tries):
        """A listener's stop sheet, opened from its row by keyboard: the first Escape (the listener must live on),
        and the first Return (a fresh listener each try: its SIGTERM shows the stop was confirmed), then the first
        Return on the "Stopped" notice's OK."""
        port = 2000
        child, log = self.start_listener(port)
        escapes, signalled = [], 0
        for _ in range(tries):
            sheet = self.open_row_sheet(port)
            if not sheet:
                break
            escapes.append(self.press_on(sheet, "Escape"))
            self.orca.settle(1.0, 20)
        signalled = os.path.exists(log) or child.poll() is not None
        self.end_listener(child, port)
        returns, notices, texts = [], [], set()
        for number in range(tries):
            if number:
                self.end_listener(child, port)
            port = 2001 + number
            child, log = self.start_listener(port)
            sheet = self.open_row_sheet(port)
            if not sheet:
                break
            self.press_on(sheet, "Return")
            atspi_tools.wait_until(lambda: os.path.exists(log), 5, "", give_up=lambda _: None, pause=pump)
            returns.append(os.path.exists(log))
            notice = atspi_tools.wait_until(self.sheet_shown, 15, "", give_up=lambda _: None, pause=pump)
            if notice:
                texts.add(notice.name)
                self.orca.settle(1.0, 20)
                notices.append(self.press_on(notice, "Return"))
            self.orca.settle(1.0, 20)
        self.say("Sheets (listener stop, a listener of this run's own): the first Escape closed the sheet %d of %d "
                 "(the listener %s); the first Return confirmed (SIGTERM) %d of %d; the first Return on the notice's "
                 "OK closed it %d of %d (notice %s)" %
                 (sum(escapes), len(escapes), "was signalled" if signalled else "lived on", sum(returns),
                  len(returns), sum(notices), len(notices), ", ".join(repr(text) for text in sorted(texts))))

    def cleanup_button(self):
        return next((node for node in descendants(self.window) if node.getRoleName() == "push button" and
                     re.match(r"Remove \d+ stopped containers?\u2026", node.name)), None)

    def open_cleanup_sheet(self):
        """On the Containers tab: Tab to "Remove N stopped containers…" and Space. The sheet, or None."""
        self.choose("Containers")
        for _ in range(20):
            event, _, _ = self.press("Tab", 60)
            if event and event[2] == "push button" and re.match(r"Remove \d+ stopped", event[3]):
                break
        else:
            return None
        return self.space_for_sheet()

    def cleanup_sheet_keys(self, tries):
        """The clean-up sheet (removing the stopped containers): the first Escape closes it; Return must not
        remove anything (the sheet stays, the button's count stays)."""
        button = wait_until(self.cleanup_button, 60, "a \"Remove N stopped containers\u2026\" button")
        before = button.name
        escapes, kept, stayed = [], [], []
        for _ in range(tries):
            sheet = self.open_cleanup_sheet()
            if not sheet:
                break
            escapes.append(self.press_on(sheet, "Escape"))
            self.orca.settle(1.0, 20)
        for _ in range(tries):
            sheet = self.open_cleanup_sheet()
            if not sheet:
                break
            stayed.append(not self.press_on(sheet, "Return"))
            pump(3.0)  # a removal would show in the button's count by the next refresh
            now = self.cleanup_button()
            kept.append(now is not None and now.name == before)
            self.orca.settle(1.0, 20)
        self.say("Sheets (clean-up, %r): the first Escape closed the sheet %d of %d; on Return the sheet stayed "
                 "%d of %d and nothing was removed %d of %d" %
                 (before, sum(escapes), len(escapes), sum(stayed), len(stayed), sum(kept), len(kept)))

    def sheet_keys(self, tries=10):
        self.sheet_tab = None
        self.listeners = []
        try:
            self.listener_sheet_keys(tries)
        finally:
            for child in self.listeners:
                if child.poll() is None:
                    child.terminate()
                    child.wait(10)
        # The Containers' rows are the stand-in engine's, whose stop is confirmed.
        for tab, what in (("Containers", "container stop"),):
            escapes = []
            for _ in range(tries):
                if not self.open_sheet(tab):
                    break
                escapes.append(self.first_key("Escape"))
                self.orca.settle(1.0, 20)
            returns, notices = [], []
            for _ in range(tries):
                if not self.open_sheet(tab):
                    break
                returns.append(self.first_key("Return"))
                notice = atspi_tools.wait_until(self.sheet_shown, 15, "", give_up=lambda _: None, pause=pump)
                if notice:
                    self.orca.settle(1.0, 20)
                    notices.append(self.first_key("Return"))
                self.orca.settle(1.0, 20)
            self.say("Sheets (%s): the first Escape closed the sheet %d of %d; the first Return confirmed %d of %d; "
                     "the first Return on the notice's OK closed it %d of %d" %
                     (what, sum(escapes), len(escapes), sum(returns), len(returns), sum(notices), len(notices)))
        self.cleanup_sheet_keys(tries)

    # -- 7. a second Return early on a container stop's sheet --

    def stops_sent(self):
        """The stops the stand-in engine was asked for so far (by a container's kill with a signal or its stop)."""
        try:
            with open(os.path.join(self.options.work, "engine-requests.log")) as requests:
                return sum(1 for line in requests if re.match(r"POST /v[\d.]+/containers/[^/ ]+/(kill|stop)\b", line))
        except FileNotFoundError:
            return 0

    def orca_got_key(self, name, made):
        """When Orca got the press of the key made at `made` (wall clock): the first press of that key its debug log
        has from just before then (the log's own stamp of a key is not the X server's), or None."""
        try:
            text = open(self.orca.path, errors="replace").read()
        except OSError:
            return None
        for string, wall in re.findall(r"type=ATSPI_KEY_PRESSED_EVENT\n.*?event_string=\((\w+)\).*?"
                                       r"\n\s+time=([\d.]+)", text, re.S):
            if string == name and float(wall) >= made - 0.05:
                return float(wall)
        return None

    def sheet_bounce(self, tries=10, earliest=250, latest=380):
        """A container's stop sheet opened as a user does, by Return on the row's Stop…, and a second Return
        `earliest` to `latest` ms after the sheet appeared (spread over the tries): whether that second Return sent
        the stop, then the sheet (or the notice of the refused stop) closed with Escape and Orca let settle. Each try
        also says how long after it was made Orca got that Return (the toolkit's accessibility bridge hands a key to
        the program only once the screen reader has had it).

        The sheet appears when the X server maps its window: read on a connection of the run's own (the keys
        table's `ServerTimes`, with no window manager here the sheet's own window), the map stamped with the
        server's time at once; the second Return is made through the server (XTEST) at the server's time, so the
        delay is the server's own, not when this driver or Orca got round to the sheet. The stop sent is the stand-in
        engine's log of a stop request (the container's kill with SIGTERM) from the Return until the try has closed its
        sheet and Orca is quiet."""
        times = keys_table().ServerTimes(os.environ["DISPLAY"])
        self.sheet_tab = None
        rows = []
        try:
            for number in range(tries):
                wanted = earliest + (latest - earliest) * number // max(tries - 1, 1)
                self.to_stop("Containers")
                self.orca.settle(1.0, 20)
                index, stops = len(times.events), self.stops_sent()
                key("Return", wait=0)
                mapped = times.since(index, times.mapped, 30)
                if mapped is None:
                    rows.append((wanted, None, None, None, None))
                    self.sheet_tab = None  # from the tab again
                    continue
                before, after = times.press_at(mapped[1], wanted, "Return")
                made = time.time()
                sent = bool(atspi_tools.wait_until(lambda: self.stops_sent() > stops, 5, "", give_up=lambda _: None,
                                                   pause=pump))
                sheet = atspi_tools.wait_until(self.sheet_shown, 5, "", give_up=lambda _: None, pause=pump)
                rows.append((wanted, before, after, sent, None))
                # The sheet, or the notice of the refused stop, closed; the keyboard back on the row's Stop….
                for _ in range(3):
                    if sheet is None:
                        break
                    self.press_on(sheet, "Escape")
                    sheet = atspi_tools.wait_until(self.sheet_shown, 2, "", give_up=lambda _: None, pause=pump)
                self.orca.settle(1.0, 20)
                # A stop that came later still belongs to this try.
                got = self.orca_got_key("Return", made)
                rows[-1] = rows[-1][:3] + (sent or self.stops_sent() > stops, None if got is None else got - made)
        finally:
            times.close()
        made = [row for row in rows if row[1] is not None]
        self.say("Second Return on the container stop's sheet, after the X map of its window: %s" % "; ".join(
            "%d ms: %s" % (row[0], "no sheet mapped in 30 s" if row[1] is None else
                           "made at %d\u2013%d ms, %s, Orca got it %s" % (
                               row[1], row[2], "sent the stop" if row[3] else "nothing sent",
                               "(not in its log)" if row[4] is None else "%d ms later" % max(0, row[4] * 1000)))
            for row in rows))
        if made:
            self.say("A second Return %.2f\u2013%.2f s after the sheet appeared sent the stop %d of %d" % (
                min(row[1] for row in made) / 1000.0, max(row[2] for row in made) / 1000.0,
                sum(1 for row in made if row[3]), len(made)))

    def go(self, pid):
        self.app = atspi_tools.wait_for_application(pyatspi, pid, 120)
        self.window = wait_until(self.main_window, 120, "the main window")
        for window in subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quorvel Vardle$"],
                                     capture_output=True, text=True, timeout=60).stdout.split():
            subprocess.run(["xdotool", "windowfocus", "--sync", window], timeout=30)
        pump(2.0)
        self.say("Screen reader: Orca %s; %d listeners (a tenth replaced every %g s), %d containers, a History of "
                 "%d lines; load %s" % (orca_version(), self.options.listeners, TICK, self.options.containers,
                                        self.options.history_lines, open("/proc/loadavg").read().split()[:3]))
        self.say()
        # History is entered last of all: a reader that takes long over a
        # big list keeps its events waiting, which would hold up what it
        # says of the steps after it; so would the events of the idle steps
        # (the Ports list at its end under churn), which come after the
        # other lists are entered.
        steps = [("lists", "Entering the lists", lambda: [self.enter_list("Ports", self.options.listeners * 9 // 10),
                                                          self.enter_list("Containers", self.options.containers)]),
                 ("stepper", "A Settings stepper", self.stepper),
                 ("popover", "The popover with a runaway session", self.popover),
                 ("menus", "Menus by keyboard; a runaway line going under the keyboard", self.menus),
                 ("notice", "A notice with a detail", self.notice),
                 ("idle", "Idle on a row's button under churn", self.idles),
                 ("popoverquiet", "The program's popover over a busy Ports tab", self.popover_quiet),
                 ("suitepopover", "The suite's popover and its pickers", self.suite_popover),
                 ("sheetkeys", "The first Escape and the first Return on each sheet", self.sheet_keys),
                 ("sheetbounce", "A second Return early on a container stop's sheet", self.sheet_bounce),
                 ("history", "Entering History", lambda: self.enter_list("History", self.options.history_lines // 2)),
                 ("tabs", "From tab to tab on the picker", self.tab_changes)]
        for name, title, step in steps:
            if name not in self.options.only.split(","):
                continue
            self.say("== " + title)
            try:
                step()
            except Exception as error:  # one step's failure leaves the others to run
                self.say("%s: stopped: %s" % (title, error))
            self.say()


def orca_version():
    try:
        return subprocess.run(["orca", "--version"], capture_output=True, text=True, timeout=30).stdout.strip()
    except Exception:
        return "?"


def inner(options):
    global pyatspi, GLib
    work = options.work
    started = [atspi_tools.start_accessibility_bus()]
    code = 0
    try:
        time.sleep(0.5)
        import pyatspi as atspi
        from gi.repository import GLib as glib
        pyatspi, GLib = atspi, glib
        pyatspi.Registry.registerEventListener(on_event, "object:", "window:")
        pump(0.5)
        orca_folder = os.path.join(work, "orca")
        os.makedirs(orca_folder, exist_ok=True)
        log = OrcaLog(os.path.join(work, "orca.log"))
        # Never "--replace": that would end every other Orca of this user,
        # where the process namespace does not hide them.
        orca = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--orca", orca_folder, log.path],
                                stdout=open(os.path.join(work, "orca.out"), "w"), stderr=subprocess.STDOUT)
        started.append(orca)
        wait_until(lambda: any("Screen reader on" in text for _, text in log.speech()) or orca.poll() is not None,
                   120, "Orca to start")
        if orca.poll() is not None:
            raise SystemExit("Orca ended at once (see %s/orca.out)" % work)
        log.settle()
        program_log = open(os.path.join(work, "program.out"), "w")
        app = subprocess.Popen([options.program, "--suite-folder", os.path.join(os.environ["TMPDIR"], "suite"),
                                "--open", "ports"], stdout=program_log, stderr=subprocess.STDOUT)
        started.append(app)
        with open(os.path.join(work, "report.txt"), "w") as report:
            Run(options, log, report).go(app.pid)
        if app.poll() is not None:
            print("the program ended early (see %s/program.out)" % work, flush=True)
            code = 1
    finally:
        atspi_tools.stop_all(started)
    sys.exit(code)


def run_orca(prefs, log):
    """Orca as its own command starts it, with its debug log written a line
    at a time (Orca leaves the file buffered, so a reader of the log would
    see its speech only some lines late)."""
    import builtins
    import runpy
    real_open = builtins.open

    def line_buffered(file, mode="r", *rest, **named):
        if file == log and "w" in mode:
            return real_open(file, mode, buffering=1)
        return real_open(file, mode, *rest, **named)

    builtins.open = line_buffered
    sys.argv = [shutil.which("orca") or "/usr/bin/orca", "-u", prefs, "--debug-file", log]
    runpy.run_path(sys.argv[0], run_name="__main__")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--orca":
        run_orca(sys.argv[2], sys.argv[3])
        sys.exit(0)
    parsed = arguments()
    if parsed.inner:
        inner(parsed)
    else:
        outer(parsed)
