#!/usr/bin/env python3
"""Prints a loopback TCP port that nothing listens on now, chosen at random
below the system's range for outgoing connections (so that a client socket is
unlikely to take it later). Used at configure time for the GUI/flow tests."""
import random
import socket


def ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free(port):
    s = socket.socket()
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def main():
    high = min(ephemeral_low(), 32768) - 1
    low = min(20000, high - 1000)
    for _ in range(500):
        port = random.randint(low, high)
        if free(port):
            print(port)
            return
    raise SystemExit("no free loopback port found")


if __name__ == "__main__":
    main()
