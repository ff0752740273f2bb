#!/usr/bin/env python3
"""Streaming probes for the proxy benchmark.

sse-serve PORT          event-stream origin on 127.0.0.1:PORT: each connection gets a
                        text/event-stream answer with --events events --interval ms apart, each
                        carrying its send time (time.monotonic, the same clock in every process
                        here); then the origin closes. Ends after --lifetime s.
sse-measure PROXY PORT  reads one stream through PROXY (host:port, or "direct") and prints the
                        median and largest delay from the origin's send to the client's receipt,
                        in milliseconds.
first-byte PROXY URL    sends one GET for URL (directly to its host, or through PROXY) and prints
                        the milliseconds from sending to the first body byte, then reads the rest.
"""
import argparse
import socket
import statistics
import sys
import threading
import time
from urllib.parse import urlsplit


def connect(proxy, host, port, timeout):
    if proxy == "direct":
        s = socket.create_connection((host, port), timeout=timeout)
    else:
        phost, pport = proxy.rsplit(":", 1)
        s = socket.create_connection((phost, int(pport)), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def request_line(proxy, url):
    path = urlsplit(url)
    target = url if proxy != "direct" else (path.path or "/")
    return ("GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (target, path.netloc)).encode()


def sse_serve(port, events, interval, lifetime):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    listener.settimeout(0.5)
    deadline = time.monotonic() + lifetime

    def handle(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(10)
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                piece = conn.recv(4096)
                if not piece:
                    return
                data += piece
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\n"
                         b"Cache-Control: no-cache\r\n\r\n")
            for i in range(events):
                time.sleep(interval / 1000.0)
                conn.sendall(b"data: %d %.9f\n\n" % (i, time.monotonic()))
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


def sse_measure(proxy, port):
    url = "http://127.0.0.1:%d/events" % port
    s = connect(proxy, "127.0.0.1", port, 30)
    s.sendall(request_line(proxy, url))
    delays, data = [], b""
    while True:
        piece = s.recv(65536)
        now = time.monotonic()
        if not piece:
            break
        data += piece
        while b"\n\n" in data:
            event, data = data.split(b"\n\n", 1)
            line = event.split(b"\n")[-1]
            if line.startswith(b"data: "):
                sent = float(line.split()[2])
                delays.append((now - sent) * 1000.0)
    s.close()
    if not delays:
        print("events=0")
        return 1
    print("events=%d median_ms=%.3f max_ms=%.3f" %
          (len(delays), statistics.median(delays), max(delays)))
    return 0


def first_byte(proxy, url):
    parts = urlsplit(url)
    s = connect(proxy, parts.hostname, parts.port or 80, 60)
    started = time.monotonic()
    s.sendall(request_line(proxy, url))
    data, first = b"", None
    while first is None:
        piece = s.recv(65536)
        if not piece:
            break
        data += piece
        end = data.find(b"\r\n\r\n")
        if end >= 0 and len(data) > end + 4:
            first = (time.monotonic() - started) * 1000.0
    while s.recv(1 << 20):
        pass
    s.close()
    if first is None:
        print("first_byte_ms=nan")
        return 1
    print("first_byte_ms=%.3f" % first)
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("sse-serve")
    p.add_argument("port", type=int)
    p.add_argument("--events", type=int, default=40)
    p.add_argument("--interval", type=float, default=25.0)
    p.add_argument("--lifetime", type=float, default=300.0)
    p = sub.add_parser("sse-measure")
    p.add_argument("proxy")
    p.add_argument("port", type=int)
    p = sub.add_parser("first-byte")
    p.add_argument("proxy")
    p.add_argument("url")
    args = parser.parse_args()
    if args.command == "sse-serve":
        sse_serve(args.port, args.events, args.interval, args.lifetime)
        return 0
    if args.command == "sse-measure":
        return sse_measure(args.proxy, args.port)
    return first_byte(args.proxy, args.url)


if __name__ == "__main__":
    sys.exit(main())
