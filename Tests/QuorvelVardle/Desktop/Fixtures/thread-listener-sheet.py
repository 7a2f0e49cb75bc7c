#!/usr/bin/python3
"""Listeners kept by threads, stopped from the window as a user stops them, live.

    unshare --net --pid --fork --mount-proc --kill-child \\
        thread-listener-sheet.py PROGRAM THREAD_LISTENER SIZES_WITHHELD
                                 [--modes main-ends,own-table,main-ends-later] [--ways sizes,no-sizes]
                                 [--kcmp-refused WRAPPER:EPERM|ENOSYS] [--crowd THREAD_CROWD]

Runs in network, process and mount namespaces of its own (the program sees no
listener and no process but those started here, so its stop can reach
nothing else), on openbox with tint2 and a session bus with its own
accessibility bus. For each mode of THREAD_LISTENER (qv-thread-listener: the
main thread ended; a thread with a descriptor table of its own; the main
thread ending once the program has listed it) and each way of reading
/proc ("sizes": as this kernel gives it; "no-sizes": every folder's size
withheld, as kernels before 6.2 give it, by SIZES_WITHHELD preloaded into
the program), the program is opened on Ports and:
- the listener's row is read through AT-SPI: named by the process, owned
  (its figures shown); in main-ends-later the main thread then ends and the
  row must still be there after the next refresh;
- the keyboard reaches the row's "Stop…" (Ctrl+F, the port typed, Tab,
  Tab) and Return opens the confirmation, whose process must be the
  listener's pid;
- a deliberate Return 0.5 s after the confirmation showed must end the
  listener's process with a SIGTERM (its default action: the process ends
  on the first, so nothing before it was sent), and free the port.

Each round says how long the confirmation took to show after the Return
that asked for it, and the SIGTERM (the listener's end) after the Return
that confirmed it. --kcmp-refused runs the program under WRAPPER
(qv-kcmp-refused) with kcmp refused so; --crowd starts THREAD_CROWD
(qv-thread-crowd: 40 processes of 50-200 threads sharing 100-1,000
descriptors and a listener in flight) in the namespace first, ending it at
the end, so that the rounds run beside such processes.

Fails unless every case holds. Exits 77 (skipped) when a tool is missing,
unless QV_REQUIRE_LIVE=1.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402
from desktop_run import end, exit_status, fail, key, need_desktop_tools, read_options, Run, say, wait_for, way_in  # noqa: E402

SESSION = "GNOME"


def names(pyatspi, pid, role):
    """The names of the program's accessible objects of a role."""
    found = []
    for node in atspi_tools.descendants(atspi_tools.find_application(pyatspi, pid)):
        try:
            if node.getRoleName() == role:
                found.append(node.name or "")
        except Exception:  # gone meanwhile
            continue
    return found


def texts(pyatspi, pid, name):
    """The texts of the program's accessible objects of a name (a sheet's
    value is named by its label)."""
    found = []
    for node in atspi_tools.descendants(atspi_tools.find_application(pyatspi, pid)):
        try:
            if node.name == name:
                found.append(node.queryText().getText(0, -1))
        except Exception:  # gone meanwhile, or no text
            continue
    return found


def the_row(pyatspi, app, port):
    rows = [name for name in names(pyatspi, app.pid, atspi_tools.ROW_ROLE) if name.startswith("%d, " % port)]
    return rows[0] if rows else None


def port_free(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


def stop_round(run, pyatspi, listener_program, mode):
    """What the round found: a dict of its figures."""
    listener = subprocess.Popen([listener_program, mode], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True, cwd="/")
    found = {"pid": listener.pid}
    app = None
    try:
        port = 0
        for line in listener.stdout:
            if line.startswith("port "):
                port = int(line.split()[1])
            if line.strip() == "ready":
                break
        if not port:
            raise RuntimeError("%s: the thread listener told no port" % mode)
        found["port"] = port

        def listed(process):
            with open("/proc/%d/maps" % process.pid) as maps:
                found["preloaded"] = "libqv-folder-sizes-withheld" in maps.read()
            row = wait_for(lambda: the_row(pyatspi, process, port), 20)
            found["row"] = row
            if row and mode == "main-ends-later":
                found["listed before the main thread ended"] = row
                listener.stdin.write("\n")
                listener.stdin.flush()
                for line in listener.stdout:
                    if line.strip() == "main ended":
                        break
                # The refreshes after the main thread ended (one every 5 s).
                time.sleep(6.0)
                found["row"] = the_row(pyatspi, process, port)

        app = way_in(run, SESSION, "button", search=str(port), listed=listed)
        if app is None:
            raise RuntimeError("%s: no main window" % mode)
        if not found["row"]:
            return found
        asked = time.monotonic()
        key(run.desktop, "Return")
        sheets = wait_for(run.desktop.sheets, 30)
        if not sheets:
            found["sheet"] = "none"
            return found
        shown = time.monotonic()
        found["sheet after"] = shown - asked
        process = wait_for(lambda: texts(pyatspi, app.pid, "Process"), 5)
        found["sheet"] = process[0] if process else "no process named"
        time.sleep(max(0.0, shown + 0.6 - time.monotonic()))
        found["alive before"] = listener.poll() is None
        confirmed = time.monotonic()
        key(run.desktop, "Return")
        wait_for(lambda: listener.poll() is not None, 60)
        found["status"] = listener.poll()
        found["signal after"] = time.monotonic() - confirmed
        found["port free"] = port_free(port)
        return found
    finally:
        if app:
            end(app)
        if listener.poll() is None:
            listener.stdin.close()
            end(listener)


def verdict(found, withheld):
    """What does not hold in a round's figures ("" when all does); withheld:
    whether folder sizes were to be withheld from the program."""
    row, pid = found.get("row"), found["pid"]
    if found.get("preloaded") != withheld:
        return "the library withholding folder sizes is %sloaded" % ("not " if withheld else "")
    if not row:
        return "no row for port %s%s" % (found.get("port"), " once the main thread ended (listed before it)" if
                                          found.get("listed before the main thread ended") else "")
    if "qv-thread" not in row or not re.search(r", (CPU|Memory|Running) ", row):
        return "the row is not named by the process and owned: %r" % row
    if not found.get("sheet", "").endswith("(pid %d)" % pid):
        return "the confirmation names %r, not the listener's pid %d" % (found.get("sheet"), pid)
    if not found["alive before"]:
        return "the listener ended before the deliberate Return"
    if found["status"] != -signal.SIGTERM:
        return "the listener's process %s" % ("still runs" if found["status"] is None else
                                              "ended with status %s" % found["status"])
    if not found["port free"]:
        return "the port is still held"
    return ""


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 3 or any(argument.startswith("-") for argument in arguments[:3]):
        print(__doc__)
        return 2
    program, listener_program, withheld = (os.path.abspath(argument) for argument in arguments[:3])
    del arguments[:3]
    options = {"--modes": "main-ends,own-table,main-ends-later", "--ways": "sizes,no-sizes", "--kcmp-refused": "",
               "--crowd": ""}
    if not read_options(arguments, options):
        print(__doc__)
        return 2
    need_desktop_tools()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="qv-thread-sheet-")
    run = None
    crowd = None
    try:
        if options["--kcmp-refused"]:
            # The program started through the wrapper, which execs it in place.
            wrapper, refusal = options["--kcmp-refused"].rsplit(":", 1)
            launcher = os.path.join(root, "kcmp-refused-program")
            with open(launcher, "w") as script:
                script.write('#!/bin/sh\nexec "%s" %s "%s" "$@"\n' % (os.path.abspath(wrapper), refusal, program))
            os.chmod(launcher, 0o755)
            program = launcher
        if options["--crowd"]:
            crowd = subprocess.Popen([os.path.abspath(options["--crowd"])], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, cwd="/")
            for line in crowd.stdout:
                if line.strip() == "ready":
                    break
        run = Run(program, None, root, listener=False, accessible=True)
        pyatspi = run.pyatspi
        for way in options["--ways"].split(","):
            if way == "no-sizes":
                # (A sanitizer build's runtime then is not the first library loaded.)
                run.env["LD_PRELOAD"] = withheld
                run.env["ASAN_OPTIONS"] = ":".join(filter(None, [run.desktop.env.get("ASAN_OPTIONS"),
                                                                 "verify_asan_link_order=0"]))
            for mode in options["--modes"].split(","):
                found = stop_round(run, pyatspi, listener_program, mode)
                wrong = verdict(found, way == "no-sizes")
                say("%s, %s: pid %d, row %r; confirmation: %s; listener %s before the deliberate Return; after it: "
                    "%s, port %s; confirmation shown %s s after its Return, SIGTERM %s s after the confirming one" % (
                        mode, way, found["pid"], found.get("row"), found.get("sheet"),
                        {True: "alive", False: "gone", None: "(not reached)"}[found.get("alive before")],
                        "ended by SIGTERM" if found.get("status") == -signal.SIGTERM else
                        "status %s" % found.get("status"), "free" if found.get("port free") else "held",
                        "%.2f" % found["sheet after"] if "sheet after" in found else "-",
                        "%.2f" % found["signal after"] if "signal after" in found else "-"))
                if wrong:
                    fail("%s, %s: %s" % (mode, way, wrong))
            run.env.pop("LD_PRELOAD", None)
            run.env.pop("ASAN_OPTIONS", None)
    except RuntimeError as error:
        fail(str(error))
    finally:
        if run:
            run.close()
        if crowd:
            crowd.stdin.close()  # its processes end on their own
            crowd.wait()
        shutil.rmtree(root, ignore_errors=True)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
