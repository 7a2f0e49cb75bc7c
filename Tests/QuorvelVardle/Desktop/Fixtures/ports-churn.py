#!/usr/bin/python3
"""The Ports list under churn, for a keyboard and a screen reader, live.

    unshare --net --pid --fork --mount-proc --kill-child \
        ports-churn.py PROGRAM [--measure SECONDS]

Runs in a network and process namespace of its own: 1,000 listeners on
127.0.0.1, of which a tenth close every 2 s while as many open on other
ports. On the test run's bare screen (the main window opens on Ports) and a
private session bus with its own accessibility bus, the program starts with
assistive technology on; read through AT-SPI with a listener on every
object event (as a screen reader listens), driven with xdotool:
  - Tab into the list: one focus event, on a row of the list;
  - Tab to the first row's "Stop…", then 30 s of refreshes: the same button
    keeps the focus, its row where it was on screen, and no focus event
    comes; the events are counted;
  - Down 20 times: the focus events' names, in order, are printed;
  - the same, 16 s each, on the "Stop…" of a row in the middle (80 pages
    down) and of the last row after End, while new rows come past it;
  - End, then 5 refreshes: the focused row is in view;
  - the focused row's listener closes: one focus event, on its neighbour,
    in view;
  - the keyboard on a row's "Stop…" (mid-list, and on the last row after
    End) and that row's listener closes, three times (QV_GONE_TRIES=10 for
    ten): one focus event, on the "Stop…" of the neighbour that takes the
    row's place, at the same height on the screen, and nothing told of the
    focus for a refresh after it. A table of the tries is printed;
  - the keyboard on a row's "Stop…" mid-list and the listeners of a
    screenful of rows around it close at once: one focus event, on the
    "Stop…" of the row after them, at the same height on the screen.

With --measure SECONDS --engine ENGINE_STUB it only measures: with also
1,000 changing containers of the stand-in engine and 300 agent sessions, on
Ports, Containers and Agents, the events each tab sends in SECONDS while
nobody types with the keyboard on a row's first button at the top, in the
middle and on the last row, and whether the focus stayed on that button;
then the focus events of Down x20 on Ports.

Exits 0 when all holds, 1 when not, 77 (skipped) when the run has no desktop.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402

LISTENERS = 1000
TICK = 2.0
QUIET_SECONDS = 30
PLACE_SECONDS = 16  # the middle and the end, each
PAGES = 80  # "the middle": this many pages down from the first row
DOWNS = 20
REFRESH_SECONDS = 5.5  # about one pass of the program with its window open

failures = atspi_tools.failures
fail = atspi_tools.fail
fatal = atspi_tools.fatal


# ---- Outside, in the network namespace ----

def outer(program, measure, stub):
    display = atspi_tools.desktop_display("bare-display")
    root = tempfile.mkdtemp(prefix="qv-churn-")
    folders = atspi_tools.make_folders(root, ("engine", "bin"))
    control = os.path.join(folders["tmp"], "churn.sock")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # (Still until the keyboard is on a row: see Run.idle_on_button.)
    churn = atspi_tools.ListenerChurn(LISTENERS, control, seed=52, tick=TICK, paused=True)
    extra = {}
    started = []
    if stub:
        # Measuring every tab: 1,000 changing containers of a stand-in engine
        # (no engine of the machine's: a private /run) and 300 agent sessions.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "qv-run", "/run"], check=True)
        engine_socket = os.path.join(folders["engine"], "docker.sock")
        engine = subprocess.Popen(["/usr/bin/python3", stub, engine_socket, "--containers", "1000", "--max-seconds",
                                   "900"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started.append(engine)
        engine.stdout.readline()
        extra["DOCKER_HOST"] = "unix://" + engine_socket
        agent = os.path.join(folders["bin"], "cursor-agent")
        shutil.copy("/bin/sleep", agent)
        for i in range(300):
            started.append(subprocess.Popen([agent, str(900 + i)]))
    env = atspi_tools.program_environment(folders, display, extra)
    tries = os.environ.get("QV_GONE_TRIES", "3")
    arguments = [program, folders["tmp/suite"], control, "--gone-tries", tries] + \
        (["--measure", str(measure)] if measure else [])
    code = atspi_tools.run_inner(__file__, arguments, env, folders["tmp"]).returncode
    atspi_tools.stop_all(started)
    churn.stop()
    subprocess.run(["rm", "-rf", root])
    sys.exit(code)


# ---- The reader (inside, on the private buses) ----

pyatspi = None
GLib = None
events = []  # (time, type, role, name, source)


def pump(seconds):
    atspi_tools.pump(GLib, seconds)


def on_event(event):
    events.append(atspi_tools.event_record(event))


def focus_events(since):
    return [event for event in events if event[0] >= since and event[1] == "object:state-changed:focused"]


def wait_until(predicate, seconds, what):
    return atspi_tools.wait_until(predicate, seconds, what, fatal, pause=pump)


def ask(control, line):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(control)
        connection.sendall((line + "\n").encode())
        return connection.makefile().readline().strip()


def key(*names, wait=0.4):
    subprocess.run(["xdotool", "key", "--delay", "80"] + list(names), check=True)
    pump(wait)


def descendants(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    if node.getRoleName() == atspi_tools.LIST_ROLE:
        return  # its items are read by index where needed
    for i in range(node.childCount):
        yield from descendants(node.getChildAtIndex(i), depth + 1)


has = atspi_tools.has


def extents(node):
    return atspi_tools.extents(pyatspi, node)


def inside(box, outer_box):
    return box[1] >= outer_box[1] and box[1] + box[3] <= outer_box[1] + outer_box[3]


class Run:
    def __init__(self, control, pid):
        self.control = control
        self.pid = pid

    def setup(self):
        self.app = atspi_tools.wait_for_application(pyatspi, self.pid)

        def ports_list():
            for node in descendants(self.app):
                if node.getRoleName() == atspi_tools.LIST_ROLE and node.name == "Ports" and node.childCount >= LISTENERS * 9 // 10:
                    return node
            return None

        self.rows = wait_until(ports_list, 60, "the Ports list with its listeners")
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Quorvel Vardle$"], capture_output=True,
                                text=True, timeout=60).stdout.split()
        if not window:
            fatal("no main window on the bare screen")
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True, timeout=30)
        pump(0.5)

    def focused_item(self, rows=None):
        """The list's item with the focus on it or on one of its buttons;
        looked for near where it was last (a whole walk of a thousand items
        over the bus takes seconds)."""
        rows = rows or self.rows
        count = rows.childCount
        last = getattr(self, "last_index", None)
        near = list(range(max(0, last - 40), min(count, last + 41))) if last is not None else []
        for i in near + [i for i in range(count) if i not in set(near)]:
            item = rows.getChildAtIndex(i)
            if item is None:
                continue
            if has(item, pyatspi.STATE_FOCUSED):
                self.last_index = i
                return item, None
            for j in range(item.childCount):
                control = item.getChildAtIndex(j)
                if control is not None and has(control, pyatspi.STATE_FOCUSED):
                    self.last_index = i
                    return item, control
        return None, None

    def tab_in(self):
        # Tab until the list has the keyboard; the last press is the one counted.
        since = time.monotonic()
        for _ in range(8):
            if has(self.rows, pyatspi.STATE_FOCUSED):
                break
            since = time.monotonic()
            key("Tab")
        else:
            fatal("Tab never reached the list")
        pump(0.6)
        landed = focus_events(since)
        if landed and landed[-1][4] is not None:
            self.last_index = landed[-1][4].getIndexInParent()
        print("Tab into the list: %d focus event(s): %s" % (len(landed), [(e[2], e[3]) for e in landed]), flush=True)
        if len(landed) != 1 or landed[0][2] != atspi_tools.ROW_ROLE:
            fail("Tab into the list: %d focus events (%r), not one on a row of the list" %
                 (len(landed), [(e[2], e[3]) for e in landed]))

    def into_list(self, rows, backwards=False):
        """The keyboard onto the list rows (from one of its buttons, or Tab
        from wherever it is; Shift+Tab from just past the list)."""
        for _ in range(40):
            if has(rows, pyatspi.STATE_FOCUSED):
                return
            _, button = self.focused_item(rows)
            key("shift+Tab" if button is not None or backwards else "Tab", wait=0.4)
        fatal("the keyboard never reached the list %r" % rows.name)

    def on_button(self, rows, place):
        """The keyboard on the first button of a row of rows at place: "top"
        (the first row), "middle" (PAGES pages down from it) or "end" (the
        last row, after End); its row and button."""
        self.into_list(rows)
        key("End" if place == "end" else "Home", wait=0.8)
        if place == "middle":
            for _ in range(PAGES):
                key("Page_Down", wait=0.2)
            pump(0.6)
        self.last_index = rows.childCount - 1 if place == "end" else getattr(self, "last_index", None)
        for attempt in range(6):
            if attempt:
                # A row without a button (a stopped container): the next
                # one towards the middle.
                self.into_list(rows, backwards=True)
                key("Up" if place == "end" else "Down", wait=0.4)
            key("Tab", wait=0.8)
            # (A busy program may take a moment for the keys before.)
            for _ in range(6):
                item, button = self.focused_item(rows)
                if button is not None:
                    break
                pump(0.5)
            if button is not None:
                break
        if button is None:
            fatal("Tab after the list %r focuses no row's button" % rows.name)
        return item, button

    def idle_on_button(self, rows, place, seconds, check=True):
        """seconds of refreshes with the keyboard on a row's button at place
        (see on_button): what assistive technology is told meanwhile, and
        whether the focus stayed on that very button, its row in its place.
        On Ports the row's listener is kept open and the churn runs. (The
        churn is still while the keyboard goes to the button and for one
        refresh before, so that the row it lands on is not one whose listener
        the churn has just closed: the program would rightly hand the focus
        to its neighbour.)"""
        ports = rows.name == "Ports"
        if ports:
            ask(self.control, "pause")
            pump(REFRESH_SECONDS + 1.0)
        item, button = self.on_button(rows, place)
        if ports:
            port = int(item.name.split(",")[0])
            ask(self.control, "keep %d" % port)
            ask(self.control, "resume")
        view = extents(rows)
        place_y = extents(item)[1]
        name = item.name
        since = time.monotonic()
        pump(seconds)
        told = [event for event in events if event[0] >= since]
        focus = focus_events(since)
        # (Rows come and go while a walk over the bus reads them: a focused
        # row may slip past one walk.)
        for _ in range(3):
            now_item, now_button = self.focused_item(rows)
            if now_button is not None:
                break
        kinds = {}
        for event in told:
            kinds[event[1]] = kinds.get(event[1], 0) + 1
        gone = sum(1 for event in told if event[2] == "(gone)")
        problems = []
        if focus:
            problems.append("%d focus events: %r" % (len(focus), [e[2:4] for e in focus]))
        if now_button is None or now_item is None:
            problems.append("the focus is on %r, on no row's button" % (now_item.name if now_item else None))
        elif getattr(now_button, "path", 0) != getattr(button, "path", 0):
            problems.append("the focus is on another button than before")
        elif ports and int(now_item.name.split(",")[0]) != port:
            problems.append("the focus is on the row %r" % now_item.name)
        elif not ports and now_item.name.split(",")[0] != name.split(",")[0]:
            problems.append("the focus is on the row %r, not %r" % (now_item.name, name))
        elif not inside(extents(now_item), view) or extents(now_item)[1] != place_y:
            problems.append("the focused row moved from y %d to %r (the list %r)" % (place_y, extents(now_item), view))
        print("%s, %s, %d s on %r of %r: %d events (%.0f a minute, %d on objects gone), focus kept: %s%s; %r" %
              (rows.name, place, seconds, button.name, name.split(",")[0], len(told), len(told) * 60 / seconds, gone,
               "no" if problems else "yes", (" (" + "; ".join(problems) + ")") if problems else "",
               sorted(kinds.items(), key=lambda kind: -kind[1])), flush=True)
        if check:
            for problem in problems:
                fail("%s, %s: %s" % (rows.name, place, problem))
        return len(told), not problems

    def downs(self):
        self.into_list(self.rows)
        since = time.monotonic()
        for _ in range(DOWNS):
            key("Down", wait=0.25)
        pump(1.0)
        spoken = [event[3] for event in focus_events(since)]
        print("Down x%d: %d focus events: %r" % (DOWNS, len(spoken), spoken), flush=True)
        # Each press tells of the row it lands on, one after the other (a
        # row the keyboard was on that closed meanwhile hands over to its
        # neighbour: one more, further down).
        ports = [int(name.split(",")[0]) for name in spoken if name[:1].isdigit()]
        if len(ports) != len(spoken) or not DOWNS <= len(ports) <= DOWNS + 2 or \
                any(a >= b for a, b in zip(ports, ports[1:])):
            fail("Down x%d: the reader was told %r" % (DOWNS, spoken))

    def end(self):
        key("End", wait=1.0)
        self.last_index = self.rows.childCount - 1
        item, _ = self.focused_item()
        if item is None:
            fatal("no focused row after End")
        port = int(item.name.split(",")[0])
        ask(self.control, "keep %d" % port)
        # (Closed just before it was kept, the row hands over to its neighbour.)
        still = port in map(int, ask(self.control, "ports").split(","))
        view = extents(self.rows)
        pump(5 * REFRESH_SECONDS)
        now, _ = self.focused_item()
        print("After End and 5 refreshes: focused %r at %r in the list %r" %
              (now.name if now else None, extents(now) if now else None, view), flush=True)
        if now is None or (still and int(now.name.split(",")[0]) != port) or not inside(extents(now), view):
            fail("after End and 5 refreshes the focused row is %r, not port %d in view" %
                 (now.name if now else None, port))

    def gone(self):
        key("Up", "Up", "Up", wait=0.6)
        item, _ = self.focused_item()
        index = item.getIndexInParent()
        port = int(item.name.split(",")[0])
        following = self.rows.getChildAtIndex(index + 1).name
        ask(self.control, "keep %d" % int(following.split(",")[0]))
        # (Closed just before it was kept, the row after it is not the
        # neighbour to expect: any one row then, in view.)
        still = int(following.split(",")[0]) in map(int, ask(self.control, "ports").split(","))
        since = time.monotonic()
        ask(self.control, "close %d" % port)
        # The next refresh or two, and a moment for anything after it.
        deadline = time.monotonic() + 2 * REFRESH_SECONDS
        while not focus_events(since) and time.monotonic() < deadline:
            pump(0.2)
        pump(1.5)
        focus = focus_events(since)
        now, _ = self.focused_item()
        print("Port %d closed: %d focus event(s) %r; focused now %r" %
              (port, len(focus), [e[2:4] for e in focus], now.name if now else None), flush=True)
        def port_of(name):
            return name.split(",")[0]

        if len(focus) != 1 or focus[0][2] != atspi_tools.ROW_ROLE or (still and port_of(focus[0][3]) != port_of(following)):
            fail("the focused row's listener closed: focus events %r, not one on %r" % ([e[2:4] for e in focus],
                                                                                     following))
        if now is None or (still and port_of(now.name) != port_of(following)) or \
                not inside(extents(now), extents(self.rows)):
            fail("after the focused row went, the focus is on %r, not on %r in view" %
                 (now.name if now else None, following))

    def gone_on_button(self, tries):
        """tries times: the keyboard on a row's "Stop…" (mid-list; the last
        try on the last row after End), then that row's listener closes. The
        churn goes on meanwhile (the neighbour is kept open). Wanted: one
        focus event, on the "Stop…" of the row now in the closed row's
        place, at the height the button had on the screen, and no focus
        event for a refresh after it."""
        table = []
        attempt = 0
        void = 0
        while attempt < tries:
            attempt += 1
            place = "end" if attempt == tries and tries > 1 else "middle"
            ask(self.control, "pause")
            pump(REFRESH_SECONDS + 1.0)
            item, button = self.on_button(self.rows, place)
            port = int(item.name.split(",")[0])
            index = item.getIndexInParent()
            count = self.rows.childCount
            # The neighbour that takes its place: the row after it, or
            # before it on the last row; both kept open.
            near = [self.rows.getChildAtIndex(i) for i in (index - 1, index + 1) if 0 <= i < count]
            ask(self.control, "keep " + " ".join(node.name.split(",")[0] for node in near if node is not None))
            ask(self.control, "resume")
            y = extents(button)[1]
            control = button.name  # (read now: the button goes with its row)
            since = time.monotonic()
            ask(self.control, "close %d" % port)
            deadline = time.monotonic() + 3 * REFRESH_SECONDS
            while not focus_events(since) and time.monotonic() < deadline:
                pump(0.2)
            moved = time.monotonic()
            # A refresh after the move: nothing more is told of the focus.
            pump(REFRESH_SECONDS + 1.0)
            focus = focus_events(since)
            after = [event for event in focus if event[0] > moved + 0.3]
            if not focus and port in map(int, ask(self.control, "ports").split(",")) and void < 3:
                # The churn opened a new listener on the same port before
                # the program looked: its row never went. Once more.
                print("Try %d (%s): port %d was opened again at once; tried again" % (attempt, place, port), flush=True)
                attempt -= 1
                void += 1
                continue
            now_item, now_button = self.focused_item()
            where = "%s %r of %r at y %s" % (
                now_button.getRoleName() if now_button else (now_item.getRoleName() if now_item else "nothing"),
                now_button.name if now_button else None, (now_item.name.split(",")[0] if now_item else None),
                extents(now_button)[1] if now_button else "-")
            table.append((attempt, place, port, y, where, len(focus), len(after)))
            print("Try %d (%s): port %d closed with the keyboard on its %r at y %d: now on %s; %d focus event(s) %r, "
                  "%d after the move" % (attempt, place, port, control, y, where, len(focus),
                                         [e[2:4] for e in focus], len(after)), flush=True)
            problems = []
            if now_button is None or now_button.name != control:
                problems.append("the keyboard is on %s, not a row's %r" % (where, control))
            elif int(now_item.name.split(",")[0]) == port:
                problems.append("the keyboard is still on the closed row %r" % now_item.name)
            elif abs(extents(now_button)[1] - y) > 1:
                problems.append("the button moved from y %d to %s" % (y, where))
            if len(focus) != 1 or focus[0][2] != "push button":
                problems.append("focus events %r, not one on a button" % [e[2:4] for e in focus])
            for problem in problems:
                fail("try %d (%s), port %d closed: %s" % (attempt, place, port, problem))
        print("| try | place | port closed | button's y | the keyboard after | focus events | after the move |")
        for row in table:
            print("| %d | %s | %d | %d | %s | %d | %d |" % row)

    def screenful_gone_on_button(self):
        """The keyboard on a row's "Stop…" mid-list, then the listeners of a
        screenful of rows around it close at once (the churn still, so that
        no new row comes in their place). Wanted: one focus event, on the
        "Stop…" of the row after them, at the height the button had on the
        screen (the view moves with it)."""
        ask(self.control, "pause")
        pump(REFRESH_SECONDS + 1.0)
        item, button = self.on_button(self.rows, "middle")
        port = int(item.name.split(",")[0])
        index = item.getIndexInParent()
        view = extents(self.rows)
        shown = [i for i in range(max(0, index - 60), min(self.rows.childCount, index + 61))
                 if inside(extents(self.rows.getChildAtIndex(i)), view)]
        # More than the view's rows on either side: the whole view goes.
        half = len(shown) + 1
        first, last = max(1, index - half), min(self.rows.childCount - 2, index + half)

        def port_at(i):
            return int(self.rows.getChildAtIndex(i).name.split(",")[0])

        going = [port_at(i) for i in range(first, last + 1)]
        following = port_at(last + 1)
        y = extents(button)[1]
        control = button.name
        since = time.monotonic()
        ask(self.control, "close " + " ".join(map(str, going)))
        deadline = time.monotonic() + 3 * REFRESH_SECONDS
        while not focus_events(since) and time.monotonic() < deadline:
            pump(0.2)
        pump(1.5)
        focus = focus_events(since)
        now_item, now_button = self.focused_item()
        now_y = extents(now_button)[1] if now_button else None
        print("A screenful (%d rows, %d in view) closed around port %d with the keyboard on its %r at y %d: now on "
              "%r of %r at y %s; %d focus event(s) %r" %
              (len(going), len(shown), port, control, y,
               now_button.name if now_button else None, now_item.name.split(",")[0] if now_item else None, now_y,
               len(focus), [e[2:4] for e in focus]), flush=True)
        if now_button is None or now_button.name != control or int(now_item.name.split(",")[0]) != following:
            fail("after a screenful closed, the keyboard is on %r of %r, not the %r of port %d" %
                 (now_button.name if now_button else None, now_item.name if now_item else None, control, following))
        elif abs(now_y - y) > 1:
            fail("after a screenful closed, the neighbour's %r is at y %d, the button was at y %d" % (control, now_y, y))
        if len(focus) != 1 or focus[0][2] != "push button":
            fail("after a screenful closed: focus events %r, not one on a button" % [e[2:4] for e in focus])
        ask(self.control, "resume")

    def choose(self, tab):
        for node in descendants(self.app):
            if node.name == tab and node.getRoleName() in ("page tab", "check box", "push button", "radio button",
                                                           "toggle button") and has(node, pyatspi.STATE_SHOWING):
                x, y, width, height = extents(node)
                subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"],
                               check=True)
                pump(3.0)
                return
        fail("no %s tab in the picker" % tab)

    def list_named(self, prefix):
        for node in descendants(self.app):
            if node.getRoleName() == atspi_tools.LIST_ROLE and (node.name or "").startswith(prefix) and \
                    has(node, pyatspi.STATE_SHOWING):
                return node
        return None

    def measure(self, seconds):
        """Events on each tab while nobody types, with the keyboard on a
        row's first button at the top, in the middle and on the last row
        (after End), and whether the focus stayed on it; then what Down x20
        on Ports tells."""
        figures = []
        for tab, prefix in (("Ports", "Ports"), ("Containers", "Containers of "), ("Agents", "Agents")):
            if tab != "Ports":
                self.choose(tab)
            rows = wait_until(lambda: self.list_named(prefix), 30, "the %s list" % tab)
            self.last_index = None
            for place in ("top", "middle", "end"):
                told, kept = self.idle_on_button(rows, place, seconds, check=False)
                figures.append((tab, place, told, kept))
        print("| tab | place | events in %d s | focus kept |" % seconds)
        for tab, place, told, kept in figures:
            print("| %s | %s | %d | %s |" % (tab, place, told, "yes" if kept else "no"))
        self.choose("Ports")
        self.rows = self.list_named("Ports")
        self.into_list(self.rows)
        since = time.monotonic()
        for _ in range(DOWNS):
            key("Down", wait=0.25)
        pump(1.0)
        spoken = [(event[2], event[3].split(",")[0]) for event in focus_events(since)]
        print("Down x%d on Ports: %d focus events: %r" % (DOWNS, len(spoken), spoken), flush=True)


def inner(program, suite, control, measure, tries):
    global pyatspi, GLib
    started = [atspi_tools.start_accessibility_bus()]
    try:
        time.sleep(0.5)
        import pyatspi as atspi
        from gi.repository import GLib as glib
        pyatspi, GLib = atspi, glib
        # Every object event and the focus, as a screen reader asks for them.
        pyatspi.Registry.registerEventListener(on_event, "object:", "focus:")
        pump(0.5)
        app = subprocess.Popen([program, "--suite-folder", suite])
        started.append(app)
        run = Run(control, app.pid)
        try:
            run.setup()
            run.tab_in()
            if measure:
                run.measure(measure)
            else:
                run.idle_on_button(run.rows, "top", QUIET_SECONDS)
                run.downs()
                run.idle_on_button(run.rows, "middle", PLACE_SECONDS)
                run.idle_on_button(run.rows, "end", PLACE_SECONDS)
                run.into_list(run.rows)
                run.end()
                run.gone()
                run.gone_on_button(tries)
                run.screenful_gone_on_button()
        except SystemExit:
            pass
        if app.poll() is not None:
            fail("the program ended early")
    finally:
        atspi_tools.stop_all(started)
    if failures:
        print("%d things do not hold" % len(failures), flush=True)
        sys.exit(1)
    print("PASS", flush=True)


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "--inner":
        flags = dict(zip(sys.argv[5::2], sys.argv[6::2]))
        inner(sys.argv[2], sys.argv[3], sys.argv[4], int(flags.get("--measure", 0)), int(flags.get("--gone-tries", 3)))
    elif len(sys.argv) in (2, 4, 6):
        outer(os.path.abspath(sys.argv[1]), int(sys.argv[3]) if len(sys.argv) >= 4 else 0,
              os.path.abspath(sys.argv[5]) if len(sys.argv) == 6 else None)
    else:
        print(__doc__)
        sys.exit(2)
