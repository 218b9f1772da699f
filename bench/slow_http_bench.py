#!/usr/bin/python3
"""Whether a web visitor still gets the page and the terminal while one
address holds slow HTTP requests open, against the same visitor on the same
board with nobody attacking, in one run.

    bench/slow_http_bench.py [--bin build/bin] [--seconds S] [--slow N]
    bench/slow_http_bench.py --smoke     a short run of the same, for the tests

The attacker is one loopback address (127.0.2.1) holding N connections, each
sending the request line of a GET and nothing more, and renewing it every
15 s or as soon as the board closes it. The visitor, from an address of his
own each try (127.0.1.x), loads the page and opens the terminal about once a
second; a try counts when the page came whole and the terminal showed the
User-ID prompt within 5 s. The board runs with its own defaults for
HANDSHAKE_SECONDS and HANDSHAKES_PER_ADDRESS. Everything is bounded in time
and stops by itself; nothing leaves loopback.
"""

import argparse
import http.client
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "e2e"))


def hold_slow(port, end, stop):
    """One slow request at a time, renewed every 15 s or when closed."""
    while time.time() < end and not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2, source_address=("127.0.2.1", 0))
        except OSError:
            time.sleep(0.1)
            continue
        try:
            s.sendall(b"GET / HTTP/1.1\r\n")
            renew = min(end, time.time() + 15)
            while time.time() < renew and not stop.is_set():
                s.settimeout(max(0.1, min(1.0, renew - time.time())))
                try:
                    if not s.recv(4096):
                        break
                except socket.timeout:
                    continue
        except OSError:
            pass
        finally:
            s.close()


def visit(port, n):
    """One visitor's try: (page loaded, terminal opened)."""
    import websocket
    source = "127.0.1.%d" % (n % 250 + 1)
    page = terminal = False
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5, source_address=(source, 0))
        try:
            conn.request("GET", "/")
            r = conn.getresponse()
            page = r.status == 200 and b"new WebSocket" in r.read()
        finally:
            conn.close()
    except (OSError, http.client.HTTPException):
        pass
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0))
        ws = websocket.create_connection(f"ws://127.0.0.1:{port}/ws", timeout=5, socket=sock)
        text, end = b"", time.time() + 5
        try:
            while b"User-ID" not in text and time.time() < end:
                opcode, data = ws.recv_data()
                if opcode == websocket.ABNF.OPCODE_CLOSE:
                    break
                text += data
        finally:
            ws.close()
        terminal = b"User-ID" in text
    except (OSError, websocket.WebSocketException):
        pass
    return page, terminal


def tries(port, seconds, count):
    pages = terminals = made = 0
    end = time.time() + seconds
    while made < count and time.time() < end:
        made += 1
        page, terminal = visit(port, made)
        pages += page
        terminals += terminal
        time.sleep(1.0)
    return made, pages, terminals


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--seconds", type=int, default=45, help="the visitor's tries under attack last this (default 45)")
    ap.add_argument("--slow", type=int, default=70, help="slow requests the attacker holds, 1..500 (default 70)")
    ap.add_argument("--smoke", action="store_true", help="a short run for the tests: 10 slow requests, 3 tries")
    a = ap.parse_args()
    count = 1000
    if a.smoke:
        a.seconds, a.slow, count = 10, 10, 3
    if not 1 <= a.slow <= 500 or a.seconds < 1:
        raise SystemExit("--slow is 1..500; --seconds at least 1")
    os.environ["BBS_BIN_DIR"] = os.path.abspath(a.bin)
    import bbsrun
    bbsrun.BIN = os.environ["BBS_BIN_DIR"]
    host = bbsrun.Host(settings={"WEB_PORT": str(bbsrun.free_port()), "LINES": "16"})
    host.start()
    stop = threading.Event()
    try:
        base = tries(host.web_port, min(a.seconds, 10), min(count, 5))
        end = time.time() + a.seconds + 20
        threads = [threading.Thread(target=hold_slow, args=(host.web_port, end, stop), daemon=True)
                   for _ in range(a.slow)]
        for t in threads:
            t.start()
        time.sleep(2)                       # the slow requests in place first
        attacked = tries(host.web_port, a.seconds, count)
        stop.set()
        alive = host.alive()
    finally:
        stop.set()
        host.cleanup()
    for t in threads:
        t.join(timeout=5)
    for label, (made, pages, terminals) in (("nobody attacking", base), (f"{a.slow} slow requests from one address", attacked)):
        print(f"visitor, {label}: page {pages}/{made} ({100 * pages / made:.0f}%), "
              f"terminal {terminals}/{made} ({100 * terminals / made:.0f}%)")
    rate = (attacked[1] + attacked[2]) / (2 * attacked[0])
    base_rate = (base[1] + base[2]) / (2 * base[0])
    print(f"ratio under attack / alone: {rate / base_rate if base_rate else 0:.2f}")
    if not alive:
        raise SystemExit("bbshost died during the run")


if __name__ == "__main__":
    main()
