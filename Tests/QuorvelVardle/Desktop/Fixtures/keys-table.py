#!/usr/bin/python3
"""The program's keys and clicks as a user gives them, live, as one table.

    unshare --net --pid --fork --mount-proc --kill-child \\
        keys-table.py PROGRAM SUITE_MEMBER [--runs GNOME/quiet,GNOME/busy,XFCE/quiet,XFCE/busy]
                      [--steps STEP,...] [--cases some|all] [--table FILE] [--label TEXT]
                      [--desktop openbox|xfwm4|lxqt]

Runs in network, process and mount namespaces of its own, on an Xvfb with
openbox and tint2 (its tray; --desktop: another window manager and panel of
desktop_run.DESKTOPS) and a session bus with an accessibility bus:
the program sees no listener and no process but those started here, so its
stop can reach nothing else. The listener is a stand-in of this run's own
that logs each SIGTERM and keeps running; every key and click goes through
the X server (xdotool) to the window that has the keyboard, never to a
widget, and each step waits for what a user sees (the window or popover
having the keyboard, the ring on a control, read through the accessibility
bus) before its keys go, so the table holds at any load.

Each run is a session name (XDG_CURRENT_DESKTOP: Qt takes its gtk3 theme
under GNOME and XFCE where it is installed, as Debian installs it) and a
load ("busy": one busy loop per processor, started and ended here). The
steps (each with the program started afresh, on Ports, the keyboard taken
by keys to the listener's row or its "Stop…"):
  cancel      Return on "Stop…", Tab to Cancel in the confirmation, Return:
              the confirmation closes, nothing is sent;
  default     Return on "Stop…", Return on the button that has the keyboard
              0.7 s after the confirmation showed: one SIGTERM;
  click-early a click on "Send SIGTERM" 100 ms after the confirmation showed
              (timed on the X server's clock: counted only when the click
              reached the server within 0.3 s of the window manager taking
              the confirmation, tried again otherwise): nothing is sent;
  click-late  a click on it 0.7 s after: one SIGTERM;
  bounces     two Returns 50 and 120 ms apart and three 80 ms apart, on
              "Stop…" and on the row: one confirmation, nothing sent;
  multi-click double and triple clicks 60 and 150 ms apart on "Stop…": the
              confirmation opens with the keyboard (Escape closes it),
              nothing is sent;
  guard       a Return and a click (XTEST, between two marks on the X
              server's clock) 300, 380 and 450 ms after the window manager
              mapped the confirmation's frame (the server's time of a mark
              made as the map is read): nothing, nothing, one SIGTERM;
  guard-reader the Returns of guard with a screen reader's keystroke listener
              on the accessibility bus (the bridge's copies carry no time);
  guard-800   the same with the desktop's double-click interval 800 ms
              (gtk-double-click-time in GTK's settings.ini, which the gtk3
              theme reads: GNOME and XFCE), 750 and 850 ms: nothing, one
              SIGTERM;
  settings    in Settings, on the first alert switch, Space, Tab, Space 100 ms
              apart: both switches toggled;
  menus       Return on Export and on the Menu button: each opens its menu;
  picker      the suite's popover (SUITE_MEMBER joins the suite), a picker
              opened with Alt+Down, Down, then Return; the other picker the
              same with Space: each chooses, the list closes, the popover
              stays.

--cases some (the default) runs every step but guard-800, multi-click with
two clicks 60 ms apart and three 150 ms apart, guard at 380 and 450 ms;
--cases all runs every step and case (the whole table, with --desktop
openbox and xfwm4). --table FILE writes the table (Markdown; --label names
the build). As a test (no option but PROGRAM and SUITE_MEMBER) it runs GNOME
and XFCE, quiet and busy, and fails unless every cell holds. Exits 77 (skipped) when a tool
is missing, unless QV_REQUIRE_LIVE=1.
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402
from desktop_run import Busy, end, exit_status, fail, key, need_desktop_tools, READER, read_options, Run, say, \
    wait_for  # noqa: E402

STOP = "Stop\u2026"
CONFIRM = "Send SIGTERM"
SETTINGS = "Settings"
SUITE_POPOVER = "Quorvel suite"
SWITCHES = ("A session is using a lot", "A new process listens on all networks")
PICKERS = ("Menu bar value 1", "Menu bar value 2")
# A deliberate act comes this long after the confirmation showed: well past
# the desktop's double-click interval (400 ms here).
DELIBERATE = 0.7
# An early click: aimed this long after the confirmation showed, and counted
# only when the X server had it within EARLY_BOUND of the window manager
# taking the confirmation.
EARLY = 0.1
EARLY_BOUND = 0.3
# Returns typed on "Stop…" and on the row: (ms apart, how many).
BOUNCES = ((50, 2), (120, 2), (80, 3))
# Double and triple clicks on "Stop…": (ms apart, how many).
MULTI_CLICKS = ((60, 2), (150, 2), (60, 3), (150, 3))
# A Return and a click this long after the confirmation's frame was mapped
# (the X server's time), and whether each acts, at the desktop's interval
# (400 ms here) and at a longer one set as the desktop sets it.
GUARD_TIMES = ((300, False), (380, False), (450, True))
LONG_INTERVAL = 800
LONG_GUARD_TIMES = ((750, False), (850, True))
# How much later than aimed a press may reach the server and still count;
# a press that came later is made again.
ON_TIME = 25
STEPS = ("cancel", "default", "click-early", "click-late", "bounces", "multi-click", "guard", "guard-800",
         "guard-reader", "settings", "menus", "picker")
# What --cases some runs: the closest cases, in less time.
SOME_STEPS = tuple(step for step in STEPS if step != "guard-800")
SOME_MULTI_CLICKS = ((60, 2), (150, 3))
SOME_GUARD_TIMES = ((380, False), (450, True))
# What each cell must say for the table to hold.
EXPECTED = {
    "cancel": "cancelled, nothing sent",
    "default": "1 SIGTERM",
    "click-early": "nothing sent",
    "click-late": "1 SIGTERM",
    "bounce": "1 confirmation, nothing sent",
    "multi-click": "the confirmation has the keyboard, Escape closes it, nothing sent",
    "guard-nothing": "nothing sent",
    "guard-acts": "1 SIGTERM",
    "settings": "both toggled",
    "menu": "menu opens",
    "picker": "chosen",
}


class ServerTimes:
    """The X server's own clock (milliseconds, 32 bits) for what happens on
    the screen: each change of the root window's properties (the window
    manager's client list when it takes a new window, and marks of this
    run's own) and each window the window manager maps on the root (a
    frame: a MapNotify carries no time, so a mark made as it is read stands
    for it, `mapped`), read on a connection of its own by a thread of its
    own; and input made through the server (XTEST) between two marks, so
    that its server time is known."""

    PROPERTY_NOTIFY = 28
    MAP_NOTIFY = 19
    PROPERTY_CHANGE_MASK = 1 << 22
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
    CARDINAL = 6

    def __init__(self, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11 = x11
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst = xtst
        # One connection waits for events, one writes the marks (and makes
        # the input), one stamps the maps the first reads.
        self.watch = x11.XOpenDisplay(display.encode())
        self.marker = x11.XOpenDisplay(display.encode())
        self.stamper = x11.XOpenDisplay(display.encode())
        if not self.watch or not self.marker or not self.stamper:
            raise RuntimeError("no connection to the display %s" % display)
        self.root = x11.XDefaultRootWindow(self.watch)
        self.client_list = x11.XInternAtom(self.watch, b"_NET_CLIENT_LIST", 0)
        self.mark_atom = x11.XInternAtom(self.marker, b"_QV_KEYS_TABLE_MARK", 0)
        self.mapped = x11.XInternAtom(self.stamper, b"_QV_KEYS_TABLE_MAPPED", 0)
        self.marks = 0
        x11.XSelectInput(self.watch, self.root, self.PROPERTY_CHANGE_MASK | self.SUBSTRUCTURE_NOTIFY_MASK)
        x11.XFlush(self.watch)
        self.events = []  # (atom, server time, monotonic time seen)
        self.changed = threading.Condition()
        self.closing = False
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.mark()  # the watch is in place

    def read(self):
        event = (ctypes.c_long * 24)()
        while True:
            self.x11.XNextEvent(self.watch, event)
            # XMapEvent: type, serial, send_event, display, event, window,
            # override_redirect. A window the window manager maps (not a
            # menu or tooltip): the server's time now, at once.
            if event[0] & 0xFFFFFFFF == self.MAP_NOTIFY and event[6] & 0xFFFFFFFF == 0:
                value = (ctypes.c_long * 1)(event[5])
                self.x11.XChangeProperty(self.stamper, self.root, self.mapped, self.CARDINAL, 32, 0, value, 1)
                self.x11.XFlush(self.stamper)
                continue
            # XPropertyEvent: type, serial, send_event, display, window, atom, time, state.
            if event[0] & 0xFFFFFFFF == self.PROPERTY_NOTIFY:
                with self.changed:
                    self.events.append((event[5], event[6] & 0xFFFFFFFF, time.monotonic()))
                    self.changed.notify_all()
                    if self.closing:
                        return

    def close(self):
        """Both connections closed while the server is still there (Xlib
        ends the process when a connection it waits on breaks)."""
        self.closing = True
        self.mark()
        self.reader.join(10)
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay(self.watch)
        self.x11.XCloseDisplay(self.marker)
        self.x11.XCloseDisplay(self.stamper)

    def since(self, index, atom, seconds):
        """The first change of atom after events[index:] begins, within
        seconds: (its index, server time, monotonic time seen), or None."""
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for at in range(index, len(self.events)):
                    if self.events[at][0] == atom:
                        return (at,) + self.events[at][1:]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def mark(self):
        """The server's time now: a property of the root window changed and
        its notice read back (it comes after every request sent before)."""
        index = len(self.events)
        self.marks += 1
        value = (ctypes.c_long * 1)(self.marks)
        self.x11.XChangeProperty(self.marker, self.root, self.mark_atom, self.CARDINAL, 32, 0, value, 1)
        self.x11.XFlush(self.marker)
        found = self.since(index, self.mark_atom, 30)
        if found is None:
            raise RuntimeError("the X server told no time")
        return found[1]

    def press_at(self, since, at, what):
        """Makes `what` ("Return", or "click": button 1 where the pointer
        is) through the server at server time since + at ms (no earlier, as
        soon after as the server lets a mark tell it): the server times
        (after since, ms) it was made between."""
        left = at - elapsed(since, self.mark())
        if left > 20:
            time.sleep((left - 15) / 1000.0)
        while True:
            before = self.mark()
            if elapsed(since, before) >= at:
                break
        if what == "click":
            self.xtst.XTestFakeButtonEvent(self.marker, 1, 1, 0)
            self.xtst.XTestFakeButtonEvent(self.marker, 1, 0, 0)
        else:
            code = self.x11.XKeysymToKeycode(self.marker, self.x11.XStringToKeysym(what.encode()))
            self.xtst.XTestFakeKeyEvent(self.marker, code, 1, 0)
            self.xtst.XTestFakeKeyEvent(self.marker, code, 0, 0)
        after = self.mark()
        return elapsed(since, before), elapsed(since, after)


def elapsed(earlier, later):
    """Milliseconds between two X server times, across the 32-bit wrap."""
    return (later - earlier) & 0xFFFFFFFF


class Table:
    """One run's program: the row's listener, the ways to the keyboard's
    places, and the steps."""

    def __init__(self, run, session, times, port):
        self.run = run
        self.desktop = run.desktop
        self.session = session
        self.times = times
        self.port = port
        self.button = None  # the centre of "Send SIGTERM" where the last confirmation showed it
        self.all_cases = False

    # ---- The program, and the keyboard's places ----

    def start(self, *arguments):
        app = self.run.start(self.session, *arguments)
        try:
            main = wait_for(self.desktop.main_window, 60, "main window")
            self.desktop.give_keyboard(main[0], "main window")
            self.run.wait_focus(app, seconds=60, what="keyboard in the main window")
            return app, main[0]
        except BaseException:
            end(app)
            raise

    def to_row(self, app, way):
        """The keyboard on the listener's row ("row") or on its "Stop…"
        ("button"): the search field (Ctrl+F) filtered by the port, Tab into
        the list, Tab onto the row's button."""
        row = "%d, " % self.port
        wait_for(lambda: self.has_row(app, row), 60, "row of port %d" % self.port)
        key(self.desktop, "ctrl+f")
        self.run.wait_focus(app, lambda role, name: role in ("text", "entry"), seconds=20,
                            what="keyboard in the search field")
        self.desktop.run("xdotool", "type", "--delay", "30", str(self.port))
        key(self.desktop, "Tab")
        self.run.wait_focus(app, lambda role, name: role == atspi_tools.ROW_ROLE and name.startswith(row), seconds=20,
                            what="keyboard on the listener's row")
        if way == "button":
            key(self.desktop, "Tab")
            self.run.wait_focus(app, lambda role, name: role == "push button" and name.startswith(STOP), seconds=20,
                                what="keyboard on the row's Stop\u2026")

    def tab_to(self, app, wanted, window=None, most=25):
        """Tab until the ring is on a control for which wanted(role, name)
        holds, each Tab once the ring moved: (that control, the Tabs
        pressed), or (None, the Tabs pressed)."""
        self.path = []
        for tabs in range(most + 1):
            focused = self.run.wait_focus(app, window=window, seconds=10)
            self.path.append("%s %r" % (focused[0], focused[1][:20]) if focused else "nothing")
            if focused and wanted(focused[0], focused[1]):
                return focused, tabs
            if tabs == most:
                break
            key(self.desktop, "Tab")
            wait_for(lambda: (self.run.focus(app, window) or (None, None, None))[2] not in
                     (None, focused[2] if focused else None), 10)
        return None, most

    def has_row(self, app, row):
        found = atspi_tools.find_application(self.run.pyatspi, app.pid)
        return any(node.getRoleName() == atspi_tools.ROW_ROLE and (node.name or "").startswith(row)
                   for node in atspi_tools.descendants(found))

    def open_sheet(self, way="button", keys=("Return",), delay=None):
        """The program started, the keyboard on the way, keys typed: (the
        process, the confirmation's window, the client-list change that
        brought it: index, server time, monotonic time seen)."""
        app, main = self.start("--open", "ports")
        try:
            self.to_row(app, way)
            index = len(self.times.events)
            key(self.desktop, *keys, delay=delay)
            sheet, change = self.new_sheet(index, 20)
            if sheet is None:
                raise RuntimeError("no confirmation opened")
            return app, sheet, change
        except BaseException:
            end(app)
            raise

    def new_sheet(self, index, seconds):
        """The first confirmation the window manager took after
        times.events[index]: (its window, the change that brought it), or
        (None, None)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            change = self.times.since(index, self.times.client_list, deadline - time.monotonic())
            if change is None:
                break
            sheets = self.desktop.sheets()
            if sheets:
                return sheets[0][0], change
            index = change[0] + 1
        return None, None

    def sheet_keyboard(self, app, sheet):
        """Waits until the confirmation has the keyboard (the X focus and
        the ring on one of its buttons); that button's name."""
        wait_for(lambda: self.desktop.has_keyboard(sheet), 20, "keyboard in the confirmation")
        focused = self.run.wait_focus(app, lambda role, name: role == "push button", seconds=20,
                                      what="keyboard on a button of the confirmation")
        self.learn_button(app)
        return focused[1]

    def button_place(self):
        """Where "Send SIGTERM" shows, learnt once from one confirmation;
        None where no confirmation showed it."""
        if self.button is None:
            app, sheet, change = self.open_sheet()
            try:
                self.sheet_keyboard(app, sheet)
            finally:
                end(app)
        return self.button

    def learn_button(self, app):
        confirm = find(atspi_tools.find_application(self.run.pyatspi, app.pid),
                       lambda node: node.getRoleName() == "push button" and node.name == CONFIRM and
                       atspi_tools.has(node, self.run.pyatspi.STATE_SHOWING))
        if confirm is not None:
            x, y, width, height = atspi_tools.extents(self.run.pyatspi, confirm)
            self.button = (x + width // 2, y + height // 2)
            return (x, y, width, height)
        return None

    def sent_after(self, before, seconds=1.0):
        """The SIGTERMs logged since there were `before`, once nothing more
        came for seconds."""
        count = len(self.run.sent())
        quiet_since = time.monotonic()
        while time.monotonic() < quiet_since + seconds:
            time.sleep(0.05)
            now = len(self.run.sent())
            if now != count:
                count, quiet_since = now, time.monotonic()
        return count - before

    def wait_deliberate(self, change):
        time.sleep(max(0.0, change[2] + DELIBERATE - time.monotonic()))

    # ---- The steps: each gives its cells, {row: text} ----

    def cancel(self):
        before = len(self.run.sent())
        app, sheet, change = self.open_sheet()
        try:
            start = self.sheet_keyboard(app, sheet)
            cancel, tabs = self.tab_to(app, lambda role, name: name == "Cancel", most=8)
            if cancel is None:
                return {"cancel": "Tab never reached Cancel"}
            self.wait_deliberate(change)
            key(self.desktop, "Return")
            closed = wait_for(lambda: sheet not in [w[0] for w in self.desktop.sheets()], 5)
            sent = self.sent_after(before)
            return {"cancel": "%s, %s (keyboard first on %s, %d Tab%s)" % (
                "cancelled" if closed else "the confirmation stays", describe_sent(sent), start, tabs,
                "" if tabs == 1 else "s")}
        finally:
            end(app)

    def default(self):
        before = len(self.run.sent())
        app, sheet, change = self.open_sheet()
        try:
            on = self.sheet_keyboard(app, sheet)
            self.wait_deliberate(change)
            key(self.desktop, "Return")
            wait_for(lambda: len(self.run.sent()) > before, 5)
            return {"default": "%s (keyboard on %s)" % (describe_sent(self.sent_after(before)), on)}
        finally:
            end(app)

    def click(self, early):
        """A click on "Send SIGTERM", EARLY or DELIBERATE after the
        confirmation showed; the pointer waits on the button's place (where
        the last confirmation showed it) before the confirmation comes."""
        step = "click-early" if early else "click-late"
        tries = []
        for attempt in range(4):
            if self.button_place() is None:
                return {step: "no %s button found" % CONFIRM}
            x, y = self.button
            before = len(self.run.sent())
            app, main = self.start("--open", "ports")
            try:
                self.to_row(app, "button")
                self.desktop.run("xdotool", "mousemove", str(x), str(y))
                index = len(self.times.events)
                key(self.desktop, "Return")
                # The one window the Return brings is the confirmation: the
                # click is timed from the window manager taking it, and the
                # window is looked at after.
                change = self.times.since(index, self.times.client_list, 20)
                if change is None:
                    return {step: "no confirmation opened"}
                time.sleep(max(0.0, change[2] + (EARLY if early else DELIBERATE) - time.monotonic()))
                self.desktop.run("xdotool", "click", "1")
                gap = elapsed(change[1], self.times.mark())
                # Was the button where the pointer was?
                box = self.learn_button(app) if early else None
                shows = bool(self.desktop.sheets())
                sent = self.sent_after(before)
                if not shows and not sent:
                    tries.append("the window that came was no confirmation")
                    continue
                if early and box is not None and not (box[0] <= x < box[0] + box[2] and box[1] <= y < box[1] + box[3]):
                    tries.append("the button was elsewhere")
                    continue
                if early and gap > EARLY_BOUND * 1000:
                    tries.append("the click reached the server %d ms after" % gap)
                    continue
                return {step: "%s (the click at most %d ms after%s)" % (
                    describe_sent(sent), gap, "; tried again: " + ", ".join(tries) if tries else "")}
            finally:
                end(app)
        return {step: "undecided: " + ", ".join(tries)}

    def bounces(self):
        cells = {}
        for way, where in (("button", STOP), ("row", "the row")):
            for gap, count in BOUNCES:
                before = len(self.run.sent())
                app, sheet, change = self.open_sheet(way, ("Return",) * count, gap)
                try:
                    # Every confirmation that shows until the first has been
                    # there a deliberate while, and what was sent.
                    seen = {sheet}
                    deadline = change[2] + 1.5
                    while time.monotonic() < deadline:
                        seen.update(w[0] for w in self.desktop.sheets())
                        time.sleep(0.05)
                    sent = self.sent_after(before)
                    cells["%d Returns %d ms apart on %s" % (count, gap, where)] = "%d confirmation%s, %s" % (
                        len(seen), "" if len(seen) == 1 else "s", describe_sent(sent))
                finally:
                    end(app)
        return cells

    def multi_click(self):
        """Double and triple clicks on the row's "Stop…": the confirmation
        opens with the keyboard (the X focus in it), an Escape closes it,
        nothing is sent."""
        cells = {}
        for gap, count in (MULTI_CLICKS if self.all_cases else SOME_MULTI_CLICKS):
            row = "%d clicks %d ms apart on %s" % (count, gap, STOP)
            before = len(self.run.sent())
            app, main = self.start("--open", "ports")
            try:
                self.to_row(app, "button")
                focused = self.run.wait_focus(app, lambda role, name: role == "push button" and name.startswith(STOP),
                                              seconds=20, what="keyboard on the row's Stop\u2026")
                x, y, width, height = atspi_tools.extents(self.run.pyatspi, focused[2])
                self.desktop.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2))
                index = len(self.times.events)
                self.desktop.run("xdotool", "click", "--repeat", str(count), "--delay", str(gap), "1")
                sheet, change = self.new_sheet(index, 20)
                if sheet is None:
                    cells[row] = "no confirmation opened, %s" % describe_sent(self.sent_after(before))
                    continue
                # As a user waits to see where the keyboard is.
                has = wait_for(lambda: self.desktop.has_keyboard(sheet), 3)
                key(self.desktop, "Escape")
                closed = wait_for(lambda: sheet not in [w[0] for w in self.desktop.sheets()], 3)
                sent = self.sent_after(before)
                if has and closed:
                    cells[row] = "the confirmation has the keyboard, Escape closes it, %s" % describe_sent(sent)
                else:
                    cells[row] = "the keyboard %s, Escape %s, %s" % (
                        "in the confirmation" if has else "not in the confirmation (in %s)" % (
                            "the main window" if self.desktop.active() == main else self.desktop.active()),
                        "closes it" if closed else "leaves it open", describe_sent(sent))
            finally:
                end(app)
        return cells

    def guard(self, interval=None):
        """A Return and a click at GUARD_TIMES after the confirmation's
        frame was mapped (the X server's time of the map), each on a
        confirmation of its own that has the keyboard and the pointer on
        "Send SIGTERM"; with interval, the desktop's double-click interval
        set so (GTK's settings, which the toolkit's GTK theme reads) and
        LONG_GUARD_TIMES. A press that reached the server later than ON_TIME
        after its aim, or (for one that must act) not on the button, is made
        again on a new confirmation."""
        cells = {}
        settings = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "gtk-3.0", "settings.ini")
        if interval:
            os.makedirs(os.path.dirname(settings), exist_ok=True)
            with open(settings, "w") as out:
                out.write("[Settings]\ngtk-double-click-time=%d\n" % interval)
        try:
            if self.button_place() is None:
                return {"guard": "no %s button found" % CONFIRM}
            for at, acts in (LONG_GUARD_TIMES if interval else GUARD_TIMES if self.all_cases else SOME_GUARD_TIMES):
                for what in ("Return", "click"):
                    row = "guard%s: %s %d ms after the map %s" % (
                        " %d ms" % interval if interval else "", "a Return" if what == "Return" else "a click", at,
                        "acts" if acts else "does nothing")
                    cells[row] = self.guard_cell(at, what, acts, interval or 400)
        finally:
            if interval:
                os.remove(settings)
        return cells

    def guard_reader(self):
        """Returns at GUARD_TIMES after the map with a screen reader's
        keystroke listener on the accessibility bus (READER)."""
        reader = self.desktop.start(["/usr/bin/python3", "-c", READER], stdout=subprocess.PIPE)
        try:
            if reader.stdout.readline().strip() != b"listening":
                return {"guard-reader": "no keystroke listener"}
            cells = {}
            self.button_place()
            for at, acts in (GUARD_TIMES if self.all_cases else SOME_GUARD_TIMES):
                row = "guard, a screen reader listening: a Return %d ms after the map %s" % (
                    at, "acts" if acts else "does nothing")
                cells[row] = self.guard_cell(at, "Return", acts, 400)
            return cells
        finally:
            end(reader)

    def guard_cell(self, at, what, acts, interval):
        tries = []
        for attempt in range(4):
            before = len(self.run.sent())
            app, main = self.start("--open", "ports")
            try:
                self.to_row(app, "button")
                self.desktop.run("xdotool", "mousemove", str(self.button[0]), str(self.button[1]))
                index = len(self.times.events)
                key(self.desktop, "Return")
                mapped = self.times.since(index, self.times.mapped, 20)
                if mapped is None:
                    return "no confirmation mapped"
                made = self.times.press_at(mapped[1], at, what)
                sheet = self.desktop.sheets()
                had = bool(sheet) and self.desktop.has_keyboard(sheet[0][0])
                box = self.learn_button(app) if what == "click" else None
                sent = self.sent_after(before)
                if made[0] - at > ON_TIME or (not acts and made[1] >= interval):
                    tries.append("made %d-%d ms after" % made)
                    continue
                if not had and not sent:
                    tries.append("the confirmation had no keyboard")
                    continue
                if box is not None and not (box[0] <= self.button[0] < box[0] + box[2] and
                                            box[1] <= self.button[1] < box[1] + box[3]):
                    tries.append("the button was elsewhere")
                    continue
                return "%s (made %d-%d ms after the map%s)" % (
                    describe_sent(sent), made[0], made[1], "; tried again: " + ", ".join(tries) if tries else "")
            finally:
                end(app)
        return "undecided: " + ", ".join(tries)

    def settings(self):
        app, main = self.start("--open", "ports")
        try:
            key(self.desktop, "ctrl+comma")
            self.run.wait_focus(app, window=SETTINGS, seconds=30, what="keyboard in Settings")
            if self.tab_to(app, lambda role, name: name == SWITCHES[0], SETTINGS)[0] is None:
                return {"settings": "Tab never reached %r" % SWITCHES[0]}
            before = self.switches(app)
            key(self.desktop, "space", "Tab", "space", delay=100)
            toggled = lambda: [name for name in SWITCHES if self.switches(app).get(name) != before.get(name)]
            wait_for(lambda: len(toggled()) == len(SWITCHES), 5)
            changed = toggled()
            return {"settings": "both toggled" if len(changed) == 2 else
                    ("only %r toggled" % changed[0] if changed else "neither toggled")}
        finally:
            end(app)

    def switches(self, app):
        """The alert switches' states, by name, as the accessibility bus tells them."""
        found = atspi_tools.find_application(self.run.pyatspi, app.pid)
        return {node.name: atspi_tools.has(node, self.run.pyatspi.STATE_CHECKED)
                for node in atspi_tools.descendants(found)
                if node.getRoleName() == "check box" and node.name in SWITCHES}

    def menus(self):
        cells = {}
        app, main = self.start("--open", "ports")
        try:
            # The pointer rests off the window: no tooltip comes.
            self.desktop.run("xdotool", "mousemove", "1", "1")
            for button in ("Export", "Menu"):
                row = "Return on %s" % button
                if self.tab_to(app, lambda role, name: role == "push button" and name == button)[0] is None:
                    cells[row] = "Tab never reached %s (%s)" % (button, ", ".join(self.path[:8]))
                    continue
                windows = [w[0] for w in self.desktop.program_windows()]
                key(self.desktop, "Return")
                shown = wait_for(lambda: self.menu_shown(windows), 5)
                cells[row] = "menu opens" if shown else "no menu"
                if shown:
                    key(self.desktop, "Escape")
                    wait_for(lambda: not self.menu_shown(windows), 5)
                    self.run.wait_focus(app, seconds=10)
            return cells
        finally:
            end(app)

    def menu_shown(self, windows):
        """Whether a menu of the program shows: a window of its own come
        since windows (the ids there were), larger than a tray icon and no
        tooltip (the toolkit's menus are popups, which the accessibility
        bus does not list as windows)."""
        return [w for w in self.desktop.program_windows() if w[0] not in windows and max(w[2][2:]) > 48 and
                "TOOLTIP" not in self.desktop.run("xprop", "-id", str(w[0]), "_NET_WM_WINDOW_TYPE")]

    def list_line(self, combo):
        """The line an open picker's list has the keyboard on (its current
        line, told as focused or selected), or None."""
        pyatspi = self.run.pyatspi
        for node in atspi_tools.descendants(combo):
            try:
                if node.getRoleName() in ("list item", "menu item", "table cell") and \
                        (atspi_tools.has(node, pyatspi.STATE_FOCUSED) or atspi_tools.has(node, pyatspi.STATE_SELECTED)):
                    return node.name or "(unnamed)"
            except Exception:  # gone meanwhile
                continue
        return None

    def picker(self, member_program):
        cells = {}
        # A suite of its own for each run: the pickers start on their first
        # choices.
        suite = tempfile.mkdtemp(prefix="suite-", dir=self.desktop.env["TMPDIR"])
        app = self.run.start(self.session, "--suite-folder", suite, "--open", "ports")
        member = None
        try:
            wait_for(self.desktop.main_window, 60, "main window")
            own = wait_for(self.desktop.tray_icon, 60, "tray icon of the program")
            member = self.desktop.start([member_program, "--app", "lorrin", "--folder", suite, "--ttl", "5"],
                                        stdin=subprocess.PIPE)
            # The suite's item takes the place of the program's own.
            icon = wait_for(lambda: [w for w in [self.desktop.tray_icon()] if w and w[0] != own[0]], 60,
                            "tray icon of the suite")[0]
            x, y, width, height = icon[2]
            self.desktop.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
            self.run.wait_focus(app, window=SUITE_POPOVER, seconds=30, what="keyboard in the suite's popover")
            for picker, choose in zip(PICKERS, ("Return", "space")):
                row = "picker chosen by %s" % ("Return" if choose == "Return" else "Space")
                focused = self.tab_to(app, lambda role, name: role == "combo box" and name == picker, SUITE_POPOVER,
                                      12)[0]
                if focused is None:
                    cells[row] = "Tab never reached %s" % picker
                    continue
                combo = focused[2]
                before = atspi_tools.picker_value(combo)
                key(self.desktop, "alt+Down")
                if not wait_for(lambda: atspi_tools.has(combo, self.run.pyatspi.STATE_EXPANDED), 10):
                    cells[row] = "Alt+Down opened no list"
                    continue
                # The open list has the keyboard (the ring on its current line).
                line = wait_for(lambda: self.list_line(combo), 10)
                # Down (Up where the line stays, as on the last line) until
                # the list's current line moves, as a user who sees it stay
                # presses again; each press that moved nothing is told.
                lost = 0
                for move in ("Down", "Up", "Down", "Up"):
                    key(self.desktop, move)
                    if wait_for(lambda: self.list_line(combo) not in (None, line), 5):
                        break
                    lost += 1
                    say("%s: the list's current line %r did not move on %s" % (picker, line, move))
                key(self.desktop, choose)
                closed = wait_for(lambda: not atspi_tools.has(combo, self.run.pyatspi.STATE_EXPANDED), 5)
                after = wait_for(lambda: atspi_tools.picker_value(combo) != before and atspi_tools.picker_value(combo), 5)
                stays = wait_for(lambda: self.run.focus(app, SUITE_POPOVER), 5)
                idle = " (%d press%s in the open list moved nothing)" % (lost, "" if lost == 1 else "es")
                cells[row] = ("chosen" + (idle if lost else "") if closed and after and stays else
                              "%s, the list %s, the popover %s" % (
                                  "chose %r" % after if after else "nothing chosen",
                                  "closed" if closed else "still open", "stays" if stays else "closed"))
                if not closed:
                    key(self.desktop, "Escape")
                    wait_for(lambda: not atspi_tools.has(combo, self.run.pyatspi.STATE_EXPANDED), 5)
            return cells
        finally:
            if member is not None:
                member.stdin.close()
                end(member)
            end(app)


def find(node, wanted):
    for found in atspi_tools.descendants(node):
        try:
            if wanted(found):
                return found
        except Exception:  # gone meanwhile
            continue
    return None


def describe_sent(count):
    return "nothing sent" if count == 0 else "%d SIGTERM%s" % (count, "" if count == 1 else "s")


def holds(row, cell):
    """Whether a cell says what its row must."""
    if row.startswith("guard"):
        kind = "guard-acts" if row.endswith("acts") else "guard-nothing"
    elif " clicks " in row:
        kind = "multi-click"
    else:
        kind = "bounce" if " Returns " in row else ("menu" if row.startswith("Return on ") else
                                                    ("picker" if row.startswith("picker") else row))
    return cell.startswith(EXPECTED[kind]) and "undecided" not in cell


def gtk3_loaded(pid):
    try:
        with open("/proc/%d/maps" % pid) as maps:
            return "/libqgtk3.so" in maps.read()
    except OSError:
        return None


def one_run(run, table, steps, member_program, busy):
    cells = {}
    with Busy(busy):
        for step in steps:
            try:
                if step == "picker":
                    found = table.picker(member_program)
                elif step in ("click-early", "click-late"):
                    found = table.click(step == "click-early")
                elif step == "multi-click":
                    found = table.multi_click()
                elif step in ("guard", "guard-800"):
                    found = table.guard(LONG_INTERVAL if step == "guard-800" else None)
                elif step == "guard-reader":
                    found = table.guard_reader()
                else:
                    found = getattr(table, step)()
            except Exception as error:  # a step that cannot go on says why, and the next one starts
                found = {step: "no result: %s" % error}
            for row, cell in found.items():
                say("%s, %s: %s: %s" % (table.session, "busy" if busy else "quiet", row, cell))
            cells.update(found)
    return cells


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 2 or any(argument.startswith("-") for argument in arguments[:2]):
        print(__doc__)
        return 2
    program, member_program = (os.path.abspath(argument) for argument in arguments[:2])
    del arguments[:2]
    options = {"--runs": "GNOME/quiet,GNOME/busy,XFCE/quiet,XFCE/busy", "--steps": "", "--cases": "some",
               "--table": "", "--label": "", "--desktop": "openbox"}
    if not read_options(arguments, options) or options["--cases"] not in ("some", "all"):
        print(__doc__)
        return 2
    all_cases = options["--cases"] == "all"
    steps = (options["--steps"] or ",".join(STEPS if all_cases else SOME_STEPS)).split(",")
    if any(step not in STEPS for step in steps):
        print(__doc__)
        return 2
    need_desktop_tools()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="qv-keys-")
    runs = [tuple(part.split("/")) for part in options["--runs"].split(",")]
    columns = []
    run = None
    times = None
    started = time.monotonic()
    try:
        run = Run(program, None, root, accessible=True, desktop=options["--desktop"])
        times = ServerTimes(run.desktop.env["DISPLAY"])
        for session, load in runs:
            table = Table(run, session, times, run.port)
            table.all_cases = all_cases
            probe = run.start(session, "--open", "ports")
            try:
                wait_for(run.desktop.main_window, 60, "main window")
                theme = gtk3_loaded(probe.pid)
            finally:
                end(probe)
            name = "%s%s, %s" % (session, " (gtk3 theme)" if theme else "", load)
            say("%s: %s" % (name, "every processor busy" if load == "busy" else "quiet"))
            columns.append((name, one_run(run, table, steps, member_program, load == "busy")))
    except RuntimeError as error:
        fail(str(error))
    finally:
        if times:
            times.close()
        if run:
            run.close()
        shutil.rmtree(root, ignore_errors=True)
    rows = []
    for _, cells in columns:
        rows += [row for row in cells if row not in rows]
    for name, cells in columns:
        for row in rows:
            cell = cells.get(row, "(not run)")
            if not holds(row, cell):
                fail("%s: %s: %s" % (name, row, cell))
    say("%d s" % (time.monotonic() - started))
    if options["--table"]:
        with open(options["--table"], "w") as out:
            if options["--label"]:
                out.write("%s\n\n" % options["--label"])
            out.write("| step | %s |\n|---|%s\n" % (" | ".join(name for name, _ in columns), "---|" * len(columns)))
            for row in rows:
                out.write("| %s | %s |\n" % (row, " | ".join(cells.get(row, "") for _, cells in columns)))
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
