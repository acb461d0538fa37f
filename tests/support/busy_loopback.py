#!/usr/bin/env python3
"""A loopback as busy as on a shared machine: thousands of connections from 127.0.0.1, 127.0.0.2 and 127.0.0.3
to listeners of this program's own, on ports the kernel chooses, opened and closed continually. Each client binds
its source address first, so it takes an ephemeral port of that address for its life, and for the TIME_WAIT after
it when it closes first. A test that takes a port it found free a moment ago, and binds it later, loses it now and
then beside this load; one that binds port 0 and hands out the port it got never does.

    python3 tests/support/busy_loopback.py &          # until it is ended
    ctest --test-dir build -j4 --repeat until-fail:3
    kill %1

Options: --connections N (open at once at most, default 3000), --rate R (new connections a second, default 1000),
--seconds S (then it ends; default 0, never). A line on standard error every 10 s tells what it holds.
"""

import argparse
import heapq
import itertools
import random
import resource
import selectors
import socket
import sys
import time

ADDRESSES = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
LISTENERS_PER_ADDRESS = 2
# Listeners are replaced now and then: their ports come and go too.
LISTENERS_RENEWED_EVERY = 5.0
# How long a connection stays open, in seconds, at random between the two.
LIFE = (0.05, 4.0)
# The share of clients that set a time of their own to close at, besides the server's: about half of them close
# first (a TIME_WAIT on their ephemeral port).
CLIENT_CLOSES = 0.5


def parse():
    parser = argparse.ArgumentParser(description="keeps the loopback busy with connections of its own")
    parser.add_argument("--connections", type=int, default=3000)
    parser.add_argument("--rate", type=float, default=1000.0)
    parser.add_argument("--seconds", type=float, default=0.0)
    return parser.parse_args()


class Load:
    def __init__(self, connections, rate):
        self.target = connections
        self.rate = rate
        self.selector = selectors.DefaultSelector()
        self.listeners = []
        self.closing = []  # (deadline, order, socket): the side that closes the connection first
        self.order = itertools.count()
        self.open = 0
        self.made = 0
        self.failed = 0

    def renew_listeners(self):
        old = self.listeners
        self.listeners = []
        for address in ADDRESSES:
            for _ in range(LISTENERS_PER_ADDRESS):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setblocking(False)
                s.bind((address, 0))
                s.listen(4096)
                self.selector.register(s, selectors.EVENT_READ, "listener")
                self.listeners.append(s)
        for s in old:
            self.selector.unregister(s)
            s.close()

    def watch(self, s, role):
        self.selector.register(s, selectors.EVENT_READ, role)

    def drop(self, s):
        try:
            self.selector.unregister(s)
        except (KeyError, ValueError):
            return
        s.close()

    def connect(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((random.choice(ADDRESSES), 0))
            s.connect_ex(random.choice(self.listeners).getsockname())
        except OSError:
            s.close()
            self.failed += 1
            return
        self.made += 1
        self.watch(s, "client")
        if random.random() < CLIENT_CLOSES:
            self.close_later(s)

    def close_later(self, s):
        heapq.heappush(self.closing, (time.monotonic() + random.uniform(*LIFE), next(self.order), s))

    def accept(self, listener):
        for _ in range(256):
            try:
                s, _ = listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                self.failed += 1
                return
            s.setblocking(False)
            self.open += 1
            self.watch(s, "server")
            self.close_later(s)

    def readable(self, s, role):
        try:
            data = s.recv(4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if data:
            return
        # The peer has closed (or the connect failed): this end follows.
        if role == "server":
            self.open -= 1
        self.drop(s)

    def close_due(self, now):
        while self.closing and self.closing[0][0] <= now:
            _, _, s = heapq.heappop(self.closing)
            if s.fileno() >= 0:  # not closed already, after its peer
                if self.selector.get_key(s).data == "server":
                    self.open -= 1
                self.drop(s)

    def run(self, seconds):
        self.renew_listeners()
        began = time.monotonic()
        renewed = began
        reported = began
        last = began
        tokens = 0.0  # connections due, at the rate; a tenth of a second of them at most
        while seconds <= 0 or time.monotonic() - began < seconds:
            now = time.monotonic()
            tokens = min(tokens + self.rate * (now - last), self.rate / 10)
            last = now
            while tokens >= 1 and self.open < self.target:
                self.connect()
                tokens -= 1
            for key, _ in self.selector.select(timeout=0.005):
                if key.data == "listener":
                    self.accept(key.fileobj)
                else:
                    self.readable(key.fileobj, key.data)
            self.close_due(time.monotonic())
            if now - renewed >= LISTENERS_RENEWED_EVERY:
                self.renew_listeners()
                renewed = now
            if now - reported >= 10.0:
                print("busy_loopback: %d open, %d made, %d failed" % (self.open, self.made, self.failed),
                      file=sys.stderr, flush=True)
                reported = now


def main():
    args = parse()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    try:
        Load(args.connections, args.rate).run(args.seconds)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
