#!/usr/bin/env python3
"""Page and upload probes for the proxy benchmark (loopback only, every loop bounded).

page-serve PORT            HTTP/1.1 keep-alive origin on 127.0.0.1:PORT answering any GET with a
                           small body; the first request on each new connection is answered
                           --delay ms late (a distant origin's connection set-up). Ends after
                           --lifetime s.
page-measure PROXY PORT    loads a page of --resources resources with --clients keep-alive
                           clients (each a new connection per page, resources shared out in
                           turn), --pages times, through PROXY (host:port, or "direct"); prints
                           the median page time in ms and the origin connections it saw opened.
sink-serve PORT            origin that reads each request's Content-Length body, discards it and
                           answers with the byte count. Ends after --lifetime s.
upload PROXY PORT          sends one POST of --megabytes MiB (generated, from one buffer) through
                           PROXY to the sink and prints its throughput in MB/s and the CPU
                           time it used itself (user + system, seconds).
"""
import argparse
import os
import socket
import statistics
import sys
import threading
import time


def connect(proxy, port, timeout=30):
    if proxy == "direct":
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    else:
        phost, pport = proxy.rsplit(":", 1)
        s = socket.create_connection((phost, int(pport)), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def target(proxy, port, path):
    return path if proxy == "direct" else "http://127.0.0.1:%d%s" % (port, path)


def read_head(conn, buffered):
    """Reads one header block; returns (head, leftover) or (None, b"") at the peer's close."""
    while b"\r\n\r\n" not in buffered:
        piece = conn.recv(65536)
        if not piece:
            return None, b""
        buffered += piece
    end = buffered.index(b"\r\n\r\n") + 4
    return buffered[:end], buffered[end:]


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def read_response(conn, buffered):
    head, rest = read_head(conn, buffered)
    if head is None:
        raise ConnectionError("closed before the answer")
    left = content_length(head)
    while len(rest) < left:
        piece = conn.recv(65536)
        if not piece:
            raise ConnectionError("closed inside the body")
        rest += piece
    return head, rest[left:]


def serve(port, lifetime, handle):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(256)
    listener.settimeout(0.5)
    deadline = time.monotonic() + lifetime
    while time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(30)
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def page_serve(port, delay_ms, lifetime):
    body = b"x" * 2048
    answer = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
              % len(body)) + body

    def handle(conn):
        buffered = b""
        first = True
        try:
            for _ in range(100000):
                head, buffered = read_head(conn, buffered)
                if head is None:
                    return
                if first:
                    time.sleep(delay_ms / 1000.0)
                    first = False
                conn.sendall(answer)
        except OSError:
            pass
        finally:
            conn.close()

    serve(port, lifetime, handle)


def passive_opens():
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Tcp:")]
    return int(rows[1][rows[0].index("PassiveOpens")])


def page_measure(proxy, port, clients, resources, pages):
    times = []
    opens_before = passive_opens()
    for page in range(pages):
        errors = []

        def client(index):
            try:
                conn = connect(proxy, port)
                buffered = b""
                for r in range(index, resources, clients):
                    path = "/page%d/res%d.css" % (page, r)
                    conn.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                                  % (target(proxy, port, path), port)).encode())
                    _, buffered = read_response(conn, buffered)
                conn.close()
            except OSError as e:
                errors.append(str(e))

        began = time.monotonic()
        threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        times.append((time.monotonic() - began) * 1000)
        if errors:
            print("page %d failed: %s" % (page, errors[0]))
            sys.exit(1)
    # Connections the origin accepted (passive opens include the proxy's own browser side; the
    # figure counts both for the proxy path, which is why it is printed, not compared).
    print("page_median_ms=%.2f pages=%d passive_opens=%d"
          % (statistics.median(times), pages, passive_opens() - opens_before))


def sink_serve(port, lifetime):
    def handle(conn):
        buffered = b""
        try:
            for _ in range(1000):
                head, buffered = read_head(conn, buffered)
                if head is None:
                    return
                left = content_length(head) - len(buffered)
                got = len(buffered)
                buffered = b""
                block = bytearray(1 << 20)
                while left > 0:
                    n = conn.recv_into(block, min(left, len(block)))
                    if n == 0:
                        return
                    left -= n
                    got += n
                text = str(got).encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(text) + text)
        except OSError:
            pass
        finally:
            conn.close()

    serve(port, lifetime, handle)


def upload(proxy, port, megabytes):
    size = megabytes << 20
    block = memoryview(bytes(1 << 20))
    conn = connect(proxy, port, timeout=60)
    began = time.monotonic()
    conn.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n"
                  "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n"
                  % (target(proxy, port, "/upload"), port, size)).encode())
    for _ in range(megabytes):
        conn.sendall(block)
    _, _ = read_response(conn, b"")
    seconds = time.monotonic() - began
    conn.close()
    used = os.times()
    print("upload_mb_s=%.1f client_cpu_s=%.3f" % (megabytes / seconds, used.user + used.system))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["page-serve", "page-measure", "sink-serve", "upload"])
    parser.add_argument("args", nargs="+")
    parser.add_argument("--delay", type=float, default=20)
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("--clients", type=int, default=6)
    parser.add_argument("--resources", type=int, default=60)
    parser.add_argument("--pages", type=int, default=30)
    parser.add_argument("--megabytes", type=int, default=1024)
    a = parser.parse_args()
    if a.command == "page-serve":
        page_serve(int(a.args[0]), a.delay, a.lifetime)
    elif a.command == "page-measure":
        page_measure(a.args[0], int(a.args[1]), a.clients, a.resources, a.pages)
    elif a.command == "sink-serve":
        sink_serve(int(a.args[0]), a.lifetime)
    else:
        upload(a.args[0], int(a.args[1]), a.megabytes)


if __name__ == "__main__":
    main()
