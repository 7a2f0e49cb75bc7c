"""The steps the live accessibility checks beside this file share.

Each check runs twice: outside, in the namespaces `unshare` made, it opens
listeners and a private home and starts itself again inside a private session
bus (`run_inner`); inside, it starts that bus's accessibility bus
(`start_accessibility_bus`), then the program, and reads it through AT-SPI.

Imported from the scripts' own folder; pyatspi is imported by the scripts,
inside the private session bus, and handed in where needed.
"""

import os
import random
import signal
import socket
import subprocess
import sys
import threading
import time

# The folders of the program's private home; the suite folder lies inside the
# program's temporary folder, where the program accepts one.
HOME_FOLDERS = ("home", "config", "data", "cache", "run", "tmp", "tmp/suite")


# The roles of the program's lists and their rows on the bus: a list is a
# table of one column, whose row count tells how many rows it has at once.
LIST_ROLE = "table"
ROW_ROLE = "table row"


# What does not hold, in the order found.
failures = []


def fail(message):
    print("FAIL: " + message, flush=True)
    failures.append(message)


def fatal(message):
    fail(message)
    raise SystemExit(1)


def skip(message):
    print("SKIP: " + message, flush=True)
    sys.exit(1 if os.environ.get("QV_REQUIRE_LIVE") == "1" else 77)


def desktop_display(name):
    """The X display the test run's desktop wrote to its state file `name`
    ("display" with the tray, "bare-display" without); skips the check when
    the run has no desktop."""
    state = os.environ.get("QV_DESKTOP_STATE", "")
    if not state:
        skip("no desktop state (QV_DESKTOP_STATE)")
    if os.path.exists(os.path.join(state, "skip")):
        skip(open(os.path.join(state, "skip")).read().strip())
    display = open(os.path.join(state, name)).read().strip()
    # Without its display, the accessibility registry would leave as soon as
    # it started, and every question of the reader would start it again.
    if not display_answers(display):
        fatal("the desktop's display %s does not answer" % display)
    return display


def display_answers(display):
    """Whether an X client can open display and read its screen."""
    return subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=display),
                          capture_output=True).returncode == 0


def open_listeners(count):
    """Brings the namespace's loopback up and opens count listeners on it."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    listeners = []
    for _ in range(count):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listeners.append(listener)
    return listeners


def make_folders(root, extra=()):
    folders = {name: os.path.join(root, name) for name in HOME_FOLDERS + tuple(extra)}
    for path in folders.values():
        os.makedirs(path, mode=0o700, exist_ok=True)
    return folders


# The desktop sessions a check runs its program under, as the test run names
# one in QV_DESKTOP_SESSION (GNOME where it names none). Qt picks its platform
# theme by the session name: under GNOME and XFCE (and the other GTK
# desktops) the gtk3 theme where it is installed, as Debian installs it with
# Qt; "no-gtk-theme" is GNOME as on a machine without it (Qt's own GNOME
# theme, which Qt takes by that name only where the session names no GTK
# desktop). Each: the session name, the theme named, and whether the program
# takes the gtk3 theme where it is installed.
SESSIONS = {
    "GNOME": ("GNOME", None, True),
    "XFCE": ("XFCE", None, True),
    "no-gtk-theme": (None, "gnome", False),
}

# Where Qt finds the gtk3 theme (Debian's qt6-gtk-platformtheme).
GTK3_THEME = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/libqgtk3.so"


def session():
    """The name of the session the test run asked for (see SESSIONS)."""
    name = os.environ.get("QV_DESKTOP_SESSION") or "GNOME"
    if name not in SESSIONS:
        fatal("unknown QV_DESKTOP_SESSION %s (known: %s)" % (name, ", ".join(SESSIONS)))
    return name


def program_environment(folders, display, extra=None):
    """The whole environment of the inner run: the private home, the display,
    the session (see SESSIONS), assistive technology on; the sanitizers'
    options pass through."""
    desktop, theme, _ = SESSIONS[session()]
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "HOME": folders["home"],
        "XDG_CONFIG_HOME": folders["config"],
        "XDG_DATA_HOME": folders["data"],
        "XDG_CACHE_HOME": folders["cache"],
        "XDG_RUNTIME_DIR": folders["run"],
        "TMPDIR": folders["tmp"],
        "DISPLAY": display,
    }
    env.update(extra or {})
    if desktop:
        env["XDG_CURRENT_DESKTOP"] = desktop
    if theme:
        env["QT_QPA_PLATFORMTHEME"] = theme
    env.update({
        "QV_DESKTOP_SESSION": session(),
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "NO_AT_BRIDGE": "0",
    })
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def run_inner(script, arguments, env, cwd):
    """Runs script --inner ARGUMENTS... in a private session bus; its result."""
    return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(script), "--inner"] + arguments,
                          env=env, cwd=cwd)


def stop_all(started):
    """Ends the processes this check started, the last started first."""
    for child in reversed(started):
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(30)
            except subprocess.TimeoutExpired:
                pass


def start_accessibility_bus():
    """The private session bus's accessibility bus, started; its process."""
    # The services the bus starts (the settings portal and its GTK backend)
    # run as on GNOME, whatever the program's session.
    subprocess.run(["dbus-update-activation-environment", "DISPLAY", "XDG_CURRENT_DESKTOP=GNOME"], check=True)
    return subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])


def wait_until(predicate, seconds, what, give_up=fatal, pause=time.sleep):
    """predicate's first true value within seconds; give_up(message) when
    none comes. pause waits between tries."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:  # the accessibility tree changes under the reader
            value = None
        if value:
            return value
        pause(0.2)
    give_up("timed out waiting for " + what)


def find_application(pyatspi, pid):
    """The program on the accessibility bus, or None: the application Qt
    registered in the process pid (the one the check started).

    Found by its process, not by its name: under GNOME, XFCE and the other
    GTK desktops, Qt takes the gtk3 platform theme where it is installed (as
    Debian installs it with Qt), and GTK then registers a second, empty
    application of the same name from the same process. The bus tells each
    application's process (the connection's unix process id)."""
    desktop = pyatspi.Registry.getDesktop(0)
    for child in children(desktop):
        try:
            if child is not None and child.get_process_id() == pid and \
                    child.get_toolkit_name() == "Qt":
                return child
        except Exception:  # an application gone meanwhile
            continue
    return None


def wait_for_application(pyatspi, pid, seconds=60):
    """The program of process pid on the accessibility bus, once it is
    there (see find_application); fails the check when its platform theme
    is not the one its session gives it."""
    app = wait_until(lambda: find_application(pyatspi, pid), seconds, "the program on the accessibility bus")
    gtk3 = SESSIONS[session()][2] and os.path.exists(GTK3_THEME)
    try:
        with open("/proc/%d/maps" % pid) as maps:
            loaded = "/libqgtk3.so" in maps.read()
    except OSError:
        loaded = gtk3
    if loaded != gtk3:
        fail("under the session %s the program %s the gtk3 platform theme" %
             (session(), "took" if loaded else "did not take"))
    return app


def pump(glib, seconds):
    """Lets the accessibility bus's events in for a while (glib: the
    GLib module the reader uses)."""
    context = glib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= deadline:
            return
        time.sleep(0.02)


def children(node):
    """A node's children; none where the node went meanwhile."""
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def descendants(node, depth=0):
    """A node and everything under it, to 30 levels; nothing of a node gone
    meanwhile."""
    if node is None or depth > 30:
        return
    yield node
    for child in children(node):
        yield from descendants(child, depth + 1)


def picker_value(node):
    """A picker's choice: its text."""
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return None


def has(node, state):
    """Whether an accessible object has a state (False for one gone)."""
    try:
        return node.getState().contains(state)
    except Exception:
        return False


def extents(pyatspi, node):
    """An accessible object's box on the desktop: x, y, width, height."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def source_of(event):
    """An event's source as (role, name, object); ("(gone)", "", None) for
    an object already gone."""
    try:
        source = event.source
        return (source.getRoleName(), source.name or "", source)
    except Exception:
        return ("(gone)", "", None)


class ListenerChurn:
    """count listeners on 127.0.0.1 (in the caller's network namespace);
    every tick seconds a tenth of them (never a kept one) close and as many
    open. Asked over the unix socket control, one line each: "keep PORT...",
    "close PORT..." (at once), "pause" and "resume" (the churn; each answers "ok") and
    "ports" (the open ports, comma-separated)."""

    def __init__(self, count, control, seed, tick=2.0, paused=False):
        self.count = count
        self.tick = tick
        self.lock = threading.Lock()
        self.open = {}
        self.kept = set()
        self.paused = paused
        self.random = random.Random(seed)
        while len(self.open) < count:
            self.listen()
        self.control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.control.bind(control)
        self.control.listen(4)
        self.running = True
        threading.Thread(target=self.serve, daemon=True).start()
        threading.Thread(target=self.churn, daemon=True).start()

    def listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.open[listener.getsockname()[1]] = listener

    def churn(self):
        while self.running:
            time.sleep(self.tick)
            with self.lock:
                if self.paused:
                    continue
                free = [port for port in self.open if port not in self.kept]
                for port in self.random.sample(free, min(len(free), self.count // 10)):
                    self.open.pop(port).close()
                while len(self.open) < self.count:
                    self.listen()

    def serve(self):
        while True:
            connection, _ = self.control.accept()
            with connection, connection.makefile("rw") as stream:
                for line in stream:
                    stream.write(self.answer(line.split()) + "\n")
                    stream.flush()

    def answer(self, words):
        with self.lock:
            if words[:1] in (["pause"], ["resume"]):
                self.paused = words[0] == "pause"
            elif words[:1] == ["keep"]:
                self.kept.update(int(word) for word in words[1:])
            elif words[:1] == ["close"]:
                for word in words[1:]:
                    listener = self.open.pop(int(word), None)
                    if listener is not None:
                        listener.close()
            else:
                return ",".join(map(str, sorted(self.open)))
            return "ok"

    def stop(self):
        self.running = False
        with self.lock:
            for listener in self.open.values():
                listener.close()


def tray_icons(program_name="quorvel-vardle"):
    """The program's small windows at the top of the screen: its icons in the tray."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", program_name],
                           capture_output=True, text=True).stdout.split()
    icons = []
    for window in found:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                               text=True).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        if int(values.get("WIDTH", 999)) <= 48 and int(values.get("Y", 999)) < 30:
            icons.append(values)
    return icons


_own_x_sockets = False


def own_x_sockets():
    """Gives this mount namespace a folder of X sockets of its own (once).

    An X server started here must not touch the test run's shared desktop:
    it unlinks the socket file of the display it takes, on its way in and on
    its way out, and it takes a display whose lock file names a process it
    cannot see (one in another process namespace) for stale. So its socket
    lives in a private /tmp/.X11-unix, and it takes no lock (start_xvfb's
    nolock); in a network namespace of its own, its abstract socket is
    private too."""
    global _own_x_sockets
    if not _own_x_sockets:
        # Mounted in the machine's own mount namespace, the folder would hide
        # every X server's socket from every program.
        if os.getpid() != 1 or os.readlink("/proc/self") != "1":
            raise RuntimeError("an X server of its own needs process and mount namespaces of its own "
                               "(unshare --pid --fork --mount-proc)")
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "qv-x11", "/tmp/.X11-unix"], check=True)
        _own_x_sockets = True


def start_xvfb(size="1280x800", log=None, nolock=False):
    """An Xvfb screen of size ("WIDTHxHEIGHT") on a display number it picks
    itself: its display and process, or (None, None) when it did not start
    or does not answer. nolock: an X server of a mount namespace of its own,
    with its socket in a folder of its own (own_x_sockets) and no lock
    file."""
    if nolock:
        own_x_sockets()
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb"] + (["-nolock"] if nolock else []) +
                            ["-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=open(log, "w") if log else subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    number = number.decode().strip()
    display = ":" + number
    if not number or xvfb.poll() is not None or not display_answers(display):
        if xvfb.poll() is None:
            xvfb.terminate()
        xvfb.wait()
        return None, None
    return display, xvfb


def event_record(event):
    """(monotonic time, type, role, name, source) of an AT-SPI event; a focus
    lost is told apart as "object:state-changed:unfocused"."""
    kind = event.type
    if kind.startswith("object:state-changed:focused") and event.detail1 != 1:
        kind = "object:state-changed:unfocused"
    return (time.monotonic(), kind) + source_of(event)
