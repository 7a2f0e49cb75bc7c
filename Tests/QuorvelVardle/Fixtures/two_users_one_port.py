# Run as root inside a network namespace of its own (unshare -n): brings up
# lo with a second address, listens on one port as two users (root on
# 127.0.0.1, nobody on 192.0.2.2) and on a mapped IPv4 loopback address as
# root, then runs "PROGRAM --ports-json" as an ordinary user and as root and
# prints one JSON line: both reports, their statuses and `ss -ltneH`.
#
#   two_users_one_port.py PROGRAM SANDBOX READER_UID
import json
import os
import socket
import subprocess
import sys

PORT = 23040
MAPPED_PORT = 23041
NOBODY = "65534"

LISTENER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen()
print("ready", flush=True)
sys.stdin.read()
"""


def listen(family, host, port):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((host, port))
    s.listen()
    return s


def main():
    program, sandbox, reader = sys.argv[1], sys.argv[2], sys.argv[3]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "add", "192.0.2.2/32", "dev", "lo"], check=True)

    held = [listen(socket.AF_INET, "127.0.0.1", PORT), listen(socket.AF_INET6, "::ffff:127.0.0.1", MAPPED_PORT)]
    other = subprocess.Popen(
        ["setpriv", "--reuid=" + NOBODY, "--regid=" + NOBODY, "--clear-groups", sys.executable, "-c", LISTENER,
         "192.0.2.2", str(PORT)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd="/", text=True)
    try:
        if other.stdout.readline().strip() != "ready":
            raise SystemExit("the listener of nobody did not start")
        environment = {
            "HOME": sandbox, "XDG_CONFIG_HOME": sandbox + "/config", "XDG_DATA_HOME": sandbox + "/data",
            "XDG_CACHE_HOME": sandbox + "/cache", "TMPDIR": sandbox, "PATH": "/usr/bin:/bin",
        }
        as_user = subprocess.run(
            ["setpriv", "--reuid=" + reader, "--regid=" + reader, "--clear-groups", program, "--ports-json"],
            env=environment, cwd=sandbox, capture_output=True, text=True, timeout=120)
        as_root = subprocess.run([program, "--ports-json"], env=environment, cwd=sandbox, capture_output=True,
                                 text=True, timeout=120)
        ss = subprocess.run(["ss", "-ltneH"], capture_output=True, text=True, timeout=60)
        print(json.dumps({
            "user": as_user.stdout, "userStatus": as_user.returncode, "userError": as_user.stderr,
            "root": as_root.stdout, "rootStatus": as_root.returncode,
            "ss": ss.stdout, "rootPid": os.getpid(), "nobodyPid": other.pid,
        }), flush=True)
    finally:
        other.stdin.close()
        other.wait(timeout=10)
        for s in held:
            s.close()


main()
