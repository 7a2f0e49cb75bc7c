"""What the live desktop checks beside this file share: an Xvfb screen of its
own with a window manager and a panel (`Desktop`), every processor kept busy
(`Busy`), and the program with a listener and a container engine of the
run's own, reached by keys as a user reaches it (`Run`, `way_in`).

The checks run in network, process and mount namespaces of their own
(`unshare --net --pid --fork --mount-proc`), so the program sees no listener
and no process but those started there. Imported from the scripts' own folder
(sys.path), as atspi_tools is.
"""

import os
import re
import shutil
import signal
import subprocess
import time

import atspi_tools
import listener_stand_in

# Each desktop: its window manager and its panels, the first that comes up
# taken.
DESKTOPS = {
    "openbox": (["openbox", "--sm-disable"], [["tint2"]]),
    "xfwm4": (["xfwm4", "--compositor=off", "--sm-client-disable"], [["xfce4-panel", "--disable-wm-check"], ["tint2"]]),
    "lxqt": (["openbox", "--sm-disable"], [["lxqt-panel"]]),
}


def say(text):
    print(text, flush=True)


# What does not hold, in the order found (shared with atspi_tools' checks).
fail, skip, failures = atspi_tools.fail, atspi_tools.skip, atspi_tools.failures


def read_options(arguments, options):
    """Reads "--name value" pairs into options, whose keys are the names
    known and whose values are the defaults; False on anything else."""
    while arguments:
        option = arguments.pop(0)
        if option not in options or not arguments:
            return False
        options[option] = arguments.pop(0)
    return True


def need_desktop_tools():
    """Skips the check unless the tools of a desktop of its own are there."""
    for tool in ("Xvfb", "xdotool", "xprop", "dbus-daemon", "openbox", "tint2", "/usr/libexec/at-spi-bus-launcher"):
        if shutil.which(tool) is None:
            skip(tool + " is missing (scripts/setup installs it)")


def exit_status():
    """A check's exit status, said: 1 with the count of what did not hold, else 0."""
    if failures:
        say("%d failure%s" % (len(failures), "" if len(failures) == 1 else "s"))
        return 1
    say("PASS")
    return 0


def end(process):
    """Ends a process started here: SIGTERM, then SIGKILL if it lingers."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_for(probe, seconds, what=None):
    """probe's first true value within seconds; with what, a RuntimeError
    ("no WHAT") when none comes, else that last false value."""
    deadline = time.monotonic() + seconds
    while True:
        found = probe()
        if found or time.monotonic() > deadline:
            if not found and what:
                raise RuntimeError("no " + what)
            return found
        time.sleep(0.1)


class Desktop:
    """An Xvfb screen of its own with the window manager and panel of a
    DESKTOPS entry, a session bus for the panel and the program, and a
    private home under home; ends what it started on close()."""

    def __init__(self, name, home):
        self.name = name
        self.home = home
        self.started = []
        display, xvfb = atspi_tools.start_xvfb(nolock=True)
        if xvfb is None:
            raise RuntimeError("Xvfb did not start")
        self.started.append(xvfb)
        folders = {}
        for part in ("config", "data", "cache", "run", "tmp"):
            folders[part] = os.path.join(home, part)
            os.makedirs(folders[part], mode=0o700, exist_ok=True)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": home,
            "DISPLAY": display, "XDG_CONFIG_HOME": folders["config"],
            "XDG_DATA_HOME": folders["data"], "XDG_CACHE_HOME": folders["cache"],
            "XDG_RUNTIME_DIR": folders["run"], "TMPDIR": folders["tmp"], "QT_QPA_PLATFORM": "xcb",
        }
        for name_ in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name_ in os.environ:
                self.env[name_] = os.environ[name_]
        # One session bus for the panel and the program (a panel's tray of
        # StatusNotifierItems lives on it).
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=self.env, capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])
        wm, panels = DESKTOPS[name]
        # A window manager that gives up on a loaded machine is started once more.
        for attempt in range(2):
            self.wm = self.start(wm)
            if wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                        self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 45):
                break
            end(self.wm)
        else:
            raise RuntimeError("no window manager %s (exit status %s)" % (wm[0], self.wm.returncode))
        # xfce4-panel's own first-run question is answered before it asks:
        # its default layout, as it would copy it.
        layout = "/etc/xdg/xfce4/panel/default.xml"
        if os.path.exists(layout):
            channels = os.path.join(folders["config"], "xfce4", "xfconf", "xfce-perchannel-xml")
            os.makedirs(channels, exist_ok=True)
            shutil.copy(layout, os.path.join(channels, "xfce4-panel.xml"))
        self.panel = None
        for panel in panels:
            process = self.start(panel)
            if wait_for(lambda: process.poll() is None and self.panel_window(), 15):
                self.panel = panel[0]
                break
            end(process)
        say("%s: %s with %s on %s" % (name, wm[0], self.panel or "no panel", self.env["DISPLAY"]))

    def start(self, argv, **options):
        process = subprocess.Popen(argv, env=options.pop("env", self.env),
                                   stdout=options.pop("stdout", subprocess.DEVNULL),
                                   stderr=subprocess.DEVNULL, **options)
        self.started.append(process)
        return process

    def run(self, *argv):
        try:
            done = subprocess.run(list(argv), env=self.env, capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            return ""
        return done.stdout if done.returncode == 0 else ""

    def close(self):
        for process in reversed(self.started):
            end(process)
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def root_windows(self, name):
        text = self.run("xprop", "-root", name)
        return [int(found, 16) for found in re.findall(r"0x[0-9a-fA-F]+", text.split("=", 1)[-1])]

    def active(self):
        ids = self.root_windows("_NET_ACTIVE_WINDOW")
        return ids[0] if ids else None

    def focused(self):
        """The window with the X keyboard focus."""
        text = self.run("xdotool", "getwindowfocus").strip()
        return int(text) if text.isdigit() else None

    def has_keyboard(self, window):
        """Whether window is the active window and holds the X keyboard focus."""
        return self.active() == window and self.focused() == window

    def give_keyboard(self, window, what="window"):
        """Makes window the active one, as a click on its frame does, and
        waits until it holds the keyboard."""
        for _ in range(3):
            self.run("xdotool", "windowactivate", "--sync", str(window))
            if wait_for(lambda: self.has_keyboard(window), 5):
                return
        raise RuntimeError("the %s did not take the keyboard" % what)

    def panel_window(self):
        for window in self.root_windows("_NET_CLIENT_LIST"):
            if "_NET_WM_WINDOW_TYPE_DOCK" in self.run("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"):
                return window
        return None

    def windows(self, *search):
        found = []
        for window in self.run("xdotool", "search", "--onlyvisible", *search).split():
            values = dict(line.split("=", 1) for line in self.run("xdotool", "getwindowgeometry", "--shell",
                                                                  window).split() if "=" in line)
            try:
                frame = tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
            except (KeyError, ValueError):
                continue
            found.append((int(window), self.run("xdotool", "getwindowname", window).strip(), frame))
        return found

    def program_windows(self):
        return self.windows("--classname", "quorvel-vardle")

    def main_window(self):
        found = [w for w in self.program_windows() if w[1] == "Quorvel Vardle" and w[2][2] >= 700]
        return found[0] if found else None

    def sheets(self):
        """The sheets shown: the program's windows 400 to 600 wide below the top edge."""
        return [w for w in self.program_windows() if 400 <= w[2][2] <= 600 and w[2][1] > 30]

    def popover(self):
        found = [w for w in self.program_windows() if 200 <= w[2][2] < 400 and w[2][3] >= 100]
        return found[0] if found else None

    def tray_icon(self):
        found = [w for w in self.program_windows() if w[2][2] <= 48 and w[2][3] <= 48]
        return found[0] if found else None

    def other_window(self):
        """Another program's window, made active; its process and id."""
        other = self.start(["xmessage", "-name", "otherapp", "Another program"])
        found = wait_for(lambda: self.windows("--classname", "otherapp"), 15, "other program's window")
        window = found[0][0]
        self.run("xdotool", "windowactivate", "--sync", str(window))
        return other, window

    def activate_item(self):
        """Activates the program's StatusNotifierItem as a panel does on a click; whether one was found."""
        answer = self.run("gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                          "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
        for item in re.findall(r"'([^']+)'", answer):
            service, _, path = item.partition("/")
            path = "/" + path if path else "/StatusNotifierItem"
            if self.run("gdbus", "call", "--session", "--dest", service, "--object-path", path, "--method",
                        "org.kde.StatusNotifierItem.Activate", "640", "20") != "":
                return True
        return False

    def attention(self, window):
        hints = self.run("xprop", "-id", str(window), "WM_HINTS", "_NET_WM_STATE", "_NET_WM_USER_TIME")
        return ("urgency" if "urgency hint" in hints.lower() else "") + \
               (" demands-attention" if "DEMANDS_ATTENTION" in hints else "")


class Busy:
    """Every processor busy with a loop of its own, while in use."""

    def __init__(self, on):
        self.loops = []
        if on:
            self.loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 1)]

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        for loop in self.loops:
            loop.kill()
            loop.wait()




# A docker command that writes a line for each container stop it is asked
# for and hands everything else to the real one.
STAND_IN_DOCKER = """#!/usr/bin/python3
import os, sys, time
if "kill" in sys.argv[1:] or "stop" in sys.argv[1:]:
    with open(%(log)r, "a") as log:
        log.write("STOP %%.3f %%s\\n" %% (time.monotonic(), " ".join(sys.argv[1:])))
    sys.exit(0)
os.execv(%(real)r, [%(real)r] + sys.argv[1:])
"""
DOCKER = "/usr/local/bin/docker"

# A screen reader's hold on the keys: a listener of every key on the
# accessibility bus, as a reader registers one (the toolkit's bridge then
# holds each key event back, asks the bus, and gives the window a copy
# without the server's time). Run with the desktop's environment, it says
# "listening" once registered.
READER = """
import pyatspi
def heard(event):
    return False
pyatspi.Registry.registerKeystrokeListener(heard, mask=pyatspi.allModifiers(),
    kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=True, preemptive=True)
print("listening", flush=True)
pyatspi.Registry.start()
"""

# The program's popover on the accessibility bus (the tray item's popup).
POPOVER = "Quorvel Vardle menu"

# The stops sent so far to the run's listener and containers: the moment of
# each, as its log holds them.
sent = listener_stand_in.sent


class Run:
    """What a check's rounds share: a desktop (openbox unless told), the listener stand-in
    (unless told none) whose SIGTERMs go to the log `sent` reads, the stand-in
    engine (ENGINE_STUB, where given, with engine_options beside its own) with
    the docker command replaced by one that logs container stops there too, in
    this mount namespace only; with
    accessible, an accessibility bus on the desktop's session bus and this
    process its reader (`pyatspi`). env: more of the program's environment."""

    def __init__(self, program, stub, root, listener=True, accessible=False, desktop="openbox", engine_options=()):
        self.program = program
        self.root = root
        self.env = {}
        self.desktop = Desktop(desktop, os.path.join(root, desktop))
        self.log = os.path.join(root, "sent.log")
        self.listener = None
        self.port = None
        if listener:
            self.listener, self.port = listener_stand_in.start(log=self.log)
        self.engine = None
        self.engine_socket = os.path.join(root, "engine.sock")
        if stub and os.path.exists(DOCKER) and os.getpid() == 1:
            # The real command stays reachable under this run's folder; the
            # stand-in takes its place in this mount namespace only.
            real = os.path.join(root, "docker-real")
            open(real, "w").close()
            subprocess.run(["mount", "--bind", DOCKER, real], check=True)
            stand_in = os.path.join(root, "docker")
            with open(stand_in, "w") as out:
                out.write(STAND_IN_DOCKER % {"log": self.log, "real": real})
            os.chmod(stand_in, 0o755)
            subprocess.run(["mount", "--bind", stand_in, DOCKER], check=True)
            self.engine = subprocess.Popen(["/usr/bin/python3", stub, self.engine_socket, "--containers", "3",
                                            "--tick", "600", *engine_options], stdout=subprocess.PIPE,
                                           stdin=subprocess.PIPE, text=True)
            self.engine.stdout.readline()
        self.pyatspi = None
        if accessible:
            # The accessibility bus of the desktop's session bus, and this
            # process its reader, in the desktop's private home.
            os.environ.update(self.desktop.env)
            self.desktop.started.append(atspi_tools.start_accessibility_bus())
            import pyatspi
            self.pyatspi = pyatspi
            self.env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "NO_AT_BRIDGE": "0"})

    def close(self):
        self.desktop.close()
        if self.listener:
            end(self.listener)
        if self.engine:
            end(self.engine)
            subprocess.run(["umount", DOCKER], check=False)

    def start(self, session, *arguments):
        env = dict(self.desktop.env)
        env["XDG_CURRENT_DESKTOP"] = session
        env.pop("QT_QPA_PLATFORMTHEME", None)
        env.update(self.env)
        if self.engine:
            env["DOCKER_HOST"] = "unix://" + self.engine_socket
        return self.desktop.start([self.program] + list(arguments), env=env)

    def sent(self):
        """The stops sent so far (their moments)."""
        return sent(self.log)

    def focus(self, app, window=None):
        """The program's (process app's) control that has the keyboard, in
        its active window (the one called window, where given), as (role,
        name, object); None where there is none (or no accessibility bus)."""
        if self.pyatspi is None:
            return None
        found = atspi_tools.find_application(self.pyatspi, app.pid)
        for frame in atspi_tools.children(found):
            try:
                if window is not None and frame.name != window:
                    continue
            except Exception:  # gone meanwhile
                continue
            if atspi_tools.has(frame, self.pyatspi.STATE_ACTIVE):
                focused = focused_within(self.pyatspi, frame)
                if focused is not None:
                    return focused
        return None

    def wait_focus(self, app, wanted=lambda role, name: True, window=None, seconds=30, what=None):
        """The program's focus (see focus) once wanted(role, name) holds for
        it: what a user sees as the keyboard's ring. When it does not within
        seconds: None, or with what a RuntimeError ("no WHAT")."""
        def probe():
            focused = self.focus(app, window)
            return focused if focused and wanted(focused[0], focused[1]) else None
        found = wait_for(probe, seconds)
        if not found and what:
            last = self.focus(app)
            raise RuntimeError("no %s (the keyboard on %s)" % (what, "%s %r" % last[:2] if last else "nothing"))
        return found


def focused_within(pyatspi, node, depth=0):
    """The focused object under node, as (role, name, object), or None: the
    innermost one (a list with the keyboard on a row tells both focused);
    only what shows is searched."""
    if depth > 30:
        return None
    for child in atspi_tools.children(node):
        if child is None or not atspi_tools.has(child, pyatspi.STATE_SHOWING):
            continue
        inner = focused_within(pyatspi, child, depth + 1)
        if inner is not None:
            return inner
        if atspi_tools.has(child, pyatspi.STATE_FOCUSED):
            try:
                return (child.getRoleName(), child.name or "", child)
            except Exception:  # gone meanwhile
                continue
    return None


def key(desktop, *keys, delay=None):
    """Keys typed through the X server to the window that has the keyboard."""
    desktop.run("xdotool", "key", *(["--delay", str(delay)] if delay is not None else []), *keys)


def way_in(run, session, way, search=None, listed=None):
    """The program with the keyboard on the way in; the process, or None.
    search: a text typed into the Ports search field on the way; listed: called
    with the process once the first refresh has filled the list."""
    desktop = run.desktop
    app = run.start(session, "--open", "containers" if way == "container" else "ports")
    main = wait_for(desktop.main_window, 60)
    if not main:
        end(app)
        return None
    try:
        desktop.give_keyboard(main[0], "main window")
        # The first refresh has filled the list.
        time.sleep(2.5)
        if listed:
            listed(app)
    except BaseException:
        end(app)
        raise
    if way == "container":
        key(desktop, "shift+Tab")
    else:
        key(desktop, "ctrl+f")
        time.sleep(0.3)
        if search:
            desktop.run("xdotool", "type", "--delay", "50", search)
            time.sleep(0.5)
        key(desktop, "Tab")
        if way == "button":
            time.sleep(0.3)
            key(desktop, "Tab")
    time.sleep(0.5)
    return app
