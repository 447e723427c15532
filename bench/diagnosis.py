#!/usr/bin/python3
"""Measures how stable curve-probe's diagnosis is: for each kind of peer on loopback, the reason
of 20 runs and the time to it with --fail-fast; and the reason counts against a ZeroMQ peer
without CURVE under three shapes of waits. Run by hand (needs python3-zmq); never in CI.

Usage: bench/diagnosis.py [curve-probe] [curve-probe-node]   (default: build/release's)
"""
import ctypes
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

import zmq

PROBE = sys.argv[1] if len(sys.argv) > 1 else "build/release/src/main/curve-probe"
NODE = sys.argv[2] if len(sys.argv) > 2 else "build/release/src/node/curve-probe-node"
RUNS = 20


def start_node(*args):
    node = subprocess.Popen([NODE, *args], stdout=subprocess.PIPE, text=True)
    dest = node.stdout.readline().strip().split("=", 1)[1]
    port = node.stdout.readline().strip().split("=", 1)[1]
    return node, dest, port


def zmq_router(context, mechanism):
    router = context.socket(zmq.ROUTER)
    if mechanism == "PLAIN":
        router.plain_server = True
    port = router.bind_to_random_port("tcp://127.0.0.1")
    return router, str(port)


SODIUM = ctypes.CDLL("libsodium.so.23")
BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58(data):
    number = int.from_bytes(data, "big")
    text = ""
    while number:
        number, digit = divmod(number, 58)
        text = BASE58[digit] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def node_keys():
    """A node's dest (base58 Ed25519 public key) and its CURVE secret key, as a node derives it."""
    public = ctypes.create_string_buffer(32)
    secret = ctypes.create_string_buffer(64)
    SODIUM.crypto_sign_seed_keypair(public, secret, os.urandom(32))
    curve_secret = ctypes.create_string_buffer(32)
    SODIUM.crypto_sign_ed25519_sk_to_curve25519(curve_secret, secret)
    return base58(public.raw), curve_secret.raw


def zap_refuser(context):
    """A CURVE node whose ZAP handler refuses every client; its dest."""
    handler = context.socket(zmq.REP)
    handler.bind("inproc://zeromq.zap.01")

    def serve():
        while True:
            try:
                frames = handler.recv_multipart()
            except zmq.ZMQError:
                return
            handler.send_multipart([b"1.0", frames[1], b"400", b"refused", b"", b""])

    threading.Thread(target=serve, daemon=True).start()
    dest, secret = node_keys()
    router = context.socket(zmq.ROUTER)
    router.curve_server = True
    router.curve_secretkey = secret
    port = router.bind_to_random_port("tcp://127.0.0.1")
    return router, str(port), dest


def tcp_peer(behaviour):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    held = []

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            if behaviour == "garbage":
                connection.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n")
                connection.close()
            else:
                held.append(connection)

    threading.Thread(target=serve, daemon=True).start()
    return listener, str(listener.getsockname()[1])


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return str(port)


def probe(dest, port, extra):
    started = time.monotonic()
    run = subprocess.run([PROBE, "--dest", dest, "--zmq_ip", "127.0.0.1", "--zmq_port", port,
                          "--output", "json", *extra], capture_output=True, text=True)
    elapsed_ms = (time.monotonic() - started) * 1000
    return json.loads(run.stdout)["reason"], elapsed_ms


def runs(dest, port, extra):
    with ThreadPoolExecutor(max_workers=RUNS) as pool:
        return list(pool.map(lambda _: probe(dest, port, extra), range(RUNS)))


def main():
    context = zmq.Context()
    node, dest, node_port = start_node()
    other, other_dest, _ = start_node()
    null_router, null_port = zmq_router(context, "NULL")
    plain_router, plain_port = zmq_router(context, "PLAIN")
    refuser, refuser_port, refuser_dest = zap_refuser(context)
    garbage, garbage_port = tcp_peer("garbage")
    silent, silent_port = tcp_peer("silent")
    peers = [
        ("ROUTER with NULL", dest, null_port),
        ("ROUTER with PLAIN", dest, plain_port),
        ("CURVE node, another key", other_dest, node_port),
        ("ZAP-refusing node", refuser_dest, refuser_port),
        ("TCP peer sending bytes", dest, garbage_port),
        ("silent TCP peer", dest, silent_port),
        ("closed port", dest, closed_port()),
    ]
    print(f"{RUNS} runs each with --fail-fast --timeout 2 --tries-count 1:")
    print("| peer | reasons | min ms | median ms | max ms |")
    print("|---|---|---:|---:|---:|")
    for name, peer_dest, port in peers:
        results = runs(peer_dest, port, ["--fail-fast", "--timeout", "2", "--tries-count", "1"])
        reasons = Counter(reason for reason, _ in results)
        times = [t for _, t in results]
        print(f"| {name} | {', '.join(f'{r} x{n}' for r, n in reasons.items())} "
              f"| {min(times):.1f} | {statistics.median(times):.1f} | {max(times):.1f} |")
    print()
    print(f"Against the ROUTER with NULL, {RUNS} runs each:")
    for shape in (["--timeout", "1", "--tries-count", "1"], ["--timeout", "2"], ["--fail-fast"]):
        reasons = Counter(reason for reason, _ in runs(dest, null_port, shape))
        print(f"- {' '.join(shape)}: " + ", ".join(f"{r} x{n}" for r, n in reasons.items()))
    for process in (node, other):
        process.terminate()
    for sock in (garbage, silent):
        sock.close()
    for router in (null_router, plain_router, refuser):
        router.close(linger=0)


if __name__ == "__main__":
    main()
