#!/usr/bin/env python3
"""Round trips through a CONNECT tunnel, for the proxy benchmark.

serve PORT          echo service on 127.0.0.1:PORT; a message starting with b"S" is answered in two
                    writes 5 ms apart, anything else is echoed at once. Ends after --lifetime s.
measure PROXY ECHO  opens a tunnel through PROXY (host:port, or "direct") to 127.0.0.1:ECHO, then
                    runs N ping-pongs and N split exchanges; prints median and p99 in microseconds.
"""
import argparse
import socket
import statistics
import sys
import threading
import time

MESSAGE = 64
SPLIT_PAUSE = 0.005


def serve(port, lifetime):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    listener.settimeout(0.5)
    deadline = time.monotonic() + lifetime

    def handle(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(lifetime)
        try:
            while True:
                data = read_exactly(conn, MESSAGE)
                if data is None:
                    return
                if data.startswith(b"S"):
                    conn.sendall(data[: MESSAGE // 2])
                    time.sleep(SPLIT_PAUSE)
                    conn.sendall(data[MESSAGE // 2:])
                else:
                    conn.sendall(data)
        except OSError:
            pass
        finally:
            conn.close()

    while time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def open_tunnel(proxy, echo_port):
    if proxy == "direct":
        conn = socket.create_connection(("127.0.0.1", echo_port), timeout=10)
    else:
        host, port = proxy.rsplit(":", 1)
        conn = socket.create_connection((host, int(port)), timeout=10)
        conn.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (echo_port, echo_port))
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = conn.recv(4096)
            if not chunk:
                raise RuntimeError("proxy closed the tunnel: %r" % reply)
            reply += chunk
        status = reply.lstrip(b"\r\n").split(b"\r\n", 1)[0]
        if b" 200 " not in status + b" ":
            raise RuntimeError("tunnel refused: %r" % status)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return conn


def exchanges(conn, first, count):
    times = []
    message = first + b"x" * (MESSAGE - 1)
    for _ in range(count):
        start = time.perf_counter_ns()
        conn.sendall(message)
        if read_exactly(conn, MESSAGE) != message:
            raise RuntimeError("wrong answer through the tunnel")
        times.append((time.perf_counter_ns() - start) / 1000.0)
    return times


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def measure(proxy, echo_port, count):
    conn = open_tunnel(proxy, echo_port)
    try:
        exchanges(conn, b"P", 10)  # warm-up
        ping = exchanges(conn, b"P", count)
        split = exchanges(conn, b"S", count)
    finally:
        conn.close()
    print("ping_median_us=%.1f ping_p99_us=%.1f split_median_us=%.1f split_p99_us=%.1f" % (
        statistics.median(ping), p99(ping), statistics.median(split), p99(split)))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve")
    s.add_argument("port", type=int)
    s.add_argument("--lifetime", type=float, default=600)
    m = sub.add_parser("measure")
    m.add_argument("proxy")
    m.add_argument("echo_port", type=int)
    m.add_argument("--count", type=int, default=200)
    args = parser.parse_args()
    if args.command == "serve":
        serve(args.port, args.lifetime)
    else:
        measure(args.proxy, args.echo_port, args.count)


if __name__ == "__main__":
    sys.exit(main())
