#!/usr/bin/python3
"""Only the user's own keys act and move the focus, live, on real window managers.

    unshare --net --pid --fork --mount-proc --kill-child \\
        focus-rules.py PROGRAM [--desktops openbox,xfwm4,lxqt] [--rounds N] [--doubles N] [--load]
                       [--sessions-on DESKTOPS|none] [--table FILE]

Runs in a network and process namespace of its own: the program sees no
listener and no process but those started here, so its stop can reach
nothing else. Each desktop gets an Xvfb of its own with its window manager
and panel: "openbox" (openbox and tint2), "xfwm4" (xfwm4 and xfce4-panel,
tint2 where xfce4-panel does not come up) and "lxqt" (openbox and
lxqt-panel). The listener is this script's own child: it writes a line for
each SIGTERM it receives and keeps running.

On each desktop, with the stop confirmation of that listener open
(--confirm-stop-port) and active:
- hold: Return held for a second (xdotool keydown, keyup);
- tap: one Return;
  each counts the SIGTERMs sent and the confirmations that opened after the
  first (within 4 s, before the 10-second notice can come);
- double: two Returns 80 ms apart (--doubles rounds);
- late notice: Return, another program's window (xmessage) made active
  0.5 s later; 12 s after the Return, when "Still running after 10 s" has
  come, the other window must still be the active one, and the notice
  must ask for attention instead (the urgency hint of WM_HINTS; with
  QV_ATTENTION_PICTURES=FOLDER the screen and the notice's WM_HINTS are kept
  there while it waits);
- popover: the popover open from the tray icon (a click on the program's
  own icon, or the Activate a StatusNotifierItem panel sends), another
  program's window made active: the popover closes.

On the first desktop (or those --sessions-on names), under each session name
a desktop sets in XDG_CURRENT_DESKTOP (GNOME, XFCE, KDE, LXQt and none; Qt
picks its platform theme by it): one Return in the stop confirmation of a
listener that ends on SIGTERM, then one Return in the notice that follows.

--load keeps every processor busy (one `sh -c 'while :; do :; done'` each,
started and ended here) during the holds and taps. --rounds repeats the
hold and the tap. --table writes the figures as a Markdown table.

As a test (no option but PROGRAM, openbox and xfwm4, one round, no load) it
fails unless each hold, tap and double Return sends exactly one SIGTERM and
opens no confirmation after it, one Return confirms and one closes the notice
under every session name, the late notice leaves the other window active and
the popover closes. Exits 77 (skipped) when a tool is missing, unless
QV_REQUIRE_LIVE=1.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import listener_stand_in  # noqa: E402
from desktop_run import Busy, Desktop, DESKTOPS, end, exit_status, fail, say, skip, wait_for  # noqa: E402
from listener_stand_in import sent as terms  # noqa: E402


class Program:
    """The program with the stop confirmation of the listener, the sheet active."""

    def __init__(self, desktop, program, port, session=None):
        self.desktop = desktop
        env = dict(desktop.env)
        if session:
            env["XDG_CURRENT_DESKTOP"] = session
        self.process = desktop.start([program, "--open", "ports", "--confirm-stop-port", str(port)], env=env)
        desktop.main = wait_for(desktop.main_window, 60, "main window")
        self.sheet = wait_for(lambda: (desktop.sheets() or [None])[0], 60, "stop confirmation")
        # Keys go out once the sheet holds the keyboard (the X focus), and
        # after the confirmation's guard.
        desktop.give_keyboard(self.sheet[0], "confirmation")
        time.sleep(1.0)

    def close(self):
        end(self.process)


def keys(desktop, hold):
    if hold:
        desktop.run("xdotool", "keydown", "Return")
        time.sleep(1.0)
        desktop.run("xdotool", "keyup", "Return")
    else:
        desktop.run("xdotool", "key", "Return")


def key_round(desktop, program, port, log, hold, load):
    """SIGTERMs sent by one hold or tap, and confirmations opened after the first."""
    app = Program(desktop, program, port)
    try:
        before = len(terms(log))
        first_sheet = app.sheet[0]
        opened = set()
        with Busy(load):
            keys(desktop, hold)
            deadline = time.monotonic() + 4.0
            while time.monotonic() < deadline:
                if len(terms(log)) > before:
                    for sheet in desktop.sheets():
                        if sheet[0] != first_sheet:
                            opened.add(sheet[0])
                time.sleep(0.1)
        sent = terms(log)[before:]
        gaps = ", ".join("%.0f ms" % ((b - a) * 1000) for a, b in zip(sent, sent[1:]))
        say("%s %s%s: %d SIGTERM%s, %d confirmation%s opened after%s" % (
            desktop.name, "hold" if hold else "tap", " under load" if load else "", len(sent),
            "" if len(sent) == 1 else "s", len(opened), "" if len(opened) == 1 else "s",
            " (%s apart)" % gaps if gaps else ""))
        return len(sent), len(opened)
    finally:
        app.close()


# The session names desktops set in XDG_CURRENT_DESKTOP ("" for none): Qt
# picks its platform theme, and with it what a focused button does on Return,
# by them.
SESSIONS = ["GNOME", "XFCE", "KDE", "LXQt", ""]

def session_round(desktop, program, root, session):
    """What one Return did in the stop confirmation and then in its notice, under a session name."""
    log = os.path.join(root, "session-%s-%s.log" % (desktop.name, session or "none"))
    listener, port = listener_stand_in.start(log=log, ends=True)
    app = None
    try:
        app = Program(desktop, program, port, session)
        keys(desktop, False)
        sent = len(terms(log)) if wait_for(lambda: terms(log), 4) else 0
        confirm = "%d SIGTERM" % sent if sent else "nothing sent, " + (
            "the sheet stays" if app.sheet[0] in [w[0] for w in desktop.sheets()] else "the sheet closed")
        notice = wait_for(lambda: [w for w in desktop.sheets() if w[0] != app.sheet[0]], 10)
        if not notice:
            closed = "no notice"
        else:
            desktop.run("xdotool", "windowactivate", "--sync", str(notice[0][0]))
            wait_for(lambda: desktop.focused() == notice[0][0], 5)
            time.sleep(0.5)
            keys(desktop, False)
            closed = "OK closed it" if wait_for(lambda: not desktop.sheets(), 4) else "the notice stays"
        say("%s, XDG_CURRENT_DESKTOP=%s: one Return in the confirmation: %s; one Return in the notice: %s" % (
            desktop.name, session or "(none)", confirm, closed))
        if sent != 1:
            fail("%s, %s: one Return sent %d SIGTERMs" % (desktop.name, session or "no session name", sent))
        if closed != "OK closed it":
            fail("%s, %s: one Return in the notice: %s" % (desktop.name, session or "no session name", closed))
        return confirm, closed
    finally:
        if app:
            app.close()
        end(listener)


def double_round(desktop, program, port, log, load):
    """Two Returns 80 ms apart in the confirmation: SIGTERMs sent, confirmations opened after."""
    app = Program(desktop, program, port)
    try:
        before = len(terms(log))
        first_sheet = app.sheet[0]
        opened = set()
        with Busy(load):
            desktop.run("xdotool", "key", "--delay", "80", "Return", "Return")
            deadline = time.monotonic() + 4.0
            while time.monotonic() < deadline:
                for sheet in desktop.sheets():
                    if sheet[0] != first_sheet:
                        opened.add(sheet[0])
                time.sleep(0.1)
        sent = len(terms(log)) - before
        say("%s double Return%s: %d SIGTERM%s, %d confirmation%s opened after" % (
            desktop.name, " under load" if load else "", sent, "" if sent == 1 else "s", len(opened),
            "" if len(opened) == 1 else "s"))
        return sent, len(opened)
    finally:
        app.close()


def notice_round(desktop, program, port, log):
    """The active window 12 s after a confirm, another program made active 0.5 s after it."""
    app = Program(desktop, program, port)
    other = None
    try:
        before = len(terms(log))
        keys(desktop, False)
        # What a tap does is the key rounds' to say; this round needs the
        # stop confirmed, so a tap that the loaded desktop lost (no SIGTERM
        # within 3 s, the confirmation still the active window) is given again.
        if not wait_for(lambda: len(terms(log)) > before, 3) and desktop.active() == app.sheet[0]:
            say("%s late notice: the tap confirmed nothing in 3 s; tapped again" % desktop.name)
            keys(desktop, False)
        confirmed = time.monotonic()
        time.sleep(0.5)
        other, mine = desktop.other_window()
        notice = wait_for(lambda: (desktop.sheets() or [None])[0], 14, "notice")
        time.sleep(max(0.0, confirmed + 12.0 - time.monotonic()))
        active = desktop.active()
        names = {mine: "the other program", desktop.main[0]: "the main window"}
        if notice:
            names[notice[0]] = "the notice"
        where = names.get(active, "0x%x" % (active or 0))
        attention = desktop.attention(notice[0]) if notice else ""
        user_time = desktop.run("xprop", "-id", str(notice[0]), "_NET_WM_USER_TIME") if notice else ""
        say("%s late notice: %d SIGTERM, active after 12 s: %s; notice asks %s; %s" % (
            desktop.name, len(terms(log)) - before, where, attention.strip() or "nothing", user_time.strip()))
        if active != mine:
            fail("%s: the late notice took the focus (active: %s)" % (desktop.name, where))
        if notice and "urgency" not in attention:
            fail("%s: the late notice carries no urgency hint in WM_HINTS (%s)" % (desktop.name, attention.strip()))
        # QV_ATTENTION_PICTURES=FOLDER keeps the screen and the notice's WM_HINTS while it waits.
        pictures = os.environ.get("QV_ATTENTION_PICTURES", "")
        if pictures and notice:
            os.makedirs(pictures, exist_ok=True)
            desktop.run("import", "-window", "root", os.path.join(pictures, "late-notice-%s.png" % desktop.name))
            with open(os.path.join(pictures, "late-notice-%s.txt" % desktop.name), "w") as out:
                out.write(desktop.run("xprop", "-id", str(notice[0]), "WM_NAME", "WM_HINTS", "_NET_WM_STATE"))
        return where
    finally:
        if other:
            end(other)
        app.close()


def popover_round(desktop, program):
    """Whether the popover closes when another program's window becomes active."""
    app = desktop.start([program])
    other = None
    try:
        icon = wait_for(lambda: desktop.tray_icon() or desktop.activate_item(), 30)
        if not icon:
            say("%s popover: the program has no tray item" % desktop.name)
            return None
        time.sleep(1.0)
        if icon is True:
            # A StatusNotifierItem panel draws the icon: activated as it does.
            shown = wait_for(desktop.popover, 5) or (desktop.activate_item() and wait_for(desktop.popover, 15))
        else:
            x, y, width, height = icon[2]
            desktop.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
            shown = wait_for(desktop.popover, 15)
        if not shown:
            raise RuntimeError("no popover")
        time.sleep(1.0)
        other, mine = desktop.other_window()
        closed = wait_for(lambda: desktop.popover() is None, 5)
        say("%s popover: %s after another program's window became active (active: %s)" % (
            desktop.name, "closed" if closed else "still open", "the other program" if desktop.active() == mine
            else "0x%x" % (desktop.active() or 0)))
        if not closed:
            fail("%s: the popover stayed open (0x%x)" % (desktop.name, shown[0]))
        return bool(closed)
    finally:
        if other:
            end(other)
        end(app)


def main():
    arguments = sys.argv[1:]
    if not arguments or arguments[0].startswith("-"):
        print(__doc__)
        return 2
    program = os.path.abspath(arguments.pop(0))
    options = {"--desktops": "openbox,xfwm4", "--rounds": "1", "--table": "", "--doubles": "1",
               "--sessions-on": ""}
    load = False
    test = not arguments
    while arguments:
        option = arguments.pop(0)
        if option == "--load":
            load = True
        elif option in options and arguments:
            options[option] = arguments.pop(0)
        else:
            print(__doc__)
            return 2
    desktops = options["--desktops"].split(",")
    # The session names are tried on the first desktop unless told.
    sessions_on = options["--sessions-on"].split(",") if options["--sessions-on"] else desktops[:1]
    if options["--sessions-on"] == "none":
        sessions_on = []
    tools = ["Xvfb", "xdotool", "xprop", "xmessage", "dbus-daemon", "tint2"]
    for desktop in desktops:
        tools += [DESKTOPS[desktop][0][0], DESKTOPS[desktop][1][0][0]]
    for tool in tools:
        if shutil.which(tool) is None:
            skip(tool + " is missing (scripts/setup installs it)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="qv-focus-")
    log = os.path.join(root, "sigterm.log")
    listener, port = listener_stand_in.start(log=log)
    rows = []
    sessions = {}
    try:
        for name in desktops:
            desktop = Desktop(name, os.path.join(root, name))
            try:
                figures = {"hold": [], "tap": []}
                for _ in range(int(options["--rounds"])):
                    for kind in ("hold", "tap"):
                        figures[kind].append(key_round(desktop, program, port, log, kind == "hold", load))
                figures["double Return"] = [double_round(desktop, program, port, log, load)
                                            for _ in range(int(options["--doubles"]))]
                for kind, results in figures.items():
                    for sent, opened in results:
                        if sent != 1 or opened != 0:
                            fail("%s: a %s sent %d SIGTERMs and opened %d confirmations after" %
                                 (name, kind, sent, opened))
                if name in sessions_on:
                    sessions[name] = [session_round(desktop, program, root, session) for session in SESSIONS]
                late = notice_round(desktop, program, port, log)
                popover = popover_round(desktop, program)
                rows.append((name, desktop.panel, figures, late, popover))
            finally:
                desktop.close()
    except RuntimeError as error:
        fail(str(error))
    finally:
        listener.kill()
        listener.wait()
        shutil.rmtree(root, ignore_errors=True)
    if options["--table"]:
        with open(options["--table"], "w") as table:
            table.write("| desktop | hold%s: SIGTERMs / confirmations after | tap%s: SIGTERMs / confirmations after"
                        " | active 12 s after the confirm | popover when another window is active |\n"
                        % ((" (load)",) * 2 if load else ("", "")))
            table.write("|---|---|---|---|---|\n")
            for name, panel, figures, late, popover in rows:
                cell = lambda results: ", ".join("%d / %d" % result for result in results)
                table.write("| %s + %s | %s | %s | %s | %s |\n" % (
                    DESKTOPS[name][0][0], panel, cell(figures["hold"]), cell(figures["tap"]), late,
                    "closes" if popover else ("stays open" if popover is False else "no tray item")))
            table.write("\n| desktop | double Return 80 ms apart%s: SIGTERMs / confirmations after |\n|---|---|\n"
                        % (" (load)" if load else ""))
            for name, panel, figures, late, popover in rows:
                table.write("| %s + %s | %s |\n" % (DESKTOPS[name][0][0], panel, ", ".join(
                    "%d / %d" % result for result in figures["double Return"])))
            for name, results in sessions.items():
                table.write("\n| %s: XDG_CURRENT_DESKTOP | one Return in the listener's stop confirmation |"
                            " one Return in its notice |\n|---|---|---|\n" % name)
                for session, (confirm, closed) in zip(SESSIONS, results):
                    table.write("| %s | %s | %s |\n" % (session or "(none)", confirm, closed))
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
