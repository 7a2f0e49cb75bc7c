#!/usr/bin/python3
"""A stand-in container engine for the benchmarks: answers the engine API
routes the program reads, on a unix socket, for N containers whose status
texts change over time as a real engine's do.

    engine-stub.py SOCKET [--containers N] [--tick S] [--few K]
                          [--rollover S] [--max-seconds S] [--requests FILE]
                          [--reads FILE] [--ports-turn]

Routes: /_ping, /version, /v1.41/containers/json?all=1, /v1.41/system/df,
/v1.41/images/json (dangling filter: none), /v1.41/containers/ID/json; any
other path answers 404 as the engine does, and so does every request other
than a read (GET, HEAD): a container's stop is refused. With --requests,
each such request's line ("POST /v1.41/containers/ID/stop HTTP/1.1") is
appended to FILE as it comes, so that a run can tell whether the program
sent one. With --reads, the moment (time.monotonic()) of each read of the
container list is appended to FILE as its answer goes, so that a run can
act as a refresh lands. With --ports-turn, a container with a published
port publishes it on both addresses (0.0.0.0 and ::), listed in the other
order at each read of the list a second or more after the last such turn,
as an engine that keeps them unordered lists them: every refresh changes
those rows; at each such turn, too, a container of a new name and id comes
at the head of the list or the last one that came goes, so that the rows
after it move. The answers have the engine's
shapes and headers: API version 1.41, bodies up to 2 KiB with
Content-Length, larger ones chunked in 2 KiB chunks, every JSON body ending
with a newline, "BuildCache": null. One request per connection, as the
program asks ("Connection: close").

The containers: nine in ten running ("Up N minutes", some "(healthy)"), the
rest exited ("Exited (0) N minutes ago"), with names of different lengths
over twenty images. Every --tick seconds (default 3) the next --few
containers (default 5) move on by a minute, as containers started at
different times do; every --rollover seconds (default 60) all of them move
on at once, as containers started together do at each minute. N minutes
runs from 2 to 59 and starts over.

Prints "ready" on standard output once the socket accepts connections. Ends
on SIGTERM, when its standard input closes, or after --max-seconds (default
3600), whichever comes first, and removes its socket.
"""

import argparse
import hashlib
import json
import os
import selectors
import signal
import socket
import sys
import time

ENGINE_VERSION = "20.10.24+dfsg1"
API_VERSION = "1.41"
CHUNK = 2048


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("socket")
    parser.add_argument("--containers", type=int, default=1000)
    parser.add_argument("--tick", type=float, default=3.0)
    parser.add_argument("--few", type=int, default=5)
    parser.add_argument("--rollover", type=float, default=60.0)
    parser.add_argument("--max-seconds", type=float, default=3600.0)
    parser.add_argument("--requests", default="")
    parser.add_argument("--reads", default="")
    parser.add_argument("--ports-turn", action="store_true")
    return parser.parse_args()


def hex_id(text):
    return hashlib.sha256(text.encode()).hexdigest()


class Engine:
    def __init__(self, count, tick, few, rollover, ports_turn=False):
        self.tick, self.few, self.rollover = tick, few, rollover
        self.ports_turn = ports_turn
        self.turned = 0.0
        self.churned = 0
        self.start = time.monotonic()
        self.created = int(time.time()) - 7200
        self.images = [(f"bench/service-{n:02}:latest", "sha256:" + hex_id(f"image {n}")) for n in range(20)]
        projects = ["shop", "analytics-pipeline", "a", "internal-tools-platform", "web", "payments-gateway-eu-west"]
        services = ["db", "api", "worker", "cache", "frontend-server", "scheduler", "x"]
        self.containers = []
        for i in range(count):
            name = f"/{projects[i % len(projects)]}-{services[(i // 7) % len(services)]}-{i + 1}"
            image, image_id = self.images[i % len(self.images)]
            self.containers.append({
                "id": hex_id(f"container {i}"), "name": name, "image": image, "image_id": image_id,
                "running": i % 10 != 9, "healthy": i % 4 == 0, "minute": 2 + (i * 7) % 58,
                "ports": ([{"IP": ip, "PrivatePort": 80, "PublicPort": 8000 + i % 50, "Type": "tcp"}
                           for ip in ("0.0.0.0", "::")] if ports_turn else
                          [{"PrivatePort": 8000 + i % 50, "Type": "tcp"}]) if i % 3 == 0 else [],
            })
        self.ticks_done = 0
        self.rollovers_done = 0
        self.next_few = 0
        # Answers made since the last change of a status, by path, and each
        # container's record in the list as JSON text until its status
        # changes: the benchmarks measure the program's time, so the answer
        # should take a few milliseconds, not the hundred that making the
        # whole list anew takes here.
        self.answers = {}
        self.records = {}

    # Brings the status texts to the present.
    def advance(self):
        elapsed = time.monotonic() - self.start
        while self.ticks_done < int(elapsed / self.tick):
            self.ticks_done += 1
            for _ in range(min(self.few, len(self.containers))):
                self.bump(self.containers[self.next_few])
                self.next_few = (self.next_few + 1) % len(self.containers)
        while self.rollovers_done < int(elapsed / self.rollover):
            self.rollovers_done += 1
            for container in self.containers:
                self.bump(container)

    def bump(self, container):
        container["minute"] = 2 if container["minute"] >= 59 else container["minute"] + 1
        self.answers.clear()
        self.records.pop(container["id"], None)

    @staticmethod
    def state(container):
        return "running" if container["running"] else "exited"

    @staticmethod
    def status(container):
        if not container["running"]:
            return f"Exited (0) {container['minute']} minutes ago"
        health = " (healthy)" if container["healthy"] else ""
        return f"Up {container['minute']} minutes{health}"

    def summary(self, container, with_sizes=False):
        record = {
            "Id": container["id"], "Names": [container["name"]], "Image": container["image"],
            "ImageID": container["image_id"], "Command": "/bin/sh -c 'exec server'", "Created": self.created,
            "Ports": container["ports"], "Labels": {"com.example.project": container["name"].split("-")[0][1:]},
            "State": self.state(container), "Status": self.status(container),
            "HostConfig": {"NetworkMode": "default"},
            "NetworkSettings": {"Networks": {"bridge": {
                "IPAMConfig": None, "Links": None, "Aliases": None, "NetworkID": hex_id("bridge"),
                "EndpointID": hex_id(container["id"]) if container["running"] else "", "Gateway": "",
                "IPAddress": "", "IPPrefixLen": 0, "IPv6Gateway": "", "GlobalIPv6Address": "",
                "GlobalIPv6PrefixLen": 0, "MacAddress": "", "DriverOpts": None}}},
            "Mounts": [],
        }
        if with_sizes:
            record["SizeRw"] = 4096 * (1 + int(container["id"][:4], 16) % 500)
            record["SizeRootFs"] = 0
        return record

    def answer(self, path):
        self.advance()
        if self.ports_turn and path.partition("?")[0].endswith("/containers/json"):
            return self.make_answer(path)
        if path not in self.answers:
            self.answers[path] = self.make_answer(path)
        return self.answers[path]

    def make_answer(self, path):
        if path == "/_ping":
            return 200, "text/plain; charset=utf-8", b"OK"
        if path == "/version":
            return 200, "application/json", self.json({
                "Platform": {"Name": ""}, "Version": ENGINE_VERSION, "ApiVersion": API_VERSION,
                "MinAPIVersion": "1.12", "GitCommit": "5d6db84", "GoVersion": "go1.19.8", "Os": "linux",
                "Arch": "amd64", "KernelVersion": os.uname().release, "BuildTime": "2023-05-18T08:38:34.000000000+00:00",
                "Components": [{"Name": "Engine", "Version": ENGINE_VERSION, "Details": {"ApiVersion": API_VERSION}}]})
        prefix = "/v" + API_VERSION
        if not path.startswith(prefix + "/"):
            return 404, "application/json", self.json({"message": "page not found"})
        route, _, query = path[len(prefix):].partition("?")
        if route == "/containers/json":
            listed = self.containers if "all=1" in query.split("&") else [c for c in self.containers if c["running"]]
            if self.ports_turn and time.monotonic() - self.turned >= 1.0:
                # The bindings in the other order than at the last refresh
                # (whose reads come together), and a container comes at the
                # head of the list or goes.
                self.turned = time.monotonic()
                self.records.clear()
                for container in self.containers:
                    container["ports"].reverse()
                if self.containers[0]["name"].startswith("/a-churn-"):
                    self.containers.pop(0)
                else:
                    self.churned += 1
                    first = self.containers[0]
                    self.containers.insert(0, dict(first, id=hex_id(f"churn {self.churned}"),
                                                   name=f"/a-churn-{self.churned}", ports=[]))
                listed = self.containers if "all=1" in query.split("&") else [
                    c for c in self.containers if c["running"]]
            for container in listed:
                if container["id"] not in self.records:
                    self.records[container["id"]] = json.dumps(self.summary(container), separators=(",", ":"))
            return 200, "application/json", ("[" + ",".join(self.records[c["id"]] for c in listed) + "]\n").encode()
        if route == "/system/df":
            per_image = {}
            for container in self.containers:
                per_image[container["image_id"]] = per_image.get(container["image_id"], 0) + 1
            images = [{"Containers": per_image.get(image_id, 0), "Created": self.created, "Id": image_id,
                       "Labels": None, "ParentId": "", "RepoDigests": [], "RepoTags": [tag], "SharedSize": -1,
                       "Size": 50_000_000 + n * 1_000_000, "VirtualSize": 50_000_000 + n * 1_000_000}
                      for n, (tag, image_id) in enumerate(self.images)]
            return 200, "application/json", self.json({
                "LayersSize": sum(image["Size"] for image in images), "Images": images,
                "Containers": [self.summary(c, with_sizes=True) for c in self.containers],
                "Volumes": [], "BuildCache": None})
        if route == "/images/json":
            return 200, "application/json", self.json([])
        if route.startswith("/containers/") and route.endswith("/json"):
            wanted = route[len("/containers/"):-len("/json")]
            for container in self.containers:
                if container["id"] == wanted or container["id"].startswith(wanted) or container["name"] == "/" + wanted:
                    running = container["running"]
                    return 200, "application/json", self.json({
                        "Id": container["id"], "Created": "2026-01-01T00:00:00Z", "Path": "/bin/sh",
                        "Args": ["-c", "exec server"], "Name": container["name"], "Image": container["image_id"],
                        "State": {"Status": self.state(container), "Running": running, "Paused": False,
                                  "Restarting": False, "OOMKilled": False, "Dead": False,
                                  "Pid": 0, "ExitCode": 0, "Error": "", "StartedAt": "2026-01-01T00:00:01Z",
                                  "FinishedAt": "0001-01-01T00:00:00Z"}})
            return 404, "application/json", self.json({"message": f"No such container: {wanted}"})
        return 404, "application/json", self.json({"message": "page not found"})

    @staticmethod
    def json(value):
        return (json.dumps(value, separators=(",", ":")) + "\n").encode()


def response_bytes(status, content_type, body):
    reason = {200: "OK", 404: "Not Found"}[status]
    head = [f"HTTP/1.1 {status} {reason}", f"Api-Version: {API_VERSION}", f"Content-Type: {content_type}",
            "Docker-Experimental: false", "Ostype: linux", f"Server: Docker/{ENGINE_VERSION} (linux)",
            "Date: " + time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime())]
    if len(body) <= CHUNK:
        head.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(head) + "\r\n\r\n").encode() + body
    head.append("Transfer-Encoding: chunked")
    parts = [("\r\n".join(head) + "\r\n\r\n").encode()]
    for at in range(0, len(body), CHUNK):
        piece = body[at:at + CHUNK]
        parts.append(f"{len(piece):x}\r\n".encode() + piece + b"\r\n")
    parts.append(b"0\r\n\r\n")
    return b"".join(parts)


def serve_one(listener, engine, requests="", reads=""):
    client, _ = listener.accept()
    with client:
        client.settimeout(5)
        request = b""
        try:
            while b"\r\n\r\n" not in request:
                data = client.recv(4096)
                if not data:
                    return
                request += data
            line = request.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
            if len(line) < 2 or line[0] not in ("GET", "HEAD"):
                if requests:
                    with open(requests, "a") as out:
                        out.write(" ".join(line) + "\n")
                client.sendall(response_bytes(404, "application/json", engine.json({"message": "page not found"})))
                return
            answer = response_bytes(*engine.answer(line[1]))
            # A HEAD request gets the headers alone.
            client.sendall(answer[:answer.index(b"\r\n\r\n") + 4] if line[0] == "HEAD" else answer)
            if reads and line[1].partition("?")[0].endswith("/containers/json"):
                with open(reads, "a") as out:
                    out.write("%.3f\n" % time.monotonic())
        except OSError:
            pass


def main():
    arguments = parse_arguments()
    engine = Engine(arguments.containers, arguments.tick, arguments.few, arguments.rollover, arguments.ports_turn)
    if os.path.exists(arguments.socket):
        os.unlink(arguments.socket)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(arguments.socket)
    listener.listen(16)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "listener")
    selector.register(sys.stdin, selectors.EVENT_READ, "stdin")
    deadline = time.monotonic() + arguments.max_seconds
    print("ready", flush=True)
    try:
        while not stop and time.monotonic() < deadline:
            for key, _ in selector.select(timeout=1.0):
                if key.data == "listener":
                    serve_one(listener, engine, arguments.requests, arguments.reads)
                elif not sys.stdin.buffer.read1(4096):
                    return
    finally:
        listener.close()
        if os.path.exists(arguments.socket):
            os.unlink(arguments.socket)


if __name__ == "__main__":
    main()
